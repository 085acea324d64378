#pragma once
// A table definition with structured and array fields, shared by the tests that use them:
// ID; ADR (CITY string 15, ZIP integer); PTS, an array of 3 smallints; PATH, an array of 2
// structures PT (X integer, Y string 4).
#include "memtable/memtable.h"

namespace memtest {

inline void DefineObjectTable(vrl::TvrlCustomMemTable& t) {
  t.FieldDefs().Add("ID", db::ftInteger);
  db::TFieldDef& adr = t.FieldDefs().Add("ADR", db::ftADT);
  adr.ChildDefs().Add("CITY", db::ftString, 15);
  adr.ChildDefs().Add("ZIP", db::ftInteger);
  db::TFieldDef& pts = t.FieldDefs().Add("PTS", db::ftArray, 3);
  pts.ChildDefs().Add("X", db::ftSmallint);
  db::TFieldDef& path = t.FieldDefs().Add("PATH", db::ftArray, 2);
  db::TFieldDef& pt = path.ChildDefs().Add("PT", db::ftADT);
  pt.ChildDefs().Add("X", db::ftInteger);
  pt.ChildDefs().Add("Y", db::ftString, 4);
}

}  // namespace memtest
