#pragma once
// What every fuzz target holds to: an input either works or is refused with one of the system's
// own exceptions (rtl::Exception and its descendants, which every layer raises). Any other
// exception escapes to libFuzzer, which reports it as a crash; so does a table that fails its
// invariant checks afterwards. Crashes, sanitizer reports, leaks and slow inputs are libFuzzer's
// to report (run with -timeout=1 for the one-second limit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <string>

#include <memory>

#include "../tests/formats/all_types_table.h"
#include "memtable/memtable.h"
#include "rtl/exceptions.h"

namespace fuzz {

// Runs `step`; a refusal in the system's own words is a good answer.
template <class Step>
void Refusable(Step&& step) {
  try {
    step();
  } catch (const rtl::Exception&) {
  }
}

// Aborts when the table's store or indexes fail their checks.
inline void CheckTable(vrl::TvrlCustomMemTable& table) {
  try {
    table.Common().CheckInvariants();
    const vrl::TvrlIndexes& indexes = table.Engine().Indexes();
    for (int i = 0; i < indexes.Count(); ++i) indexes.Items(i)->CheckInvariants();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "table inconsistent: %s\n", e.what());
    std::abort();
  }
}

inline std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Reads every value of every row, as the program's lists would.
inline void ReadEveryValue(vrl::TvrlCustomMemTable& t) {
  for (t.First(); !t.Eof(); t.Next())
    for (db::TField* f : t.Fields())
      if (!f->IsNull()) (void)f->AsString();
}

inline constexpr int kAllTypesRows = 6;

// One table per process with a field of every type and kAllTypesRows rows, for targets that only
// read it or that must leave it as they found it. Call it from LLVMFuzzerInitialize, so that no
// input is charged with its memory. Destroyed at exit, before the leak check: its records keep
// their blocks' addresses unaligned, where the leak checker does not look.
inline vrl::TvrlMemTable& AllTypesTable() {
  static const std::unique_ptr<vrl::TvrlMemTable> table = [] {
    auto t = std::make_unique<vrl::TvrlMemTable>();
    fmttest::defineAllTypes(*t);
    t->Open();
    for (int n = 0; n < kAllTypesRows; ++n) fmttest::addAllTypesRow(*t, n);
    return t;
  }();
  return *table;
}

}  // namespace fuzz
