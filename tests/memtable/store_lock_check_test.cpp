// The store lock's own check: functions that require the lock refuse, in debug builds, a caller
// that does not hold it, so a missing lock shows in a plain test run; and the public operations
// that reach records or indexes take the lock themselves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "memtable/copying.h"
#include "memtable/grouping.h"
#include "memtable/indexing.h"
#include "memtable/keysearch.h"
#include "memtable/memtable.h"
#include "memtable/roworder.h"

// Release builds compile the check out, and with it what these tests look at.
#ifndef NDEBUG
namespace {

using namespace vrl;

class StoreLockCheck : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 10);
    t.Open();
    for (int i = 1; i <= 4; ++i) t.AppendRecord({i, "n" + std::to_string(5 - i)});
    vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
    t.First();
  }
  // What the check reports for `call`, or "(passes)".
  static std::string failureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const EMemTableInvariantError& e) {
      return e.what();
    }
    return "(passes)";
  }
  static std::string refusal(const char* function) {
    return std::string("Record store: ") + function + " requires the store lock, which this thread does not hold";
  }
  TvrlCommon& store() { return t.Common(); }
  TvrlMemTable t;
};

struct Call {
  const char* function;   // the name the refusal gives
  std::function<void(TvrlMemTable&)> run;
};

// Each leaves the table as it was when it runs under the lock.
std::vector<Call> callsRequiringTheLock() {
  return {
      {"AppendRecord",
       [](TvrlMemTable& t) {
         TvrlRecordPtr r = t.Common().NewRecord();
         t.Common().AppendRecord(r.get());
         t.Common().WithdrawRecord(r.get());
       }},
      {"PackRecords", [](TvrlMemTable& t) { t.Common().PackRecords(); }},
      {"FreeVersions", [](TvrlMemTable& t) { t.Common().FreeVersions(t.Common().Records(0)); }},   // has none
      {"ReBuildAll", [](TvrlMemTable& t) { t.Engine().Indexes().ReBuildAll(); }},
      {"MarkAllDirty",
       [](TvrlMemTable& t) {
         t.Engine().Indexes().MarkAllDirty();
         t.Engine().Indexes().UpdateAll();
       }},
      {"Rebuild", [](TvrlMemTable& t) { vrl::Indexing(t).GetIndexByName("BYNAME")->Rebuild(); }},
      {"IndexOfRecord", [](TvrlMemTable& t) { (void)t.Engine().CurIndex()->IndexOfRecord(t.Common().Records(0)); }},
      {"Search",
       [](TvrlMemTable& t) {
         TvrlFieldList list;
         list.Build(&t, "NAME");
         TvrlRecordPtr key = t.Common().NewRecord();
         intptr_t at = -1;
         bool found = false;
         t.Engine().Indexes().Search(t.Engine().CurIndex(), list, key.get(), TvrlSearchType::mtstFirst, true, false,
                                     false, at, found);
       }},
  };
}

TEST_F(StoreLockCheck, AFunctionRequiringTheLockRefusesACallerWithoutIt) {
  for (const Call& c : callsRequiringTheLock()) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(failureOf([&] { c.run(t); }), refusal(c.function));
    TvrlStoreLock lock(store());
    EXPECT_EQ(failureOf([&] { c.run(t); }), "(passes)");
  }
  EXPECT_EQ(t.RecordCount(), 4);
}

TEST_F(StoreLockCheck, AnotherThreadsHoldDoesNotCount) {
  store().Lock();
  std::string failure;
  std::thread other([&] { failure = failureOf([&] { store().PackRecords(); }); });
  other.join();
  store().Unlock();
  EXPECT_EQ(failure, refusal("PackRecords"));
}

TEST_F(StoreLockCheck, TheHoldLastsUntilTheOutermostRelease) {
  EXPECT_FALSE(store().LockHeld());
  {
    TvrlStoreLock outer(store());
    {
      TvrlStoreLock inner(store());
      EXPECT_TRUE(store().LockHeld());
    }
    EXPECT_TRUE(store().LockHeld());
    EXPECT_EQ(failureOf([&] { store().PackRecords(); }), "(passes)");
  }
  EXPECT_FALSE(store().LockHeld());
  // The public Lock and Unlock nest the same way.
  t.Lock();
  t.Lock();
  t.Unlock();
  EXPECT_TRUE(store().LockHeld());
  t.Unlock();
  EXPECT_FALSE(store().LockHeld());
  EXPECT_EQ(failureOf([&] { store().PackRecords(); }), refusal("PackRecords"));
}

TEST(StoreLockCheckStandalone, AStandaloneStorePassesWithoutTheLock) {
  TvrlMemTable t;
  t.SetStandalone(true);
  t.FieldDefs().Add("ID", db::ftInteger);
  t.Open();
  t.AppendRecord({1});
  EXPECT_TRUE(t.Common().LockHeld());
  for (const Call& c : callsRequiringTheLock()) {
    if (std::string(c.function) == "Rebuild" || std::string(c.function) == "Search") continue;   // need NAME
    SCOPED_TRACE(c.function);
    EXPECT_NO_THROW(c.run(t));
  }
}

// Public operations reaching the records or indexes are called here with no lock held: each
// must take it itself for its run.
TEST_F(StoreLockCheck, PublicOperationsTakeTheLockThemselves) {
  TvrlMemTable copy;
  TvrlMemTable grouped;
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"MoveRecord", [&] { EXPECT_TRUE(RowOrder(t).MoveRecord(1, 3)); }},
      {"CopyRecord", [&] { EXPECT_TRUE(RowOrder(t).CopyRecord(2, -1)); }},
      {"PackTable",
       [&] {
         t.Last();
         t.Delete();
         t.PackTable();
       }},
      {"LocateKeyPosition", [&] { EXPECT_GE(vrl::KeySearch(t).LocateKeyPosition("ID", 3, {}), 0); }},
      {"CreateTableAs", [&] { vrl::Copying(copy).CreateTableAs(&t, {}); }},
      {"GroupBy (which creates its destination)", [&] { Grouping(t).GroupBy(&grouped, "NAME", ""); }},
      {"CreateTable",
       [&] {
         TvrlMemTable fresh;
         fresh.FieldDefs().Add("ID", db::ftInteger);
         fresh.CreateTable();
       }},
  };
  for (const auto& [what, run] : operations) {
    SCOPED_TRACE(what);
    EXPECT_EQ(failureOf(run), "(passes)");
  }
  EXPECT_EQ(t.RecordCount(), 4);   // one copied in, one deleted and packed away
  EXPECT_EQ(grouped.RecordCount(), 4);
}

}  // namespace
#endif  // NDEBUG
