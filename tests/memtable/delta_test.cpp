// The delta handler: one net change per stored record since the last check point, the current
// and original values, retries and state changes, OnGetValue, the errors and the table link.
#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "memtable/delta.h"
#include "memtable/versions.h"
#include "versioned_table.h"

namespace {

using namespace vrl;
using US = TUpdateStatus;
using VM = TvrlVersioningMode;

const char* nameOf(US s) {
  switch (s) {
    case US::usUnmodified: return "unmodified";
    case US::usModified: return "modified";
    case US::usInserted: return "inserted";
    case US::usDeleted: return "deleted";
  }
  return "?";
}

// Writes one line per operation: "<kind> <ID>: <NAME> (was <NAME>)".
class RecordingHandler : public TvrlCustomDeltaHandler {
public:
  using TvrlCustomDeltaHandler::TvrlCustomDeltaHandler;
  std::vector<std::string> log;
  int before = 0, after = 0;
  // Runs inside every resolve operation; may set retry or change the state.
  std::function<void(const char* kind, bool& retry, US& state)> hook;

protected:
  void BeforeResolveRecord() override { ++before; }
  void AfterResolveRecord() override { ++after; }
  void ResolveInsertedRecord(bool& retry, US& state) override { note(US::usInserted, retry, state); }
  void ResolveDeletedRecord(bool& retry, US& state) override { note(US::usDeleted, retry, state); }
  void ResolveModifiedRecord(bool& retry, US& state) override { note(US::usModified, retry, state); }
  void ResolveUnmodifiedRecord(bool& retry, US& state) override { note(US::usUnmodified, retry, state); }

private:
  void note(US kind, bool& retry, US& state) {
    EXPECT_FALSE(retry);
    EXPECT_EQ(state, kind);
    log.push_back(std::string(nameOf(kind)) + " " + ValuesByName("ID").AsString() + ": " +
                  ValuesByName("NAME").AsString() + " (was " + OrigValuesByName("NAME").AsString() + ")");
    if (hook) hook(nameOf(kind), retry, state);
  }
};

class DeltaTest : public memtest::VersionedTableTest {
protected:
  void SetUp() override {
    open(4);
    Versions(t).CheckPoint(false, false);
    h.log.clear();
    DeltaLink(t).SetDeltaHandler(&h);
  }
  // The log without the unmodified rows, which every resolution lists too; sorted when the
  // store's slot order is not the point.
  std::vector<std::string> changes(bool sorted = false) {
    h.log.clear();
    h.Resolve();
    std::vector<std::string> out;
    for (const std::string& s : h.log)
      if (s.rfind("unmodified", 0) != 0) out.push_back(s);
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  }
  RecordingHandler h;
};

TEST_F(DeltaTest, OneNetChangePerRecordInEitherMode) {
  for (VM mode : {VM::mtvm1SinceCheckPoint, VM::mtvmAllSinceCheckPoint}) {
    SCOPED_TRACE(static_cast<int>(mode));
    versioning(mode);
    edit(1, "a1");
    edit(1, "a2");                                  // edits collapse, original kept
    t.AppendRecord({10, "new", "x"});
    edit(10, "newer");                              // insert then edit: one insert
    t.AppendRecord({11, "gone", "x"});
    go(11);
    t.Delete();                                     // insert then delete: nothing
    edit(2, "b1");
    go(2);
    t.Delete();                                     // edit then delete: one delete
    go(3);
    t.Delete();
    EXPECT_EQ(changes(true), (std::vector<std::string>{"deleted 2: b1 (was n2)", "deleted 3: n3 (was n3)",
                                                       "inserted 10: newer (was new)", "modified 1: a2 (was n1)"}));
    EXPECT_EQ(h.log.size(), 6u);   // 4 and the record inserted and deleted again: unmodified
    EXPECT_EQ(h.before, h.after);
    // Nothing changed in the table by resolving.
    EXPECT_EQ(ids(), (std::vector<int>{1, 4, 10}));
    EXPECT_EQ(changes().size(), 4u);
    check();
    Versions(t).CheckPoint(false, false);
    EXPECT_TRUE(changes().empty());
    // Back to four rows 1..4 for the other mode.
    t.SetEnableVersioning(false);
    go(10);
    t.Delete();
    for (int id : {2, 3}) t.AppendRecord({id, "n" + std::to_string(id), "note"});
    edit(1, "n1");
    Versions(t).CheckPoint(false, false);
  }
}

TEST_F(DeltaTest, ValuesAndOriginalValues) {
  versioning(VM::mtvmAllSinceCheckPoint);
  edit(2, "changed", "a note long enough to live in its own block, written after the check point");
  std::map<int, std::pair<std::string, std::string>> notes;   // ID -> (note, original note)
  std::set<intptr_t> uniqueIDs;
  h.hook = [&](const char*, bool&, US&) {
    notes[h.Values(0).AsInteger()] = {h.ValuesByName("NOTE").AsString(), h.GetOrigValues(2).AsString()};
    EXPECT_EQ(h.FieldCount(), 3);
    EXPECT_EQ(h.FieldNames(1), "NAME");
    EXPECT_EQ(h.Fields(1), t.FieldByName("NAME"));
    uniqueIDs.insert(h.UniqueRecID());
  };
  h.Resolve();
  EXPECT_EQ(uniqueIDs.size(), 4u);
  EXPECT_EQ(notes[2].first, "a note long enough to live in its own block, written after the check point");
  EXPECT_EQ(notes[2].second, "note 2");
  EXPECT_EQ(notes[3].first, "note 3");
  EXPECT_EQ(notes[3].second, "note 3");   // no older version: the same values
}

TEST_F(DeltaTest, RetryAndStateChanges) {
  versioning(VM::mtvmAllSinceCheckPoint);
  edit(1, "x");
  int modifiedCalls = 0;
  h.hook = [&](const char* kind, bool& retry, US& state) {
    if (std::string(kind) != "modified") return;
    if (++modifiedCalls == 1) {
      retry = true;   // once more, same operation
    } else if (modifiedCalls == 2) {
      retry = true;
      state = US::usDeleted;   // then the delete operation
    }
  };
  EXPECT_EQ(changes(), (std::vector<std::string>{"modified 1: x (was n1)", "modified 1: x (was n1)",
                                                 "deleted 1: x (was n1)"}));
}

TEST_F(DeltaTest, WithVersioningOffEachRecordByItsOwnStatus) {
  edit(1, "x");                      // modified, no version
  t.AppendRecord({7, "seven", ""});  // the store marks inserts only while versioning is on
  go(2);
  t.Delete();                        // gone at once
  EXPECT_EQ(changes(), (std::vector<std::string>{"modified 1: x (was x)"}));
  EXPECT_EQ(h.log.back(), "unmodified 7: seven (was seven)");
  EXPECT_EQ(h.log.size(), 4u);
}

TEST_F(DeltaTest, OnGetValueChangesWhatValuesReportOnly) {
  h.OnGetValue = [](TvrlCustomDeltaHandler*, db::TField* f, rtl::Variant& v) {
    if (f->FieldName() == "NAME") v = "fixed";
  };
  std::vector<std::string> seen;
  h.hook = [&](const char*, bool&, US&) { seen.push_back(h.Values(1).AsString() + "/" + h.OrigValues(1).AsString()); };
  h.Resolve();
  EXPECT_EQ(seen.front(), "fixed/n1");
  EXPECT_EQ(name(1), "n1");
}

TEST_F(DeltaTest, ErrorsEndTheWalkCleanly) {
  h.hook = [&](const char*, bool&, US&) { h.ValuesByName("NOPE"); };
  try {
    h.Resolve();
    ADD_FAILURE();
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Field 'NOPE' not found");
  }
  EXPECT_EQ(h.before, 1);
  EXPECT_EQ(h.after, 1);   // ran for the record that failed
  EXPECT_TRUE(t.AttachedAutoRefresh());
  // The table goes on working (the store lock was released).
  edit(1, "after");
  EXPECT_EQ(name(1), "after");

  RecordingHandler loose;
  struct Case { const char* what; std::function<void()> call; };
  const Case cases[] = {{"Resolve", [&] { loose.Resolve(); }},
                        {"Values", [&] { loose.Values(0); }},
                        {"OrigValuesByName", [&] { loose.OrigValuesByName("ID"); }},
                        {"FieldCount", [&] { loose.FieldCount(); }}};
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what;
    } catch (const EMemTableError& e) {
      EXPECT_EQ(std::string(e.what()), "Delta handler is not assigned to any memorytables.") << c.what;
    }
  }
  EXPECT_EQ(loose.RecNo(), 0);
  EXPECT_EQ(loose.UniqueRecID(), 0);
}

TEST(DeltaLink, TableAndHandlerForgetEachOther) {
  auto t = std::make_unique<TvrlMemTable>();
  auto h = std::make_unique<RecordingHandler>();
  DeltaLink(*t).SetDeltaHandler(h.get());
  EXPECT_EQ(h->DataSet(), t.get());
  TvrlMemTable other;
  DeltaLink(other).SetDeltaHandler(h.get());   // a handler serves one table
  EXPECT_EQ(DeltaLink(*t).DeltaHandler(), nullptr);
  EXPECT_EQ(h->DataSet(), &other);
  DeltaLink(other).SetDeltaHandler(nullptr);
  EXPECT_EQ(h->DataSet(), nullptr);

  DeltaLink(*t).SetDeltaHandler(h.get());
  h.reset();
  EXPECT_EQ(DeltaLink(*t).DeltaHandler(), nullptr);
  h = std::make_unique<RecordingHandler>();
  DeltaLink(*t).SetDeltaHandler(h.get());
  t.reset();
  EXPECT_EQ(h->DataSet(), nullptr);

  // Owned by one component: destroying the owner destroys both in any order.
  rtl::TComponent owner(nullptr);
  auto* table = new TvrlMemTable(&owner);
  auto* handler = new RecordingHandler(&owner);
  DeltaLink(*table).SetDeltaHandler(handler);
}

}  // namespace
