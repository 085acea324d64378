#pragma once
// Persistent field objects for tests that need calculated fields, and the smallest such table.
#include "db/fields.h"
#include "memtable/memtable.h"

namespace memtest {

// A new field object of type F named `name`, owned by `form` and bound to `table`, as a form
// holds persistent fields; `size` is set when it is above 0.
template <typename F>
F* AddField(rtl::TComponent& form, db::TDataSet* table, const char* name,
            db::TFieldKind kind = db::TFieldKind::fkData, int size = 0) {
  auto* f = new F(&form);
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  f->SetFieldKind(kind);
  f->SetDataSet(table);
  return f;
}

// A table with an integer data field N and a calculated integer field TWICE, all owned by
// `form`: the smallest table whose records have a calculated area.
struct CalcTable {
  vrl::TvrlMemTable* table;
  db::TIntegerField* n;
  db::TIntegerField* twice;
};

inline CalcTable MakeCalcTable(rtl::TComponent& form) {
  auto* t = new vrl::TvrlMemTable(&form);
  return {t, AddField<db::TIntegerField>(form, t, "N"),
          AddField<db::TIntegerField>(form, t, "TWICE", db::TFieldKind::fkCalculated)};
}

}  // namespace memtest
