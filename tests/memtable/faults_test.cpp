// A table meets trouble in the middle of an operation: memory that runs out at one of the engine's
// growth points (memtable/alloc_faults.h), or a user handler that raises. Each case runs its
// operation on a fresh table again and again with the k-th fault armed, k = 1, 2 ... until the
// operation gets through. After every failure the table passes its invariant checks and shows the
// rows the case allows: those it had, or, where the failure comes after the change is made, those
// the finished operation gives; a copy keeps the rows it had taken. No record block stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "fault_trip.h"
#include "memtable/alloc_faults.h"
#include "memtable/copying.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/record_pool.h"
#include "memtable/roworder.h"
#include "memtable/versions.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using memtest::EHandlerFailed;
using memtest::Trip;
using Rows = std::vector<std::string>;
using db::TDataSetState;

// What a failure may leave.
enum class Outcome {
  AsItWas,        // the rows as they were
  Done,           // the rows the finished operation gives (the failure came after the change)
  Either,         // one of the two
  SameValues,     // the rows' values as they were, their statuses either way
  TakenRows,      // a copy or load that empties the table first: some of the rows it brings
};

// Rows 1 .. 6 with a NOTE long enough for a var-length block and a picture for rows 2 and 5,
// shown by NAME (a sorted index) with a unique index over ID beside it. `source` holds four other
// rows to copy from.
struct Subject {
  TvrlMemTable t;
  TvrlMemTable source;
  Trip trip;

  Subject() {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 20);
    t.FieldDefs().Add("NOTE", db::ftString, 200);
    t.FieldDefs().Add("PIC", db::ftBlob);
    t.SetPerformance(TvrlPerformance::mtpfSmall);
    t.Open();
    for (int i = 1; i <= 6; ++i)
      t.AppendRecord({i, "n" + std::to_string(7 - i), "note " + std::string(40, char('a' + i)),
                      i % 3 == 2 ? rtl::Variant("picture " + std::to_string(i)) : rtl::Variant()});
    vrl::Indexing(t).AddIndex("BYID", "ID", {db::TIndexOption::ixUnique});
    t.SetIndexFieldNames("NAME");
    t.First();

    source.FieldDefs().Add("ID", db::ftInteger);
    source.FieldDefs().Add("NAME", db::ftString, 20);
    source.FieldDefs().Add("NOTE", db::ftString, 200);
    source.Open();
    for (int i = 11; i <= 14; ++i) source.AppendRecord({i, "s" + std::to_string(i), std::string(60, char('A' + i % 26))});
    source.First();
  }
  void versioning() {
    t.SetVersioningMode(TvrlVersioningMode::mtvmAllSinceCheckPoint);
    t.SetEnableVersioning(true);
  }
  db::TField* f(const char* name) { return t.FieldByName(name); }
  void go(int id) {
    if (!t.Locate("ID", id, {})) throw rtl::Exception("row " + std::to_string(id) + " not found");
  }
  void setRow(int id, const std::string& name) {
    f("ID")->SetAsInteger(id);
    f("NAME")->SetAsString(name);
    f("NOTE")->SetAsString("note of " + name + std::string(50, '.'));
    f("PIC")->SetAsString("picture of " + name);
  }
  void append(int id, const std::string& name) {
    t.Append();
    setRow(id, name);
    t.Post();
  }
  void edit(int id, const std::string& name) {
    go(id);
    t.Edit();
    f("NAME")->SetAsString(name);
    f("NOTE")->SetAsString("changed " + std::string(70, '#'));
    t.Post();
  }
  // The rows in the current index's order: ID, NAME, NOTE, PIC and, when asked, the status.
  Rows rows(bool withStatus = true) {
    Rows out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row = f("ID")->AsString() + "|" + f("NAME")->AsString() + "|" + f("NOTE")->AsString() + "|" +
                        f("PIC")->AsString();
      if (withStatus) row += "|" + std::to_string(static_cast<int>(t.UpdateStatus()));
      out.push_back(row);
    }
    return out;
  }
};

struct Case {
  const char* name;
  Outcome outcome;
  std::function<void(Subject&)> prepare;   // before the rows are taken as "before"; no fault armed
  std::function<void(Subject&)> run;       // the operation under test
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// How a fault is armed for the k-th time (and disarmed), and what it raises.
struct FaultKind {
  const char* name;
  std::function<void(Subject&, int)> arm;
  std::function<void(Subject&)> disarm;
  std::function<bool(const std::exception&)> expected;
};

const FaultKind kOutOfMemory{
    "memory",
    [](Subject&, int k) { FailAllocationAt(k); },
    [](Subject&) { FailAllocationAt(0); },
    [](const std::exception& e) {
      return dynamic_cast<const rtl::EOutOfMemory*>(&e) && std::string(e.what()) == "Out of memory";
    }};

// The debug builds' own checks after each change run the handlers too (comparisons, scope tests);
// they are left to the test here, so that a handler raising in them does not turn a change made
// into a failure.
const bool kChecksEnabled = InvariantChecksEnabled();

const FaultKind kRaisingHandler{
    "handler",
    [](Subject& s, int k) {
      SetInvariantChecksEnabled(false);
      s.trip.left = k;
    },
    [](Subject& s) {
      s.trip.left = 0;
      SetInvariantChecksEnabled(kChecksEnabled);
    },
    [](const std::exception& e) { return dynamic_cast<const EHandlerFailed*>(&e) != nullptr; }};

// Records the store holds, shown or not (a record the current index misses still counts).
intptr_t storedRecords(const TvrlCustomMemTable& t) {
  intptr_t n = 0;
  for (intptr_t i = 0; i < t.Common().RecordCount(); ++i) n += t.Common().Records(i) != nullptr;
  return n;
}

bool contains(const Rows& all, const std::string& row) { return std::find(all.begin(), all.end(), row) != all.end(); }

void runEveryFault(const FaultKind& fault, const Case& c) {
  SCOPED_TRACE(std::string(fault.name) + ": " + c.name);
  const size_t blocksBefore = TvrlRecordPools::LiveBlocks();
  Rows after;
  {
    Subject s;
    c.prepare(s);
    c.run(s);
    after = s.rows();
  }
  int failures = 0;
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 5000) << "the operation never got through";
    Subject s;
    c.prepare(s);
    const Rows before = s.rows();
    const Rows beforeValues = s.rows(false);
    const int indexDefs = s.t.IndexDefs().Count();
    const intptr_t stored = storedRecords(s.t);
    fault.arm(s, k);
    bool failed = false;
    try {
      c.run(s);
    } catch (const std::exception& e) {
      failed = true;
      fault.disarm(s);
      EXPECT_TRUE(fault.expected(e)) << "fault " << k << " raised \"" << e.what() << "\"";
    }
    fault.disarm(s);
    if (!failed) {
      EXPECT_EQ(s.rows(), after);
      break;
    }
    ++failures;
    SCOPED_TRACE("fault " + std::to_string(k));
    if (s.t.State() == TDataSetState::dsInsert || s.t.State() == TDataSetState::dsEdit) s.t.Cancel();
    ASSERT_EQ(s.t.State(), TDataSetState::dsBrowse);
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(s.t));
    const Rows now = s.rows();
    switch (c.outcome) {
      case Outcome::AsItWas:
        EXPECT_EQ(now, before);
        EXPECT_EQ(s.t.IndexDefs().Count(), indexDefs);
        EXPECT_EQ(storedRecords(s.t), stored);
        break;
      case Outcome::Done: EXPECT_EQ(now, after); break;
      case Outcome::Either: EXPECT_TRUE(now == before || now == after); break;
      case Outcome::SameValues: EXPECT_EQ(s.rows(false), beforeValues); break;
      case Outcome::TakenRows:
        EXPECT_LE(now.size(), after.size());
        for (const std::string& row : now) EXPECT_TRUE(contains(after, row)) << row;
        break;
    }
    // Whatever happened, the table goes on working.
    s.append(99, "n99");
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(s.t));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(failures, 0) << "no fault was ever met";
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), blocksBefore);
}

const auto kNothing = [](Subject&) {};

// ---- Memory running out ---------------------------------------------------------------------------

const Case kGrowingCases[] = {
    {"append and post", Outcome::AsItWas, kNothing, [](Subject& s) { s.append(7, "n0"); }},
    {"insert and post", Outcome::AsItWas, kNothing,
     [](Subject& s) {
       s.go(3);
       s.t.Insert();
       s.setRow(8, "n35");
       s.t.Post();
     }},
    {"append and post with versions", Outcome::AsItWas, [](Subject& s) { s.versioning(); },
     [](Subject& s) { s.append(7, "n0"); }},
    {"edit and post with versions", Outcome::AsItWas, [](Subject& s) { s.versioning(); },
     [](Subject& s) { s.edit(2, "n9"); }},
    {"edit and post again with versions", Outcome::AsItWas,
     [](Subject& s) {
       s.versioning();
       s.edit(2, "n9");
     },
     [](Subject& s) { s.edit(2, "n0"); }},
    {"delete with versions", Outcome::AsItWas, [](Subject& s) { s.versioning(); },
     [](Subject& s) {
       s.go(4);
       s.t.Delete();
     }},
    {"copy a record in row order", Outcome::AsItWas,
     [](Subject& s) {
       vrl::Indexing(s.t).DeleteIndex("BYID");   // the copy has the same ID
       s.t.SetIndexFieldNames("");
     },
     [](Subject& s) {
       if (!RowOrder(s.t).CopyRecord(2, 4)) throw rtl::Exception("not copied");
     }},
    {"add an index", Outcome::AsItWas, [](Subject& s) { s.t.SetIndexName("BYID"); },
     [](Subject& s) { vrl::Indexing(s.t).AddIndex("BYNOTE", "NOTE", {}); }},
    {"switch to a new order", Outcome::Either, kNothing, [](Subject& s) { s.t.SetIndexFieldNames("NOTE"); }},
    {"load from a dataset", Outcome::TakenRows, kNothing,
     [](Subject& s) { vrl::Copying(s.t).LoadFromDataSet(&s.source, {}, ""); }},
};

class GrowthFaults : public ::testing::TestWithParam<Case> {};

TEST_P(GrowthFaults, LeaveTheTableAsItWas) { runEveryFault(kOutOfMemory, GetParam()); }

INSTANTIATE_TEST_SUITE_P(EveryGrowthPoint, GrowthFaults, ::testing::ValuesIn(kGrowingCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

// ---- User handlers that raise -----------------------------------------------------------------------

const auto kCompareByTrip = [](Subject& s) {
  // Orders values as the engine would, raising at the armed call.
  s.t.OnCompareFields = [&s](db::TDataSet*, db::TField*, const uint8_t* key, const uint8_t* a, db::TFieldType type,
                             int, int, int, TvrlifoOptions, bool&, int& result) {
    s.trip();
    if (type == db::ftInteger) {
      int32_t x, y;
      std::memcpy(&x, key, 4);
      std::memcpy(&y, a, 4);
      result = x < y ? -1 : x > y;
    } else {
      result = std::strcmp(reinterpret_cast<const char*>(key), reinterpret_cast<const char*>(a));
    }
  };
};

const Case kHandlerCases[] = {
    {"BeforePost", Outcome::AsItWas, [](Subject& s) { s.t.BeforePost = [&s](db::TDataSet*) { s.trip(); }; },
     [](Subject& s) { s.append(7, "n0"); }},
    {"AfterPost", Outcome::Done, [](Subject& s) { s.t.AfterPost = [&s](db::TDataSet*) { s.trip(); }; },
     [](Subject& s) { s.append(7, "n0"); }},
    {"OnNewRecord", Outcome::AsItWas, [](Subject& s) { s.t.OnNewRecord = [&s](db::TDataSet*) { s.trip(); }; },
     [](Subject& s) { s.append(7, "n0"); }},
    {"OnValidate of a field", Outcome::AsItWas,
     [](Subject& s) { s.f("NOTE")->OnValidate = [&s](db::TField*) { s.trip(); }; },
     [](Subject& s) { s.edit(3, "n9"); }},
    {"OnChange of a field", Outcome::AsItWas,
     [](Subject& s) { s.f("NAME")->OnChange = [&s](db::TField*) { s.trip(); }; },
     [](Subject& s) { s.edit(3, "n9"); }},
    {"OnCompareFields while appending", Outcome::AsItWas, kCompareByTrip, [](Subject& s) { s.append(7, "n35"); }},
    {"OnCompareFields while editing", Outcome::AsItWas, kCompareByTrip, [](Subject& s) { s.edit(3, "n0"); }},
    {"OnCompareFields while editing with versions", Outcome::AsItWas,
     [](Subject& s) {
       kCompareByTrip(s);
       s.versioning();
     },
     [](Subject& s) { s.edit(3, "n0"); }},
    {"OnCompareFields while deleting with versions", Outcome::AsItWas,
     [](Subject& s) {
       kCompareByTrip(s);
       s.versioning();
     },
     [](Subject& s) {
       s.go(3);
       s.t.Delete();
     }},
    {"OnLoadRecord while copying", Outcome::TakenRows,
     [](Subject& s) { s.t.OnLoadRecord = [&s](db::TDataSet*, bool&) { s.trip(); }; },
     [](Subject& s) { vrl::Copying(s.t).LoadFromDataSet(&s.source, {}, ""); }},
    {"OnLoadField while copying", Outcome::TakenRows,
     [](Subject& s) { s.t.OnLoadField = [&s](db::TDataSet*, int, db::TField*) { s.trip(); }; },
     [](Subject& s) { vrl::Copying(s.t).LoadFromDataSet(&s.source, {}, ""); }},
    {"OnProgress while copying", Outcome::TakenRows,
     [](Subject& s) {
       s.t.SetProgressFlags({TvrlProgressCode::mtpcCopy});
       s.t.OnProgress = [&s](db::TDataSet*, int, TvrlProgressCode) { s.trip(); };
     },
     [](Subject& s) { vrl::Copying(s.t).LoadFromDataSet(&s.source, {}, ""); }},
    {"OnProgress during a check point", Outcome::SameValues,
     [](Subject& s) {
       s.versioning();
       for (int i = 100; i < 400; ++i) s.t.AppendRecord({i, "m" + std::to_string(i)});
       for (int i = 100; i < 400; i += 3) {
         s.go(i);
         s.t.Delete();
       }
       s.edit(2, "n9");
       s.t.SetProgressFlags({TvrlProgressCode::mtpcCheckPoint});
       s.t.OnProgress = [&s](db::TDataSet*, int, TvrlProgressCode) { s.trip(); };
     },
     [](Subject& s) { Versions(s.t).CheckPoint(false, false); }},
    {"AfterRefresh at the end of a commit", Outcome::Either,
     [](Subject& s) {
       s.versioning();
       Versions(s.t).StartTransaction();
       s.edit(2, "n9");
       s.append(7, "n0");
       s.t.AfterRefresh = [&s](db::TDataSet*) { s.trip(); };
     },
     [](Subject& s) { Versions(s.t).Commit(); }},
    {"AfterRefresh at the end of a rollback", Outcome::Either,
     [](Subject& s) {
       s.versioning();
       Versions(s.t).StartTransaction();
       s.edit(2, "n9");
       s.append(7, "n0");
       s.go(5);
       s.t.Delete();
       s.t.AfterRefresh = [&s](db::TDataSet*) { s.trip(); };
     },
     [](Subject& s) { Versions(s.t).Rollback(); }},
    {"OnCompressBlobStream while writing a picture", Outcome::AsItWas,
     [](Subject& s) {
       s.t.OnCompressBlobStream = [&s](db::TDataSet*, rtl::TStream& from, rtl::TStream& to) {
         s.trip();
         to.CopyFrom(from, 0);
       };
       s.t.OnDecompressBlobStream = [](db::TDataSet*, rtl::TStream& from, rtl::TStream& to) { to.CopyFrom(from, 0); };
     },
     [](Subject& s) { s.append(7, "n0"); }},
};

class HandlerFaults : public ::testing::TestWithParam<Case> {};

TEST_P(HandlerFaults, LeaveTheTableConsistent) { runEveryFault(kRaisingHandler, GetParam()); }

INSTANTIATE_TEST_SUITE_P(EveryCall, HandlerFaults, ::testing::ValuesIn(kHandlerCases), [](const auto& info) {
  std::string n = info.param.name;
  std::replace(n.begin(), n.end(), ' ', '_');
  return n;
});

// The framework hands the engine's memory failure to OnPostError like any error of its own, and
// the row being inserted stays whole in the edit buffer, to be posted again.
TEST(OutOfMemory, ReachesOnPostErrorAndTheEditBufferKeepsItsValues) {
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 100);
    SCOPED_TRACE("fault " + std::to_string(k));
    Subject s;
    std::string seen;
    s.t.OnPostError = [&seen](db::TDataSet*, const rtl::Exception& e, db::TDataAction&) { seen = e.what(); };
    s.t.Append();
    s.setRow(7, "n0");
    FailAllocationAt(k);
    try {
      s.t.Post();
      FailAllocationAt(0);
      break;
    } catch (const rtl::EOutOfMemory&) {
      FailAllocationAt(0);
    }
    EXPECT_EQ(seen, "Out of memory");
    ASSERT_EQ(s.t.State(), TDataSetState::dsInsert);
    EXPECT_EQ(s.f("PIC")->AsString(), "picture of n0");
    s.t.Post();
    s.go(7);
    EXPECT_EQ(s.f("NAME")->AsString(), "n0");
    EXPECT_EQ(s.f("PIC")->AsString(), "picture of n0");
    EXPECT_EQ(s.f("NOTE")->AsString(), "note of n0" + std::string(50, '.'));
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(s.t));
    EXPECT_EQ(s.rows(false).size(), 7u);
  }
}

}  // namespace
