// The record store: record memory, identities and slot reuse, settings, attached tables, lock.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "memtable/memtable.h"

namespace {

using namespace vrl;

// A laid-out store with one inline and one indirect field; the table stays closed, so records
// are appended straight into the store, under its lock as the store requires.
class StoreTest : public ::testing::Test {
protected:
  // Balanced mode with these two fields gives both slot shapes: N holds its value in the slot,
  // TEXT holds a reference to a separate block. The lock is taken last and kept in `held`, so each
  // store call a test body makes runs under it.
  void SetUp() override {
    table.SetPerformance(TvrlPerformance::mtpfBalanced);
    table.FieldDefs().Add("N", db::ftInteger);
    table.FieldDefs().Add("TEXT", db::ftString, 40);
    table.CreateTable();
    held.emplace(store());
  }
  // Hands back the pointer while the store keeps the record. On a fresh store, successive calls
  // get slots 0, 1, 2 and so on, which the tests below count on.
  PvrlRecord append() {
    PvrlRecord r = store().InternalAllocRecord();
    store().AppendRecord(r);
    return r;
  }
  uint8_t* textSlot(PvrlRecord r) { return store().GetFieldPointer(r, table.FieldByName("TEXT")); }
  // Puts a new block holding exactly strlen(s) bytes, without a terminator, into the TEXT slot.
  // The slot is cleared before the new reference goes in, because overwriting it would lose the
  // pointer to an earlier block; that happens when a record that already has text gets another
  // one.
  void giveText(PvrlRecord r, const char* s) {
    PvrlVarLength b = TvrlCommon::AllocVarLength(static_cast<int32_t>(std::strlen(s)));
    std::memcpy(VarLengthBytes(b), s, std::strlen(s));
    TvrlCommon::ClearIndirectSlot(textSlot(r));
    SetSlotReference(textSlot(r), b);
    textSlot(r)[0] = kPresenceValue;
  }
  std::string textOf(PvrlRecord r) {
    PvrlVarLength b = SlotReference(textSlot(r));
    return b ? std::string(reinterpret_cast<char*>(VarLengthBytes(b)), static_cast<size_t>(VarLengthSize(b))) : "<none>";
  }
  TvrlCommon& store() { return table.Common(); }
  TvrlMemTable table;
  // Members are destroyed in reverse order of declaration, so this one has to stay below `table`;
  // above it, the lock would outlive the store it refers to.
  std::optional<TvrlStoreLock> held;   // released before the table goes
};

TEST_F(StoreTest, NewRecordIsReset) {
  PvrlRecord r = store().InternalAllocRecord();
  EXPECT_EQ(r->RecordNo, -1);
  EXPECT_EQ(r->RecordID, -1);
  EXPECT_EQ(r->UniqueRecordID, -1);
  EXPECT_EQ(r->TransactionLevel, -1);
  EXPECT_EQ(r->Flag, 0);
  EXPECT_EQ(r->UpdateStatus, db::TUpdateStatus::usUnmodified);
  EXPECT_EQ(r->PrevRecordVersion, nullptr);
  // Header and data share one allocation: the data pointer leads into the same memory, right
  // behind the header, so it is not freed separately.
  EXPECT_EQ(static_cast<uint8_t*>(r->Data), reinterpret_cast<uint8_t*>(r) + kRecordHeaderSize);
  for (int i = 0; i < store().DataRecordSize(); ++i) ASSERT_EQ(r->Data[i], 0) << i;
  // The record was never appended, so no store slot refers to it and the test has to free it
  // itself.
  store().InternalFreeRecord(r, true, true);
  store().InternalFreeRecord(nullptr, true, true);   // ignored
}

TEST_F(StoreTest, DeleteFreesSlotAndNextAppendReusesIt) {
  PvrlRecord a = append(), b = append(), c = append();
  EXPECT_EQ(c->RecordID, 2);
  EXPECT_EQ(a->Flag & kRecordFlagStored, kRecordFlagStored);
  // Removal takes two steps: DeleteRecord takes the record out of its slot, and InternalFreeRecord
  // then gives back its memory. The pointer stays usable between the two.
  store().DeleteRecord(b);
  store().InternalFreeRecord(b, true, true);
  // RecordCount counts slots, freed ones included: three appends and one delete still give 3, with
  // 1 of them counted as deleted and read as null.
  EXPECT_EQ(store().RecordCount(), 3);
  EXPECT_EQ(store().DeletedRecordCount(), 1);
  EXPECT_EQ(store().Records(1), nullptr);
  PvrlRecord d = append();
  // The slot number is reused but the unique id is not: a, b and c took 0 to 2, so d sits in slot
  // 1 with unique id 3. That difference tells d from the record that was there before.
  EXPECT_EQ(d->RecordID, 1);
  EXPECT_EQ(d->UniqueRecordID, 3);
  EXPECT_EQ(store().DeletedRecordCount(), 0);
}

// The free slots act as a stack. Deleting slot 0 and then slot 2 makes the next appends take 2,
// then 0, and once the stack is empty the list grows to slot 3.
TEST_F(StoreTest, FreeSlotsAreReusedLastInFirstOut) {
  PvrlRecord a = append();
  append();
  PvrlRecord c = append();
  store().DeleteRecord(a);
  store().DeleteRecord(c);
  store().InternalFreeRecord(a, true, true);
  store().InternalFreeRecord(c, true, true);
  EXPECT_EQ(append()->RecordID, 2);
  EXPECT_EQ(append()->RecordID, 0);
  EXPECT_EQ(append()->RecordID, 3);
}

TEST_F(StoreTest, DeletingARecordTwiceIsRefused) {
  PvrlRecord a = append();
  store().DeleteRecord(a);
  // The memory of `a` is still held here, so the second call can look at the record; it is freed
  // at the end. The refusal must leave the count at 1, or the same slot would be handed out twice.
  EXPECT_THROW(store().DeleteRecord(a), EMemTableInvalidRecord);
  EXPECT_EQ(store().DeletedRecordCount(), 1);
  store().InternalFreeRecord(a, true, true);
}

TEST_F(StoreTest, PackRenumbersAndContinuesFromTheCount) {
  std::vector<PvrlRecord> r;
  for (int i = 0; i < 5; ++i) r.push_back(append());
  // Slots 1 and 3 become free, leaving records in 0, 2 and 4. Packing moves these to 0, 1 and 2,
  // so r[2] ends up in slot 1.
  for (int i : {1, 3}) {
    store().DeleteRecord(r[static_cast<size_t>(i)]);
    store().InternalFreeRecord(r[static_cast<size_t>(i)], true, true);
  }
  store().PackRecords();
  EXPECT_EQ(store().RecordCount(), 3);
  EXPECT_EQ(store().DeletedRecordCount(), 0);
  for (intptr_t i = 0; i < 3; ++i) EXPECT_EQ(store().Records(i)->RecordID, i);
  EXPECT_EQ(store().Records(1), r[2]);   // order kept
  // The slot counter falls back to the number of records left, 3, while the unique counter goes on
  // from the five ids already used. The next record is therefore slot 3 with unique id 5.
  EXPECT_EQ(store().RecordID(), 3);
  PvrlRecord next = append();
  EXPECT_EQ(next->RecordID, 3);
  EXPECT_EQ(next->UniqueRecordID, 5);
}

TEST_F(StoreTest, ClearingResetsCountersAndDrawsNewDataIdentity) {
  giveText(append(), "first");
  append();
  const intptr_t oldId = store().DataID();
  // One of the two records owns a text block, so clearing has to release blocks as well as
  // records. Both counters start again at 0 afterwards, and the test appends once more to see it.
  store().EmptyTables();
  EXPECT_EQ(store().RecordCount(), 0);
  EXPECT_NE(store().DataID(), oldId);
  EXPECT_GE(store().DataID(), 0);
  EXPECT_LE(store().DataID(), TvrlCommon::kMaxDataID);
  PvrlRecord r = append();
  EXPECT_EQ(r->RecordID, 0);
  EXPECT_EQ(r->UniqueRecordID, 0);
}

// Each round compares with the identity just before it, so the rule tested is that neighbouring
// identities differ and stay within 0 to kMaxDataID. An older value may come back later.
TEST_F(StoreTest, NewDataIdentityAlwaysDiffers) {
  for (int i = 0; i < 200; ++i) {
    const intptr_t before = store().DataID();
    store().ClearRecords();
    ASSERT_NE(store().DataID(), before);
    ASSERT_GE(store().DataID(), 0);
    ASSERT_LE(store().DataID(), TvrlCommon::kMaxDataID);
  }
}

TEST_F(StoreTest, VersioningMarksAppendsInserted) {
  EXPECT_EQ(append()->UpdateStatus, db::TUpdateStatus::usUnmodified);
  // The setting affects appends made after it; the first record was added while versioning was off
  // and carries no insert mark.
  store().SetEnableVersioning(true);
  EXPECT_EQ(append()->UpdateStatus, db::TUpdateStatus::usInserted);
}

TEST_F(StoreTest, BookmarkCounterLimit) {
  // With the counter at the limit minus 2 an append still passes. It moves the counter one up, and
  // the next append, starting at the limit minus 1, throws.
  store().SetUniqueRecordID(TvrlCommon::kUniqueRecordIDLimit - 2);
  EXPECT_NO_THROW(append());
  PvrlRecord r = store().InternalAllocRecord();
  try {
    store().AppendRecord(r);
    FAIL() << "no error";
  } catch (const EMemTableFatalError& e) {
    EXPECT_STREQ(e.what(), "Bookmark counter is out of range. Please close and reopen table.");
  }
  // The error comes although the record is already in slot 1. The store owns it from then on, so a
  // caller that catches this must not free it as well.
  EXPECT_EQ(store().Records(1), r);   // stored all the same
}

// Same limit, but the append fills the freed slot 0 instead of growing the list. The check has to
// hold on this path too, and here as well the record stays stored after the throw.
TEST_F(StoreTest, BookmarkCounterLimitOnFreeSlotPath) {
  PvrlRecord a = append();
  store().DeleteRecord(a);
  store().InternalFreeRecord(a, true, true);
  store().SetUniqueRecordID(TvrlCommon::kUniqueRecordIDLimit - 1);
  PvrlRecord r = store().InternalAllocRecord();
  EXPECT_THROW(store().AppendRecord(r), EMemTableFatalError);
  EXPECT_EQ(store().Records(0), r);
}

TEST_F(StoreTest, CopyDuplicateAndMoveOwnBlocksExactlyOnce) {
  PvrlRecord a = append();
  // Byte 0 of a slot is the presence mark and the value starts at byte 1. The integer is therefore
  // not aligned, and it is read and written through the unaligned helpers.
  WriteUnaligned<int32_t>(store().GetFieldPointer(a, table.FieldByName("N")) + 1, 42);
  store().GetFieldPointer(a, table.FieldByName("N"))[0] = kPresenceValue;
  giveText(a, "hello");
  store().SetRecordTag(a, 7);

  // Without the deep option the inline bytes come across, but the block reference is left null.
  // Copying the reference would give two records one block, and freeing both would free it twice.
  PvrlRecord shallow = store().DuplicateRecord(a, false);
  EXPECT_EQ(shallow->RecordID, a->RecordID);
  EXPECT_EQ(store().RecordTag(shallow), 7);   // a copy reads its record's tag
  EXPECT_EQ(shallow->Flag, 0);                     // Flag is not copied
  EXPECT_EQ(textSlot(shallow)[0], kPresenceValue); // presence copied ...
  EXPECT_EQ(SlotReference(textSlot(shallow)), nullptr);   // ... block not
  EXPECT_EQ(ReadUnaligned<int32_t>(store().GetFieldPointer(shallow, table.FieldByName("N")) + 1), 42);

  // The deep copy gets a block of its own with equal content, so a change to either record leaves
  // the other as it was.
  PvrlRecord deep = store().DuplicateRecord(a, true);
  EXPECT_EQ(textOf(deep), "hello");
  EXPECT_NE(SlotReference(textSlot(deep)), SlotReference(textSlot(a)));

  giveText(deep, "edited");
  // A move hands over the reference instead of copying the bytes: `a` takes the "edited" block and
  // the slot in `deep` becomes null. Freeing `deep` below then cannot touch the text that now
  // belongs to `a`.
  store().MoveIntoRecord(deep, a);                 // the edit buffer's block moves into the record
  EXPECT_EQ(textOf(a), "edited");
  EXPECT_EQ(SlotReference(textSlot(deep)), nullptr);

  // From the shallow copy this slot still says a value is present although it has no block.
  // Changing the presence byte to null makes the buffer carry a real null into the move.
  textSlot(shallow)[0] = kPresenceNull;            // a null in the buffer drops the record's block
  store().MoveIntoRecord(shallow, a);
  EXPECT_EQ(SlotReference(textSlot(a)), nullptr);
  EXPECT_EQ(textSlot(a)[0], kPresenceNull);

  giveText(a, "again");
  store().CopyVarLength(a, shallow, table.FieldByName("TEXT"));
  EXPECT_EQ(textOf(shallow), "again");
  // Frees the blocks but keeps the record: the slot reads as null afterwards. The two duplicates
  // were never appended, so the test frees the records themselves next.
  store().ReleaseVarLengths(shallow);
  EXPECT_EQ(textSlot(shallow)[0], kPresenceNull);
  store().InternalFreeRecord(shallow, true, false);
  store().InternalFreeRecord(deep, true, false);
  // `a` stays stored: the table frees it with the store.
}

// Builds the chain a, older, oldest through PrevRecordVersion, with a text block on each of the
// two versions. Just `a` sits in a store slot, so the versions can be reached for freeing through
// the chain alone.
TEST_F(StoreTest, FreeingARecordFreesItsVersions) {
  PvrlRecord a = append();
  PvrlRecord older = store().DuplicateRecord(a, true);
  giveText(older, "old");
  // Duplicates start with Flag 0, so the stored mark has to be set by hand to make this version
  // look like one that was once in the store.
  older->Flag = kRecordFlagStored;
  PvrlRecord oldest = store().InternalAllocRecord();
  giveText(oldest, "oldest");
  older->PrevRecordVersion = oldest;
  a->PrevRecordVersion = older;
  // The store frees the chain with the record when it is cleared; LSan reports any leak.
  store().ClearRecords();
  EXPECT_EQ(store().RecordCount(), 0);
}

// The locale id is packed: language in the low 10 bits, sub-language from bit 10, sort order from
// bit 16. The default 1024 is 1 << 10, which means sub-language 1 with language and sort 0.
TEST(StoreSettings, LocaleIdSplitsAndComposes) {
  TvrlMemTable t;
  TvrlCommon& s = t.Common();
  EXPECT_EQ(s.LocaleID(), 1024);
  EXPECT_EQ(s.LanguageID(), 0);
  EXPECT_EQ(s.SubLanguageID(), 1);
  EXPECT_EQ(s.SortID(), 0);
  s.SetSortID(1);
  EXPECT_EQ(s.LocaleID(), 65536 + 1024);
  // The low half 0x0804 is 2052, that is 2 * 1024 + 4, and the high half is 5. The setters that
  // follow must replace their own part and leave the other two alone.
  s.SetLocaleID(0x00050804);   // sort 5, sub-language 2, language 4
  EXPECT_EQ(s.SortID(), 5);
  EXPECT_EQ(s.LanguageID(), 4);
  EXPECT_EQ(s.SubLanguageID(), 2);
  s.SetLanguageID(9);
  EXPECT_EQ(s.LocaleID(), (5 << 16) | (2 << 10) | 9);
  s.SetSubLanguageID(3);
  EXPECT_EQ(s.LocaleID(), (5 << 16) | (3 << 10) | 9);
  t.SetLocaleID(1033);
  EXPECT_EQ(t.LanguageID(), 9);
  EXPECT_EQ(t.SubLanguageID(), 1);
}

// The maximum is kept at no less than the minimum minus one. Minimum 10 lifts it to 9; lowering
// the minimum to 5 does not pull it back; with a maximum of 100, minimum 50 needs just 49 and
// changes nothing.
TEST(StoreSettings, AutoIncMinPullsMaxUp) {
  TvrlMemTable t;
  TvrlCommon& s = t.Common();
  s.SetAutoIncMin(10);
  EXPECT_EQ(s.AutoIncMax(), 9);
  s.SetAutoIncMin(5);
  EXPECT_EQ(s.AutoIncMax(), 9);
  s.SetAutoIncMax(100);
  s.SetAutoIncMin(50);
  EXPECT_EQ(s.AutoIncMax(), 100);
  EXPECT_EQ(t.AutoIncMinValue(), 50);
  EXPECT_EQ(t.Common().AutoIncMax(), 100);
}

TEST(StoreSettings, CountersCapacityAndTransactionLevel) {
  TvrlMemTable t;
  TvrlCommon& s = t.Common();
  const intptr_t cap = s.Capacity();
  // The setter takes the value without an error, but the capacity stays as it was.
  s.SetCapacity(cap + 1000);
  EXPECT_EQ(s.Capacity(), cap);
  // At level 0 a decrement is ignored, so the level cannot go negative. Two increments and one
  // decrement afterwards leave 1, which shows that the ignored call is not remembered.
  s.DecTransactionLevel();
  EXPECT_EQ(s.TransactionLevel(), 0);
  s.IncTransactionLevel();
  s.IncTransactionLevel();
  s.DecTransactionLevel();
  EXPECT_EQ(t.Common().TransactionLevel(), 1);
  s.SetRecordID(5);
  s.SetDeletedCount(2);
  EXPECT_EQ(s.RecordID(), 5);
  EXPECT_EQ(s.DeletedCount(), 2);
}

TEST(StoreModifiedFlags, SetClearAndRange) {
  TvrlMemTable t;
  t.SetPerformance(TvrlPerformance::mtpfBalanced);
  t.FieldDefs().Add("S", db::ftString, 30);
  t.FieldDefs().Add("I", db::ftInteger);
  t.CreateTable();
  TvrlCommon& s = t.Common();
  s.SetModifiedFlag(0, true);
  EXPECT_TRUE(s.GetModifiedFlag(0));
  // The modified mark shares one flag word with the mark for indirect storage, so it has to be
  // added and removed bitwise. Overwriting the word would make the string slot be taken for an
  // inline value.
  EXPECT_EQ(s.FieldFlags()[0], kFieldFlagVarLength | kFieldFlagModified);   // still indirect
  EXPECT_FALSE(s.GetModifiedFlag(1));
  s.SetModifiedFlag(0, false);
  EXPECT_EQ(s.FieldFlags()[0], kFieldFlagVarLength);
  s.SetModifiedFlag(1, true);
  s.ClearModifiedFlags();
  EXPECT_FALSE(s.GetModifiedFlag(1));
  // Two fields make 0 and 1 the valid numbers. The values just outside on both sides are refused
  // by the getter and the setter alike, and the message quotes the number.
  for (int bad : {-1, 2}) {
    try {
      s.GetModifiedFlag(bad);
      FAIL() << bad;
    } catch (const rtl::ERangeError& e) {
      EXPECT_EQ(std::string(e.what()), "Out of range (" + std::to_string(bad) + ")");
    }
    EXPECT_THROW(s.SetModifiedFlag(bad, true), rtl::ERangeError);
  }
}

TEST(StoreAttach, FourthTableGrowsTheListWhileAllAreClosed) {
  TvrlMemTable owner, b, c, d;
  owner.FieldDefs().Add("A", db::ftInteger);
  // The owner takes one of the slots itself, with table id 0. Three slots are therefore full once
  // b has id 1 and c has id 2, and attaching d has to grow the list to 4.
  owner.SetAttachMaxCount(3);
  b.SetAttachedTo(&owner);
  c.SetAttachedTo(&owner);
  EXPECT_EQ(owner.Common().AttachCount(), 3);
  EXPECT_EQ(owner.AttachMaxCount(), 3);
  EXPECT_EQ(c.Engine().TableID(), 2);
  d.SetAttachedTo(&owner);
  EXPECT_EQ(owner.AttachMaxCount(), 4);
  EXPECT_EQ(d.Engine().TableID(), 3);
  EXPECT_EQ(&d.Common(), &owner.Common());
}

TEST(StoreAttach, NoNewSlotWhileATableIsOpen) {
  TvrlMemTable owner, b;
  owner.FieldDefs().Add("A", db::ftInteger);
  owner.Open();
  try {
    // The owner fills its single slot, so b would need a new one, and the list may not grow while
    // the owner is open. The attempt must fail without leaving b half attached, as the checks
    // below show.
    b.SetAttachedTo(&owner);
    FAIL() << "attached";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Table must be closed for this operation.");
  }
  EXPECT_EQ(b.AttachedTo(), nullptr);
  EXPECT_NE(&b.Common(), &owner.Common());   // left with a private store of its own
  EXPECT_EQ(b.Common().AttachCount(), 1);
  EXPECT_EQ(owner.Common().AttachCount(), 1);
}

TEST(StoreAttach, AttachMaxCountChecks) {
  TvrlMemTable owner, b;
  owner.FieldDefs().Add("A", db::ftInteger);
  EXPECT_THROW(owner.SetAttachMaxCount(0), rtl::ERangeError);
  EXPECT_THROW(owner.SetAttachMaxCount(-3), rtl::ERangeError);
  owner.SetAttachMaxCount(2);
  b.SetAttachedTo(&owner);
  // Dropping the slot of an attached table would strand it outside the bookmark area.
  EXPECT_THROW(owner.SetAttachMaxCount(1), rtl::ERangeError);
  EXPECT_EQ(owner.AttachMaxCount(), 2);
  owner.Open();
  try {
    // A value that would be accepted on a closed table, so it is the open state that causes this
    // refusal.
    owner.SetAttachMaxCount(5);
    FAIL() << "resized";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Table must be closed for this operation.");
  }
  owner.SetAttachMaxCount(2);   // an equal value is no change
}

TEST(StoreAttach, StandaloneRefusedWithMoreThanOneSlot) {
  TvrlMemTable t;
  // Just the second slot exists; no other table is attached. That is enough to refuse standalone
  // mode, and going back to one slot allows it again.
  t.SetAttachMaxCount(2);
  try {
    t.Common().SetStandalone(true);
    FAIL() << "standalone";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Children are attached to this table.");
  }
  t.SetAttachMaxCount(1);
  t.SetStandalone(true);
  EXPECT_TRUE(t.Standalone());
  t.SetStandalone(false);
  EXPECT_FALSE(t.Standalone());
}

TEST(StoreLock, ReentrantAndSerialisesThreads) {
  TvrlMemTable t;
  TvrlCommon& s = t.Common();
  std::vector<std::string> order;
  // Each Lock needs its own Unlock: after the first of the two the other thread must still wait,
  // so "holder still" comes before "other". The vector has no guard apart from this lock.
  s.Lock();
  s.Lock();   // the holder may take it again
  std::thread other([&] {
    s.Lock();
    order.push_back("other");
    s.Unlock();
  });
  order.push_back("holder");   // the other thread cannot get in before the holder lets go
  s.Unlock();
  order.push_back("holder still");
  s.Unlock();
  other.join();
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "holder still", "other"}));
}

TEST(StoreLock, OperationsOfTwoThreadsDoNotOverlap) {
  TvrlMemTable t;
  t.FieldDefs().Add("A", db::ftInteger);
  t.CreateTable();
  TvrlCommon& s = t.Common();
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      TvrlStoreLock lock(s);
      // exchange returns the old value, so true means another thread is between its own exchange
      // and the reset below. The reset comes while the lock is still held; later, it could count
      // an overlap that was none.
      if (inside.exchange(true)) ++overlaps;
      const int seen = counter;
      PvrlRecord r = s.InternalAllocRecord();
      s.AppendRecord(r);   // requires the lock this thread holds
      // A plain int is read before the append and written after it. If the threads ran side by
      // side, updates would be lost and the total would fall short of 2 * 2000 = 4000.
      counter = seen + 1;
      inside = false;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(s.RecordCount(), 4000);
  TvrlStoreLock lock(s);
  s.ClearRecords();
}

// These relations decide which handler catches what: one for EMemTableFatalError also gets an
// invalid record, while a duplicate key passes it by and is caught as EMemTableError.
TEST(StoreErrors, Derivation) {
  EXPECT_TRUE((std::is_base_of_v<rtl::EDatabaseError, EMemTableError>));
  EXPECT_TRUE((std::is_base_of_v<EMemTableError, EMemTableFatalError>));
  EXPECT_TRUE((std::is_base_of_v<EMemTableFatalError, EMemTableInvalidRecord>));
  EXPECT_TRUE((std::is_base_of_v<EMemTableError, EMemTableDupKey>));
  EXPECT_TRUE((std::is_base_of_v<EMemTableError, EMemTableFilterError>));
  EXPECT_TRUE((std::is_base_of_v<EMemTableError, EMemTableLocaleError>));
  EXPECT_TRUE((std::is_base_of_v<EMemTableLocaleError, EMemTableInvalidLocale>));
  EXPECT_FALSE((std::is_base_of_v<EMemTableFatalError, EMemTableDupKey>));
}

}  // namespace

namespace {

// A handle names one record for its whole life: a slot reused by another record does not answer
// to it, and packing moves the record without losing it. (Across an emptying, unique ids start
// again: bookmarks carry the data identity for that.)
TEST_F(StoreTest, HandlesResolveToTheirOwnRecordOnly) {
  PvrlRecord a = append(), b = append(), c = append();
  const TvrlRecordHandle ha = HandleOf(a), hb = HandleOf(b), hc = HandleOf(c);
  EXPECT_EQ(store().Resolve(hb), b);
  store().DeleteRecord(b);
  store().InternalFreeRecord(b, true, true);
  EXPECT_EQ(store().Resolve(hb), nullptr);
  PvrlRecord d = append();   // takes b's slot
  EXPECT_EQ(d->RecordID, hb.Slot);
  // The slot in the handle is right again, but d has unique id 3 and hb was made for id 1.
  // Comparing the slot alone would return the wrong record.
  EXPECT_EQ(store().Resolve(hb), nullptr);
  EXPECT_EQ(store().Resolve(HandleOf(d)), d);

  store().DeleteRecord(a);
  store().InternalFreeRecord(a, true, true);
  store().PackRecords();   // c and d move down a slot
  // The slot noted in the handle is now out of date: d went from 1 to 0 and c from 2 to 1. Resolve
  // must still find c by its unique id.
  EXPECT_NE(c->RecordID, hc.Slot);
  EXPECT_EQ(store().Resolve(hc), c);
  EXPECT_EQ(store().Resolve(ha), nullptr);
  store().DeleteRecord(c);   // a moved record that goes is forgotten too
  store().InternalFreeRecord(c, true, true);
  EXPECT_EQ(store().Resolve(hc), nullptr);

  const TvrlRecordHandle hd = HandleOf(d);
  store().ClearRecords();
  EXPECT_EQ(store().Resolve(hd), nullptr);
  // A default handle names no record and gives null, not an error.
  EXPECT_EQ(store().Resolve(TvrlRecordHandle{}), nullptr);
}

}  // namespace
