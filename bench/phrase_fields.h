#pragma once
// The phrase table the engine benchmarks share (versus_sqlite, rowpath_profile, stream_bench), so
// their figures stay comparable: the same fields at the same widths.
#include "memtable/memtable.h"

namespace bench {

inline void DefinePhraseFields(vrl::TvrlMemTable& t) {
  t.FieldDefs().Add("DTYPE", db::ftString, 20);
  t.FieldDefs().Add("DNO", db::ftString, 10);
  t.FieldDefs().Add("PHRASE", db::ftString, 30);
  t.FieldDefs().Add("NUM", db::ftFloat);
  t.FieldDefs().Add("PICT1", db::ftBlob);
}

}  // namespace bench
