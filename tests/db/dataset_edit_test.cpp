/*
 * Exercises changing data in a dataset: inserting, editing, posting, cancelling, validation,
 * events, calculated fields, blobs and master links. Most tests start from five open rows, put the
 * dataset in edit or insert state, write through field objects, then Post or Cancel and read the
 * result back. The later tests derive their own datasets to check how rows are stored, with shared
 * chunks, blob offsets of several widths and sources read only as the cursor advances.
 */
#include <gtest/gtest.h>

#include "db/datasource.h"
#include "db/dbconsts.h"
#include "testdataset.h"

using namespace db;
using dbtest::Rows;
using dbtest::TTestDataSet;

namespace {

// Leaves the cursor at the end, so tests look at the current row before they call this.
std::vector<int> Ids(TDataSet& ds) {
  std::vector<int> out;
  ds.First();
  while (!ds.Eof()) { out.push_back(ds.FieldByName("ID")->AsInteger()); ds.Next(); }
  return out;
}

// The rows have IDs 1 to 5, names N1 to N5 and amounts of 1.5 times the ID. After Open the cursor
// is on row 1, so MoveBy(n) lands on ID n + 1.
struct EditFixture : ::testing::Test {
  TTestDataSet ds;
  void SetUp() override {
    ds.initial = Rows(5);
    ds.Open();
  }
};

}  // namespace

TEST_F(EditFixture, InsertGoesBeforeTheCurrentRow) {
  ds.MoveBy(2);   // row 3
  ds.Insert();
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  ds.FieldByName("ID")->SetAsInteger(30);
  ds.Post();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  // Post keeps the cursor on the new row rather than returning to the row it was inserted before.
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 30);
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 30, 3, 4, 5}));
}

TEST_F(EditFixture, AppendGoesLastAndCancelLeavesNothing) {
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(60);
  ds.Post();
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3, 4, 5, 60}));
  ds.First();
  ds.MoveBy(1);
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(99);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);   // back on the row the insert started from
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3, 4, 5, 60}));
}

TEST_F(EditFixture, EditPostAndCancel) {
  ds.MoveBy(1);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("changed");
  // Modified turns true at the first write, not at Edit, and Post clears it again.
  EXPECT_TRUE(ds.Modified());
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "N2");
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("a much longer text");   // cut to Size 10
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "a much lon");
  EXPECT_FALSE(ds.Modified());
}

TEST_F(EditFixture, WritingOutsideEditModeFails) {
  try {
    ds.FieldByName("NAME")->SetAsString("x");
    // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
    FAIL();
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), msg::NotEditing);
  }
}

// The missing value is noticed at Post and not while typing, so fields can be filled in any order.
// A refused Post keeps the row and its values, and filling in the ID is enough to post it.
TEST_F(EditFixture, RequiredFieldIsCheckedAtPost) {
  ds.Append();
  ds.FieldByName("NAME")->SetAsString("no id");
  try {
    ds.Post();
    FAIL();
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);   // still editing after the failure
  ds.FieldByName("ID")->SetAsInteger(7);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 6);
}

TEST_F(EditFixture, ValidationSeesTheNewValueAndMayRefuseIt) {
  TField* amount = ds.FieldByName("AMOUNT");
  double seen = 0;
  // While the handler runs, the field already reads as the proposed value, so f->AsFloat() is the
  // new number and not the stored one. Throwing refuses it, and the field reads 4.25 again.
  amount->OnValidate = [&](TField* f) {
    seen = f->AsFloat();
    if (seen < 0) throw rtl::EDatabaseError("negative");
  };
  ds.Edit();
  amount->SetAsFloat(4.25);
  EXPECT_DOUBLE_EQ(seen, 4.25);
  EXPECT_THROW(amount->SetAsFloat(-1), rtl::EDatabaseError);
  EXPECT_DOUBLE_EQ(amount->AsFloat(), 4.25);   // the refused value was not stored
  ds.Post();
}

// The two settings act at different moments: a read-only field lets Edit succeed and refuses the
// write, while a read-only dataset refuses Edit and Insert themselves.
TEST_F(EditFixture, ReadOnlyFieldAndDataset) {
  ds.FieldByName("NAME")->SetReadOnly(true);
  ds.Edit();
  EXPECT_THROW(ds.FieldByName("NAME")->SetAsString("x"), rtl::EDatabaseError);
  // Back to browse state, so that the Edit below really starts a new edit.
  ds.Cancel();
  ds.SetReadOnly(true);
  EXPECT_THROW(ds.Edit(), rtl::EDatabaseError);
  EXPECT_THROW(ds.Insert(), rtl::EDatabaseError);
}

// Values are matched to fields by position and the list may be short: the row named "fifty" gets
// no amount. InsertRecord goes before the current row 2, and AppendRecord goes last.
TEST_F(EditFixture, InsertAndAppendRecordWithValues) {
  ds.MoveBy(1);
  ds.InsertRecord({20, "twenty", 2.5});
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "twenty");
  ds.AppendRecord({50, "fifty"});
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 20, 2, 3, 4, 5, 50}));
  EXPECT_THROW(ds.AppendRecord({rtl::Variant(), "no id"}), rtl::EDatabaseError);
  // Five rows plus two. The refused row without an ID must not be left in the dataset.
  EXPECT_EQ(ds.RecordCount(), 7);
}

TEST_F(EditFixture, EventsFireInOrder) {
  std::vector<std::string> log;
  // The name is captured by value and points to a string literal, so it is still valid when the
  // event fires later.
  auto rec = [&](const char* n) { return [&log, n](TDataSet*) { log.push_back(n); }; };
  ds.BeforeEdit = rec("BeforeEdit");
  ds.AfterEdit = rec("AfterEdit");
  ds.BeforePost = rec("BeforePost");
  ds.AfterPost = rec("AfterPost");
  ds.BeforeInsert = rec("BeforeInsert");
  ds.OnNewRecord = [&](TDataSet* d) { log.push_back("OnNewRecord"); d->FieldByName("ID")->SetAsInteger(77); };
  ds.AfterInsert = rec("AfterInsert");
  ds.Edit();
  // Nothing was changed since Edit, yet the post events still fire.
  ds.Post();
  ds.Insert();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 77);
  EXPECT_FALSE(ds.Modified());   // defaults from OnNewRecord do not count as edits
  ds.Post();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeInsert",
                                           "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost"}));
}

// Fields created before opening replace the ones the dataset would make for itself, so the dataset
// is closed first. FieldCount is then 3, with no NAME or NOTE.
TEST_F(EditFixture, CalculatedFieldsFollowTheRow) {
  ds.Close();
  // Persistent fields: a data field set plus one calculated field.
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  auto* amount = new TFloatField(&ds);
  amount->SetFieldName("AMOUNT");
  amount->SetDataSet(&ds);
  auto* twice = new TFloatField(&ds);
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(TFieldKind::fkCalculated);
  twice->SetDataSet(&ds);
  // Runs for each row and again after a field is changed in an edit. It writes the calculated
  // field even in browse state, where a data field would refuse.
  ds.OnCalcFields = [&](TDataSet*) { twice->SetAsFloat(amount->AsFloat() * 2); };
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 3);
  EXPECT_GT(ds.CalcFieldsSize(), 0);
  ds.MoveBy(3);
  // Row 4 has the amount 6, which doubles to 12. Row 1 has 1.5 and gives the 3 expected at the
  // end.
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 12.0);
  ds.Edit();
  amount->SetAsFloat(10);
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 20.0);   // recalculated on field change
  ds.Post();
  ds.First();
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 3.0);
}

TEST_F(EditFixture, BlobStreamsWriteOnDestructionAndCancelKeepsStoredBytes) {
  auto* note = static_cast<TBlobField*>(ds.FieldByName("NOTE"));
  EXPECT_TRUE(note->IsNull());
  ds.Edit();
  note->SetAsString("hello blob");
  EXPECT_EQ(note->AsString(), "hello blob");
  ds.Post();
  EXPECT_EQ(note->AsString(), "hello blob");
  ds.Edit();
  {
    auto s = ds.CreateBlobStream(note, TBlobStreamMode::bmWrite);
    // The bytes reach the field when the stream is destroyed, which is why the stream lives in an
    // inner block. Reading the field inside that block would come too early.
    s->WriteBuffer("other", 5);
  }
  EXPECT_EQ(note->AsString(), "other");
  ds.Cancel();
  EXPECT_EQ(note->AsString(), "hello blob");
  ds.Edit();
  note->SetAsString("");   // a zero-byte blob is null
  ds.Post();
  EXPECT_TRUE(note->IsNull());
  // The dataset is back in browse state, where a stream for writing is refused just like a write
  // through the field.
  EXPECT_THROW(ds.CreateBlobStream(note, TBlobStreamMode::bmWrite), rtl::EDatabaseError);
}

// The bytes the rowset lends in place and the bytes a blob stream reads are one value, in every
// state a blob can be in: null, stored in the row, held by an edit, restored by a cancel.
TEST_F(EditFixture, LentBlobBytesAreWhatTheStreamReads) {
  auto* note = static_cast<TBlobField*>(ds.FieldByName("NOTE"));
  // Reads the whole blob through a stream. The size may be zero, and then no read is attempted.
  const auto streamed = [&] {
    auto s = ds.CreateBlobStream(note, TBlobStreamMode::bmRead);
    std::string out(static_cast<size_t>(s->Size()), '\0');
    if (!out.empty()) s->ReadBuffer(out.data(), s->Size());
    return out;
  };
  // The span points into memory the dataset owns, so the bytes are copied at once; an edit, a post
  // or a move could change what lies there.
  const auto lent = [&] {
    std::span<const uint8_t> bytes;
    EXPECT_TRUE(ds.GetBlobBytes(note, bytes));
    return std::string(bytes.begin(), bytes.end());
  };
  // A null blob is not a refusal: the call returns true with an empty span.
  EXPECT_EQ(lent(), "");
  ds.Edit();
  note->SetAsString("stored");
  ds.Post();
  EXPECT_EQ(lent(), "stored");
  EXPECT_EQ(streamed(), "stored");
  ds.Edit();
  note->SetAsString("edited");
  EXPECT_EQ(lent(), "edited");
  EXPECT_EQ(streamed(), "edited");
  ds.Cancel();
  EXPECT_EQ(lent(), "stored");
  // The edits touched only the first row, so the second must still show a null blob and not the
  // bytes of its neighbour.
  ds.Next();
  EXPECT_EQ(lent(), "");
  EXPECT_EQ(streamed(), "");
  // A field that is no blob is read through its field object.
  std::span<const uint8_t> none;
  EXPECT_FALSE(ds.GetBlobBytes(ds.FieldByName("NAME"), none));
}

TEST(MasterDetail, MasterLinkReportsRowChangesAndResolvesFields) {
  TTestDataSet master;
  master.initial = Rows(4);
  TDataSource src;
  src.SetDataSet(&master);
  TTestDataSet detail;
  detail.Open();
  TMasterDataLink link(&detail);
  std::vector<int> seen;
  int disabled = 0;
  // The handler reads Fields()[0], so the names must be resolved to fields before the event is
  // raised.
  link.OnMasterChange = [&](TMasterDataLink* l) { seen.push_back(l->Fields()[0]->AsInteger()); };
  link.OnMasterDisable = [&](TMasterDataLink*) { ++disabled; };
  link.SetFieldNames("ID");
  link.SetDataSource(&src);
  master.Open();
  ASSERT_EQ(link.Fields().size(), 1u);
  master.Next();
  master.Next();
  // Opening the master reports row 1, and each Next reports the row it reaches.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  master.Close();
  EXPECT_TRUE(link.Fields().empty());
  // Only at least one call is required; how many times closing reports is left open.
  EXPECT_GE(disabled, 1);
}

TEST(MasterDetail, CircularSourceIsRefused) {
  TTestDataSet a;
  TDataSource src;
  src.SetDataSet(&a);
  // IsLinkedTo is true for a source that shows this very dataset and false for one that has no
  // dataset.
  EXPECT_TRUE(a.IsLinkedTo(&src));
  TDataSource other;
  EXPECT_FALSE(a.IsLinkedTo(&other));
}

// Rows stored while the dataset opens share large chunks; a row too large for one, and rows
// posted or rewritten later, have blocks of their own. Every kind must read back, survive edits
// and deletes around it, and go cleanly when the dataset closes and opens again.
TEST(RowsetRows, LoadedRowsInSharedChunksEditDeleteAndReopen) {
  TTestDataSet ds;
  const int n = 40000;   // several chunks' worth
  // Lengths run from 0 to 49 and the letter changes with the ID, so a row read at a wrong offset
  // would show. Row 778 has 100000 bytes, too many for a shared chunk; 778 % 3 is 1, so its note
  // is loaded and not null.
  auto note = [](int id) { return id == 778 ? std::string(100000, 'x') : std::string(static_cast<size_t>(id % 50), 'a' + id % 26); };
  for (int i = 1; i <= n; ++i)
    ds.initial.push_back({i, "N" + std::to_string(i), i * 1.5, i % 3 ? rtl::Variant(note(i)) : rtl::Variant::Null()});
  // An ASSERT in here leaves only the lambda, and the calls after it still run.
  auto expectRow = [&](int id, const std::string& name, const std::string& text) {
    ASSERT_TRUE(ds.Locate("ID", id, {})) << id;
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), name);
    // Compared inside EXPECT_TRUE so that a failure prints the ID and not 100000 characters.
    EXPECT_TRUE(ds.FieldByName("NOTE")->AsString() == text) << id;
  };
  // The edits live in the dataset and not in initial, so the second round starts from the same
  // rows and must meet the same expectations.
  for (int round = 0; round < 2; ++round) {
    ds.Open();
    ASSERT_EQ(ds.RecordCount(), n);
    ASSERT_TRUE(ds.Locate("ID", 778, {}));
    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("edited");
    ds.Post();
    ASSERT_TRUE(ds.Locate("ID", 20000, {}));
    ds.Delete();
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(n + 1);
    ds.FieldByName("NOTE")->SetAsString("new");
    ds.Post();
    // One row deleted and one appended leave the count at n.
    EXPECT_EQ(ds.RecordCount(), n);
    expectRow(778, "edited", note(778));
    expectRow(1, "N1", note(1));
    // This is the neighbour of the deleted row 20000, so damage from freeing that row would show
    // up here.
    expectRow(19999, "N19999", 19999 % 3 ? note(19999) : "");
    expectRow(n, "N" + std::to_string(n), n % 3 ? note(n) : "");
    expectRow(n + 1, "", "new");
    EXPECT_FALSE(ds.Locate("ID", 20000, {}));
    ds.Close();   // the next round loads the rows again into fresh chunks
  }
}

namespace {
// Two memos beside an integer: the rows' blob end offsets take the width each row's total needs.
class TwoBlobs : public TRowsetDataSet {
public:
  TwoBlobs() {
    FieldDefs().Add("ID", ftInteger);
    FieldDefs().Add("A", ftMemo);
    FieldDefs().Add("B", ftMemo);
  }
  std::vector<std::vector<rtl::Variant>> initial;

protected:
  // Adds the rows in the order of initial, which lets the test below pair each row with its case
  // by position.
  void LoadRows() override {
    for (const auto& r : initial) AppendRowValues(r);
  }
};
}  // namespace

TEST(RowsetRows, BlobsOnEitherSideOfAnOffsetWidthReadBackAndSurviveEdits) {
  struct Case {
    // Totals fall on both sides of 255 and 65535: 200 + 55 is 255 and 200 + 56 is 256, while 65535
    // + 0 and 65535 + 1 do the same one width up. Null and zero bytes are loaded differently but
    // must both read back as null.
    size_t a, b;   // SIZE_MAX: null
  } cases[] = {{SIZE_MAX, SIZE_MAX}, {0, 0},     {200, 55},      {200, 56},    {255, SIZE_MAX},
               {65535, 0},           {65535, 1}, {1, 65535},     {65536, 65536}, {300000, 7},
               {SIZE_MAX, 70000}};
  const auto text = [](size_t n, char c) { return n == SIZE_MAX ? std::string() : std::string(n, c); };
  const auto value = [&](size_t n, char c) { return n == SIZE_MAX ? rtl::Variant::Null() : rtl::Variant(text(n, c)); };
  TwoBlobs ds;
  int id = 0;
  for (const Case& c : cases) ds.initial.push_back({++id, value(c.a, 'a'), value(c.b, 'b')});
  ds.Open();
  const auto check = [&](const char* when) {
    // Rows are matched to cases by their place in the walk, so the edits below must not change the
    // order.
    int row = 0;
    for (ds.First(); !ds.Eof(); ds.Next(), ++row) {
      const Case& c = cases[row];
      EXPECT_EQ(ds.FieldByName("A")->IsNull(), c.a == SIZE_MAX || c.a == 0) << when << row;
      EXPECT_TRUE(ds.FieldByName("A")->AsString() == text(c.a, 'a')) << when << row;
      EXPECT_TRUE(ds.FieldByName("B")->AsString() == text(c.b, 'b')) << when << row;
    }
    EXPECT_EQ(row, static_cast<int>(std::size(cases)));
  };
  check("loaded ");
  // Growing B past the next width and back keeps A where it was.
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ds.Edit();
    ds.FieldByName("B")->SetAsString(std::string(70000, 'x'));
    ds.Post();
  }
  for (Case& c : cases) c.b = 70000;
  // Read in a separate walk, once every row has grown, so that a row spoiled by a later edit would
  // be noticed.
  for (ds.First(); !ds.Eof(); ds.Next()) EXPECT_TRUE(ds.FieldByName("B")->AsString() == std::string(70000, 'x'));
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ds.Edit();
    ds.FieldByName("B")->SetAsString("b");
    ds.Post();
  }
  // Only B is given a new expected size. A is still checked against its first one, which proves
  // that the edits did not move or cut it.
  for (Case& c : cases) c.b = 1;
  check("edited ");
}

namespace {
// A source read on demand: LoadMoreRows gives the next three rows of `source` (ID, NAME, NOTE
// "note<ID>" on even IDs); `reads` counts the reads from the start.
class OnDemand : public TRowsetDataSet {
public:
  OnDemand() {
    FieldDefs().Add("ID", ftInteger);
    FieldDefs().Add("NAME", ftString, 10);
    FieldDefs().Add("NOTE", ftMemo);
  }
  int rows = 0;
  int reads = 0;

protected:
  void LoadRows() override {
    // Each call is a fresh start of the source, so next_ goes back to 1. Without OnePass() all
    // rows are loaded here; with it, none are, and LoadMoreRows is left to bring them in batches.
    ++reads;
    next_ = 1;
    if (!OnePass())
      while (LoadMoreRows()) {
      }
  }
  // False means that nothing was left to load, not that the batch was short. With four rows the
  // calls load 3, then 1, then 0, and only the third returns false.
  bool LoadMoreRows() override {
    int loaded = 0;
    for (; next_ <= rows && loaded < 3; ++next_, ++loaded)
      AppendRowValues({next_, "N" + std::to_string(next_),
                       next_ % 2 ? rtl::Variant::Null() : rtl::Variant("note" + std::to_string(next_))});
    return loaded > 0;
  }

private:
  int next_ = 1;
};

// Joins the three fields of each row to one text, so two walks can be compared as lists. Passing
// mostHeld requires a TRowsetDataSet, because the cast is not checked; it receives the highest
// number of rows held at any step.
std::vector<std::string> Walk(TDataSet& ds, int* mostHeld = nullptr) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    out.push_back(ds.FieldByName("ID")->AsString() + ds.FieldByName("NAME")->AsString() +
                  ds.FieldByName("NOTE")->AsString());
    if (mostHeld) *mostHeld = std::max(*mostHeld, static_cast<TRowsetDataSet&>(ds).RowCount());
  }
  return out;
}
}  // namespace

TEST(RowsetUnidirectional, AWalkReadsEveryRowWhileHoldingOnlyThoseNearTheCursor) {
  struct Case {
    // The second case passes IDs 1 to 3 and 1991 to 2000, so the walk has to read through a long
    // gap of rejected rows without keeping them.
    const char* filter;
    int rows;
  } cases[] = {{"", 2000}, {"ID > 1990 or ID < 4", 2000}, {"", 0}, {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    OnDemand whole, once;
    whole.rows = once.rows = c.rows;
    for (OnDemand* ds : {&whole, &once}) {
      ds->SetFilterText(c.filter);
      ds->SetFiltered(*c.filter != 0);
    }
    // Set before Open, because an open dataset keeps the mode it was opened with.
    once.SetUniDirectional(true);
    whole.Open();
    once.Open();
    int held = 0;
    const std::vector<std::string> expected = Walk(whole);
    EXPECT_EQ(Walk(once, &held), expected);
    // A small fixed bound against 2000 rows; holding the entire set would break it at once.
    EXPECT_LT(held, 20);
    // Walked again, it reads its source again from the start.
    EXPECT_EQ(Walk(once), expected);
    // A second walk needs the first rows again. With 2000 rows they have been dropped, so the
    // source is read twice; with none or one, nothing was left behind and the first read serves
    // both walks.
    EXPECT_EQ(once.reads, c.rows > 3 ? 2 : 1);
  }
}

TEST(RowsetUnidirectional, WhatCannotBeDoneOnRowsLeftBehindRaisesAndNothingIsEdited) {
  OnDemand ds;
  ds.rows = 100;
  ds.SetUniDirectional(true);
  ds.Open();
  // Marks row 1, which is no longer held after the move by 50, so the mark has to become invalid
  // instead of leading to another row.
  const TBookmark early = ds.GetBookmark();
  ds.MoveBy(50);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 51);
  EXPECT_EQ(ds.RecNo(), 51);
  // The total is not known while rows are still to come, and -1 says so. RecNo still counts from
  // the start of the source.
  EXPECT_EQ(ds.RecordCount(), -1);
  EXPECT_FALSE(ds.BookmarkValid(early));
  EXPECT_THROW(ds.GotoBookmark(early), rtl::EDatabaseError);
  EXPECT_THROW(ds.Edit(), rtl::EDatabaseError);
  EXPECT_THROW(ds.Append(), rtl::EDatabaseError);
  try {
    ds.MoveBy(-50);
    FAIL() << "moved back past the rows held";
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(msg::DataSetUnidirectional), std::string::npos) << e.what();
  }
  // Going forward to the end is allowed and reads the remaining rows. First is allowed too, since
  // it starts the source again rather than stepping back.
  ds.Last();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 100);
  ds.First();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
  // The setting holds from the next open: opened again without it, the rows are all there.
  ds.SetUniDirectional(false);
  // The dataset is still open in the old mode, so the count stays unknown until it is closed and
  // opened.
  EXPECT_EQ(ds.RecordCount(), -1);
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 100);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("edited");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "edited");
}
