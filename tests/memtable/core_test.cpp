// The table's core under the situations that stress record identity and re-entrancy: buffers of
// a table whose store another table changes, bookmarks across slot reuse and packing, and event
// handlers (a record filter, a calculated field) that search the very table they serve.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "calc_table.h"
#include "memtable/indexing.h"
#include "memtable/keysearch.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

// Guards record identity across attached tables: when the row behind another table's buffer is
// deleted and a new row takes its slot, that buffer must go on showing its own row, show the new
// row whole, or say its row is gone. It must never pair the old row's inline values with the new
// row's blob.
TEST(CoreIdentity, AnAttachedTablesBufferNeverMixesTwoRowsWhenTheSlotIsReused) {
  TvrlMemTable a, b;
  a.FieldDefs().Add("ID", db::ftInteger);
  a.FieldDefs().Add("BLOB", db::ftBlob);
  b.SetAttachedTo(&a);
  // Neither table refreshes the other, so b keeps the buffer it fetched before a's changes.
  a.SetAttachedAutoRefresh(false);
  b.SetAttachedAutoRefresh(false);
  a.Open();
  auto append = [&](int id, const std::string& blob) {
    a.Append();
    a.FieldByName("ID")->SetAsInteger(id);
    a.FieldByName("BLOB")->SetAsString(blob);
    a.Post();
  };
  append(1, "one");
  append(2, "two");
  b.Open();
  b.First();
  ASSERT_EQ(b.FieldByName("ID")->AsInteger(), 1);
  ASSERT_EQ(b.FieldByName("BLOB")->AsString(), "one");

  a.First();
  ASSERT_EQ(a.FieldByName("ID")->AsInteger(), 1);
  a.Delete();
  append(3, "three");
  ASSERT_EQ(a.Common().DeletedRecordCount(), 0);   // row 3 took row 1's slot
  ASSERT_EQ(a.Common().RecordCount(), 2);

  int id = -1;
  std::string blob;
  bool gone = false;
  try {
    id = b.FieldByName("ID")->AsInteger();
    gone = b.FieldByName("BLOB")->IsNull();
    blob = b.FieldByName("BLOB")->AsString();   // through b's blob stream
  } catch (const EMemTableInvalidRecord&) {
    gone = true;
  }
  const bool ownRow = id == 1 && blob == "one";
  const bool newRow = id == 3 && blob == "three";
  EXPECT_TRUE(ownRow || newRow || gone) << "b's buffer reads ID " << id << " with blob \"" << blob << "\"";
}

// Guards bookmark identity: a bookmark follows its own row whatever slot reuse and packing do to
// the store, and the bookmark of a deleted row never leads to the row that took its slot.
TEST(CoreIdentity, BookmarksFollowTheirRowAcrossSlotReuseAndPacking) {
  TvrlMemTable t;
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 10);
  t.Open();
  for (int i = 1; i <= 5; ++i) t.AppendRecord({i, "n" + std::to_string(i)});
  auto id = [&] { return t.FieldByName("ID")->AsInteger(); };
  auto deleteRow = [&](int row) {
    ASSERT_TRUE(t.Locate("ID", row, {}));
    t.Delete();
  };
  ASSERT_TRUE(t.Locate("ID", 3, {}));
  const db::TBookmark third = t.GetBookmark();
  ASSERT_TRUE(t.Locate("ID", 2, {}));
  const db::TBookmark second = t.GetBookmark();

  ASSERT_NO_FATAL_FAILURE(deleteRow(4));
  ASSERT_NO_FATAL_FAILURE(deleteRow(2));
  t.AppendRecord({6, "n6"});
  t.AppendRecord({7, "n7"});
  ASSERT_EQ(t.Common().DeletedRecordCount(), 0);   // both freed slots, row 2's among them, are taken again
  ASSERT_EQ(t.Common().RecordCount(), 5);

  EXPECT_TRUE(t.BookmarkValid(third));
  t.Last();
  t.GotoBookmark(third);
  EXPECT_EQ(id(), 3);
  EXPECT_EQ(t.CompareBookmarks(third, t.GetBookmark()), 0);

  EXPECT_FALSE(t.BookmarkValid(second));
  EXPECT_EQ(t.CompareBookmarks(second, third), 2);
  EXPECT_EQ(t.CompareBookmarks(second, second), 2);
  ASSERT_TRUE(t.Locate("ID", 5, {}));
  t.GotoBookmark(second);   // no error, no movement
  EXPECT_EQ(id(), 5);

  const db::TBookmark fifth = t.GetBookmark();
  ASSERT_NO_FATAL_FAILURE(deleteRow(1));   // a free slot in front of every other row
  t.PackTable();
  ASSERT_EQ(t.Common().DeletedRecordCount(), 0);
  ASSERT_EQ(t.Common().RecordCount(), 4);
  EXPECT_TRUE(t.BookmarkValid(fifth));
  EXPECT_TRUE(t.BookmarkValid(third));
  EXPECT_FALSE(t.BookmarkValid(second));
  t.First();
  t.GotoBookmark(fifth);
  EXPECT_EQ(id(), 5);
  t.GotoBookmark(third);
  EXPECT_EQ(id(), 3);
  EXPECT_EQ(t.CompareBookmarks(third, fifth), -1);
}

using Shown = std::vector<std::tuple<int, std::string, std::string>>;

// Guards re-entrancy of the record filter: a filter handler that searches the table it filters
// must neither disturb the walk it is called from nor the record it is testing.
TEST(CoreReentrancy, AFilterHandlerMayLookUpRowsOfItsOwnTable) {
  TvrlMemTable t;
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 10);
  t.FieldDefs().Add("REF", db::ftInteger);
  t.Open();
  vrl::Indexing(t).AddIndex("BYID", "ID", {});
  // A row is shown when the row its REF names is called "keep ...".
  t.AppendRecord({1, "keep a", 2});
  t.AppendRecord({2, "drop b", 1});
  t.AppendRecord({3, "keep c", 1});
  t.AppendRecord({4, "plain d", 3});
  t.AppendRecord({5, "plain e", 99});   // names no row
  std::vector<int> disturbed;
  t.SetOnFilterRecord([&](db::TDataSet* ds, bool& accept) {
    const int id = ds->FieldByName("ID")->AsInteger();
    const rtl::Variant refName =
        vrl::KeySearch(t).LookupByIndex("BYID", ds->FieldByName("REF")->AsInteger(), "NAME", false);
    if (ds->FieldByName("ID")->AsInteger() != id) disturbed.push_back(id);
    accept = !refName.IsNull() && refName.AsString().starts_with("keep");
  });
  t.SetFiltered(true);

  Shown shown;
  for (t.First(); !t.Eof() && shown.size() < 10; t.Next())
    shown.emplace_back(t.FieldByName("ID")->AsInteger(), t.FieldByName("NAME")->AsString(),
                       t.FieldByName("REF")->AsString());
  EXPECT_EQ(shown, (Shown{{2, "drop b", "1"}, {3, "keep c", "1"}, {4, "plain d", "3"}}));
  Shown backwards;
  for (t.Last(); !t.Bof() && backwards.size() < 10; t.Prior())
    backwards.emplace_back(t.FieldByName("ID")->AsInteger(), t.FieldByName("NAME")->AsString(),
                           t.FieldByName("REF")->AsString());
  EXPECT_EQ(backwards, (Shown{{4, "plain d", "3"}, {3, "keep c", "1"}, {2, "drop b", "1"}}));
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_TRUE(disturbed.empty()) << "the record under test changed during the lookup for row " << disturbed.front();
}

// Guards re-entrancy of calculated fields: a calculation that looks up another row of its own
// table must leave the row being calculated, and the walk, as they were.
TEST(CoreReentrancy, ACalculatedFieldMayLookUpAnotherRowOfItsTable) {
  rtl::TComponent form(nullptr);
  auto* t = new TvrlMemTable(&form);
  auto* idField = memtest::AddField<db::TIntegerField>(form, t, "ID");
  auto* name = memtest::AddField<db::TStringField>(form, t, "NAME", db::TFieldKind::fkData, 10);
  auto* nextName = memtest::AddField<db::TStringField>(form, t, "NEXTNAME", db::TFieldKind::fkCalculated, 10);
  // The name of the row with the next ID; null for the last row.
  t->OnCalcFields = [t](db::TDataSet* ds) {
    const int id = ds->FieldByName("ID")->AsInteger();
    ds->FieldByName("NEXTNAME")->SetAsVariant(t->Lookup("ID", id + 1, "NAME"));
  };
  t->Open();
  for (int i = 1; i <= 4; ++i) t->AppendRecord({i, "n" + std::to_string(i)});

  auto nextOf = [&] { return nextName->IsNull() ? std::string("(null)") : nextName->AsString(); };
  Shown shown;
  for (t->First(); !t->Eof() && shown.size() < 10; t->Next())
    shown.emplace_back(idField->AsInteger(), name->AsString(), nextOf());
  EXPECT_EQ(shown, (Shown{{1, "n1", "n2"}, {2, "n2", "n3"}, {3, "n3", "n4"}, {4, "n4", "(null)"}}));

  t->First();
  EXPECT_EQ(t->Lookup("ID", 2, "NEXTNAME").AsString(), "n3");
  EXPECT_TRUE(t->Lookup("ID", 4, "NEXTNAME").IsNull());
  EXPECT_EQ(t->Lookup("ID", 3, "NAME").AsString(), "n3");
  // The cursor's row is as it was.
  EXPECT_EQ(idField->AsInteger(), 1);
  EXPECT_EQ(nextOf(), "n2");
}

}  // namespace
