// The format framework and the table's save and load operations: field choice, the table's state
// around a run, compression events, appended images, files, the table as text or bytes, and the
// persistent file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "../memtable/calc_table.h"
#include "../memtable/check_invariants.h"
#include "format_support.h"
#include "memtable/errors.h"
#include "memtable/persistence.h"
#include "rtl/exceptions.h"
#include "rtl/filer.h"

namespace {

using namespace vrl;
using namespace fmttest;
namespace fs = std::filesystem;

// A scratch directory, removed with everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the name must sit in a writable local
    // array and not in a string literal.
    char tmpl[] = "/tmp/streams_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec. The throwing overload could let
    // an exception out of a destructor and end the whole test run.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const char* name) const { return (path / name).string(); }
};

// An open phrase table that can start with numbered rows. Tests that load into a table use a plain
// TvrlMemTable instead, so that fields and rows have to come from the image.
struct PhraseTable {
  TvrlMemTable t;
  explicit PhraseTable(int rows = 0) {
    DefinePhraseTable(t);
    t.Open();
    // Even rows get type K and odd rows J, and DNO is the row number as text. With six rows, 1, 3
    // and 5 are J, so a filter on J shows three.
    for (int i = 0; i < rows; ++i) AddPhrase(t, i % 2 ? "J" : "K", std::to_string(i), "phrase " + std::to_string(i));
  }
};

TEST(StreamFormat, ChoosesTheFieldsToSaveByTheOptionSets) {
  rtl::TComponent form(nullptr);
  // The table is created with the form as its owner, so nothing in the test deletes it.
  auto* t = new TvrlMemTable(&form);
  memtest::AddField<db::TIntegerField>(form, t, "D");
  memtest::AddField<db::TGraphicField>(form, t, "G");
  memtest::AddField<db::TIntegerField>(form, t, "C", db::TFieldKind::fkCalculated);
  memtest::AddField<db::TIntegerField>(form, t, "H")->SetVisible(false);
  struct Case {
    const char* name;
    std::function<void(TvrlBinaryStreamFormat&)> set;
    // One entry per field in the order they were added above: the field's own index if it is
    // saved, -1 if it is left out.
    std::vector<int> expected;
  };
  // D, G, C and H have the indexes 0 to 3. The defaults drop just the calculated C, giving {0, 1,
  // -1, 3}. Clearing sfData drops D and the invisible H but not G, because blobs answer to sfBlobs
  // alone.
  const std::vector<Case> cases = {
      {"defaults", [](auto&) {}, {0, 1, -1, 3}},
      {"no data: the blob stays", [](auto& f) { f.sfData = {}; }, {-1, 1, -1, -1}},
      {"no blobs", [](auto& f) { f.sfBlobs = {}; }, {0, -1, -1, 3}},
      {"calculated", [](auto& f) { f.sfCalculated = {TvrlStreamFlagCalculated::sfSaveCalculated}; }, {0, 1, 2, 3}},
      {"no invisible", [](auto& f) { f.sfNonVisible = {}; }, {0, 1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new format for each case, so that an option cleared by one case does not carry over into
    // the next.
    TvrlBinaryStreamFormat format;
    c.set(format);
    format.DetermineSaveFields(*t);
    EXPECT_EQ(format.SaveFields, c.expected);
  }
}

TEST(StreamFormat, FilteredTableSavesEveryRowAndStaysFiltered) {
  PhraseTable p(6);
  p.t.SetFilterText("DTYPE = 'J'");
  p.t.SetFiltered(true);
  ASSERT_EQ(p.t.RecordCount(), 3);
  std::vector<std::pair<int, TvrlProgressCode>> progress;
  p.t.OnProgress = [&](db::TDataSet*, int pct, TvrlProgressCode code) { progress.emplace_back(pct, code); };
  TvrlBinaryStreamFormat format;
  // Starts as mtstBrowse, a value the later check would reject, so the test also fails if the
  // handler is not called.
  TvrlState during = TvrlState::mtstBrowse;
  format.OnBeforeSave = [&](rtl::TObject*) { during = p.t.TableState(); };
  rtl::TMemoryStream s;
  vrl::Persistence(p.t).SaveToStreamViaFormat(s, &format);
  EXPECT_EQ(during, TvrlState::mtstSave);
  // The filter shows three rows, but the save counts all six; the filter and its row count must
  // then be as they were before.
  EXPECT_EQ(p.t.SaveCount(), 6);
  EXPECT_TRUE(p.t.Filtered());
  EXPECT_EQ(p.t.RecordCount(), 3);
  EXPECT_EQ(p.t.TableState(), TvrlState::mtstBrowse);
  // With at least two reports, the first (0 percent) and the last (100 percent) are different
  // entries.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), std::make_pair(0, TvrlProgressCode::mtpcSave));
  EXPECT_EQ(progress.back(), std::make_pair(100, TvrlProgressCode::mtpcSave));

  // The same format object now loads. The stream is not moved back after the save, so the load
  // itself has to find the beginning of the image.
  TvrlMemTable back;
  format.OnAfterLoad = [&](rtl::TObject*) { during = back.TableState(); };
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &format);
  EXPECT_EQ(during, TvrlState::mtstLoad);
  EXPECT_EQ(back.RecordCount(), 6);
}

TEST(StreamFormat, CompressionEventsSeeWholeStreamsAtTheCallersPosition) {
  PhraseTable p(3);
  TvrlBinaryStreamFormat format;
  // XOR with 0x5A undoes itself, so the one function serves as both compressor and decompressor.
  auto flip = [](rtl::TStream& from, rtl::TStream& to) {
    // Reads the source from its beginning, whatever position it was handed over at.
    from.SetPosition(0);
    uint8_t b;
    while (from.Read(&b, 1) == 1) {
      b ^= 0x5A;
      to.WriteBuffer(&b, 1);
    }
  };
  format.OnCompress = [&](db::TDataSet*, rtl::TStream& plain, rtl::TStream& packed) { flip(plain, packed); };
  format.OnDeCompress = [&](db::TDataSet*, rtl::TStream& packed, rtl::TStream& plain) { flip(packed, plain); };
  rtl::TMemoryStream s;
  s.WriteBuffer("ab", 2);   // the format does not empty the caller's stream
  vrl::Persistence(p.t).SaveToStreamViaFormat(s, &format);
  const Bytes all = StreamBytes(s);
  // Makes sure there are bytes behind the two-byte prefix before single positions are looked at.
  ASSERT_GT(all.size(), 6u);
  EXPECT_EQ(all[0], 'a');
  // The image begins at offset 2, after "ab". Its first plain byte is 'T' (0x54), which is stored
  // as 0x54 ^ 0x5A = 0x0E.
  EXPECT_EQ(all[2], 'T' ^ 0x5A);

  // With the option cleared, the load begins at the position set below. From position 0 it would
  // also take in "ab", which is not part of the image.
  format.sfFromStart = {};
  TvrlMemTable back;
  s.SetPosition(2);
  // The decompressing handler reads from the caller's position on.
  format.OnDeCompress = [&](db::TDataSet*, rtl::TStream& packed, rtl::TStream& plain) {
    // Unlike flip, this handler must not go back to position 0: the two prefix bytes would be
    // unpacked too and would stand in front of the image.
    uint8_t b;
    while (packed.Read(&b, 1) == 1) {
      b ^= 0x5A;
      plain.WriteBuffer(&b, 1);
    }
  };
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &format);
  EXPECT_EQ(Column(back, "DNO"), Column(p.t, "DNO"));
}

TEST(StreamFormat, AppendedImagesLoadOneAfterTheOther) {
  PhraseTable first(2), second(3);
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(first.t).SaveToStreamViaFormat(s, &format);
  // Taken before the second save, this is the boundary between the two images; the first load is
  // checked against it.
  const int64_t firstSize = s.Size();
  // Makes the next save go behind the first image, so the stream then holds both in order.
  format.sfAppend = {TvrlStreamFlagAppend::sfSaveAppend};
  vrl::Persistence(second.t).SaveToStreamViaFormat(s, &format);

  TvrlMemTable a, b;
  format.sfFromStart = {TvrlStreamFlagFromStart::sfLoadFromStart};
  vrl::Persistence(a).LoadFromStreamViaFormat(s, &format);
  // The reader gives back what it read ahead: the stream stands just after the first image.
  EXPECT_EQ(s.Position(), firstSize);
  // Without this the second load would go back to position 0 and read the first image again. Now
  // it goes on from firstSize.
  format.sfFromStart = {};
  vrl::Persistence(b).LoadFromStreamViaFormat(s, &format);
  EXPECT_EQ(Column(a, "DNO"), Column(first.t, "DNO"));
  EXPECT_EQ(Column(b, "DNO"), Column(second.t, "DNO"));
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(StreamFormat, AssignCopiesTheSharedOptionSetsOnly) {
  // Only a is changed before the Assign, so whatever b shows afterwards was either copied from a
  // or is b's own default.
  TvrlBinaryStreamFormat a, b;
  a.sfData = {};
  a.sfFromStart = {};
  a.sfAppend = {TvrlStreamFlagAppend::sfSaveInsert};
  a.sfDisplayWidth = {TvrlStreamFlagDisplayWidth::sfLoadDetermineWidth};
  // Differs from the default of 16384, so the check on b below can tell a copied size from an
  // untouched one.
  a.SetBufferSize(100000);
  a.OnBeforeSave = [](rtl::TObject*) {};
  b.Assign(&a);
  EXPECT_TRUE(b.sfData.Empty());
  EXPECT_TRUE(b.sfFromStart.Empty());
  EXPECT_EQ(b.sfAppend, a.sfAppend);
  EXPECT_TRUE(b.sfDisplayWidth.Empty());
  EXPECT_EQ(b.BufferSize(), 16384);
  EXPECT_FALSE(b.OnBeforeSave);
  // A plain component has no option sets to copy, and Assign answers with a conversion error
  // instead of ignoring it.
  rtl::TComponent notAFormat(nullptr);
  EXPECT_THROW(b.Assign(&notAFormat), rtl::EConvertError);
  // A size as small as 10 does not take effect: the buffer size still reads 16384.
  b.SetBufferSize(10);
  EXPECT_EQ(b.BufferSize(), 16384);
}

TEST(StreamFormat, FailedLoadKeepsCompleteRecordsAndRestoresTheTable) {
  PhraseTable p(5);
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(p.t).SaveToStreamViaFormat(s, &format);
  const Bytes all = StreamBytes(s);
  // Cut inside the fourth record: three complete records stay.
  const std::string fourth = "'3'";
  // The digit '3' alone could also occur elsewhere in the image, so the two bytes in front of it
  // are part of the search pattern.
  const Bytes marker = Image("06 01 " + fourth);
  const auto at = std::search(all.begin(), all.end(), marker.begin(), marker.end());
  // Has to stop the test here: with no match, the length computed below would run two bytes past
  // the end of `all`.
  ASSERT_NE(at, all.end());
  rtl::TMemoryStream cut;
  // Keeps the first two marker bytes and drops the digit, so the stream ends just before the value
  // "3". Records 0, 1 and 2 lie wholly before the cut.
  cut.WriteBuffer(all.data(), at - all.begin() + 2);
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  // Switched on before the load so that the check after the failure can see whether the load put
  // it back.
  vrl::Persistence(t).SetPersistent(true);
  TvrlBinaryStreamFormat rowsOnly;
  // The load takes rows alone; the fields are those set up by DefinePhraseTable.
  rowsOnly.sfDef = {};
  EXPECT_THROW(vrl::Persistence(t).LoadFromStreamViaFormat(cut, &rowsOnly), rtl::EReadError);
  EXPECT_EQ(Column(t, "DNO"), (std::vector<std::string>{"0", "1", "2"}));
  // From here on, the flags and the state must read as they did before the load, although the load
  // ended with an exception. LoadCount is 3 because the broken fourth record does not count.
  EXPECT_FALSE(t.IgnoreReadOnly());
  EXPECT_FALSE(t.IgnoreAutoIncPopulation());
  EXPECT_TRUE(t.EnableIndexes());
  EXPECT_TRUE(vrl::Persistence(t).Persistent());
  EXPECT_EQ(t.TableState(), TvrlState::mtstBrowse);
  EXPECT_EQ(t.LoadCount(), 3);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  // Closing a persistent table writes its file, and this table was given none, so the switch goes
  // off before the table is destroyed.
  vrl::Persistence(t).SetPersistent(false);
}

TEST(StreamFormat, DisplayWidthsFollowTheLongestValues) {
  PhraseTable p;
  AddPhrase(p.t, "J", "1", "a rather long phrase");
  AddPhrase(p.t, "K", "2", "short");
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(p.t).SaveToStreamViaFormat(s, &format);
  // A load option, so it is set after the save; the widths come from the values read.
  format.sfDisplayWidth = {TvrlStreamFlagDisplayWidth::sfLoadDetermineWidth};
  TvrlMemTable back;
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &format);
  // "a rather long phrase" has 20 characters and is longer than "short", so it sets the width. The
  // DTYPE values "J" and "K" give 1.
  EXPECT_EQ(back.FieldByName("PHRASE")->DisplayWidth(), 20);
  EXPECT_EQ(back.FieldByName("DTYPE")->DisplayWidth(), 1);
}

TEST(StreamFormat, LoadWithoutFieldsCannotDetermineTheFieldCount) {
  PhraseTable p(1);
  TvrlBinaryStreamFormat format;
  // Stays cleared for both the save and the load. The image then brings no definitions and the
  // target table has no fields, which leaves nothing to take a field count from.
  format.sfDef = {};
  rtl::TMemoryStream s;
  vrl::Persistence(p.t).SaveToStreamViaFormat(s, &format);
  TvrlMemTable empty;
  try {
    vrl::Persistence(empty).LoadFromStreamViaFormat(s, &format);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Couldnt determine field count for load.");
  }
}

TEST(TableFiles, MissingFormatsAreReportedWhereTheyAreFound) {
  TempDir dir;
  PhraseTable p(1);
  const std::string file = dir / "t.bin";
  try {
    vrl::Persistence(p.t).SaveToFile(file);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "No format specified.");
  }
  // The missing format is noticed before the file is created, so a failed save leaves no empty
  // file behind.
  EXPECT_FALSE(fs::exists(file));
  // A load opens the file before it looks for a format, so some file must exist to get that far.
  // Its content does not matter here.
  std::ofstream(file) << "x";
  int loads = 0;
  p.t.OnLoad = [&](db::TDataSet*, TvrlMemTableStorageType type, rtl::TStream*) {
    EXPECT_EQ(type, TvrlMemTableStorageType::mtstFile);
    ++loads;
  };
  EXPECT_THROW(vrl::Persistence(p.t).LoadFromFile(file), EMemTableError);
  // OnLoad runs before the missing format is reported, so the event alone does not mean that rows
  // were loaded.
  EXPECT_EQ(loads, 1);
  TvrlMemTable closed;
  rtl::TMemoryStream s;
  TvrlBinaryStreamFormat format;
  EXPECT_THROW(vrl::Persistence(closed).SaveToStreamViaFormat(s, &format), rtl::EDatabaseError);
  // This table still has no format, yet the error is about the file: opening comes first.
  EXPECT_THROW(vrl::Persistence(p.t).LoadFromFile(dir / "missing.bin"), rtl::EFOpenError);
}

TEST(TableFiles, AppendingToAFileKeepsTheOldImage) {
  TempDir dir;
  PhraseTable p(2);
  TvrlBinaryStreamFormat format;
  format.sfAppend = {TvrlStreamFlagAppend::sfSaveAppend};
  const std::string file = dir / "t.bin";
  vrl::Persistence(p.t).SaveToFileViaFormat(file, &format);   // no file yet: created
  const auto one = fs::file_size(file);
  vrl::Persistence(p.t).SaveToFileViaFormat(file, &format);
  // The same rows are saved twice, so both images have the same length and the file is exactly
  // double.
  EXPECT_EQ(fs::file_size(file), 2 * one);
  TvrlMemTable back;
  vrl::Persistence(back).LoadFromFileViaFormat(file, &format);
  // The file holds two images, but one load reads one of them: two rows come back, not four.
  EXPECT_EQ(Column(back, "DNO"), Column(p.t, "DNO"));
}

TEST(TableFiles, CommaTextAndAllDataCarryTheWholeTable) {
  PhraseTable p(3);
  TvrlBinaryStreamFormat format;
  vrl::Persistence(p.t).SetCommaTextFormat(&format);
  vrl::Persistence(p.t).SetAllDataFormat(&format);
  const std::string text = vrl::Persistence(p.t).CommaText();
  const rtl::Variant bytes = vrl::Persistence(p.t).AllData();
  ASSERT_TRUE(bytes.IsArray());
  // Text and byte array are the same image in two wrappings, so they must agree byte for byte.
  EXPECT_EQ(bytes.AsBytes(), Bytes(text.begin(), text.end()));

  TvrlMemTable a, b;
  vrl::Persistence(a).SetCommaTextFormat(&format);
  vrl::Persistence(a).SetCommaText(text);
  EXPECT_EQ(Column(a, "PHRASE"), Column(p.t, "PHRASE"));
  vrl::Persistence(b).SetAllDataFormat(&format);
  EXPECT_TRUE(vrl::Persistence(b).AllData().IsEmpty());   // inactive
  vrl::Persistence(b).SetAllData(bytes);
  EXPECT_EQ(Column(b, "PHRASE"), Column(p.t, "PHRASE"));
  // An empty variant, a null and a number are no byte arrays. Setting them raises nothing and
  // leaves the three loaded rows alone.
  for (const rtl::Variant& ignored : {rtl::Variant(), rtl::Variant::Null(), rtl::Variant(5)})
    vrl::Persistence(b).SetAllData(ignored);
  EXPECT_EQ(b.RecordCount(), 3);

  // Text the format cannot read: the table was emptied first.
  EXPECT_THROW(vrl::Persistence(a).SetCommaText("not an image"), rtl::EReadError);
  EXPECT_EQ(a.RecordCount(), 0);
}

// The phrase table kept in `file` by `format`.
void makePersistent(TvrlMemTable& t, TvrlBinaryStreamFormat& format, const std::string& file) {
  DefinePhraseTable(t);
  // The table receives a pointer, so the format must live at least as long as the table. The tests
  // below declare the format first, and it is therefore destroyed last.
  vrl::Persistence(t).SetPersistentFormat(&format);
  vrl::Persistence(t).SetPersistentFile(file);
  vrl::Persistence(t).SetPersistent(true);
}

TEST(PersistentFile, ClosingWritesItAndOpeningReadsIt) {
  // Declared first and so destroyed last: the directory is still there if the table's destruction
  // touches its file.
  TempDir dir;
  TvrlBinaryStreamFormat format;
  TvrlMemTable t;
  makePersistent(t, format, dir / "data.bin");
  vrl::Persistence(t).SetPersistentBackup(true);
  vrl::Persistence(t).SetPersistentBackupExt(".bak");
  int saves = 0;
  t.OnSave = [&](db::TDataSet*, TvrlMemTableStorageType, rtl::TStream*) { ++saves; };
  t.Open();   // no file yet: nothing loaded, no error
  EXPECT_FALSE(vrl::Persistence(t).PersistentSaved());
  AddPhrase(t, "J", "1", "one");
  AddPhrase(t, "J", "2", "two");
  vrl::Persistence(t).SavePersistent();
  t.Close();   // written once
  // SavePersistent has already written the rows and nothing changed after it, so Close does not
  // write again.
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(fs::exists(dir / "data.bin"));
  EXPECT_FALSE(fs::exists(dir / "data.$$$"));

  t.Open();
  EXPECT_EQ(Column(t, "DNO"), (std::vector<std::string>{"1", "2"}));
  AddPhrase(t, "K", "3", "three");
  t.Close();
  // The row added after reopening makes this Close write, which is the second save.
  EXPECT_EQ(saves, 2);
  TvrlMemTable backup, current;
  vrl::Persistence(backup).LoadFromFileViaFormat(dir / "data.bak", &format);
  vrl::Persistence(current).LoadFromFileViaFormat(dir / "data.bin", &format);
  // The backup holds the file as it was before the latest write, so row 3 is missing from it.
  EXPECT_EQ(Column(backup, "DNO"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column(current, "DNO"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(fs::exists(dir / "data.$$$"));
}

// A step that fails is reported with the file names, and the previous file is still whole.
TEST(PersistentFile, AFailedStepRaisesAndKeepsThePreviousFile) {
  TempDir dir;
  TvrlBinaryStreamFormat format;
  TvrlMemTable t;
  makePersistent(t, format, dir / "data.bin");
  t.Open();
  AddPhrase(t, "J", "1", "one");
  t.Close();
  // Size of the file with one row; the failed save below must leave exactly this.
  const auto before = fs::file_size(dir / "data.bin");

  t.Open();
  AddPhrase(t, "J", "2", "two");
  vrl::Persistence(t).SetPersistentBackup(true);
  vrl::Persistence(t).SetPersistentBackupExt("/no/such/dir.bak");   // the backup cannot be made
  try {
    vrl::Persistence(t).SavePersistent();
    FAIL() << "a failed backup was reported as success";
  } catch (const rtl::EStreamError& e) {
    EXPECT_NE(std::string(e.what()).find("data.bin"), std::string::npos) << e.what();
  }
  // Still unsaved after the failure, so the Close below tries again and the second row is not
  // lost.
  EXPECT_FALSE(vrl::Persistence(t).PersistentSaved());
  EXPECT_EQ(fs::file_size(dir / "data.bin"), before);
  TvrlMemTable check;
  vrl::Persistence(check).LoadFromFileViaFormat(dir / "data.bin", &format);
  EXPECT_EQ(Column(check, "DNO"), (std::vector<std::string>{"1"}));
  // Takes away the step that failed, so that the write at Close can succeed.
  vrl::Persistence(t).SetPersistentBackup(false);
  t.Close();
  // Loading again into the same table replaces its rows: the result is "1", "2" and not "1", "1",
  // "2".
  vrl::Persistence(check).LoadFromFileViaFormat(dir / "data.bin", &format);
  EXPECT_EQ(Column(check, "DNO"), (std::vector<std::string>{"1", "2"}));
}

}  // namespace

namespace {

// A stream that fails part-way through a save or a load raises the stream's error, and the table
// comes back whole: state, filter, and the store lock (a later run on another thread succeeds).
TEST(StreamFaults, AFailingStreamRaisesAndRestoresTheTable) {
  // Enough rows for an image of more than two 16384-byte buffers, so that a stream can fail after
  // a full buffer and not just within the first one.
  PhraseTable p(1500);
  p.t.SetFilterText("DTYPE = 'J'");
  p.t.SetFiltered(true);
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream whole;
  vrl::Persistence(p.t).SaveToStreamViaFormat(whole, &format);
  const Bytes image = StreamBytes(whole);
  ASSERT_GT(image.size(), 2u * 16384);
  // The budgets put the failure at the very start, inside the first buffer, at the edge of a
  // buffer, and one byte short of the complete image.
  for (int64_t budget : {int64_t{0}, int64_t{100}, int64_t{16384}, static_cast<int64_t>(image.size()) - 1}) {
    SCOPED_TRACE(budget);
    FailingStream out;
    out.Arm(budget);
    EXPECT_THROW(vrl::Persistence(p.t).SaveToStreamViaFormat(out, &format), rtl::EWriteError);
    EXPECT_EQ(p.t.TableState(), TvrlState::mtstBrowse);
    EXPECT_TRUE(p.t.Filtered());
    // Half of the 1500 rows, the odd ones, are of type J.
    EXPECT_EQ(p.t.RecordCount(), 750);

    FailingStream in;
    // Filled before it is armed, so that writing the image does not run into the limit meant for
    // the load.
    in.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
    in.Arm(budget);
    TvrlMemTable back;
    EXPECT_THROW(vrl::Persistence(back).LoadFromStreamViaFormat(in, &format), rtl::EReadError);
    EXPECT_EQ(back.TableState(), TvrlState::mtstBrowse);
  }
  rtl::TMemoryStream again;
  // Uses a second thread because a lock that nests would let the thread already holding it in
  // again, and a lock left behind would go unnoticed.
  std::thread other([&] { vrl::Persistence(p.t).SaveToStreamViaFormat(again, &format); });
  other.join();
  // The bytes equal those of the first save, so the failed runs changed no row and the filter
  // again kept none out.
  EXPECT_EQ(Hex(StreamBytes(again)), Hex(image));
}

}  // namespace

namespace {

// Another thread that asks for the store while a save runs gets it only after the save's last
// handler: the lock is held from the Begin to the End phase.
TEST(StreamFormat, TheStoreStaysLockedWhileAFormatRuns) {
  PhraseTable p(10);
  TvrlBinaryStreamFormat format;
  // Both flags are shared between the two threads and are therefore atomic.
  std::atomic<bool> afterSave{false};
  std::atomic<bool> sawAfterSave{false};
  std::thread other;
  format.OnBeforeSave = [&](rtl::TObject*) {
    // Started from the first handler, while the save already holds the store, so Lock below has to
    // wait.
    other = std::thread([&] {
      p.t.Common().Lock();
      // Read while the lock is held: the value is true only if OnAfterSave ran before the lock was
      // given up.
      sawAfterSave = afterSave.load();
      p.t.Common().Unlock();
    });
  };
  format.OnAfterSave = [&](rtl::TObject*) { afterSave = true; };
  rtl::TMemoryStream s;
  vrl::Persistence(p.t).SaveToStreamViaFormat(s, &format);
  // Joined after the save has returned. A join inside a handler would wait for a thread that is
  // itself waiting for the save to end.
  other.join();
  EXPECT_TRUE(sawAfterSave);
}

}  // namespace

// ---- Rows kept with the window's stored description ------------------------------------------

// A window holding one table and its format, as the program's forms hold them.
struct FormWithTable {
  rtl::TComponent form{nullptr};
  TvrlBinaryStreamFormat* format = new TvrlBinaryStreamFormat(&form);
  TvrlMemTable* table = new TvrlMemTable(&form);
  // The storage types reported by OnLoad and OnSave, in order. The handlers capture `this`, so the
  // object must stay where it was built.
  std::vector<TvrlMemTableStorageType> loads, saves;
  FormWithTable() {
    // Each FormWithTable uses the same two names, so a description written from one can be read
    // into another.
    format->SetName("Format1");
    table->SetName("Table1");
    DefinePhraseTable(*table);
    vrl::Persistence(*table).SetStoreDataOnForm(true);
    vrl::Persistence(*table).SetFormFormat(format);
    table->OnLoad = [this](db::TDataSet*, TvrlMemTableStorageType type, rtl::TStream*) { loads.push_back(type); };
    table->OnSave = [this](db::TDataSet*, TvrlMemTableStorageType type, rtl::TStream*) { saves.push_back(type); };
  }
  Bytes Written() {
    rtl::TBytesStream s;
    rtl::WriteComponentData(form, s);
    return s.Bytes();
  }
  void Read(const Bytes& image) {
    rtl::TBytesStream s(image);
    rtl::ReadComponentData(form, s);
  }
};

TEST(FormData, RowsTravelWithTheDescriptionAndLoadAtTheNextOpen) {
  FormWithTable saved;
  saved.table->Open();
  AddPhrase(*saved.table, "J", "1", "first", {0, 1, 2});
  AddPhrase(*saved.table, "E", "2", "second");
  const Bytes image = saved.Written();
  EXPECT_TRUE(saved.saves.empty());   // no save event for the description

  FormWithTable read;
  read.Read(image);
  EXPECT_FALSE(read.table->Active());   // the bytes wait for the open
  read.table->Open();
  EXPECT_EQ(Column(*read.table, "PHRASE"), (std::vector<std::string>{"first", "second"}));
  // The picture bytes were given to the first row, so the cursor must stand there before PICT1 is
  // read. They begin with a zero, which must not cut the value short.
  read.table->First();
  EXPECT_EQ(read.table->FieldByName("PICT1")->AsBytes(), (Bytes{0, 1, 2}));
  EXPECT_EQ(read.loads, std::vector<TvrlMemTableStorageType>{TvrlMemTableStorageType::mtstStream});
  memtest::CheckTableInvariants(*read.table);

  // Loaded once: the next open starts from what the table has, not from the description again.
  read.table->EmptyTable();
  read.table->Close();
  read.table->Open();
  EXPECT_EQ(read.table->RecordCount(), 0);
  EXPECT_EQ(read.loads.size(), 1u);
}

TEST(FormData, WhatIsWrittenFollowsTheSwitchAndTheTablesState) {
  FormWithTable off;
  vrl::Persistence(*off.table).SetStoreDataOnForm(false);
  // Open and with a row in it, so that the switch alone is what keeps the data out.
  off.table->Open();
  AddPhrase(*off.table, "J", "1", "kept out");
  // Without the switch nothing is written: the description is its header and end mark alone.
  EXPECT_EQ(off.Written(), (Bytes{'V', 'R', 'L', 'C', 1, 0xFF, 0xFF}));

  // An inactive table is written empty and opens empty, without a load.
  FormWithTable inactive;
  // This table was never opened, so it has no rows to hand to the format, and reading the result
  // must not count as a load.
  const Bytes image = inactive.Written();
  FormWithTable read;
  read.Read(image);
  read.table->Open();
  EXPECT_EQ(read.table->RecordCount(), 0);
  EXPECT_TRUE(read.loads.empty());

  // With the switch off when the table opens, the kept bytes are dropped unread.
  FormWithTable full;
  full.table->Open();
  AddPhrase(*full.table, "J", "1", "row");
  FormWithTable ignoring;
  ignoring.Read(full.Written());
  // Switched off after the description was read, so the bytes are already waiting when the table
  // opens.
  vrl::Persistence(*ignoring.table).SetStoreDataOnForm(false);
  ignoring.table->Open();
  EXPECT_EQ(ignoring.table->RecordCount(), 0);

  // An active table without its format cannot be written.
  vrl::Persistence(*full.table).SetFormFormat(nullptr);
  try {
    full.Written();
    ADD_FAILURE() << "written without a format";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "No format specified.");
  }
}
