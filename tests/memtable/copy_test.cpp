// Copying between datasets: between in-memory tables and with the framework's
// rowset dataset: loads, saves, updates by key, single records, structure and properties, the
// field map and value rules, counters, events, progress, table states and clean-up on failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_invariants.h"
#include "object_table.h"
#include "db/rowset.h"
#include "memtable/copy_map.h"
#include "memtable/copying.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCopyTableOption;
using UF = TvrlMemTableUpdateFlag;

// Returns the message of the exception f throws. The fixed text for the case without one makes a
// missing exception show up as an ordinary string mismatch. Anything not derived from
// std::exception passes through to the caller.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// Source: ID integer, DTYPE string 20, DNO string 10, PHRASE string 40; rows 1..n.
void defineSource(TvrlMemTable& t, int rows) {
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("DTYPE", db::ftString, 20);
  t.FieldDefs().Add("DNO", db::ftString, 10);
  t.FieldDefs().Add("PHRASE", db::ftString, 40);
  t.Open();
  // Odd rows get DTYPE "J" and even rows "E": row 3 is {3, "J", "D3", "phrase 3"}. Tests rely on
  // this pattern for expected keys, filters by parity and two-field lookups.
  for (int i = 1; i <= rows; ++i)
    t.AppendRecord({i, i % 2 ? "J" : "E", "D" + std::to_string(i), "phrase " + std::to_string(i)});
  // Appending leaves the cursor on the last row; tests that edit or copy the current row count on
  // starting at the first.
  t.First();
}

// Reads one field over all the rows the dataset shows, in its current order and filter. The walk
// leaves the cursor at the end, so a caller that needs a certain row must move there again
// afterwards.
std::vector<std::string> column(db::TDataSet& ds, const char* name) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(name)->IsNull() ? "<null>" : ds.FieldByName(name)->AsString());
  return out;
}

TEST(Copy, LoadFromItselfDoesNothing) {
  TvrlMemTable t;
  defineSource(t, 3);
  vrl::Copying(t).LoadFromDataSet(&t, {}, "");
  EXPECT_EQ(t.RecordCount(), 3);
  // No load has run on this table, and the count still being -1 shows that the call returned
  // before it started one.
  EXPECT_EQ(t.LoadCount(), -1);
}

// Both forbidden pairs give the same message. The four rows and the browse state prove that the
// check comes before the destination is emptied or put into its loading state.
TEST(Copy, AppendWithStructureOrPropertiesIsRefusedBeforeAnythingChanges) {
  TvrlMemTable src, dst;
  defineSource(src, 2);
  defineSource(dst, 4);
  for (auto opts : {TvrlMemTableCopyTableOptions{CO::mtcpoAppend, CO::mtcpoStructure},
                    TvrlMemTableCopyTableOptions{CO::mtcpoAppend, CO::mtcpoProperties}}) {
    EXPECT_EQ(messageOf([&] { vrl::Copying(dst).LoadFromDataSet(&src, opts, ""); }), "Cannot both append and copy structure.");
    EXPECT_EQ(dst.RecordCount(), 4);
    EXPECT_EQ(dst.TableState(), TvrlState::mtstBrowse);
  }
}

TEST(Copy, LoadCopiesFieldsByNameEmptiesFirstAndLeavesTheSourceAsFound) {
  TvrlMemTable src, dst;
  defineSource(src, 5);
  src.First();
  // Moves off the first row, so that a source left at its start or end after the load would be
  // noticed below.
  src.MoveBy(2);   // on row 3
  dst.FieldDefs().Add("DNO", db::ftString, 10);
  dst.FieldDefs().Add("PHRASE", db::ftString, 40);
  dst.Open();
  // A load without mtcpoAppend must remove this row; the expected column holds only D1 to D5.
  dst.AppendRecord({"old", "old"});
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_EQ(column(dst, "DNO"), (std::vector<std::string>{"D1", "D2", "D3", "D4", "D5"}));
  EXPECT_EQ(dst.LoadCount(), 5);
  EXPECT_TRUE(dst.LoadedCompletely());
  EXPECT_EQ(src.FieldByName("ID")->AsInteger(), 3);   // back at its bookmark
  EXPECT_EQ(dst.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(dst.TableState(), TvrlState::mtstBrowse);
  // The load changes these settings while it runs: index maintenance goes off and controls are
  // disabled on both sides. Each has to be back at its earlier value afterwards, or later edits
  // would go unindexed or the screen would stay frozen.
  EXPECT_TRUE(dst.EnableIndexes());
  EXPECT_FALSE(dst.IgnoreReadOnly());
  EXPECT_FALSE(src.ControlsDisabled());
  EXPECT_FALSE(dst.ControlsDisabled());
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(dst));
  // Appending keeps the rows.
  vrl::Copying(dst).LoadFromDataSet(&src, {CO::mtcpoAppend}, "");
  EXPECT_EQ(dst.RecordCount(), 10);
}

// A rowset dataset that fills itself with rows "R1".."Rn" each time it opens.
class TRowsSource : public db::TRowsetDataSet {
public:
  explicit TRowsSource(int n) : n_(n) { FieldDefs().Add("DNO", db::ftString, 10); }

protected:
  // Runs on each open, so a source that was closed after a load supplies the same rows again at
  // the next one.
  void LoadRows() override {
    for (int i = 1; i <= n_; ++i) AppendRowValues({rtl::Variant("R" + std::to_string(i))});
  }

private:
  int n_;
};

TEST(Copy, AnInactiveSourceIsOpenedAndClosedAgainAndControlsAreLeftAsFound) {
  TRowsSource src(3);
  TvrlMemTable dst;
  dst.FieldDefs().Add("DNO", db::ftString, 10);
  ASSERT_FALSE(src.Active());
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_FALSE(src.Active());
  EXPECT_EQ(column(dst, "DNO"), (std::vector<std::string>{"R1", "R2", "R3"}));
  src.Open();
  // The load must pair its own disabling with one enabling. One enabling too many would already
  // show as enabled controls after the load; one too few would leave them disabled after the
  // test's own EnableControls.
  src.DisableControls();
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_TRUE(src.Active());
  EXPECT_TRUE(src.ControlsDisabled());   // disabled before: left so
  src.EnableControls();
  EXPECT_FALSE(src.ControlsDisabled());
  // The second load emptied the table before it copied, so there are 3 rows, not 6.
  EXPECT_EQ(dst.RecordCount(), 3);
}

// The mapping text has spaces and a lower-case destination name, and still matches the field DNO.
// PHRASE feeds two destinations: DNO through the mapping and PHRASE through the equal name. DNO is
// 30 wide here so that the phrases fit.
TEST(Copy, MappingDnoFromPhraseLeavesTheSourceDnoUnread) {
  TvrlMemTable src, dst;
  defineSource(src, 2);
  dst.FieldDefs().Add("DNO", db::ftString, 30);
  dst.FieldDefs().Add("PHRASE", db::ftString, 40);
  vrl::Copying(dst).LoadFromDataSet(&src, {}, " dno = PHRASE ");
  EXPECT_EQ(column(dst, "DNO"), (std::vector<std::string>{"phrase 1", "phrase 2"}));
  EXPECT_EQ(column(dst, "PHRASE"), (std::vector<std::string>{"phrase 1", "phrase 2"}));
}

TEST(Copy, MappingTextIsSplitOnSemicolonsOnly) {
  // Six pieces result from the split and three survive: "bad" has no equals sign, "=x" no
  // destination and "y=" no source. Spaces around names are trimmed, letter case is kept, and the
  // comma stays part of the name "F,G".
  auto m = ParseCopyMapping("A=B; c = d ;bad;=x;y=;E=F,G");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], (std::pair<std::string, std::string>{"A", "B"}));
  EXPECT_EQ(m[1], (std::pair<std::string, std::string>{"c", "d"}));
  EXPECT_EQ(m[2], (std::pair<std::string, std::string>{"E", "F,G"}));
}

TEST(Copy, MissingSourceFieldLookupAndUnsupportedTypeAreLeftEmpty) {
  TvrlMemTable src, dst;
  defineSource(src, 2);
  // With field objects of its own, the destination's field order is DNO, EXTRA, PHRASE; the map
  // checked below has one entry for each in that order.
  auto* dno = new db::TStringField(&dst);
  dno->SetFieldName("DNO");
  dno->SetSize(10);
  dno->SetDataSet(&dst);
  auto* extra = new db::TStringField(&dst);
  extra->SetFieldName("EXTRA");
  extra->SetDataSet(&dst);
  auto* look = new db::TStringField(&dst);
  look->SetFieldName("PHRASE");   // a lookup field named like a source field is not copied
  look->SetFieldKind(db::TFieldKind::fkLookup);
  look->SetDataSet(&dst);
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_EQ(column(dst, "DNO"), (std::vector<std::string>{"D1", "D2"}));
  EXPECT_EQ(column(dst, "EXTRA"), (std::vector<std::string>{"<null>", "<null>"}));
  EXPECT_EQ(column(dst, "PHRASE"), (std::vector<std::string>{"<null>", "<null>"}));
  // Each entry is the source field's index for that destination field, or a negative decision
  // code. DNO is the third source field, hence 2; EXTRA has no counterpart; the lookup field has
  // its own code, although the source does have a PHRASE.
  std::vector<int> map = BuildCopyFieldMap(src, dst, "", true);
  EXPECT_EQ(map, (std::vector<int>{2, kCopySkip, kCopySkipLookup}));

  // A destination field of a type the table cannot hold is skipped.
  db::TRowsetDataSet other;
  // The name matches a source field, so only the unsupported type can cause the skip. DTYPE next
  // to it is mapped to source index 1, which shows that one skipped field does not affect the
  // others.
  auto* odd = new db::TSQLTimeStampField(&other, db::ftTimeStampOffset);
  odd->SetFieldName("DNO");
  odd->SetDataSet(&other);
  auto* ok = new db::TStringField(&other);
  ok->SetFieldName("DTYPE");
  ok->SetDataSet(&other);
  EXPECT_EQ(BuildCopyFieldMap(src, other, "", true), (std::vector<int>{kCopySkip, 1}));
}

TEST(Copy, LoadLimitStopsEarlyAndSaysTheLoadWasIncomplete) {
  TvrlMemTable src, dst;
  defineSource(src, 25);
  dst.FieldDefs().Add("ID", db::ftInteger);
  // The limit is below the 25 source rows, so rows remain when it is reached and the load counts
  // as incomplete.
  dst.SetLoadLimit(10);
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_EQ(dst.LoadCount(), 10);
  EXPECT_FALSE(dst.LoadedCompletely());
  EXPECT_EQ(dst.RecordCount(), 10);
  // A limit of -1 means no limit. The counter starts afresh with each load: 25 afterwards, not 35.
  dst.SetLoadLimit(-1);
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_EQ(dst.LoadCount(), 25);
  EXPECT_TRUE(dst.LoadedCompletely());
}

// The field size counts bytes, not characters. In the second row a cut at 20 would fall inside the
// seventh character, which occupies bytes 18 to 20, so the copy backs up to 18.
TEST(Copy, LongTextIsCutToTheFieldSizeOnACharacterBoundary) {
  TvrlMemTable src, dst;
  src.FieldDefs().Add("T", db::ftString, 100);
  src.Open();
  src.AppendRecord({std::string("abcdefghijklmnopqrstuvwxy")});    // 25 characters
  src.AppendRecord({std::string("一二三四五六七八九十")});           // 3 bytes each in UTF-8
  dst.FieldDefs().Add("T", db::ftString, 20);
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  dst.First();
  EXPECT_EQ(dst.FieldByName("T")->AsString(), "abcdefghijklmnopqrst");
  dst.Next();
  EXPECT_EQ(dst.FieldByName("T")->AsString(), "一二三四五六");   // 18 bytes: no broken character
}

TEST(Copy, Utf8RuleBetweenEightBitAndWideText) {
  TvrlMemTable src, dst;
  src.FieldDefs().Add("S", db::ftString, 30);
  src.FieldDefs().Add("W", db::ftWideString, 30);
  src.Open();
  src.AppendRecord({std::string("你好 world"), std::string("中文 wide")});
  dst.FieldDefs().Add("S", db::ftWideString, 30);   // 8-bit into wide
  // The first character takes 3 bytes and the second would end at byte 6, over the size of 5, so
  // one is all that fits.
  dst.FieldDefs().Add("W", db::ftString, 5);        // wide into 8-bit: 5 bytes hold one character
  vrl::Copying(dst).LoadFromDataSet(&src, {CO::mtcpoWideStringUTF8}, "");
  EXPECT_EQ(dst.FieldByName("S")->AsWideString(), u"你好 world");
  EXPECT_EQ(dst.FieldByName("W")->AsString(), "中");
  // With the flag set, the rule depends on the direction between 8-bit and wide text. Equal types
  // copy by value even with the flag, and without it 8-bit into wide goes through the plain text
  // form.
  EXPECT_EQ(ChooseCopyRule(*src.FieldByName("S"), *dst.FieldByName("S"), true), TvrlCopyRule::Utf8ToWide);
  EXPECT_EQ(ChooseCopyRule(*src.FieldByName("W"), *dst.FieldByName("W"), true), TvrlCopyRule::WideToUtf8);
  EXPECT_EQ(ChooseCopyRule(*src.FieldByName("W"), *src.FieldByName("W"), true), TvrlCopyRule::Value);
  EXPECT_EQ(ChooseCopyRule(*src.FieldByName("S"), *dst.FieldByName("S"), false), TvrlCopyRule::Text);
  // Between blobs the text form of bytes is the bytes; a wide memo's is not.
  db::TBlobField blob(nullptr);
  // These fields belong to no dataset and hold no value: the rule follows from the field types
  // alone.
  db::TGraphicField graphic(nullptr);
  db::TMemoField memo(nullptr);
  db::TWideMemoField wide(nullptr);
  EXPECT_EQ(ChooseCopyRule(blob, graphic, false), TvrlCopyRule::Bytes);
  // The UTF-8 flag does not turn a memo into text when the destination is a blob; its bytes still
  // go over unchanged.
  EXPECT_EQ(ChooseCopyRule(memo, graphic, true), TvrlCopyRule::Bytes);
  EXPECT_EQ(ChooseCopyRule(wide, graphic, false), TvrlCopyRule::Text);
}

TEST(Copy, IntegerIntoDateIsThatManyDaysAfterTheOrigin) {
  TvrlMemTable src, dst;
  src.FieldDefs().Add("D", db::ftInteger);
  src.FieldDefs().Add("BIG", db::ftLargeint);
  src.Open();
  // The second value is far above the 32-bit limit of about 2.1 billion, so passing it through an
  // ordinary integer would lose digits.
  src.AppendRecord({45000, int64_t{1234567890123}});
  dst.FieldDefs().Add("D", db::ftDate);
  dst.FieldDefs().Add("BIG", db::ftString, 20);
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_DOUBLE_EQ(dst.FieldByName("D")->AsDateTime(), 45000.0);
  EXPECT_EQ(dst.FieldByName("BIG")->AsString(), "1234567890123");   // a large integer goes as text
}

// A null must arrive as null, not as 0 or an empty string, for a number as well as for a text.
TEST(Copy, NullSourceValuesClearTheDestination) {
  TvrlMemTable src, dst;
  src.FieldDefs().Add("A", db::ftInteger);
  src.FieldDefs().Add("B", db::ftString, 5);
  src.Open();
  src.AppendRecord({rtl::Variant::Null(), rtl::Variant::Null()});
  dst.FieldDefs().Add("A", db::ftInteger);
  dst.FieldDefs().Add("B", db::ftString, 5);
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_TRUE(dst.FieldByName("A")->IsNull());
  EXPECT_TRUE(dst.FieldByName("B")->IsNull());
}

TEST(Copy, AutoIncNumbersAreCopiedIntoAnEmptyTable) {
  TvrlMemTable src, dst;
  src.FieldDefs().Add("ID", db::ftAutoInc);
  src.FieldDefs().Add("N", db::ftString, 5);
  src.Open();
  for (const char* n : {"a", "b", "c"}) {
    src.Append();   // numbered as the row is made
    src.FieldByName("N")->SetAsString(n);
    src.Post();
  }
  src.First();
  // With the first number missing, copied numbers differ from those the destination would give out
  // itself from the start, so the comparison can tell the two apart.
  src.Delete();   // the first number is gone
  const std::vector<std::string> numbers = column(src, "ID");
  ASSERT_EQ(numbers.size(), 2u);
  dst.FieldDefs().Add("ID", db::ftAutoInc);
  dst.FieldDefs().Add("N", db::ftString, 5);
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_EQ(column(dst, "ID"), numbers);
  // Into a table that shows a record, the destination numbers its rows itself.
  EXPECT_EQ(BuildCopyFieldMap(src, dst, "", true)[0], kCopySkip);
  // The last argument says whether the destination already shows a record. With false the
  // auto-increment field is mapped to source field 0 and its numbers are kept; with true it is
  // skipped, since copied numbers could clash with those already there.
  EXPECT_EQ(BuildCopyFieldMap(src, dst, "", false)[0], 0);
}

TEST(Copy, ValueErrorsPassOnOrAreIgnored) {
  TvrlMemTable src, dst;
  src.FieldDefs().Add("N", db::ftString, 10);
  src.FieldDefs().Add("K", db::ftString, 10);
  src.Open();
  src.AppendRecord({"1", "a"});
  // "x" cannot become an integer, so the failure comes in the second row, after one row has been
  // posted.
  src.AppendRecord({"x", "b"});
  src.AppendRecord({"3", "c"});
  dst.FieldDefs().Add("N", db::ftInteger);
  dst.FieldDefs().Add("K", db::ftString, 10);
  EXPECT_THROW(vrl::Copying(dst).LoadFromDataSet(&src, {}, ""), rtl::Exception);
  // The half-filled row was cancelled, not posted, and the row before it stays: a failed load does
  // not undo the rows it had finished.
  EXPECT_EQ(dst.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(dst.RecordCount(), 1);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(dst));
  // An ignored value error costs one field, not the row: N stays null in the second row while K
  // still receives "b", and the row is counted.
  vrl::Copying(dst).LoadFromDataSet(&src, {CO::mtcpoIgnoreErrors}, "");
  EXPECT_EQ(column(dst, "N"), (std::vector<std::string>{"1", "<null>", "3"}));
  EXPECT_EQ(column(dst, "K"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(dst.LoadCount(), 3);
}

TEST(Copy, AFailedPostIsCancelledAndCountedWithIgnoreErrors) {
  TvrlMemTable src, dst;
  defineSource(src, 4);
  dst.FieldDefs().Add("ID", db::ftInteger);
  dst.FieldDefs().Add("DNO", db::ftString, 10);
  int posts = 0;
  dst.BeforePost = [&](db::TDataSet*) {
    // Refuses the second post of a load, after all the row's values were copied without error.
    if (++posts == 2) throw rtl::Exception("refused");
  };
  vrl::Copying(dst).LoadFromDataSet(&src, {CO::mtcpoIgnoreErrors}, "");
  // LoadCount includes the row whose post failed, so it can exceed the rows stored: 4 against 3.
  EXPECT_EQ(dst.LoadCount(), 4);
  EXPECT_EQ(dst.RecordCount(), 3);
  // The counter restarts so that the second post fails again. This time the error passes on: the
  // load emptied the table, posted one row and cancelled the next.
  posts = 0;
  EXPECT_EQ(messageOf([&] { vrl::Copying(dst).LoadFromDataSet(&src, {}, ""); }), "refused");
  EXPECT_EQ(dst.RecordCount(), 1);
  EXPECT_EQ(dst.State(), db::TDataSetState::dsBrowse);
}

TEST(Copy, AFailureInsideTheLoadLeavesSoundIndexesAndRestoresTheTable) {
  TvrlMemTable src, dst;
  defineSource(src, 30);
  dst.FieldDefs().Add("ID", db::ftInteger);
  dst.FieldDefs().Add("DNO", db::ftString, 10);
  dst.IndexDefs().Add("BYDNO", "DNO", {});
  dst.Open();
  // Rows of an earlier state, which the load removes before it copies. None of them may remain in
  // an index after the failure.
  for (int i = 100; i < 110; ++i) dst.AppendRecord({i, "X" + std::to_string(i)});
  dst.SetIndexName("BYDNO");
  dst.SetFilterText("ID > 0");
  dst.SetFiltered(true);
  int rows = 0;
  dst.OnLoadRecord = [&](db::TDataSet*, bool&) {
    // The handler runs before the row is posted, so a throw in the twelfth call leaves 11 rows
    // stored.
    if (++rows == 12) throw rtl::Exception("stop at 12");
  };
  EXPECT_EQ(messageOf([&] { vrl::Copying(dst).LoadFromDataSet(&src, {}, ""); }), "stop at 12");
  EXPECT_EQ(dst.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(dst.TableState(), TvrlState::mtstBrowse);
  EXPECT_TRUE(dst.EnableIndexes());
  EXPECT_TRUE(dst.Filtered());
  EXPECT_FALSE(dst.IgnoreReadOnly());
  EXPECT_FALSE(dst.ControlsDisabled());
  EXPECT_FALSE(src.ControlsDisabled());
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(dst));
  EXPECT_EQ(dst.RecordCount(), 11);
  // Maintenance is off while the load runs, so the failure path has to rebuild the indexes. An
  // index that was left alone would not list the 11 new rows.
  for (int i = 0; i < dst.Engine().Indexes().Count(); ++i) EXPECT_EQ(dst.Engine().Indexes().Items(i)->Count(), 11);
  // The rows that are there read in the index's order.
  std::vector<std::string> dnos = column(dst, "DNO");
  EXPECT_TRUE(std::is_sorted(dnos.begin(), dnos.end()));
  // And the table goes on working.
  dst.OnLoadRecord = nullptr;
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_EQ(dst.RecordCount(), 30);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(dst));
}

TEST(Copy, IndexesAreRebuiltOnceAfterTheLoad) {
  TvrlMemTable src, dst;
  defineSource(src, 50);
  dst.FieldDefs().Add("ID", db::ftInteger);
  dst.FieldDefs().Add("DNO", db::ftString, 10);
  dst.IndexDefs().Add("BYDNO", "DNO", {});
  dst.SetIndexName("BYDNO");
  // Starts as true and is combined with each row's reading, so one row with maintenance on is
  // enough to make it false.
  bool indexesOffDuringLoad = true;
  dst.OnLoadRecord = [&](db::TDataSet*, bool&) { indexesOffDuringLoad = indexesOffDuringLoad && !dst.EnableIndexes(); };
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_TRUE(indexesOffDuringLoad);
  EXPECT_EQ(dst.RecNo(), 1);
  EXPECT_EQ(dst.FieldByName("DNO")->AsString(), "D1");
  dst.Next();
  // DNO is text, so "D10" sorts directly after "D1" and before "D2". In load order D2 would come
  // second, so this shows that the rebuilt index is in use.
  EXPECT_EQ(dst.FieldByName("DNO")->AsString(), "D10");   // index order
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(dst));
  // mtcpoDontDisableIndexes keeps maintenance on.
  bool on = true;
  dst.OnLoadRecord = [&](db::TDataSet*, bool&) { on = on && dst.EnableIndexes(); };
  vrl::Copying(dst).LoadFromDataSet(&src, {CO::mtcpoDontDisableIndexes}, "");
  EXPECT_TRUE(on);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(dst));
}

TEST(Copy, EventsProgressAndStatesOfALoad) {
  TvrlMemTable src, dst;
  defineSource(src, 250);
  dst.FieldDefs().Add("ID", db::ftInteger);
  dst.FieldDefs().Add("DNO", db::ftString, 10);
  std::vector<std::pair<int, TvrlProgressCode>> progress;
  dst.OnProgress = [&](db::TDataSet*, int pct, TvrlProgressCode code) { progress.push_back({pct, code}); };
  int loads = 0;
  dst.OnLoad = [&](db::TDataSet* ds, TvrlMemTableStorageType type, rtl::TStream* stream) {
    ++loads;
    EXPECT_EQ(ds, &dst);
    EXPECT_EQ(type, TvrlMemTableStorageType::mtstDataSet);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(dst.TableState(), TvrlState::mtstLoad);
  };
  std::vector<int> fieldNos;
  dst.OnLoadField = [&](db::TDataSet*, int no, db::TField* f) {
    // Records the first two calls, which is enough to show that numbering starts at 0 and follows
    // the destination's field order: ID, then DNO.
    if (fieldNos.size() < 2) fieldNos.push_back(no);
    // The event comes after the value was copied, so the handler can build on it: "D2" becomes
    // "D2!" and is stored that way.
    if (no == 1) f->SetAsString(f->AsString() + "!");
  };
  // Accepts even IDs only. Rejected rows are neither stored nor counted, so 250 source rows give
  // 125, and the first one kept is ID 2.
  dst.OnLoadRecord = [&](db::TDataSet*, bool& accept) { accept = dst.FieldByName("ID")->AsInteger() % 2 == 0; };
  bool saveEvents = false;
  dst.OnSaveRecord = [&](db::TDataSet*, bool&) { saveEvents = true; };
  dst.OnSaveField = [&](db::TDataSet*, int, db::TField*) { saveEvents = true; };
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(saveEvents);   // the table is not the source
  EXPECT_EQ(fieldNos, (std::vector<int>{0, 1}));
  EXPECT_EQ(dst.RecordCount(), 125);
  EXPECT_EQ(dst.LoadCount(), 125);
  EXPECT_EQ(dst.FieldByName("DNO")->AsString(), "D2!");
  std::vector<std::pair<int, TvrlProgressCode>> copies;
  for (auto& p : progress)
    if (p.second == TvrlProgressCode::mtpcCopy) copies.push_back(p);
  // The percentages count source rows, rejected ones included: 100 of 250 is 40 and 200 of 250 is
  // 80, between a report of 0 at the start and one of 100 at the end.
  EXPECT_EQ(copies, (std::vector<std::pair<int, TvrlProgressCode>>{
                        {0, TvrlProgressCode::mtpcCopy}, {40, TvrlProgressCode::mtpcCopy},
                        {80, TvrlProgressCode::mtpcCopy}, {100, TvrlProgressCode::mtpcCopy}}));
  // Without a handler nothing asks for the total; a copy code outside ProgressFlags is not reported.
  progress.clear();
  dst.SetProgressFlags({TvrlProgressCode::mtpcLoad});
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  for (auto& p : progress) EXPECT_NE(p.second, TvrlProgressCode::mtpcCopy);
}

TEST(Copy, SaveToDataSetAppendsAndCountsWithoutTouchingLoadedCompletely) {
  TvrlMemTable src, dst;
  defineSource(src, 3);
  defineSource(dst, 2);
  src.SetSaveLimit(-1);
  // src has never been loaded, so its flag starts as false. It is read again after the save,
  // because a save must set SavedCompletely and leave this one alone.
  EXPECT_FALSE(src.LoadedCompletely());
  int saves = 0;
  src.OnSave = [&](db::TDataSet*, TvrlMemTableStorageType type, rtl::TStream*) {
    ++saves;
    EXPECT_EQ(type, TvrlMemTableStorageType::mtstDataSet);
    EXPECT_EQ(src.TableState(), TvrlState::mtstSave);
  };
  std::vector<int> saveFieldNos;
  src.OnSaveField = [&](db::TDataSet*, int no, db::TField*) {
    if (saveFieldNos.size() < 4) saveFieldNos.push_back(no);
  };
  // Rejecting a row does not make the save incomplete: the count is 2 of 3 rows, yet
  // SavedCompletely is true, because the walk reached the end of the source.
  src.OnSaveRecord = [&](db::TDataSet*, bool& accept) { accept = src.FieldByName("ID")->AsInteger() != 2; };
  vrl::Copying(src).SaveToDataSet(&dst, {}, "");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(src.SaveCount(), 2);
  EXPECT_TRUE(src.SavedCompletely());
  EXPECT_FALSE(src.LoadedCompletely());
  EXPECT_EQ(src.TableState(), TvrlState::mtstBrowse);
  EXPECT_EQ(saveFieldNos, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(dst.RecNo(), 1);   // the destination is on its first row
  EXPECT_EQ(column(dst, "DNO"), (std::vector<std::string>{"D1", "D2", "D1", "D3"}));
  // With the filter handler gone, all three rows could be saved, but the limit stops after one.
  // The destination grows from 4 rows to 5 and the save is reported as incomplete.
  src.SetSaveLimit(1);
  src.OnSaveRecord = nullptr;
  vrl::Copying(src).SaveToDataSet(&dst, {}, "");
  EXPECT_EQ(src.SaveCount(), 1);
  EXPECT_FALSE(src.SavedCompletely());
  EXPECT_EQ(dst.RecordCount(), 5);
}

TEST(Copy, SaveIntoAnInactiveDatasetOpensAndClosesIt) {
  TvrlMemTable src;
  defineSource(src, 3);
  db::TRowsetDataSet dst;
  dst.FieldDefs().Add("DNO", db::ftString, 10);
  // The destination has its fields in another order than the source, so DNO and ID must be matched
  // by name, not by position.
  dst.FieldDefs().Add("ID", db::ftInteger);
  dst.Open();
  dst.AppendRecord({"keep", 0});
  vrl::Copying(src).SaveToDataSet(&dst, {}, "");
  // A save appends: the row that was there stays first and the saved rows follow in source order.
  EXPECT_EQ(column(dst, "DNO"), (std::vector<std::string>{"keep", "D1", "D2", "D3"}));
  EXPECT_EQ(src.SaveCount(), 3);
}

TEST(Copy, UpdateToDataSetWithEditOnlyChangesExistingRowsAndAddsNone) {
  TvrlMemTable src, dst;
  defineSource(src, 3);   // keys D1..D3
  dst.FieldDefs().Add("DNO", db::ftString, 10);
  dst.FieldDefs().Add("PHRASE", db::ftString, 40);
  dst.Open();
  dst.AppendRecord({"D2", "old two"});
  dst.AppendRecord({"D9", "old nine"});
  // D2 is found and edited; D1 and D3 have no match and are passed over because mtufAppend is
  // missing; D9 has no counterpart in the source and stays as it is.
  vrl::Copying(src).UpdateToDataSet(&dst, "DNO", {UF::mtufEdit}, "");
  EXPECT_EQ(column(dst, "DNO"), (std::vector<std::string>{"D2", "D9"}));
  EXPECT_EQ(column(dst, "PHRASE"), (std::vector<std::string>{"phrase 2", "old nine"}));
  // Both flags (the short form) also append the rows whose key is missing.
  vrl::Copying(src).UpdateToDataSet(&dst, "DNO", "");
  EXPECT_EQ(column(dst, "DNO"), (std::vector<std::string>{"D2", "D9", "D1", "D3"}));
  // Append only leaves found rows alone.
  src.Edit();
  src.FieldByName("PHRASE")->SetAsString("changed");
  src.Post();
  // By now each source key exists in the destination, so an append-only update finds nothing to
  // add and the count stays at 4.
  vrl::Copying(src).UpdateToDataSet(&dst, "DNO", {UF::mtufAppend}, "");
  EXPECT_EQ(dst.RecordCount(), 4);
  EXPECT_EQ(src.TableState(), TvrlState::mtstBrowse);
}

TEST(Copy, UpdateToDataSetByTwoKeyFieldsAndMapping) {
  TvrlMemTable src, dst;
  defineSource(src, 4);
  dst.FieldDefs().Add("DTYPE", db::ftString, 20);
  dst.FieldDefs().Add("DNO", db::ftString, 10);
  dst.FieldDefs().Add("TEXT", db::ftString, 40);
  dst.Open();
  // Both rows share DNO "D3" and differ in DTYPE only. Source row 3 is "J", so a lookup by DNO
  // alone could not tell which of the two to change.
  dst.AppendRecord({"J", "D3", "x"});
  dst.AppendRecord({"E", "D3", "y"});
  // The mapping applies to the copied values, while the key names are looked up unchanged in both
  // datasets.
  vrl::Copying(src).UpdateToDataSet(&dst, "DTYPE;DNO", {UF::mtufEdit}, "TEXT=PHRASE");
  EXPECT_EQ(column(dst, "TEXT"), (std::vector<std::string>{"phrase 3", "y"}));
}

TEST(Copy, UpdateToDataSetRefusesAKeyThatNamesNoFieldBeforeTouchingRows) {
  TvrlMemTable src, dst;
  defineSource(src, 3);
  defineSource(dst, 1);
  int posts = 0;
  dst.AfterPost = [&](db::TDataSet*) { ++posts; };
  // The key list is split and trimmed, so separators and blanks alone count as no key, just like
  // the empty string.
  EXPECT_EQ(messageOf([&] { vrl::Copying(src).UpdateToDataSet(&dst, " ; ", ""); }), "UpdateToDataSet: no key field given.");
  EXPECT_THROW(vrl::Copying(src).UpdateToDataSet(&dst, "", ""), EMemTableError);
  EXPECT_EQ(messageOf([&] { vrl::Copying(src).UpdateToDataSet(&dst, "NOPE", ""); }), "Field 'NOPE' not found");
  TvrlMemTable narrow;
  narrow.FieldDefs().Add("DNO", db::ftString, 10);
  narrow.Open();
  // The key has to exist on both sides: src does have an ID field, but narrow does not.
  EXPECT_THROW(vrl::Copying(src).UpdateToDataSet(&narrow, "ID", ""), rtl::EDatabaseError);   // the destination lacks ID
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(dst.RecordCount(), 1);
  EXPECT_EQ(narrow.RecordCount(), 0);
  // A refused call must not leave controls disabled, whether the missing field was found on the
  // source side or on the destination side.
  EXPECT_FALSE(dst.ControlsDisabled());
  EXPECT_FALSE(narrow.ControlsDisabled());
}

TEST(Copy, UpdateOnSaveFieldSkipsPositionsTheSourceLacks) {
  TvrlMemTable src, dst;
  src.FieldDefs().Add("K", db::ftInteger);
  src.Open();
  src.AppendRecord({1});
  dst.FieldDefs().Add("K", db::ftInteger);
  dst.FieldDefs().Add("A", db::ftString, 5);
  dst.FieldDefs().Add("B", db::ftString, 5);
  dst.Open();
  std::vector<std::pair<int, std::string>> seen;
  // The field passed belongs to the source, taken at the destination's position number. Positions
  // 1 and 2 exist in dst only, so the event comes once, for K.
  src.OnSaveField = [&](db::TDataSet*, int no, db::TField* f) { seen.push_back({no, f->FieldName()}); };
  vrl::Copying(src).UpdateToDataSet(&dst, "K", "");
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{0, "K"}}));
  EXPECT_EQ(dst.RecordCount(), 1);
  // AssignRecord decides the same.
  seen.clear();
  vrl::Copying(src).AssignRecord(&src, &dst);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{0, "K"}}));
}

TEST(Copy, AssignRecordCopiesTheCurrentRowIntoTheCurrentRow) {
  TvrlMemTable src, dst;
  defineSource(src, 3);
  src.First();
  src.Next();
  defineSource(dst, 2);
  // Both cursors stand on row 2 now. AssignRecord moves neither; it reads and writes wherever the
  // two datasets are.
  dst.Last();
  std::vector<std::pair<int, TvrlProgressCode>> progress;
  dst.OnProgress = [&](db::TDataSet*, int pct, TvrlProgressCode code) { progress.push_back({pct, code}); };
  vrl::Copying(dst).AssignRecord(&src, &dst);
  EXPECT_EQ(column(dst, "DNO"), (std::vector<std::string>{"D1", "D2"}));
  // Reading the column moved the cursor to the end, so the test returns to the row that was
  // assigned before it looks at it.
  dst.Last();
  EXPECT_EQ(dst.FieldByName("PHRASE")->AsString(), "phrase 2");
  EXPECT_EQ(progress.size(), 2u);
  // A rejected row stops before anything is written or reported again.
  src.OnSaveRecord = [](db::TDataSet*, bool& accept) { accept = false; };
  // The source now stands on "phrase 3", so finding "phrase 2" in the destination proves that the
  // rejected row was not written.
  src.Next();
  vrl::Copying(src).AssignRecord(&src, &dst);
  EXPECT_EQ(dst.FieldByName("PHRASE")->AsString(), "phrase 2");
  // A row the destination rejects is cancelled.
  src.OnSaveRecord = nullptr;
  dst.OnLoadRecord = [](db::TDataSet*, bool& accept) { accept = false; };
  // The events fired are those of the table Copying was given: OnSaveRecord when it is the source,
  // OnLoadRecord when it is the destination. Here the destination rejects the row after its edit
  // began, so the edit has to be cancelled to return to browse.
  vrl::Copying(dst).AssignRecord(&src, &dst);
  EXPECT_EQ(dst.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(dst.FieldByName("PHRASE")->AsString(), "phrase 2");
  // A missing source and a dataset assigned to itself must both return without an exception.
  vrl::Copying(dst).AssignRecord(nullptr, &dst);
  vrl::Copying(dst).AssignRecord(&dst, &dst);
}

TEST(Copy, LoadWithStructureCopiesTheDefinitions) {
  TvrlMemTable src, dst;
  defineSource(src, 3);
  // A structure copy replaces the definitions instead of adding to them, so OTHER must be gone
  // afterwards.
  dst.FieldDefs().Add("OTHER", db::ftFloat);
  vrl::Copying(dst).LoadFromDataSet(&src, {CO::mtcpoStructure, CO::mtcpoStringAsWideString}, "");
  ASSERT_EQ(dst.FieldDefs().Count(), 4);
  EXPECT_EQ(dst.FieldDefs()[0].Name(), "ID");
  // mtcpoStringAsWideString changes the type of the string definitions but keeps their sizes, as
  // the 40 of PHRASE shows.
  EXPECT_EQ(dst.FieldDefs()[1].DataType(), db::ftWideString);
  EXPECT_EQ(dst.FieldDefs()[3].Size(), 40);
  EXPECT_EQ(dst.FindField("OTHER"), nullptr);
  EXPECT_EQ(column(dst, "PHRASE"), (std::vector<std::string>{"phrase 1", "phrase 2", "phrase 3"}));
  EXPECT_EQ(dst.FieldByName("PHRASE")->DataType(), db::ftWideString);
}

TEST(Copy, CreateTableAsKeepsOnlyActiveFieldsAndCopiesCalculatedFields) {
  db::TRowsetDataSet src;
  src.FieldDefs().Add("A", db::ftInteger);
  src.FieldDefs().Add("B", db::ftString, 8);
  src.FieldDefs().Add("C", db::ftVariant);   // a type the table cannot hold
  // Field objects exist for A and CALC only. B and C are definitions without a field, so
  // mtcpoOnlyActiveFields leaves them out.
  auto* a = new db::TIntegerField(&src);
  a->SetFieldName("A");
  a->SetDataSet(&src);
  auto* calc = new db::TStringField(&src);
  calc->SetFieldName("CALC");
  calc->SetFieldKind(db::TFieldKind::fkCalculated);
  calc->SetDataSet(&src);
  a->SetDisplayLabel("The A");
  a->SetRequired(true);
  a->SetDisplayFormat("0.00");

  TvrlMemTable t;
  std::vector<std::string> setUp;
  // The handler is set through one Copying(t) and fires during the next, so it has to be kept with
  // the table and not in the temporary object.
  vrl::Copying(t).OnSetupFieldProperties = [&](db::TDataSet*, db::TField* f) { setUp.push_back(f->FieldName()); };
  vrl::Copying(t).CreateTableAs(&src, {CO::mtcpoOnlyActiveFields, CO::mtcpoCalculated, CO::mtcpoCalculatedAsData,
                         CO::mtcpoProperties, CO::mtcpoFieldIndex});
  // CALC does not count as a definition here; it arrives as a field object. mtcpoCalculatedAsData
  // turns it into a data field, which is why the row appended below can store "x" in it.
  ASSERT_EQ(t.FieldDefs().Count(), 1);
  EXPECT_EQ(t.FieldDefs()[0].Name(), "A");
  ASSERT_NE(t.FindField("CALC"), nullptr);
  EXPECT_EQ(t.FindField("CALC")->FieldKind(), db::TFieldKind::fkData);
  EXPECT_EQ(t.FindField("CALC")->Index(), 1);
  EXPECT_EQ(t.FindField("A")->DisplayLabel(), "The A");
  EXPECT_TRUE(t.FindField("A")->Required());
  EXPECT_EQ(static_cast<db::TIntegerField*>(t.FindField("A"))->DisplayFormat(), "0.00");
  EXPECT_EQ(setUp, (std::vector<std::string>{"A", "CALC"}));
  t.Open();
  t.AppendRecord({1, "x"});
  EXPECT_EQ(t.FieldByName("CALC")->AsString(), "x");
  delete t.FindField("CALC");   // owned by the table's owner (none: the table)
}

TEST(Copy, CreateFieldAsAndCopyFieldProperties) {
  TvrlMemTable src, dst;
  defineSource(src, 1);
  db::TField* f = dst.CreateFieldAs(src.FieldByName("DNO"), true);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 10);
  EXPECT_EQ(f->DataSet(), &dst);
  // These properties change after f was created, so f can have received them only through
  // CopyFieldProperties.
  src.FieldByName("DNO")->SetEditMask("99");
  src.FieldByName("DNO")->SetVisible(false);
  vrl::Copying(dst).CopyFieldProperties(src.FieldByName("DNO"), f);
  EXPECT_EQ(f->EditMask(), "99");
  EXPECT_FALSE(f->Visible());
  // A null source field and a field copied onto itself must both be accepted without an exception.
  vrl::Copying(dst).CopyFieldProperties(nullptr, f);
  vrl::Copying(dst).CopyFieldProperties(f, f);
}

// ---- Structured and array fields --------------------------------------------------------------------

using memtest::DefineObjectTable;

TEST(Copy, StructuredAndArrayFieldsCopyBetweenTables) {
  TvrlMemTable src, dst;
  DefineObjectTable(src);
  src.Open();
  for (int i = 1; i <= 3; ++i) {
    src.Append();
    src.FieldByName("ID")->SetAsInteger(i);
    src.FieldByName("ADR.CITY")->SetAsString("City" + std::to_string(i));
    src.FieldByName("ADR.ZIP")->SetAsInteger(1000 + i);
    // The values encode row and element: row 2 holds 20, 21 and 22, so a mixed-up row or element
    // shows in the number.
    for (int k = 0; k < 3; ++k) src.FieldByName("PTS[" + std::to_string(k) + "]")->SetAsInteger(i * 10 + k);
    // The other members of PATH stay unset, and the copy must keep them null, as the check of
    // PATH[0].X shows.
    src.FieldByName("PATH[1].Y")->SetAsString("y" + std::to_string(i));
    src.Post();
  }
  src.Append();
  src.FieldByName("ID")->SetAsInteger(4);   // ADR and PTS left null
  src.Post();
  DefineObjectTable(dst);
  vrl::Copying(dst).LoadFromDataSet(&src, {}, "");
  ASSERT_EQ(dst.RecordCount(), 4);
  dst.First();
  // The loop moves the cursor once per row and so ends on the fourth, whose null ADR and PTS are
  // checked right after it.
  for (int i = 1; i <= 3; ++i, dst.Next()) {
    EXPECT_EQ(dst.FieldByName("ADR.CITY")->AsString(), "City" + std::to_string(i));
    EXPECT_EQ(dst.FieldByName("ADR.ZIP")->AsInteger(), 1000 + i);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(dst.FieldByName("PTS[" + std::to_string(k) + "]")->AsInteger(), i * 10 + k);
    EXPECT_EQ(dst.FieldByName("PATH[1].Y")->AsString(), "y" + std::to_string(i));
    EXPECT_TRUE(dst.FieldByName("PATH[0].X")->IsNull());
  }
  EXPECT_TRUE(dst.FieldByName("ADR")->IsNull());
  EXPECT_TRUE(dst.FieldByName("PTS[1]")->IsNull());
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(dst));

  // A structure copy brings the children along.
  TvrlMemTable copy;
  vrl::Copying(copy).LoadFromDataSet(&src, {CO::mtcpoStructure}, "");
  // Four counts the top-level definitions only; children such as CITY and ZIP hang below their
  // parent, two of them under ADR.
  ASSERT_EQ(copy.FieldDefs().Count(), 4);
  EXPECT_EQ(copy.FieldDefs()[1].ChildDefs().Count(), 2);
  copy.First();
  EXPECT_EQ(copy.FieldByName("ADR.CITY")->AsString(), "City1");
  // Element 2 of row 1 is 1 * 10 + 2 = 12.
  EXPECT_EQ(copy.FieldByName("PTS[2]")->AsInteger(), 12);
  EXPECT_EQ(copy.FieldByName("PATH[1].Y")->AsString(), "y1");
}

}  // namespace
