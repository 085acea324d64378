// Loading images: every field type round trip, skipped columns, header mismatches, limits, record
// handlers, versions, a corpus of truncated and bit-flipped images, and records decoded in place
// against the same records read value by value.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <typeinfo>

#include "../memtable/check_invariants.h"
#include "all_types_table.h"
#include "format_support.h"
#include "memtable/persistence.h"
#include "memtable/versions.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using namespace fmttest;

// Every row's every value as text.
std::vector<std::string> allValues(TvrlCustomMemTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next())
    for (db::TField* f : t.Fields()) out.push_back(f->FieldName() + "=" + (f->IsNull() ? "<null>" : f->AsString()));
  return out;
}

rtl::TMemoryStream& saveAll(TvrlCustomMemTable& t, rtl::TMemoryStream& s, TvrlCustomBinaryStreamFormat& format) {
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  return s;
}

TEST(BinaryLoad, EveryFieldTypeRoundTrips) {
  TvrlMemTable t;
  defineAllTypes(t);
  t.Open();
  for (int n = 1; n <= 5; ++n) addAllTypesRow(t, n);
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  saveAll(t, s, format);

  TvrlMemTable back;
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &format);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(back));
  EXPECT_EQ(allValues(back), allValues(t));
  EXPECT_EQ(back.FieldByName("AI")->DataType(), db::ftAutoInc);
  EXPECT_EQ(back.Common().AutoIncMax(), t.Common().AutoIncMax());
  // The reloaded table saves to the same image.
  rtl::TMemoryStream again;
  saveAll(back, again, format);
  EXPECT_EQ(Hex(StreamBytes(again)), Hex(StreamBytes(s)));
}

TEST(BinaryLoad, SkippedBlobColumnIsConsumedAndLeftNull) {
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  AddPhrase(t, "J", "1", "one", {1, 2, 3});
  AddPhrase(t, "K", "2", "two");
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  TvrlMemTable back;
  TvrlBinaryStreamFormat noBlobs;
  noBlobs.sfBlobs = {TvrlStreamFlagBlobs::sfSaveBlobs};
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &noBlobs);
  EXPECT_EQ(Column(back, "PHRASE"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(Column(back, "PICT1"), (std::vector<std::string>{"<null>", "<null>"}));
}

TEST(BinaryLoad, HeaderSettingMustMatchTheStream) {
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  AddPhrase(t, "J", "1", "one");
  for (bool headerWritten : {true, false}) {
    SCOPED_TRACE(headerWritten);
    TvrlBinaryStreamFormat writer, reader;
    if (headerWritten) reader.sfDataTypeHeader = {};
    else writer.sfDataTypeHeader = {};
    rtl::TMemoryStream s;
    vrl::Persistence(t).SaveToStreamViaFormat(s, &writer);
    TvrlMemTable back;
    try {
      vrl::Persistence(back).LoadFromStreamViaFormat(s, &reader);
      FAIL() << "loaded with a mismatched header setting";
    } catch (const rtl::EReadError& e) {
      EXPECT_STREQ(e.what(), "Invalid property value");
    }
  }
}

TEST(BinaryLoad, FieldsThatDoNotLineUpAreRefused) {
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  AddPhrase(t, "J", "1", "one");
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  TvrlMemTable other;
  other.FieldDefs().Add("N", db::ftInteger);
  other.FieldDefs().Add("DNO", db::ftString, 10);
  other.FieldDefs().Add("PHRASE", db::ftString, 30);
  other.FieldDefs().Add("PICT1", db::ftGraphic);
  other.Open();
  TvrlBinaryStreamFormat noDefs;
  noDefs.sfDef = {TvrlStreamFlagDef::sfSaveDef};
  EXPECT_THROW(vrl::Persistence(other).LoadFromStreamViaFormat(s, &noDefs), rtl::EReadError);
  EXPECT_EQ(other.RecordCount(), 0);
}

TEST(BinaryLoad, UnknownTypeIsRefusedAlsoWithoutLoadingDefinitions) {
  const Bytes img = Image("'TPF0' 03 F4 01 01 06 01 'A' 06 06 'Cursor' 02 00 06 01 'A' 06 00 02 0A 08 08 06 04 'Data' "
                          "06 00 00 01 00 01 02 01 02 16 00 01 00");
  for (bool loadDef : {true, false}) {
    SCOPED_TRACE(loadDef);
    TvrlMemTable t;
    t.FieldDefs().Add("A", db::ftInteger);
    t.Open();
    rtl::TMemoryStream s;
    s.WriteBuffer(img.data(), static_cast<int64_t>(img.size()));
    TvrlBinaryStreamFormat format;
    if (!loadDef) format.sfDef = {};
    try {
      vrl::Persistence(t).LoadFromStreamViaFormat(s, &format);
      FAIL();
    } catch (const EMemTableError& e) {
      EXPECT_STREQ(e.what(), "Unknown field type (Cursor)");
    }
    EXPECT_EQ(t.TableState(), TvrlState::mtstBrowse);
  }
}

TEST(BinaryLoad, LoadLimitStopsWithoutError) {
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  for (int i = 0; i < 25; ++i) AddPhrase(t, "J", std::to_string(i), "p");
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  TvrlMemTable back;
  back.SetLoadLimit(10);
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &format);
  EXPECT_EQ(back.RecordCount(), 10);
  EXPECT_EQ(back.LoadCount(), 10);
  EXPECT_FALSE(back.LoadedCompletely());
}

TEST(BinaryLoad, RecordHandlersChooseRecordsAndSeeTheirValues) {
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  for (int i = 0; i < 6; ++i) AddPhrase(t, i % 2 ? "J" : "K", std::to_string(i), "p");
  t.OnSaveRecord = [&](db::TDataSet*, bool& accept) { accept = t.FieldByName("DNO")->AsString() != "5"; };
  std::vector<int> savedFieldNos;
  t.OnSaveField = [&](db::TDataSet*, int fieldNo, db::TField*) { savedFieldNos.push_back(fieldNo); };
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  EXPECT_EQ(t.SaveCount(), 5);
  EXPECT_TRUE(t.SavedCompletely());
  EXPECT_EQ(savedFieldNos.size(), 20u);
  EXPECT_EQ(savedFieldNos[3], 3);

  TvrlMemTable back;
  back.OnLoadRecord = [&](db::TDataSet*, bool& accept) { accept = back.FieldByName("DTYPE")->AsString() == "J"; };
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &format);
  EXPECT_EQ(Column(back, "DNO"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(back.LoadCount(), 2);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(back));
}

// A record with two older versions and a deleted record whose oldest version was not an
// insertion load as chains and save back to the same bytes with sfSaveDeltas.
TEST(BinaryLoad, VersionChainsRoundTripWithDeltas) {
  const std::string image =
      "'TPF0' 03 F4 01 01 06 01 'A' 06 07 'Integer' 02 00 06 01 'A' 12 00 00 00 00 02 0A 08 08 06 04 'Data' "
      "12 00 00 00 00 00 01 00 01 02 01 02 03 00 01 "
      "01 02 01 08 02 03 02 01 08 02 02 02 02 08 02 01 00 "   // modified, modified, inserted
      "01 02 03 08 02 09 02 00 08 02 09 00 "                   // deleted, unmodified
      "01 02 03 08 02 0A 02 02 08 02 0A 00 "                   // deleted after an insertion
      "00";
  const Bytes img = Image(image);
  rtl::TMemoryStream s;
  s.WriteBuffer(img.data(), static_cast<int64_t>(img.size()));
  TvrlMemTable t;
  TvrlBinaryStreamFormat format;
  format.sfDeltas = {TvrlStreamFlagDeltas::sfSaveDeltas};
  format.sfUsingIndex = {};   // the store's list: the row-order index leaves deleted records out
  format.sfDontFilterDeltas = {TvrlStreamFlagDontFilterDeltas::sfSaveDontFilterDeltas};
  t.SetStatusFilter({db::TUpdateStatus::usUnmodified, db::TUpdateStatus::usModified, db::TUpdateStatus::usInserted,
                     db::TUpdateStatus::usDeleted});
  vrl::Persistence(t).LoadFromStreamViaFormat(s, &format);
  ASSERT_EQ(t.Common().RecordCount(), 3);
  const TvrlRecord* first = t.Common().Records(0);
  ASSERT_NE(first->PrevRecordVersion, nullptr);
  ASSERT_NE(first->PrevRecordVersion->PrevRecordVersion, nullptr);
  EXPECT_EQ(first->PrevRecordVersion->PrevRecordVersion->UpdateStatus, db::TUpdateStatus::usInserted);
  EXPECT_EQ(first->PrevRecordVersion->RecordID, -1);
  EXPECT_EQ(t.Common().DeletedCount(), 2);

  rtl::TMemoryStream out;
  vrl::Persistence(t).SaveToStreamViaFormat(out, &format);
  EXPECT_EQ(Hex(StreamBytes(out)), Hex(img));

  // Without the delta options: current versions only, the inserted-then-deleted record left out.
  TvrlBinaryStreamFormat plain;
  plain.sfUsingIndex = {};
  rtl::TMemoryStream current;
  vrl::Persistence(t).SaveToStreamViaFormat(current, &plain);
  const std::string expected = image.substr(0, image.find("01 01 02 01")) +
                               "01 01 02 01 08 02 03 00 01 02 03 08 02 09 00 00";
  EXPECT_EQ(Hex(StreamBytes(current)), Hex(Image(expected)));
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

// Every prefix and many single-bit corruptions of an image of every field type: each load either
// succeeds or raises one of the system's exceptions; the rows the table held before stay as they
// were, and the store and indexes stay consistent.
TEST(BinaryLoad, CorruptImagesRaiseAndLeaveLoadedRowsAlone) {
  TvrlMemTable source;
  defineAllTypes(source);
  source.Open();
  for (int n = 1; n <= 3; ++n) addAllTypesRow(source, n);
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(source).SaveToStreamViaFormat(s, &format);
  const Bytes image = StreamBytes(s);

  TvrlBinaryStreamFormat rowsOnly;
  rowsOnly.sfDef = {TvrlStreamFlagDef::sfSaveDef};   // keep the target's fields
  std::vector<std::string> before;

  auto tryLoad = [&](const Bytes& bytes, bool truncated) {
    TvrlMemTable target;
    defineAllTypes(target);
    target.Open();
    addAllTypesRow(target, 7);
    if (before.empty()) before = allValues(target);
    rtl::TMemoryStream in;
    in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    try {
      vrl::Persistence(target).LoadFromStreamViaFormat(in, &rowsOnly);
      EXPECT_FALSE(truncated) << "a truncated image loaded, " << bytes.size() << " bytes";
    } catch (const rtl::EReadError& e) {
      if (truncated) {
        EXPECT_STREQ(e.what(), "Stream read error") << bytes.size() << " bytes";
      }
    } catch (const rtl::Exception& e) {
      EXPECT_FALSE(truncated) << e.what() << " at " << bytes.size() << " bytes";
    }
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(target));
    EXPECT_EQ(target.TableState(), TvrlState::mtstBrowse);
    ASSERT_TRUE(target.Active());
    const std::vector<std::string> after = allValues(target);
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << bytes.size() << " bytes";
  };
  for (size_t n = 0; n < image.size(); ++n) tryLoad(Bytes(image.begin(), image.begin() + static_cast<long>(n)), true);
  for (size_t i = 0; i < image.size(); i += 3) {
    Bytes flipped = image;
    flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
    tryLoad(flipped, false);
  }
}

// A table whose every column a load writes straight into its slot: texts, floats, blobs.
void defineDirectTable(TvrlCustomMemTable& t) {
  t.FieldDefs().Add("CODE", db::ftString, 10);
  t.FieldDefs().Add("NUM", db::ftFloat);
  t.FieldDefs().Add("PICT", db::ftBlob);
  t.FieldDefs().Add("NOTE", db::ftString, 4);
}

void addDirectRow(TvrlCustomMemTable& t, const char* code, std::optional<double> num, const Bytes& pict,
                  const char* note) {
  t.Append();
  if (code) t.FieldByName("CODE")->SetAsString(code);
  if (num) t.FieldByName("NUM")->SetAsFloat(*num);
  if (!pict.empty()) t.FieldByName("PICT")->SetAsBytes(pict);
  if (note) t.FieldByName("NOTE")->SetAsString(note);
  t.Post();
}

// What a load of `bytes` gives: the exception's type and text, or every value of every row.
std::string loadOutcome(const Bytes& bytes, bool valueByValue) {
  TvrlMemTable t;
  // A record handler makes the loader read every record value by value.
  if (valueByValue) t.OnLoadRecord = [](db::TDataSet*, bool& accept) { accept = true; };
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream in;
  in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  in.SetPosition(0);
  std::string out;
  try {
    vrl::Persistence(t).LoadFromStreamViaFormat(in, &format);
  } catch (const rtl::Exception& e) {
    out = std::string(typeid(e).name()) + ": " + e.what() + "\n";
  }
  EXPECT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  if (t.Active()) {
    out += std::to_string(t.RecordCount()) + " rows\n";
    for (const std::string& v : allValues(t)) out += v + "\n";
    for (int i = 0; i < t.Common().RecordCount(); ++i)
      if (const TvrlRecord* r = t.Common().Records(i)) out += std::to_string(static_cast<int>(r->UpdateStatus));
  }
  return out;
}

// Records are written and read in place where every column is a plain slot; each way must give
// what value-by-value writing and reading give, for every prefix and many corruptions of an image.
TEST(BinaryLoad, RecordsDecodedInPlaceMatchValueByValueReading) {
  Bytes small(5), medium(300);
  for (size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<uint8_t>(i * 7);
  small = {1, 0, 255, 128, 9};
  TvrlMemTable source;
  defineDirectTable(source);
  source.SetEnableVersioning(true);
  source.Open();
  addDirectRow(source, "a", 1.5, small, "n");
  addDirectRow(source, nullptr, std::nullopt, {}, nullptr);
  addDirectRow(source, "abcdefghij", -0.0, medium, "\xC3\xA9");   // a text filling its slot; UTF-8
  addDirectRow(source, "", 5e-324, {}, "");
  addDirectRow(source, "z", std::numeric_limits<double>::infinity(), small, "wxyz");
  addDirectRow(source, "\xE4\xB8\x80\xF0\x9F\x98\x80", 2.0, {}, "\xFF");   // 3 and 4 bytes; not UTF-8
  addDirectRow(source, "Z\xC3\xBCrich", 3.0, {}, "\xE2\x82\xAC");
  Versions(source).CheckPoint(true, false);
  source.First();   // a record with an older version, amid records of one
  source.Edit();
  source.FieldByName("CODE")->SetAsString("b");
  source.Post();
  TvrlBinaryStreamFormat format;
  format.sfDeltas = {TvrlStreamFlagDeltas::sfSaveDeltas};
  rtl::TMemoryStream s;
  vrl::Persistence(source).SaveToStreamViaFormat(s, &format);
  const Bytes image = StreamBytes(s);
  // A field handler makes the saver write every value through its field object: the same bytes.
  source.OnSaveField = [](db::TDataSet*, int, db::TField*) {};
  rtl::TMemoryStream general;
  vrl::Persistence(source).SaveToStreamViaFormat(general, &format);
  EXPECT_EQ(Hex(image), Hex(StreamBytes(general)));

  const std::string whole = loadOutcome(image, false);
  EXPECT_EQ(whole, loadOutcome(image, true));
  EXPECT_NE(whole.find("CODE=abcdefghij"), std::string::npos) << whole;
  for (size_t n = 0; n < image.size(); ++n) {
    const Bytes prefix(image.begin(), image.begin() + static_cast<long>(n));
    ASSERT_EQ(loadOutcome(prefix, false), loadOutcome(prefix, true)) << n << " bytes";
  }
  for (size_t i = 0; i < image.size(); ++i)
    for (unsigned bit : {0u, 3u, 7u}) {
      Bytes flipped = image;
      flipped[i] ^= static_cast<uint8_t>(1u << bit);
      ASSERT_EQ(loadOutcome(flipped, false), loadOutcome(flipped, true)) << "byte " << i << " bit " << bit;
    }
}

TEST(BinaryLoad, ManyRecordsAcrossBufferEndsLoadWhole) {
  // Records straddle the reader's buffer ends, and a blob larger than the buffer is read through.
  TvrlMemTable source;
  defineDirectTable(source);
  source.Open();
  Bytes large(40000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 13 + 1);
  for (int i = 0; i < 800; ++i) {
    const std::string code = std::to_string(i * 37);
    addDirectRow(source, code.c_str(), i * 0.25, i == 400 ? large : Bytes(static_cast<size_t>(i % 40), 7),
                 i % 3 ? "ok" : nullptr);
  }
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(source).SaveToStreamViaFormat(s, &format);
  const Bytes image = StreamBytes(s);
  const std::string loaded = loadOutcome(image, false);
  EXPECT_EQ(loaded, loadOutcome(image, true));
  EXPECT_EQ(loaded.substr(0, loaded.find('\n')), "800 rows");
  std::string expected = "800 rows\n";
  for (const std::string& v : allValues(source)) expected += v + "\n";
  EXPECT_EQ(loaded.substr(0, expected.size()), expected);
}

}  // namespace

