#pragma once
// A table with an integer data field N and a calculated integer field TWICE, all owned by
// `form`: the smallest table whose records have a calculated area.
#include "db/fields.h"
#include "memtable/memtable.h"

namespace memtest {

struct CalcTable {
  vrl::TvrlMemTable* table;
  db::TIntegerField* n;
  db::TIntegerField* twice;
};

inline CalcTable MakeCalcTable(rtl::TComponent& form) {
  auto* t = new vrl::TvrlMemTable(&form);
  auto* n = new db::TIntegerField(&form);
  n->SetFieldName("N");
  n->SetDataSet(t);
  auto* twice = new db::TIntegerField(&form);
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(db::TFieldKind::fkCalculated);
  twice->SetDataSet(t);
  return {t, n, twice};
}

}  // namespace memtest
