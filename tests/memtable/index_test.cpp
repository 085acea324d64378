// Indexes of the in-memory table: creation, sorting with the tie-break, searching with the four
// search types, maintenance on insert/append/edit/delete, uniqueness, the set's operations and the
// table's index properties.
#include <gtest/gtest.h>

#include <cstring>

#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using ST = TvrlSearchType;
using CO = TvrlMemTableCompareOption;

// Checks indexes as a table's user meets them: rows are posted through the dataset calls and the
// resulting index lists are read back. add posts one row, key builds a loose record to search for,
// and names and ns turn an index's record list into plain values in index order. The index set is
// reached through the table's engine, while definitions, sorting and filtered indexes go through
// vrl::Indexing. Key records belong to the fixture and not to the table's rows.
class IndexTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("NAME", db::ftString, 10);
    t.FieldDefs().Add("N", db::ftInteger);
    t.FieldDefs().Add("PIC", db::ftBlob);
    t.Open();
  }
  void TearDown() override {
    // Key records come from the store's allocator but are never appended, so they are given back
    // here, while the table still exists.
    for (PvrlRecord k : keys) t.Common().InternalFreeRecord(k, true, false);
  }

  // An empty name or a missing n leaves that field null. With append false the row goes in before
  // the current one, so the cursor position matters to the caller.
  void add(const std::string& name, std::optional<int> n = std::nullopt, bool append = true) {
    if (append) t.Append();
    else t.Insert();
    if (!name.empty()) t.FieldByName("NAME")->SetAsString(name);
    if (n) t.FieldByName("N")->SetAsInteger(*n);
    t.Post();
  }
  // A key record holding NAME only.
  PvrlRecord key(const std::string& name) {
    // NAME and N get an explicit presence byte, with N null, so a key can be compared by either
    // field. PIC is not written, and the name must fit the field's 10 characters.
    PvrlRecord k = t.Common().InternalAllocRecord();
    uint8_t* slot = t.Common().GetFieldPointer(k, t.FieldByName("NAME"));
    slot[0] = kPresenceValue;
    std::memcpy(slot + 1, name.c_str(), name.size() + 1);
    uint8_t* nslot = t.Common().GetFieldPointer(k, t.FieldByName("N"));
    nslot[0] = kPresenceNull;
    keys.push_back(k);
    return k;
  }
  std::string nameOf(PvrlRecord r) {
    const uint8_t* slot = t.Common().GetFieldPointer(r, t.FieldByName("NAME"));
    return slot[0] == kPresenceValue ? std::string(reinterpret_cast<const char*>(slot + 1)) : "<null>";
  }
  // The presence byte is not looked at, so the result has meaning only for records whose N was
  // set.
  int nOf(PvrlRecord r) {
    int v;
    std::memcpy(&v, t.Common().GetFieldPointer(r, t.FieldByName("N")) + 1, 4);
    return v;
  }
  std::vector<std::string> names(const TvrlIndex& idx) {
    std::vector<std::string> out;
    for (PvrlRecord r : idx.References()) out.push_back(nameOf(r));
    return out;
  }
  std::vector<int> ns(const TvrlIndex& idx) {
    std::vector<int> out;
    for (PvrlRecord r : idx.References()) out.push_back(nOf(r));
    return out;
  }

  TvrlMemTable t;
  std::vector<PvrlRecord> keys;
};

TEST_F(IndexTest, IndexOnEmptyTableStaysSortedWithoutRebuild) {
  TvrlIndex* idx = vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  // With no records there is nothing to sort, so the index counts as sorted from the start and the
  // adds below go through maintenance instead of a rebuild.
  EXPECT_TRUE(idx->IsSorted());
  EXPECT_FALSE(idx->IsDirty());
  for (const char* n : {"delta", "alpha", "charlie", "bravo"}) add(n);
  EXPECT_FALSE(idx->IsDirty());
  EXPECT_EQ(names(*idx), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
  // AddIndex records a definition in the table as well as creating the index.
  EXPECT_EQ(t.IndexDefs().Count(), 1);
}

TEST_F(IndexTest, EqualKeysFollowRecordIDReversedWhenDescending) {
  for (int i = 0; i < 6; ++i) add("same", i);
  // Records no cursor placed (RecordNo below 0) keep store order among equal keys.
  for (intptr_t i = 0; i < t.Common().RecordCount(); ++i) t.Common().Records(i)->RecordNo = -1;
  // All six names are equal, so the order seen here comes from the tie-break alone. Descending
  // turns that round too, giving 5 down to 0.
  TvrlIndex* asc = vrl::Indexing(t).AddIndex2("ASC", "NAME", {});
  EXPECT_EQ(ns(*asc), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  TvrlIndex* desc = vrl::Indexing(t).AddIndex2("DESC", "NAME", {CO::mtcoDescending});
  EXPECT_EQ(ns(*desc), (std::vector<int>{5, 4, 3, 2, 1, 0}));
  // The tie-break itself: unplaced records before placed ones.
  PvrlRecord a = t.Common().Records(0), b = t.Common().Records(1);
  // a keeps the -1 set above, so one record is unplaced and the other placed.
  b->RecordNo = 3;
  // The second flag switches the tie-break on; with it off, on the next line, the same two records
  // compare as equal.
  EXPECT_LT(asc->CompareIndexKeys(asc->IndexFieldList(), a, b, false, true, false, false), 0);
  EXPECT_EQ(asc->CompareIndexKeys(asc->IndexFieldList(), a, b, false, false, false, false), 0);
}

// The sorted list is a, b, b, b, d at positions 0 to 4, and the expected positions below refer to
// it.
TEST_F(IndexTest, SearchTypesOnThreeEqualKeys) {
  for (auto [n, v] : std::vector<std::pair<const char*, int>>{{"a", 1}, {"b", 2}, {"b", 3}, {"b", 4}, {"d", 5}})
    add(n, v);
  TvrlIndex* idx = vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  intptr_t at = -1;
  bool found = false;
  idx->Search(nullptr, key("b"), ST::mtstFirst, true, false, at, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(at, 1);
  idx->Search(nullptr, key("b"), ST::mtstLast, true, false, at, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(at, 3);
  // A key between two keys: not found, the position of the greater key.
  for (ST st : {ST::mtstNearestBefore, ST::mtstFirst}) {
    // "c" belongs between the last "b" at 3 and "d" at 4, so both types report 4.
    idx->Search(nullptr, key("c"), st, true, false, at, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(at, 4);
  }
  // A key above all others gives 5, one past the last item, so a caller must look at found before
  // using the position.
  idx->Search(nullptr, key("z"), ST::mtstFirst, true, false, at, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(at, 5);
  // With a filter that rejects the first of the three, mtstFirst gives the second.
  t.SetOnFilterRecord([this](db::TDataSet*, bool& accept) { accept = t.FieldByName("N")->AsInteger() != 2; });
  t.SetFiltered(true);
  // The flag before at asks Search to respect the table's filter. The record with N 2 at position
  // 1 is rejected, which leaves position 2.
  idx->Search(nullptr, key("b"), ST::mtstFirst, true, true, at, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(at, 2);
  // Without that flag the filter is ignored, although the table is still filtered.
  idx->Search(nullptr, key("b"), ST::mtstFirst, true, false, at, found);
  EXPECT_EQ(at, 1);
}

TEST_F(IndexTest, SequentialSearchOnTheRowOrderIndex) {
  for (const char* n : {"c", "a", "b"}) add(n);
  TvrlIndex* rows = t.Engine().Indexes().RowOrderIndex();
  intptr_t at = -1;
  bool found = false;
  // The row-order index is searched by a list the caller supplies. This one belongs to BYNAME, so
  // the pointer is good only while that index exists.
  const TvrlFieldList* list = &vrl::Indexing(t).AddIndex("BYNAME", "NAME", {})->IndexFieldList();
  rows->Search(list, key("a"), ST::mtstFirst, true, false, at, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(at, 1);
  // Unordered: the first record not below the key, and the last not above it.
  rows->Search(list, key("b"), ST::mtstNearestBefore, true, false, at, found);
  // Rows are c, a, b. "c" at position 0 is already not below "b", so the scan stops there.
  EXPECT_TRUE(found);
  EXPECT_EQ(at, 0);
  rows->Search(list, key("b"), ST::mtstNearestAfter, true, false, at, found);
  EXPECT_TRUE(found);
  // "a" at 1 and "b" at 2 are both not above "b", and the later one counts.
  EXPECT_EQ(at, 2);
  rows->SearchRecordID(t.Common().Records(2)->RecordID, at);
  EXPECT_EQ(at, 2);
  // An ID that no record has gives -1, unlike a key search, which still reports a position.
  rows->SearchRecordID(99, at);
  EXPECT_EQ(at, -1);
}

TEST_F(IndexTest, InsertAndAppendAmongEqualKeys) {
  for (auto [n, v] : std::vector<std::pair<const char*, int>>{{"a", 1}, {"b", 2}, {"b", 3}, {"d", 4}}) add(n, v);
  vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  // BYNAME becomes current, so ReposRecNo below speaks of positions in it.
  t.SetIndexName("BYNAME");
  TvrlIndex* idx = t.Engine().CurIndex();
  // The first "b" is at position 1, so the new row takes that place and pushes 2 and 3 back.
  add("b", 10, false);   // insert: before the equal keys
  EXPECT_EQ(ns(*idx), (std::vector<int>{1, 10, 2, 3, 4}));
  EXPECT_EQ(vrl::Indexing(t).ReposRecNo(), 1);
  // The last "b" (N 3) is at position 3 by now. The new row takes that position and the old one
  // moves to 4.
  add("b", 11, true);    // append: at the position of the last of them
  EXPECT_EQ(ns(*idx), (std::vector<int>{1, 10, 2, 11, 3, 4}));
  // "d" with N 4 is the final item, at 5, so the new row lands at 6.
  add("d", 12, true);    // the last equal key is the last item: after it
  EXPECT_EQ(ns(*idx), (std::vector<int>{1, 10, 2, 11, 3, 4, 12}));
}

TEST_F(IndexTest, EditWithUnchangedKeyKeepsThePosition) {
  for (auto [n, v] : std::vector<std::pair<const char*, int>>{{"a", 1}, {"b", 2}, {"c", 3}}) add(n, v);
  t.SetIndexFieldNames("NAME");
  TvrlIndex* idx = t.Engine().CurIndex();
  EXPECT_EQ(idx->Name(), "__MT__DEFAULT_");
  t.First();
  t.Next();
  // A copy of the record pointers, so that even a swap of two records would show after the edit.
  const TvrlRecordList before = idx->References();
  t.Edit();
  t.FieldByName("N")->SetAsInteger(20);
  t.Post();
  EXPECT_EQ(idx->References(), before);
  EXPECT_EQ(vrl::Indexing(t).ReposRecNo(), 1);
  // A changed key moves the record.
  t.Edit();
  // The cursor is still on the "b" row, which now has to leave position 1 and go to the end,
  // position 2.
  t.FieldByName("NAME")->SetAsString("z");
  t.Post();
  EXPECT_EQ(names(*idx), (std::vector<std::string>{"a", "c", "z"}));
  EXPECT_EQ(vrl::Indexing(t).ReposRecNo(), 2);
}

TEST_F(IndexTest, DeleteLeavesEveryIndex) {
  for (const char* n : {"c", "a", "b"}) add(n);
  TvrlIndex* idx = vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  // The table stands on the row-order index, so BYNAME must follow a delete made while another
  // index is current.
  t.First();   // row order: "c"
  t.Delete();
  EXPECT_EQ(names(*idx), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.RecordCount(), 2);
}

TEST_F(IndexTest, UniqueIndexRefusesDuplicatesButReSortAcceptsTwoNulls) {
  add("", 1);
  add("", 2);   // two null names
  add("x", 3);
  TvrlIndex* idx = nullptr;
  // The rows are already there, so this loads and checks existing data, and two null names do not
  // count as duplicates.
  EXPECT_NO_THROW(idx = vrl::Indexing(t).AddIndex("U", "NAME", {db::TIndexOption::ixUnique}));
  ASSERT_NE(idx, nullptr);
  EXPECT_FALSE(idx->IsDirty());
  try {
    // The error comes out of Post, so the new row stays pending until the Cancel below drops it
    // and the count is 3 again.
    add("x", 4);
    FAIL() << "no error";
  } catch (const EMemTableDupKey& e) {
    EXPECT_STREQ(e.what(), "U : Duplicate index value. Operation aborted.");
  }
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 3);
  // Editing the record that holds the key keeps it.
  t.Last();
  // The record's own key is already in the index; posting must not take the record for a duplicate
  // of itself.
  t.Edit();
  t.FieldByName("N")->SetAsInteger(30);
  EXPECT_NO_THROW(t.Post());
  // A rebuild over duplicates fails and leaves the definition out.
  t.Append();
  // This gives two rows an N of 30, while the new name keeps index U satisfied, so the failure
  // below is due to N alone.
  t.FieldByName("N")->SetAsInteger(30);
  t.FieldByName("NAME")->SetAsString("y");
  t.Post();
  EXPECT_THROW(vrl::Indexing(t).AddIndex("U3", "N", {db::TIndexOption::ixUnique}), EMemTableDupKey);
  // A failed AddIndex must leave neither a definition nor an index behind.
  EXPECT_EQ(t.IndexDefs().IndexOf("U3"), -1);
  EXPECT_EQ(t.Engine().Indexes().Get("U3"), nullptr);
}

// Case-insensitive means case only: width and kana type still tell keys apart.
TEST(CaseInsensitiveUniqueIndex, RefusesCaseVariantsOnly) {
  // duplicate says whether the second key must be refused once the first is in the table.
  struct Case { const char* first; const char* second; bool duplicate; };
  const Case cases[] = {
      {"\xEF\xBC\xA1", "A", false},              // full-width Ａ next to A
      {"\xE3\x81\x82", "\xE3\x82\xA2", false},    // hiragana あ next to katakana ア
      {"\xEF\xBD\xB6", "\xE3\x82\xAB", false},    // half-width ｶ next to カ
      {"a", "A", true},
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", true},     // ａ next to Ａ
  };
  for (db::TFieldType type : {db::ftString, db::ftWideString}) {
    for (const Case& c : cases) {
      TvrlMemTable t;
      t.FieldDefs().Add("K", type, 10);
      t.Open();
      // The index is made on the empty table, so the first verdict on each pair comes from the
      // check on insertion.
      vrl::Indexing(t).AddIndex("UK", "K", {db::TIndexOption::ixUnique, db::TIndexOption::ixCaseInsensitive});
      t.AppendRecord({c.first});
      if (c.duplicate) {
        EXPECT_THROW(t.AppendRecord({c.second}), EMemTableDupKey) << c.first << " / " << c.second;
        // The refused row is still pending after the exception and has to be dropped before the
        // rows are counted.
        t.Cancel();
      } else {
        EXPECT_NO_THROW(t.AppendRecord({c.second})) << c.first << " / " << c.second;
      }
      EXPECT_EQ(t.RecordCount(), c.duplicate ? 1 : 2) << db::FieldTypeName(type) << " " << c.first;
      // A rebuild sorts by the same rule as the checks on insertion.
      if (!c.duplicate) {
        TvrlStoreLock lock(t.Common());
        EXPECT_NO_THROW(t.Engine().Indexes().ReBuild("UK"));
      }
    }
  }
}

TEST_F(IndexTest, UpdateIndexesDropsDefaultAndAutoIndexesAndKeepsTheSortIndex) {
  for (const char* n : {"c", "a", "b"}) add(n);
  // This makes __MT__DEFAULT_, the first of the two indexes that UpdateIndexes has to drop.
  t.SetIndexFieldNames("NAME");
  TvrlFieldList list;
  list.Build(&t, "N");
  intptr_t at = -1;
  bool found = false;
  {
    TvrlStoreLock lock(t.Common());
    // No index covers N yet, so searching through the set creates __MT__AUTO_N. The outcome of the
    // search is not checked, as the key's N is null and only the new index matters.
    t.Engine().Indexes().Search(t.Engine().CurIndex(), list, key("a"), ST::mtstFirst, true, false, true, at, found);
  }
  ASSERT_NE(t.Engine().Indexes().Get("__MT__AUTO_N"), nullptr);
  // Sorting makes a third index and moves the table to it. The active row is "b", the last one
  // added.
  vrl::Indexing(t).SortOn("NAME", {CO::mtcoDescending});
  EXPECT_EQ(t.Engine().CurIndex()->Name(), "__MT__DEFSORT_");
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "b");   // the active record stays
  t.First();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "c");
  // The default and automatic indexes go for good, while the sort index survives and SortedOn
  // still names its field.
  vrl::Indexing(t).UpdateIndexes();
  EXPECT_EQ(t.Engine().Indexes().Get("__MT__DEFAULT_"), nullptr);
  EXPECT_EQ(t.Engine().Indexes().Get("__MT__AUTO_N"), nullptr);
  EXPECT_NE(t.Engine().Indexes().Get("__MT__DEFSORT_"), nullptr);
  EXPECT_EQ(vrl::Indexing(t).SortedOn(), "NAME");
}

TEST_F(IndexTest, DestroyingAnIndexDestroysItsDependants) {
  for (const char* n : {"c", "a", "b"}) add(n);
  TvrlIndex* base = vrl::Indexing(t).AddIndex("BASE", "NAME", {});
  // The index is built directly on base, without a definition, since only this constructor lets
  // the test choose the base.
  TvrlIndex* dep = t.Engine().Indexes().AddIndex(std::make_unique<TvrlIndex>(base, "DEP", &t.Engine(), "N", TvrlMemTableCompareOptions{},
                                                                    TvrlIndexType::mtitSorted));
  TvrlIndex* depdep = t.Engine().Indexes().AddIndex(std::make_unique<TvrlIndex>(
      dep, "DEPDEP", &t.Engine(), "N", TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted));
  // The dependency reaches through DEP, so it holds for indirect bases as well.
  EXPECT_TRUE(depdep->IsDependingOn(base));
  // The dependant orders equal keys by its base's fields.
  EXPECT_EQ(dep->IndexFieldList().Count(), 2);
  // Of the two fields in the list, N is the index's own and NAME comes from the base.
  EXPECT_EQ(dep->IndexFieldList().PrimaryCount(), 1);
  // Making the deepest dependant current means the delete below takes away the index the table is
  // using, and the table must fall back to row order.
  t.SwitchToIndex(depdep);
  EXPECT_EQ(t.Engine().Indexes().Count(), 4);
  // All three pointers are dead after this, so the checks go through the set and the engine.
  t.Engine().Indexes().DeleteIndex(base);
  EXPECT_EQ(t.Engine().Indexes().Count(), 1);
  EXPECT_EQ(t.Engine().CurIndex(), t.Engine().Indexes().RowOrderIndex());
  EXPECT_EQ(t.RecordCount(), 3);
  t.Engine().Indexes().DeleteIndex(t.Engine().Indexes().RowOrderIndex());   // never removed
  EXPECT_EQ(t.Engine().Indexes().Count(), 1);
}

TEST_F(IndexTest, IndexNameSwitchesAndUnknownNamesChangeNothing) {
  for (const char* n : {"c", "a", "b"}) add(n);
  vrl::Indexing(t).AddIndex("BYNAME", "NAME", {db::TIndexOption::ixDescending});
  t.SetIndexName("BYNAME");
  EXPECT_EQ(t.Engine().CurIndex()->Name(), "BYNAME");
  EXPECT_EQ(t.IndexFieldNames(), "NAME");
  EXPECT_EQ(vrl::Indexing(t).IndexFieldCount(), 1);
  EXPECT_EQ(vrl::Indexing(t).IndexFields(0), t.FieldByName("NAME"));
  // A position past the last key field gives a null pointer instead of an error.
  EXPECT_EQ(vrl::Indexing(t).IndexFields(1), nullptr);
  t.First();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "c");
  // An unknown name raises nothing and the current index stays.
  t.SetIndexName("NOSUCH");
  EXPECT_EQ(t.Engine().CurIndex()->Name(), "BYNAME");
  // The empty name selects the row-order index, whose name reads back as empty.
  t.SetIndexName("");
  EXPECT_EQ(t.Engine().CurIndex(), t.Engine().Indexes().RowOrderIndex());
  EXPECT_EQ(t.IndexName(), "");
}

TEST_F(IndexTest, SwitchingKeepsTheActiveRecord) {
  for (const char* n : {"c", "a", "b"}) add(n);
  t.First();   // "c"
  t.SetIndexFieldNames("NAME");
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "c");
  // RecNo counts from 1 in the current order: "c" is third by name and first by row.
  EXPECT_EQ(t.RecNo(), 3);
  t.SetIndexFieldNames("");
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "c");
  EXPECT_EQ(t.RecNo(), 1);
}

TEST_F(IndexTest, IndexStateFollowsTheTable) {
  t.IndexDefs().Add("BYN", "N", {});
  t.Close();
  // The name is set while the table is closed, and Open makes the index from the definition and
  // switches to it.
  t.SetIndexName("BYN");
  t.Open();
  EXPECT_EQ(t.Engine().CurIndex()->Name(), "BYN");
  for (int v : {3, 1, 2}) add("x", v);
  // Rows arrive as 3, 1, 2, so finding 1 here shows that the index was maintained and is in use.
  t.First();
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 1);
  t.Close();
  // Closing leaves just the row-order index, and the table goes back to it.
  EXPECT_EQ(t.Engine().Indexes().Count(), 1);
  EXPECT_EQ(t.Engine().CurIndex(), t.Engine().Indexes().RowOrderIndex());
}

TEST_F(IndexTest, Failures) {
  try {
    vrl::Indexing(t).AddIndex("BLOB", "PIC", {});
    FAIL() << "no error";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "TvrlIndex.Create:  Datatype 15 not supported.");
  }
  // The refused blob index must not leave its definition in the table.
  EXPECT_EQ(t.IndexDefs().Count(), 0);
  EXPECT_THROW(vrl::Indexing(t).AddIndex("X", "NOSUCH", {}), rtl::EDatabaseError);
  db::TIndexDefs defs;
  try {
    // The definition belongs to a separate list and is handed straight to the set, which refuses
    // it for having no field names.
    t.Engine().Indexes().Add(defs.Add("EMPTY", "", {}));
    FAIL() << "no error";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Missing Name or FieldNames in IndexDef!");
  }
  TvrlStoreLock lock(t.Common());
  // Rebuilding a name the set does not hold raises EMemTableInvalidLocale, whereas SetIndexName
  // passes over an unknown name.
  EXPECT_THROW(t.Engine().Indexes().ReBuild("NOSUCH"), EMemTableInvalidLocale);
}

TEST_F(IndexTest, DeleteIndexRemovesTheDefinition) {
  for (const char* n : {"b", "a"}) add(n);
  vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  t.SetIndexName("BYNAME");
  // The index being deleted is the current one, so the table has to move to row order, where "b"
  // comes first again.
  vrl::Indexing(t).DeleteIndex("BYNAME");
  EXPECT_EQ(t.IndexDefs().Count(), 0);
  EXPECT_EQ(t.Engine().Indexes().Get("BYNAME"), nullptr);
  EXPECT_EQ(t.Engine().CurIndex(), t.Engine().Indexes().RowOrderIndex());
  t.First();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "b");
}

TEST_F(IndexTest, FilteredIndexFollowsItsFilterThroughEdits) {
  for (auto [n, v] : std::vector<std::pair<const char*, int>>{{"a", 1}, {"b", 20}, {"c", 30}}) add(n, v);
  int handlerCalls = 0;
  // Both tests apply: the handler accepts every record, yet "a" with N 1 stays out, so a handler's
  // yes does not override the expression.
  TvrlIndex* idx = vrl::Indexing(t).AddFilteredIndex("BIG", "NAME", {}, kDefaultIndexStatuses, "N > 10", {},
                                      [&](db::TDataSet*, TvrlIndex*, bool& accept) {
                                        ++handlerCalls;
                                        accept = true;
                                      });
  EXPECT_TRUE(idx->IsFiltered());
  EXPECT_EQ(names(*idx), (std::vector<std::string>{"b", "c"}));
  EXPECT_GT(handlerCalls, 0);
  t.SwitchToIndex(idx);
  EXPECT_EQ(t.RecordCount(), 2);
  // The key stays, the record leaves the index's scope.
  t.First();
  t.Edit();
  // 5 fails N > 10, so "b" must go although its name, the key, is unchanged.
  t.FieldByName("N")->SetAsInteger(5);
  t.Post();
  EXPECT_EQ(names(*idx), (std::vector<std::string>{"c"}));
  // A null pointer selects row order. This is needed because "a" is outside BIG and could not be
  // reached through it.
  t.SwitchToIndex(nullptr);
  t.First();   // "a" comes in
  t.Edit();
  t.FieldByName("N")->SetAsInteger(50);
  t.Post();
  EXPECT_EQ(names(*idx), (std::vector<std::string>{"a", "c"}));
}

TEST_F(IndexTest, IndexesMarkedDirtyWhileDisabledAreRebuiltBeforeUse) {
  for (const char* n : {"c", "a"}) add(n);
  TvrlIndex* idx = vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  // From here the index is not kept up to date; changes only mark it dirty.
  t.SetEnableIndexes(false);
  add("b");
  t.First();
  t.Delete();   // "c", gone from the store while the index still names it
  EXPECT_TRUE(idx->IsDirty());
  t.SetEnableIndexes(true);
  intptr_t at = -1;
  bool found = false;
  // The search must rebuild first, or it would miss "b" and meet the deleted "c" in the old list.
  idx->Search(nullptr, key("b"), ST::mtstFirst, true, false, at, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(names(*idx), (std::vector<std::string>{"a", "b"}));
}

TEST_F(IndexTest, AttachedTablesKeepTheirOwnIndexesCurrent) {
  t.Close();
  t.SetAttachMaxCount(2);
  TvrlMemTable other;
  // other works on the store of t, so it is opened after t and closed before it.
  other.SetAttachedTo(&t);
  t.Open();
  other.Open();
  // Only other gets this index. t makes the changes below, so they have to reach indexes belonging
  // to another table.
  other.SetIndexFieldNames("NAME");
  for (const char* n : {"c", "a", "b"}) add(n);
  EXPECT_EQ(names(*other.Engine().CurIndex()), (std::vector<std::string>{"a", "b", "c"}));
  t.First();   // "c"
  t.Edit();
  // "0" sorts before the letters, so the record moves from last to first in other's index.
  t.FieldByName("NAME")->SetAsString("0");
  t.Post();
  EXPECT_EQ(names(*other.Engine().CurIndex()), (std::vector<std::string>{"0", "a", "b"}));
  t.Last();
  t.Delete();
  EXPECT_EQ(names(*other.Engine().CurIndex()), (std::vector<std::string>{"0", "a"}));
  other.Close();
}

TEST_F(IndexTest, SortUsesSortFieldsAndSortDefaultItsOptions) {
  for (auto [n, v] : std::vector<std::pair<const char*, int>>{{"x", 2}, {"y", 1}, {"z", 3}}) add(n, v);
  t.SetSortFields("N");
  t.SetSortOptions({CO::mtcoDescending});
  // Takes both the fields and the stored options, hence 3, 2, 1.
  vrl::Indexing(t).SortDefault();
  ASSERT_NE(vrl::Indexing(t).SortIndex(), nullptr);
  EXPECT_EQ(ns(*t.Engine().CurIndex()), (std::vector<int>{3, 2, 1}));
  // SortedOn stays empty after SortDefault, whereas SortOn makes it name the fields.
  EXPECT_EQ(vrl::Indexing(t).SortedOn(), "");
  // Uses the same stored fields but the options passed in; with none given, the stored descending
  // option does not apply.
  vrl::Indexing(t).Sort({});
  EXPECT_EQ(ns(*t.Engine().CurIndex()), (std::vector<int>{1, 2, 3}));
  t.SetSortFields("");
  // With no sort fields there is nothing to sort by, so Sort removes the sort index and the table
  // returns to row order.
  vrl::Indexing(t).Sort({});
  EXPECT_EQ(vrl::Indexing(t).SortIndex(), nullptr);
  EXPECT_EQ(t.Engine().CurIndex(), t.Engine().Indexes().RowOrderIndex());
}

}  // namespace
