#pragma once
// Runs the engine's, the store's and every index's own consistency checks on a table and turns a broken
// invariant into a test failure that says what is broken. Call it through
// ASSERT_NO_FATAL_FAILURE to stop the test there.
#include <gtest/gtest.h>

#include "memtable/memtable.h"

namespace memtest {

inline void CheckTableInvariants(const vrl::TvrlCustomMemTable& table) {
  try {
    table.Engine().CheckInvariants();
    table.Common().CheckInvariants();
    for (int i = 0; i < table.Engine().Indexes().Count(); ++i) table.Engine().Indexes().Items(i)->CheckInvariants();
  } catch (const vrl::EMemTableInvariantError& e) {
    FAIL() << e.what();
  }
}

}  // namespace memtest
