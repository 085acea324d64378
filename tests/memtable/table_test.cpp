// The in-memory table: defaults, definition, opening and closing, rows through the framework,
// emptying, packing, progress and attached tables.
#include <gtest/gtest.h>

#include "calc_table.h"

#include <thread>

#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "memtable/ranges.h"
#include "rtl/streams.h"

namespace {

using namespace vrl;
using PC = TvrlProgressCode;

// The order matters to the tests: field numbers run from 0 for DTYPE to 3 for PICT1, and some
// tests ask for fields by number.
void definePhraseTable(TvrlCustomMemTable& t) {
  t.FieldDefs().Add("DTYPE", db::ftString, 20);
  t.FieldDefs().Add("DNO", db::ftString, 10);
  t.FieldDefs().Add("PHRASE", db::ftString, 30);
  t.FieldDefs().Add("PICT1", db::ftGraphic);
}

// An empty picture is not written at all, so PICT1 stays null, whereas the three strings are
// written even when empty. The new row is the current one after Post.
void addPhrase(TvrlCustomMemTable& t, const std::string& type, const std::string& no, const std::string& phrase,
               const std::vector<uint8_t>& picture = {}) {
  t.Append();
  t.FieldByName("DTYPE")->SetAsString(type);
  t.FieldByName("DNO")->SetAsString(no);
  t.FieldByName("PHRASE")->SetAsString(phrase);
  if (!picture.empty()) t.FieldByName("PICT1")->SetAsBytes(picture);
  t.Post();
}

// Walks the rows in the order of the current index and leaves the cursor at the end. A test that
// reads a certain row afterwards has to position again.
std::vector<std::string> column(TvrlCustomMemTable& t, const char* name) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(name)->AsString());
  return out;
}

TEST(Table, NewTableDefaults) {
  TvrlMemTable t;
  EXPECT_FALSE(t.Active());
  EXPECT_TRUE(t.DesignActivation());
  // A new table already has a store to itself: one slot, taken by the table with id 0. Attaching
  // it elsewhere later replaces that store.
  EXPECT_EQ(t.AttachMaxCount(), 1);
  EXPECT_EQ(t.Common().AttachCount(), 1);
  EXPECT_EQ(t.Engine().TableID(), 0);
  EXPECT_EQ(t.AttachedTo(), nullptr);
  EXPECT_EQ(t.Performance(), TvrlPerformance::mtpfFast);
  EXPECT_EQ(t.VersioningMode(), TvrlVersioningMode::mtvm1SinceCheckPoint);
  EXPECT_FALSE(t.EnableVersioning());
  EXPECT_EQ(t.LocaleID(), 1024);
  EXPECT_EQ(t.ProgressFlags(), (TvrlProgressCodes{PC::mtpcLoad, PC::mtpcSave, PC::mtpcCopy}));
  // The row-order index exists without being defined, and it is the current one. It is marked as
  // not sorted, so rows come in the order of entry and inserting until another index is chosen.
  ASSERT_EQ(t.Engine().Indexes().Count(), 1);
  EXPECT_EQ(t.Engine().Indexes().Items(0)->Name(), "__MT__ROWORDER_");
  EXPECT_TRUE(t.Engine().Indexes().Items(0)->IsRowOrder());
  EXPECT_EQ(t.Engine().Indexes().Items(0)->IndexType(), TvrlIndexType::mtitNonSorted);
  EXPECT_EQ(t.Engine().CurIndex(), t.Engine().Indexes().RowOrderIndex());
  EXPECT_EQ(t.LoadLimit(), -1);
  EXPECT_EQ(t.LoadCount(), -1);
  EXPECT_EQ(t.SaveLimit(), -1);
  EXPECT_EQ(t.SaveCount(), -1);
  EXPECT_FALSE(t.LoadedCompletely());
  EXPECT_FALSE(t.SavedCompletely());
  EXPECT_TRUE(t.AttachedAutoRefresh());
  EXPECT_FALSE(t.AutoReposition());
  EXPECT_TRUE(t.RecalcOnFetch());
  EXPECT_FALSE(t.RecalcOnIndex());
  EXPECT_FALSE(vrl::Ranges(t).ExactRange());
  EXPECT_FALSE(vrl::Persistence(t).Persistent());
  EXPECT_TRUE(t.EnableIndexes());
  EXPECT_FALSE(t.AutoAddIndexes());
  EXPECT_FALSE(vrl::Persistence(t).StoreDataOnForm());
  EXPECT_FALSE(t.AutoUpdateFieldVariables());
  EXPECT_FALSE(t.ReadOnly());
  EXPECT_FALSE(t.Standalone());
  EXPECT_EQ(t.TableState(), TvrlState::mtstBrowse);
  EXPECT_EQ(t.AutoIncMinValue(), 0);
  EXPECT_EQ(t.Common().DeletedRecordCount(), 0);
}

TEST(Table, VersionIgnoresWrites) {
  TvrlMemTable t;
  EXPECT_EQ(t.Version(), "7.74.10 Standard Edition");
  // The call is accepted without an error and the value is dropped.
  t.SetVersion("1.0");
  EXPECT_EQ(t.Version(), "7.74.10 Standard Edition");
}

TEST(Table, RowsRoundTripUnderEveryMode) {
  // The modes differ in how values are stored, so the same steps run under each of them and must
  // give the same rows. The trace tells which mode a failure belongs to.
  for (TvrlPerformance mode : {TvrlPerformance::mtpfFast, TvrlPerformance::mtpfBalanced, TvrlPerformance::mtpfSmall}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TvrlMemTable t;
    t.SetPerformance(mode);
    definePhraseTable(t);
    t.Open();
    addPhrase(t, "J", "1", "first phrase", {1, 2, 3});
    // The text has 31 characters, so the second exclamation mark is lost and 30 remain.
    addPhrase(t, "K", "2", "a phrase of exactly thirty ch!!");   // cut to the field's 30
    addPhrase(t, "J", "3", "");
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(column(t, "DNO"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(column(t, "PHRASE"), (std::vector<std::string>{"first phrase", "a phrase of exactly thirty ch!", ""}));
    t.First();
    EXPECT_EQ(t.FieldByName("PICT1")->AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
    t.Next();
    EXPECT_TRUE(t.FieldByName("PICT1")->IsNull());
    // Editing a row keeps the untouched indirect values of the stored record.
    t.First();
    t.Edit();
    // DTYPE is the single field written during this edit. Post must then replace that value and
    // leave the stored blocks of PHRASE and PICT1 in place, or they would come back empty.
    t.FieldByName("DTYPE")->SetAsString("Z");
    t.Post();
    EXPECT_EQ(t.FieldByName("DTYPE")->AsString(), "Z");
    EXPECT_EQ(t.FieldByName("PHRASE")->AsString(), "first phrase");
    EXPECT_EQ(t.FieldByName("PICT1")->AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(t.Common().IsDataModified());
  }
}

TEST(Table, InsertPlacesTheRowBeforeTheCurrentOne) {
  TvrlMemTable t;
  definePhraseTable(t);
  t.Open();
  addPhrase(t, "J", "1", "a");
  addPhrase(t, "J", "3", "c");
  // The cursor stands on "3", so the new row goes between "1" and "3" in the index.
  t.Last();
  t.Insert();
  t.FieldByName("DNO")->SetAsString("2");
  t.Post();
  EXPECT_EQ(column(t, "DNO"), (std::vector<std::string>{"1", "2", "3"}));
  // The inserted row was appended third and lies in slot 2 of the store, although it is second in
  // the list of rows. Position is a matter of the index, not of the slot.
  EXPECT_EQ(t.Common().Records(2)->RecordID, 2);   // store order is append order
}

TEST(Table, DeleteFreesTheSlotAndPackCompacts) {
  TvrlMemTable t;
  t.SetPerformance(TvrlPerformance::mtpfBalanced);
  definePhraseTable(t);
  t.Open();
  for (int i = 1; i <= 4; ++i) addPhrase(t, "J", std::to_string(i), "phrase number " + std::to_string(i), {9});
  t.First();
  t.Next();
  // Deleting a row in the middle moves the cursor to the row that follows, here "3". Deleting the
  // last row further down has none to follow, so the cursor goes back to the one before, again
  // "3".
  t.Delete();
  EXPECT_EQ(t.FieldByName("DNO")->AsString(), "3");
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.Common().DeletedRecordCount(), 1);
  t.Last();
  t.Delete();
  EXPECT_EQ(t.FieldByName("DNO")->AsString(), "3");
  // The store still counts four slots, two of them free, while the table shows two rows. Packing
  // is what brings the store's count down to 2.
  EXPECT_EQ(t.Common().RecordCount(), 4);

  std::vector<std::pair<int, PC>> seen;
  t.OnProgress = [&](db::TDataSet*, int pct, PC code) { seen.emplace_back(pct, code); };
  // Packing is not among the default progress codes, so without this line the handler would not be
  // called at all.
  t.SetProgressFlags(t.ProgressFlags() + TvrlProgressCodes{PC::mtpcPack});
  t.PackTable();
  EXPECT_EQ(t.Common().DeletedRecordCount(), 0);
  EXPECT_EQ(t.Common().RecordCount(), 2);
  EXPECT_EQ(t.RecNo(), 1);   // on the first row
  EXPECT_EQ(t.FieldByName("DNO")->AsString(), "1");
  EXPECT_EQ(column(t, "PHRASE"), (std::vector<std::string>{"phrase number 1", "phrase number 3"}));
  EXPECT_EQ(seen, (std::vector<std::pair<int, PC>>{{0, PC::mtpcPack}, {100, PC::mtpcPack}}));
  EXPECT_EQ(t.TableState(), TvrlState::mtstBrowse);
}

TEST(Table, ProgressReachesOnlyCodesInProgressFlags) {
  TvrlMemTable t;
  std::vector<PC> seen;
  t.Progress(5, PC::mtpcLoad);   // no handler: nothing happens
  t.OnProgress = [&](db::TDataSet* ds, int, PC code) {
    EXPECT_EQ(ds, &t);
    seen.push_back(code);
  };
  // The handler is offered six codes and gets the three that are in the default set, in the order
  // they were sent.
  for (PC c : {PC::mtpcLoad, PC::mtpcSave, PC::mtpcCopy, PC::mtpcPack, PC::mtpcEmpty, PC::mtpcSort}) t.Progress(50, c);
  EXPECT_EQ(seen, (std::vector<PC>{PC::mtpcLoad, PC::mtpcSave, PC::mtpcCopy}));
  t.FieldDefs().Add("A", db::ftInteger);
  t.Open();
  seen.clear();
  // Both operations run in full here; with their codes missing from the set, they do so without
  // any report.
  t.PackTable();
  t.EmptyTable();
  EXPECT_TRUE(seen.empty());
}

TEST(Table, EmptyTableDropsRowsAndChangesDataIdentity) {
  TvrlMemTable t;
  definePhraseTable(t);
  t.Open();
  addPhrase(t, "J", "1", "a", {1});
  addPhrase(t, "J", "2", "b");
  const intptr_t id = t.Common().DataID();
  // Taken while the current row is still stored, and checked as valid first, so that the later
  // failure can come from the emptying alone.
  db::TBookmark mark = t.GetBookmark();
  EXPECT_EQ(mark.size(), static_cast<size_t>(kTableBookmarkSize));
  EXPECT_TRUE(t.BookmarkValid(mark));
  t.EmptyTable();
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_NE(t.Common().DataID(), id);
  EXPECT_FALSE(t.BookmarkValid(mark));   // never reads the freed record
  addPhrase(t, "J", "3", "c");
  // Slot and unique numbers start at 0 again, so the numbers of an old bookmark can turn up once
  // more on a new row. The changed data identity is what tells them apart.
  EXPECT_EQ(t.Common().Records(0)->RecordID, 0);
  EXPECT_EQ(t.Common().Records(0)->UniqueRecordID, 0);
}

TEST(Table, BookmarksFindTheirRow) {
  TvrlMemTable t;
  definePhraseTable(t);
  t.Open();
  for (int i = 1; i <= 3; ++i) addPhrase(t, "J", std::to_string(i), "x");
  t.First();
  t.Next();
  db::TBookmark second = t.GetBookmark();
  t.Last();
  t.GotoBookmark(second);
  EXPECT_EQ(t.FieldByName("DNO")->AsString(), "2");
  // This removes the very row the bookmark names, so the cursor ends up on "3". Going to the
  // bookmark afterwards must not raise an error and must not move the cursor.
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(second));
  const std::string here = t.FieldByName("DNO")->AsString();
  EXPECT_NO_THROW(t.GotoBookmark(second));   // an outdated bookmark leaves the cursor alone
  EXPECT_EQ(t.FieldByName("DNO")->AsString(), here);
  // An empty bookmark is an error, unlike an outdated one. Asking whether a bookmark is valid is
  // milder: one of the wrong length gives false.
  EXPECT_THROW(t.GotoBookmark(db::TBookmark{}), EMemTableError);
  EXPECT_FALSE(t.BookmarkValid(db::TBookmark{1, 2, 3}));
}

TEST(Table, OpenWithoutDefinitionsOrFieldsFails) {
  TvrlMemTable t;
  try {
    t.Open();
    FAIL() << "opened";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "There must be at least one field");
  }
  // The failed open must not leave the table marked active, so a later attempt starts from a
  // closed table.
  EXPECT_FALSE(t.Active());
}

// Persistent fields as the window stores them: owned by the form, definitions out of date.
TEST(Table, OpenWithPersistentFieldsRebuildsDefinitions) {
  rtl::TComponent form(nullptr);
  auto* t = new TvrlMemTable(&form);
  // This definition matches none of the fields added below. Opening has to drop it and build the
  // list from the fields; otherwise there would be no definition for DTYPE and the rest.
  t->FieldDefs().Add("OLD", db::ftInteger);
  // Name and size are set before SetDataSet ties the field to the table, so the table sees a
  // finished field. The fields belong to the form, which also frees them.
  auto addField = [&](db::TField* f, const char* name, int size) {
    f->SetFieldName(name);
    f->SetSize(size);
    f->SetDataSet(t);
  };
  addField(new db::TStringField(&form), "DTYPE", 20);
  addField(new db::TStringField(&form), "DNO", 10);
  addField(new db::TStringField(&form), "PHRASE", 30);
  addField(new db::TGraphicField(&form), "PICT1", 0);
  t->Open();
  ASSERT_EQ(t->FieldDefs().Count(), 4);
  const char* names[] = {"DTYPE", "DNO", "PHRASE", "PICT1"};
  const int sizes[] = {20, 10, 30, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t->FieldDefs()[i].Name(), names[i]);
    EXPECT_EQ(t->FieldDefs()[i].Size(), sizes[i]);
    // Field numbers start at 1 while the lists start at 0, hence i + 1.
    EXPECT_EQ(t->Fields()[i]->FieldNo(), i + 1);
  }
  EXPECT_EQ(t->FieldDefs()[3].DataType(), db::ftGraphic);
  EXPECT_EQ(t->Common().DataRecordSize(), 91);
  addPhrase(*t, "J", "1", "persistent");
  t->Close();
  EXPECT_EQ(t->FieldCount(), 4);   // persistent fields survive the close
  t->Open();
  EXPECT_TRUE(t->IsEmpty());       // closing the owner dropped the rows
}

TEST(Table, CreateTableFromFieldsDefinesDataFieldsOnly) {
  rtl::TComponent form(nullptr);
  auto* t = new TvrlMemTable(&form);
  auto* a = new db::TIntegerField(&form);
  a->SetFieldName("A");
  a->SetDataSet(t);
  auto* calc = new db::TIntegerField(&form);
  calc->SetFieldName("C");
  calc->SetFieldKind(db::TFieldKind::fkCalculated);
  calc->SetDataSet(t);
  // The definitions are made from the data field alone; the calculated one is left out. From here
  // on `a` and `calc` are no longer the table's fields, so the test looks the field up by name.
  t->CreateTable();
  EXPECT_FALSE(t->Active());
  ASSERT_EQ(t->FieldDefs().Count(), 1);
  EXPECT_EQ(t->FieldDefs()[0].Name(), "A");
  ASSERT_EQ(t->FieldCount(), 1);   // the table's own field replaces the old ones
  EXPECT_EQ(t->Fields()[0]->Owner(), t);
  // One integer slot is a presence byte and four value bytes, 5 in all, and the calculated area
  // starts right behind it.
  EXPECT_EQ(t->Common().StartCalculated(), 5);
  t->Open();
  t->Append();
  t->FieldByName("A")->SetAsInteger(7);
  t->Post();
  EXPECT_EQ(t->FieldByName("A")->AsInteger(), 7);
  // Goes further than closing: the fields the table made for itself are removed as well, so the
  // field count falls to 0.
  t->DeleteTable();
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->FieldCount(), 0);
}

TEST(Table, DesignActivationFalseLoadsClosed) {
  for (bool designActivation : {true, false}) {
    TvrlMemTable t;
    t.FieldDefs().Add("A", db::ftInteger);
    t.SetDesignActivation(designActivation);
    t.BeginLoading();
    // While loading is in progress the wish to be active is only noted. EndLoading carries it out
    // if design activation is on, and otherwise the table stays closed.
    t.SetActive(true);   // the stored active state
    EXPECT_FALSE(t.Active());
    t.EndLoading();
    EXPECT_EQ(t.Active(), designActivation);
    t.Open();            // after loading, opening works as always
    EXPECT_TRUE(t.Active());
  }
}

TEST(Table, ClosingTheOwnerClosesAttachedTablesAndDropsRows) {
  TvrlMemTable owner, other;
  definePhraseTable(owner);
  // Attaching to a closed owner brings over its four definitions, so `other` needs none of its
  // own.
  other.SetAttachedTo(&owner);
  EXPECT_EQ(other.FieldDefs().Count(), 4);
  other.Open();   // opens the owner first
  EXPECT_TRUE(owner.Active());
  addPhrase(owner, "J", "1", "shared", {5});
  other.First();
  EXPECT_EQ(other.RecordCount(), 1);   // the attached table reads the same rows
  EXPECT_EQ(other.FieldByName("PHRASE")->AsString(), "shared");
  EXPECT_EQ(other.FieldByName("PICT1")->AsBytes(), (std::vector<uint8_t>{5}));
  db::TBookmark mark = other.GetBookmark();
  owner.First();
  EXPECT_TRUE(owner.BookmarkValid(mark));   // same store, same data identity
  // The rows belong to the shared store and go with the owner, so the attached table cannot stay
  // open. Opening it again opens the owner too, but the rows are gone.
  owner.Close();
  EXPECT_FALSE(other.Active());
  EXPECT_EQ(owner.Common().RecordCount(), 0);
  other.Open();
  EXPECT_TRUE(owner.Active());
  EXPECT_TRUE(other.IsEmpty());
}

TEST(Table, AttachErrors) {
  TvrlMemTable a, b, c;
  a.FieldDefs().Add("A", db::ftInteger);
  try {
    a.SetAttachedTo(&a);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Cant attach memorytable to it self.");
  }
  b.SetAttachedTo(&a);
  try {
    // Attachment is one level deep: b already uses the store of a, so it cannot be a target
    // itself. Attaching c to a would be the way to join the same store.
    c.SetAttachedTo(&b);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Cant attach to another table which itself is an attachment.");
  }
  try {
    // Standalone mode does without locking, which does not go with a store that another table
    // shares; b is refused while it is attached.
    b.SetStandalone(true);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Table is attached to another table.");
  }
  // Detaching gives b a new store with id 0 and lowers the count on a. The definitions stay, which
  // is why the open below works.
  b.SetAttachedTo(nullptr);   // back to a private store
  EXPECT_EQ(b.Engine().TableID(), 0);
  EXPECT_EQ(b.Common().AttachCount(), 1);
  EXPECT_EQ(a.Common().AttachCount(), 1);
  b.Open();                   // with the definitions it took when attaching
  EXPECT_EQ(b.FieldByName("A")->DataType(), db::ftInteger);
  try {
    // Now b is on its own, and what stands in the way is that it is open. The two refusals carry
    // different messages.
    b.SetStandalone(true);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Table must be closed for this operation.");
  }
}

TEST(Table, DestroyingTheOwnerDetachesTheOthers) {
  TvrlMemTable other;
  {
    // The owner lives in an inner scope so that it is destroyed while `other` is still attached
    // and open. Its destructor has to close and detach `other`, which would otherwise be left
    // using a store that is gone.
    TvrlMemTable owner;
    owner.FieldDefs().Add("A", db::ftInteger);
    other.SetAttachedTo(&owner);
    other.Open();
    owner.Append();
    owner.FieldByName("A")->SetAsInteger(1);
    owner.Post();
  }
  EXPECT_FALSE(other.Active());
  EXPECT_EQ(other.AttachedTo(), nullptr);
  EXPECT_EQ(other.Common().AttachCount(), 1);
  // Opening works without new definitions because `other` took them when it was attached. The row
  // posted through the owner went with the owner's store.
  other.Open();
  EXPECT_TRUE(other.IsEmpty());
}

TEST(Table, ModifiedFlagsFollowWrites) {
  TvrlMemTable t;
  definePhraseTable(t);
  t.Open();
  t.Append();
  t.FieldByName("DTYPE")->SetAsString("J");
  EXPECT_TRUE(t.GetModifiedFlags(0));
  EXPECT_FALSE(t.GetModifiedFlags(3));
  // The marks are kept in the store, so clearing them there shows in what the table reports.
  t.Common().ClearModifiedFlags();
  EXPECT_FALSE(t.GetModifiedFlags(0));
  // Four fields make 0 to 3 valid; the nearest values on both sides raise an error that quotes the
  // number.
  for (int bad : {-1, 4}) {
    try {
      t.GetModifiedFlags(bad);
      FAIL() << bad;
    } catch (const rtl::ERangeError& e) {
      EXPECT_EQ(std::string(e.what()), "Out of range (" + std::to_string(bad) + ")");
    }
  }
}

TEST(Table, CreateFieldAsCopiesTheFieldShape) {
  rtl::TComponent form(nullptr);
  auto* source = new TvrlMemTable(&form);
  definePhraseTable(*source);
  source->Open();
  auto* t = new TvrlMemTable(&form);
  db::TField* f = t->CreateFieldAs(source->FieldByName("PHRASE"), true);
  ASSERT_NE(f, nullptr);
  // The new field belongs to the form that owns the table, not to the table, and is already tied
  // to `t` when it is returned.
  EXPECT_EQ(f->Owner(), &form);
  EXPECT_EQ(f->DataSet(), t);
  EXPECT_EQ(f->Size(), 30);
  EXPECT_EQ(f->FieldName(), "PHRASE");
  EXPECT_EQ(f->DataType(), db::ftString);
  // A second field of the same name is refused, and the failed call must leave no half-made field
  // in the list, so the count stays at 1.
  EXPECT_THROW(t->CreateFieldAs(source->FieldByName("PHRASE"), true), rtl::EDatabaseError);   // duplicate name
  EXPECT_EQ(t->FieldCount(), 1);
}

TEST(Table, ReadOnlyRefusesWritesUnlessIgnored) {
  TvrlMemTable t;
  t.FieldDefs().Add("A", db::ftInteger);
  t.Open();
  t.SetReadOnly(true);
  EXPECT_THROW(t.Append(), rtl::EDatabaseError);
  // The read-only setting itself stays on; this switch lets writes pass in spite of it.
  t.SetIgnoreReadOnly(true);
  t.Append();
  t.FieldByName("A")->SetAsInteger(3);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST(Table, CancelledEditLeavesNoBlocksBehind) {
  TvrlMemTable t;
  t.SetPerformance(TvrlPerformance::mtpfSmall);
  definePhraseTable(t);
  t.Open();
  addPhrase(t, "J", "1", "kept", {1});
  // The edit works on a buffer with blocks of its own. Cancel has to free the two new blocks and
  // leave those of the stored row alone.
  t.Edit();
  t.FieldByName("PHRASE")->SetAsString("dropped");
  t.FieldByName("PICT1")->SetAsBytes({2, 2});
  t.Cancel();
  EXPECT_EQ(t.FieldByName("PHRASE")->AsString(), "kept");
  t.Insert();
  t.FieldByName("PHRASE")->SetAsString("never posted");
  t.Close();   // cancels the insert; LSan reports any block left behind
}

TEST(Table, CompressionHandlersSeeSmallModeValues) {
  TvrlMemTable t;
  t.SetPerformance(TvrlPerformance::mtpfSmall);
  t.FieldDefs().Add("S", db::ftString, 40);
  int compressed = 0, decompressed = 0;
  // A handler that stores the text reversed, and restores it on reading.
  t.OnCompressField = [&](db::TDataSet*, db::TField*, const uint8_t* buf, int& size, std::vector<uint8_t>& out) {
    ++compressed;
    // The size passed in may cover more than the text, so it is cut at the terminator first.
    // Reversing the whole buffer would put the zero bytes in front, and the text would read as
    // empty.
    size = static_cast<int>(strnlen(reinterpret_cast<const char*>(buf), static_cast<size_t>(size)));
    out.assign(buf, buf + size);
    std::reverse(out.begin(), out.end());
  };
  t.OnDecompressField = [&](db::TDataSet*, db::TField*, const uint8_t* buf, int& size, std::vector<uint8_t>& out) {
    ++decompressed;
    out.assign(buf, buf + size);
    std::reverse(out.begin(), out.end());
    // The terminator was dropped when the text was stored, so it is put back here and counted in
    // the size: "cba" becomes the four bytes of "abc" and a zero.
    out.push_back(0);
    size = static_cast<int>(out.size());
  };
  t.Open();
  t.Append();
  t.FieldByName("S")->SetAsString("abc");
  t.Post();
  PvrlRecord stored = t.Common().Records(0);
  // Reads the block straight from the stored record, going round the decompress handler, to show
  // that the handler's output "cba" is what is kept.
  PvrlVarLength block = SlotReference(t.Common().GetFieldPointer(stored, t.FieldByName("S")));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(VarLengthBytes(block)), static_cast<size_t>(VarLengthSize(block))), "cba");
  EXPECT_EQ(t.FieldByName("S")->AsString(), "abc");
  // At least one call is asked for, not an exact number, so the test does not depend on how often
  // a value is read or written.
  EXPECT_GE(compressed, 1);
  EXPECT_GE(decompressed, 1);
}

TEST(Table, UpdateFieldVariablesHandsAutomaticFieldsToTheOwner) {
  rtl::TComponent form(nullptr);
  auto* t = new TvrlMemTable(&form);
  t->SetName("Mem");
  t->FieldDefs().Add("A", db::ftInteger);
  t->FieldDefs().Add("B", db::ftInteger);
  auto* taken = new db::TIntegerField(&form);
  taken->SetName("MemB");   // a component of that name exists: B stays with the table
  t->Open();
  // The component name is the table's name followed by the field's name, so A becomes MemA and
  // passes to the form. B would need MemB, which is taken, so it is left as it was.
  t->SetAutoUpdateFieldVariables(true);
  EXPECT_EQ(form.FindComponent("MemA"), t->FieldByName("A"));
  EXPECT_EQ(t->FieldByName("B")->Owner(), t);
}

}  // namespace

namespace {

TEST(Table, StandaloneTableWorksWithoutLocking) {
  vrl::TvrlMemTable t;
  t.FieldDefs().Add("A", db::ftInteger);
  t.SetStandalone(true);
  t.Open();
  t.Append();
  t.FieldByName("A")->SetAsInteger(1);
  t.Post();
  // No lock is taken, so another thread is not kept out (the table belongs to one thread).
  bool tookIt = false;
  t.Lock();
  // The main thread waits in join before it unlocks. If Lock did take a real lock here, the other
  // thread could not go on and the test would hang instead of failing.
  std::thread([&] {
    t.Common().Lock();
    tookIt = true;
    t.Common().Unlock();
  }).join();
  t.Unlock();
  EXPECT_TRUE(tookIt);
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST(Table, LockMarksTheStoreThreadProtected) {
  vrl::TvrlMemTable t;
  t.Lock();
  t.Lock();
  EXPECT_TRUE(t.Common().ThreadProtected());
  t.Unlock();   // a single mark: the first unlock clears it
  EXPECT_FALSE(t.Common().ThreadProtected());
  // Balances the second Lock. The mark is already gone, but the lock was taken twice and has to be
  // given back twice.
  t.Unlock();
}

}  // namespace

namespace {

TEST(Table, CalculatedFieldsLiveInTheCalculatedArea) {
  rtl::TComponent form(nullptr);
  auto [t, n, twice] = memtest::MakeCalcTable(form);
  // The handler fills in the calculated field from the row being computed, so 3 and 20 give 6 and
  // 40 although just N is ever set by the test.
  t->OnCalcFields = [&](db::TDataSet*) { twice->SetAsInteger(n->AsInteger() * 2); };
  t->Open();
  // Definitions come from both fields (the calculated one marked internal), so the fixed area
  // holds two 5-byte slots; the calculated area follows with the calculated field's slot.
  EXPECT_EQ(t->Common().StartCalculated(), 10);
  // One calculated integer takes 5 bytes: bytes 0 to 9 are the fixed area, 10 to 14 the calculated
  // area, and the bookmarks start at 15.
  EXPECT_EQ(t->Common().CalcRecordSize(), 5);
  EXPECT_EQ(t->Common().StartBookmarks(), 15);
  for (int v : {3, 20}) {
    t->Append();
    n->SetAsInteger(v);
    t->Post();
  }
  t->First();
  EXPECT_EQ(twice->AsInteger(), 6);
  t->Next();
  EXPECT_EQ(twice->AsInteger(), 40);
}

TEST(Table, FieldWithoutSlotReadsNullAndIgnoresWrites) {
  rtl::TComponent form(nullptr);
  auto* owner = new vrl::TvrlMemTable(&form);
  owner->FieldDefs().Add("A", db::ftInteger);
  auto* other = new vrl::TvrlMemTable(&form);
  other->SetAttachedTo(owner);
  auto* stray = new db::TIntegerField(&form);   // a persistent field the store knows nothing of
  stray->SetFieldName("STRAY");
  // The owner defines one field, so number 40 has no slot in the record. The write must be
  // dropped, not land somewhere in the record's memory, and the row still has to post.
  stray->SetFieldNo(40);
  stray->SetDataSet(other);
  other->Open();
  other->Append();
  stray->SetAsInteger(5);
  other->Post();
  EXPECT_TRUE(stray->IsNull());
  EXPECT_EQ(other->RecordCount(), 1);
}

}  // namespace

namespace {

TEST(Table, RowsAddedWithIndexesOffAreSeenAfterTheRebuild) {
  vrl::TvrlMemTable t;
  t.FieldDefs().Add("A", db::ftInteger);
  t.Open();
  // Rows posted from here on are not entered in the index; it is marked dirty instead. The count
  // of 3 below shows that reading brings it up to date even with the setting off.
  t.SetEnableIndexes(false);
  for (int v : {1, 2, 3}) {
    t.Append();
    t.FieldByName("A")->SetAsInteger(v);
    t.Post();
  }
  EXPECT_EQ(t.RecordCount(), 3);   // a dirty index is rebuilt before it is read
  // Two ways back from an emptied index: mark it dirty and let UpdateIndexes refill it, or call
  // RebuildIndexes, which is used below without a mark. Both take the rows from the store and must
  // find all three.
  t.Common().ClearIndexes();
  t.Common().MarkIndexesDirty();
  t.Common().UpdateIndexes();
  EXPECT_EQ(t.Engine().CurIndex()->Count(), 3);
  t.Common().ClearIndexes();
  t.Common().RebuildIndexes();
  EXPECT_EQ(t.Engine().CurIndex()->Count(), 3);
}

TEST(Table, DeAttachAllTablesGivesEachItsOwnStore) {
  vrl::TvrlMemTable owner, b, c;
  owner.FieldDefs().Add("A", db::ftInteger);
  owner.SetAttachMaxCount(3);
  b.SetAttachedTo(&owner);
  c.SetAttachedTo(&owner);
  // The engine passed in is the one that keeps the store. b and c are each given a new one,
  // different from one another, and slot 1 of the owner's list becomes null so that it no longer
  // points to b.
  owner.Common().DeAttachAllTables(&owner.Engine());
  EXPECT_EQ(owner.Common().AttachCount(), 1);
  EXPECT_EQ(b.AttachedTo(), nullptr);
  EXPECT_EQ(c.AttachedTo(), nullptr);
  EXPECT_NE(&b.Common(), &c.Common());
  EXPECT_EQ(owner.Common().AttachedTables(1), nullptr);
}

}  // namespace
