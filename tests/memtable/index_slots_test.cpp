// Indexes on their own: a bare store (no table) laid out from definitions, records filled by hand,
// field lists naming slots, and a small host standing in for the table. What is checked here is
// the index alone: loading, sorting, searching, maintenance, scope and the set's ownership.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memtable/errors.h"
#include "memtable/index.h"
#include "memtable/store.h"

namespace vrl {
namespace {

// Tests indexes directly on a record store, with a small host giving the answers a table would
// give. Most of those answers are fixed; a test can vary the busy state and the accept function,
// and can read which indexes the host was told were removed. The fixture lays out two fields, add
// writes records into their slots by hand, and newSet supplies an index set to which tests attach
// their own indexes. Records enter the store without the indexes hearing of it, so a test must
// call a rebuild or ReflectToIndexes before it looks at an index.
class BareHost : public TvrlIndexHost {
public:
  explicit BareHost(TvrlCommon& store) : store_(store) {}
  TvrlCommon& IndexStore() const override { return store_; }
  TvrlFieldHost* IndexTable() const override { return nullptr; }
  bool IndexesHoldRecords() const override { return true; }
  bool IndexesEnabled() const override { return true; }
  void IndexProgress(int, TvrlProgressCode) override {}
  TvrlState IndexBusyState() const override { return state; }
  void SetIndexBusyState(TvrlState s) override { state = s; }
  bool HasIndexFilterHandler() const override { return static_cast<bool>(accept); }
  // An empty accept lets every record through, so a test turns the scope test on and off by
  // assigning this one function.
  bool IndexAccepts(TvrlIndex&, PvrlRecord record) override { return !accept || accept(record); }
  bool HasOwnComparison() const override { return false; }
  bool RecalcOnIndexNeeded() const override { return false; }
  void RecalcIndexRecord(PvrlRecord) override {}
  bool RecordFilterActive() const override { return false; }
  bool RecordFilterAccepts(PvrlRecord) override { return true; }
  void IndexRemoved(TvrlIndex* index) override { removed.push_back(index); }
  void IndexReloaded(TvrlIndex*) override {}

  TvrlState state = TvrlState::mtstBrowse;
  std::function<bool(PvrlRecord)> accept;
  // Kept in the order of the calls. The indexes may be destroyed by the time a test looks here, so
  // these pointers are for comparing and not for following.
  std::vector<TvrlIndex*> removed;

private:
  TvrlCommon& store_;
};

// Records of (N integer, NAME string(10)) written straight into their slots.
class IndexSlotsTest : public ::testing::Test {
protected:
  // Members are built in declaration order, so the store exists and is locked before the host
  // takes its reference and the body sets the layout.
  IndexSlotsTest() : host(store) {
    db::TFieldDefs defs;
    defs.Add("N", db::ftInteger);
    defs.Add("NAME", db::ftString, 10);
    store.SetLayout(BuildRecordLayout(defs, {}), 2);
    byN.AddSlot(1, store.FieldOfs()[0], db::ftInteger, 0, 4, 0, {});
    // The 11 bytes are the 10 characters of the definition plus the terminating zero that add
    // copies.
    byName.AddSlot(2, store.FieldOfs()[1], db::ftString, 10, 11, 0, {});
  }
  ~IndexSlotsTest() override {
    sets.clear();   // indexes before the records they list
    store.ClearRecords();
  }

  // The smart pointer owns the record until release, after AppendRecord has returned; from then on
  // the fixture's ClearRecords or an explicit InternalFreeRecord has to free it.
  PvrlRecord add(int n, const std::string& name) {
    TvrlRecordPtr r = store.NewRecord();
    uint8_t* slot = r->Data + store.FieldOfs()[0];
    slot[0] = kPresenceValue;
    WriteUnaligned<int32_t>(slot + 1, n);
    slot = r->Data + store.FieldOfs()[1];
    slot[0] = kPresenceValue;
    // Nothing limits the length here, so names passed in must have at most 10 characters.
    std::memcpy(slot + 1, name.c_str(), name.size() + 1);
    store.AppendRecord(r.get());
    return r.release();
  }
  static int n(PvrlRecord r, const TvrlCommon& s) { return ReadUnaligned<int32_t>(r->Data + s.FieldOfs()[0] + 1); }
  std::vector<int> ns(const TvrlIndex& index) const {
    std::vector<int> out;
    for (PvrlRecord r : index.References()) out.push_back(n(r, store));
    return out;
  }
  // The reference stays valid when the vector grows, because the vector holds pointers to the
  // sets. The row-order index goes in first since the tests hand it to their own indexes as the
  // base.
  TvrlIndexes& newSet() {
    sets.push_back(std::make_unique<TvrlIndexes>(host));
    sets.back()->AddRowOrderIndex();
    return *sets.back();
  }

  TvrlCommon store{nullptr};
  TvrlStoreLock held{store};   // the records and indexes are worked on directly, under the lock
  BareHost host;
  TvrlFieldList byN, byName;
  std::vector<std::unique_ptr<TvrlIndexes>> sets;
};

TEST_F(IndexSlotsTest, SortsAndSearchesHandMadeRecords) {
  for (auto [v, s] : std::vector<std::pair<int, std::string>>{{3, "c"}, {1, "a"}, {2, "b"}, {2, "bb"}}) add(v, s);
  TvrlIndexes& set = newSet();
  TvrlIndex* idx = set.AddIndex(std::make_unique<TvrlIndex>(set.RowOrderIndex(), "BYN", host, byN,
                                                            TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted));
  // The records were in the store before this index was added, so it has to load them itself.
  idx->Rebuild();
  EXPECT_EQ(ns(*idx), (std::vector<int>{1, 2, 2, 3}));
  EXPECT_NO_THROW(idx->CheckInvariants());
  // Sorting BYN leaves the row-order index in the order of the add calls.
  EXPECT_EQ(ns(*set.RowOrderIndex()), (std::vector<int>{3, 1, 2, 2}));

  // This record is never appended, so no index lists it and its smart pointer frees it at the end.
  // Filling N is enough, as byN names no other slot.
  TvrlRecordPtr key = store.NewRecord();
  key->Data[store.FieldOfs()[0]] = kPresenceValue;
  WriteUnaligned<int32_t>(key->Data + store.FieldOfs()[0] + 1, 2);
  struct Case { TvrlSearchType type; intptr_t at; };
  // In 1, 2, 2, 3 the key 2 stands at positions 1 and 2, which are the answers for first and last.
  for (const Case& c : {Case{TvrlSearchType::mtstFirst, 1}, Case{TvrlSearchType::mtstLast, 2}}) {
    intptr_t at = -1;
    bool found = false;
    idx->Search(nullptr, key.get(), c.type, true, false, at, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(at, c.at);
  }
  WriteUnaligned<int32_t>(key->Data + store.FieldOfs()[0] + 1, 7);
  intptr_t at = -1;
  // Starts as true, so the check below passes only if Search itself writes false.
  bool found = true;
  idx->Search(nullptr, key.get(), TvrlSearchType::mtstFirst, true, false, at, found);
  EXPECT_FALSE(found);
}

TEST_F(IndexSlotsTest, MaintenanceKeepsOrderAndReportsTheCurrentPosition) {
  for (int v : {5, 1, 3}) add(v, "x");
  TvrlIndexes& set = newSet();
  TvrlIndex* idx = set.AddIndex(std::make_unique<TvrlIndex>(set.RowOrderIndex(), "BYN", host, byN,
                                                            TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted));
  set.ReBuildAll();
  // add changes the store alone; the indexes learn of the record from ReflectToIndexes on the next
  // line.
  PvrlRecord r = add(4, "y");
  // An append passes no old record and the new one; the delete further down passes them the other
  // way round. 4 goes between 3 and 5, at position 2.
  const intptr_t at = set.ReflectToIndexes(idx, TvrlIndexUpdateHow::mtiuhAppend, nullptr, r, -1, false);
  EXPECT_EQ(at, 2);   // where it went in the index named current
  EXPECT_EQ(ns(*idx), (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(ns(*set.RowOrderIndex()), (std::vector<int>{5, 1, 3, 4}));
  EXPECT_NO_THROW(set.CheckInvariants());
  // A deleted record leaves every index; the position it had is what comes back.
  EXPECT_EQ(set.ReflectToIndexes(idx, TvrlIndexUpdateHow::mtiuhDelete, r, nullptr, -1, false), 2);
  // The indexes let go of the record first, then the store's list, and only then is the memory
  // freed. Freeing it earlier would leave a list holding a dead pointer.
  store.DeleteRecord(r);
  store.InternalFreeRecord(r, true, true);
  EXPECT_EQ(ns(*idx), (std::vector<int>{1, 3, 5}));
  EXPECT_NO_THROW(set.CheckInvariants());
}

TEST_F(IndexSlotsTest, ScopeTestAndUniqueness) {
  for (int v : {1, 2, 3, 4}) add(v, "x");
  host.accept = [this](PvrlRecord r) { return n(r, store) % 2 == 0; };
  TvrlIndexes& set = newSet();
  TvrlIndex* even = set.AddIndex(std::make_unique<TvrlIndex>(set.RowOrderIndex(), "EVEN", host, byN,
                                                             TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted));
  // The flag is set before the rebuild, which then asks the host about each record and keeps 2 and
  // 4 out of 1 to 4.
  even->SetIsFiltered(true);
  even->Rebuild();
  EXPECT_EQ(ns(*even), (std::vector<int>{2, 4}));
  // With accept empty the host takes every record again, so nothing narrows what the unique index
  // loads.
  host.accept = nullptr;
  TvrlIndex* unique = set.AddIndex(std::make_unique<TvrlIndex>(
      set.RowOrderIndex(), "NAMES", host, byName,
      TvrlMemTableCompareOptions{TvrlMemTableCompareOption::mtcoUnique}, TvrlIndexType::mtitSorted));
  // Adding the index raises nothing; the duplicates come to light when the records are loaded.
  EXPECT_THROW(unique->Rebuild(), EMemTableDupKey);   // four records named "x"
}

TEST_F(IndexSlotsTest, DeletingAnIndexTakesItsDependantsAndTellsTheHost) {
  add(1, "a");
  TvrlIndexes& set = newSet();
  TvrlIndex* base = set.AddIndex(std::make_unique<TvrlIndex>(set.RowOrderIndex(), "BASE", host, byN,
                                                             TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted));
  // Passing base as the first argument, where the others pass the row-order index, is what makes
  // this index depend on it.
  TvrlIndex* dependant = set.AddIndex(std::make_unique<TvrlIndex>(
      base, "DEP", host, byName, TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted));
  TvrlIndex* other = set.AddIndex(std::make_unique<TvrlIndex>(set.RowOrderIndex(), "OTHER", host, byName,
                                                              TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted));
  // After this call base and dependant point to destroyed indexes, so below they serve only as
  // values to compare.
  set.DeleteIndex(base);
  EXPECT_EQ(host.removed, (std::vector<TvrlIndex*>{base, dependant}));   // told before they go
  // Four indexes less the two removed leaves row order and OTHER.
  EXPECT_EQ(set.Count(), 2);
  EXPECT_EQ(set.Get("OTHER"), other);
  EXPECT_EQ(set.Get("DEP"), nullptr);
  // The request is ignored without an error, so the count stays at 2.
  set.DeleteIndex(set.RowOrderIndex());   // never the row-order index
  EXPECT_EQ(set.Count(), 2);
}

}  // namespace
}  // namespace vrl
