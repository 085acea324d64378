// Loading a table image when memory runs out at one of the engine's growth points
// (memtable/alloc_faults.h) or a handler raises part-way: each case loads again and again with the
// k-th fault armed, k = 1, 2 ... until the load gets through. After every failure the table passes
// its invariant checks, holds only rows of the image (those read before the failure, each whole),
// works on, and no record block or version is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "../memtable/check_invariants.h"
#include "../memtable/fault_trip.h"
#include "format_support.h"
#include "memtable/alloc_faults.h"
#include "memtable/persistence.h"
#include "memtable/record_pool.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using memtest::EHandlerFailed;
using memtest::Trip;
using namespace fmttest;
using Rows = std::vector<std::string>;

Rows rowsOf(TvrlCustomMemTable& t) {
  Rows out;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (const char* name : {"DTYPE", "DNO", "PHRASE", "PICT1"}) row += t.FieldByName(name)->AsString() + "|";
    out.push_back(row + std::to_string(static_cast<int>(t.UpdateStatus())));
  }
  return out;
}

// The phrase table of 120 rows (progress is told every hundred), a picture in every fifth, with
// versions: row 3 edited and row 4 deleted since the check point, so that records carry chains.
rtl::Variant PhraseImage(TvrlBinaryStreamFormat& format) {
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  for (int i = 1; i <= 120; ++i)
    AddPhrase(t, i % 2 ? "J" : "K", std::to_string(i), "phrase " + std::to_string(i),
              i % 5 ? Bytes{} : Bytes(100 + static_cast<size_t>(i), static_cast<uint8_t>(i)));
  t.SetVersioningMode(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  t.SetEnableVersioning(true);
  t.Locate("DNO", "3", {});
  t.Edit();
  t.FieldByName("PHRASE")->SetAsString("edited");
  t.Post();
  t.Locate("DNO", "4", {});
  t.Delete();
  vrl::Persistence(t).SetAllDataFormat(&format);
  return vrl::Persistence(t).AllData();
}

struct Subject {
  TvrlBinaryStreamFormat format;
  TvrlMemTable t;
  Trip trip;
  Subject() {
    DefinePhraseTable(t);
    vrl::Persistence(t).SetAllDataFormat(&format);
    t.Open();
    AddPhrase(t, "A", "x1", "before one");
    AddPhrase(t, "A", "x2", "before two", {1, 2, 3});
  }
};

struct Case {
  const char* name;
  std::function<void(Subject&)> prepare;
};

struct FaultKind {
  const char* name;
  std::function<void(Subject&, int)> arm;
  std::function<bool(const std::exception&)> expected;
};

void loadWithEveryFault(const FaultKind& fault, const Case& c) {
  SCOPED_TRACE(std::string(fault.name) + ": " + c.name);
  const size_t blocksBefore = TvrlRecordPools::LiveBlocks();
  {
    TvrlBinaryStreamFormat imageFormat;
    const rtl::Variant image = PhraseImage(imageFormat);
    Rows after;
    {
      Subject s;
      c.prepare(s);
      vrl::Persistence(s.t).SetAllData(image);
      after = rowsOf(s.t);
      ASSERT_EQ(after.size(), 119u);   // the deleted row is held, not shown
    }
    int failures = 0;
    for (int k = 1;; ++k) {
      ASSERT_LT(k, 5000) << "the load never got through";
      SCOPED_TRACE("fault " + std::to_string(k));
      Subject s;
      c.prepare(s);
      fault.arm(s, k);
      bool failed = false;
      try {
        vrl::Persistence(s.t).SetAllData(image);
      } catch (const std::exception& e) {
        failed = true;
        fault.arm(s, 0);
        EXPECT_TRUE(fault.expected(e)) << "raised \"" << e.what() << "\"";
      }
      fault.arm(s, 0);
      if (!failed) {
        EXPECT_EQ(rowsOf(s.t), after);
        break;
      }
      ++failures;
      // A load that redefines the table closes it first; memory that runs out before it is open
      // again leaves it closed, and it opens on the rows it has.
      if (!s.t.Active()) s.t.Open();
      ASSERT_EQ(s.t.State(), db::TDataSetState::dsBrowse);
      ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(s.t));
      const Rows now = rowsOf(s.t);
      EXPECT_LE(now.size(), after.size());
      for (const std::string& row : now) EXPECT_NE(std::find(after.begin(), after.end(), row), after.end()) << row;
      AddPhrase(s.t, "Z", "z", "after the failure");
      ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(s.t));
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(failures, 0) << "no fault was ever met";
  }
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), blocksBefore);
}

const FaultKind kOutOfMemory{"memory", [](Subject&, int k) { FailAllocationAt(k); },
                             [](const std::exception& e) {
                               return dynamic_cast<const rtl::EOutOfMemory*>(&e) &&
                                      std::string(e.what()) == "Out of memory";
                             }};

const FaultKind kRaisingHandler{"handler", [](Subject& s, int k) { s.trip.left = k; },
                                [](const std::exception& e) { return dynamic_cast<const EHandlerFailed*>(&e); }};

TEST(LoadFaults, MemoryRunningOutAtEveryGrowthPoint) {
  loadWithEveryFault(kOutOfMemory, {"plain load", [](Subject&) {}});
  loadWithEveryFault(kOutOfMemory, {"sorted by a field", [](Subject& s) { s.t.SetIndexFieldNames("DNO"); }});
}

TEST(LoadFaults, HandlersRaisingAtEveryCall) {
  const Case cases[] = {
      {"format OnBeforeLoad", [](Subject& s) { s.format.OnBeforeLoad = [&s](rtl::TObject*) { s.trip(); }; }},
      {"format OnAfterLoad", [](Subject& s) { s.format.OnAfterLoad = [&s](rtl::TObject*) { s.trip(); }; }},
      {"table OnLoad", [](Subject& s) { s.t.OnLoad = [&s](db::TDataSet*, TvrlMemTableStorageType, rtl::TStream*) { s.trip(); }; }},
      {"OnLoadRecord", [](Subject& s) { s.t.OnLoadRecord = [&s](db::TDataSet*, bool&) { s.trip(); }; }},
      {"OnLoadField", [](Subject& s) { s.t.OnLoadField = [&s](db::TDataSet*, int, db::TField*) { s.trip(); }; }},
      {"OnProgress",
       [](Subject& s) {
         s.t.SetProgressFlags({TvrlProgressCode::mtpcLoad});
         s.t.OnProgress = [&s](db::TDataSet*, int, TvrlProgressCode) { s.trip(); };
       }},
      {"OnProgress while sorted",
       [](Subject& s) {
         s.t.SetIndexFieldNames("PHRASE");
         s.t.SetProgressFlags({TvrlProgressCode::mtpcLoad, TvrlProgressCode::mtpcSort});
         s.t.OnProgress = [&s](db::TDataSet*, int, TvrlProgressCode) { s.trip(); };
       }},
      {"AfterScroll", [](Subject& s) { s.t.AfterScroll = [&s](db::TDataSet*) { s.trip(); }; }},
  };
  for (const Case& c : cases) loadWithEveryFault(kRaisingHandler, c);
}

}  // namespace
