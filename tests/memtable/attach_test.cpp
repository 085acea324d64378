// Attached tables: sharing a store, refreshing each other, destruction in either order, Standalone,
// and what the controls see while a thread holds the store with Lock/Unlock.
#include <gtest/gtest.h>

#include <memory>

#include "check_invariants.h"
#include "db/datasource.h"
#include "memtable/keysearch.h"
#include "memtable/memtable.h"
#include "memtable/ranges.h"

namespace {

using namespace vrl;

void defineTable(TvrlCustomMemTable& t) {
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 20);
}

void addRow(TvrlCustomMemTable& t, int id, const std::string& name) {
  t.Append();
  t.FieldByName("ID")->SetAsInteger(id);
  t.FieldByName("NAME")->SetAsString(name);
  t.Post();
}

std::vector<int> ids(TvrlCustomMemTable& t) {
  std::vector<int> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("ID")->AsInteger());
  return out;
}

// Counts what reaches a control through a data source.
class CountingLink : public db::TDataLink {
public:
  int fieldChanges = 0, datasetChanges = 0, scrolls = 0;

protected:
  void RecordChanged(db::TField* field) override {
    if (field) ++fieldChanges;
  }
  void DataSetChanged() override { ++datasetChanges; }
  void DataSetScrolled(int) override { ++scrolls; }
};

TEST(Attach, NoSecondSlotWhileTheOwnerIsOpen) {
  TvrlMemTable owner, other;
  defineTable(owner);
  owner.Open();
  addRow(owner, 1, "a");
  EXPECT_THROW(other.SetAttachedTo(&owner), EMemTableError);
  EXPECT_EQ(other.AttachedTo(), nullptr);
  EXPECT_EQ(other.Common().AttachCount(), 1);   // a private store again
  EXPECT_EQ(ids(owner), (std::vector<int>{1}));
}

TEST(Attach, RowsPostedThroughEitherShowInBoth) {
  TvrlMemTable owner, other;
  defineTable(owner);
  owner.SetAttachMaxCount(2);
  other.SetAttachedTo(&owner);
  owner.Open();
  addRow(owner, 1, "a");
  other.Open();   // sees the owner's rows at once
  EXPECT_EQ(ids(other), (std::vector<int>{1}));
  addRow(other, 2, "b");
  // The owner refreshed after the other table's post: its buffers already show the new row.
  EXPECT_EQ(owner.RecordCount(), 2);
  owner.Last();
  EXPECT_EQ(owner.FieldByName("ID")->AsInteger(), 2);
  other.Delete();
  EXPECT_EQ(ids(owner), (std::vector<int>{1}));
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(owner));
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(other));
}

TEST(Attach, WithoutAutoRefreshTheOtherBuffersStayUntilRefreshed) {
  TvrlMemTable owner, other;
  defineTable(owner);
  owner.SetAttachMaxCount(2);
  other.SetAttachedTo(&owner);
  owner.Open();
  other.Open();
  addRow(owner, 1, "a");
  other.First();
  owner.SetAttachedAutoRefresh(false);
  owner.Edit();
  owner.FieldByName("NAME")->SetAsString("changed");
  owner.Post();
  EXPECT_EQ(other.FieldByName("NAME")->AsString(), "a");   // its buffer is as it was read
  other.Refresh();
  EXPECT_EQ(other.FieldByName("NAME")->AsString(), "changed");
}

TEST(Attach, OwnerDestroyedFirstLeavesTheAttachedTableWhole) {
  auto owner = std::make_unique<TvrlMemTable>();
  TvrlMemTable other;
  defineTable(*owner);
  owner->SetAttachMaxCount(2);
  other.SetAttachedTo(owner.get());
  other.Open();
  addRow(other, 1, "a");
  other.SetIndexFieldNames("NAME");
  vrl::Ranges(other).SetRange({rtl::Variant("a")}, {rtl::Variant("a")});
  owner.reset();
  EXPECT_FALSE(other.Active());
  EXPECT_EQ(other.AttachedTo(), nullptr);
  EXPECT_EQ(other.Engine().TableID(), 0);
  other.Open();   // a private, empty store with the definitions taken at attachment
  EXPECT_TRUE(other.IsEmpty());
  addRow(other, 7, "x");
  EXPECT_EQ(ids(other), (std::vector<int>{7}));
}

TEST(Attach, AttachedTableDestroyedFirstFreesItsSlot) {
  TvrlMemTable owner;
  defineTable(owner);
  owner.SetAttachMaxCount(2);
  {
    TvrlMemTable other;
    other.SetAttachedTo(&owner);
    other.Open();
    addRow(other, 1, "a");
    vrl::KeySearch(other).SetKey();
    EXPECT_EQ(owner.Common().AttachCount(), 2);
  }
  EXPECT_EQ(owner.Common().AttachCount(), 1);
  EXPECT_EQ(ids(owner), (std::vector<int>{1}));   // closing an attached table drops nothing
  TvrlMemTable third;
  third.SetAttachedTo(&owner);                     // the free slot is taken while the owner is open
  EXPECT_EQ(third.Engine().TableID(), 1);
  third.Open();
  EXPECT_EQ(ids(third), (std::vector<int>{1}));
}

TEST(Attach, StandaloneTableWorksWithoutLocking) {
  TvrlMemTable t;
  defineTable(t);
  t.SetStandalone(true);
  t.Open();
  addRow(t, 1, "a");
  t.Lock();   // no lock in standalone mode, only the mark
  EXPECT_TRUE(t.Common().ThreadProtected());
  t.Unlock();
  EXPECT_EQ(ids(t), (std::vector<int>{1}));
  t.Close();
  t.SetStandalone(false);
  EXPECT_FALSE(t.Standalone());
}

TEST(Attach, WhileLockedControlsSeeFieldChangesButNotScrolling) {
  TvrlMemTable t;
  defineTable(t);
  t.Open();
  addRow(t, 1, "a");
  addRow(t, 2, "b");
  db::TDataSource source;
  source.SetDataSet(&t);
  CountingLink link;
  link.SetDataSource(&source);
  t.First();
  t.Lock();
  t.Lock();   // nests
  const int scrolls = link.scrolls, changes = link.datasetChanges;
  t.Next();
  EXPECT_EQ(link.scrolls, scrolls);
  EXPECT_EQ(link.datasetChanges, changes);
  t.Edit();
  t.FieldByName("NAME")->SetAsString("c");
  // The field change reaches the control (as one change once the controls are enabled again).
  EXPECT_GT(link.fieldChanges + link.datasetChanges, changes);
  t.Post();
  t.Unlock();   // the first Unlock clears the mark ...
  EXPECT_FALSE(t.Common().ThreadProtected());
  t.Unlock();   // ... the second releases the lock it still holds
  const int before = link.scrolls + link.datasetChanges;
  t.First();
  EXPECT_GT(link.scrolls + link.datasetChanges, before);
  link.SetDataSource(nullptr);
}

}  // namespace
