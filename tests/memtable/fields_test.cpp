// Field values in record slots: reading and writing through field objects, long text, indirect
// and compressed values, blob streams, the record each dataset state selects, and populating
// fields from variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "memtable/blobstream.h"
#include "memtable/memtable.h"
#include "rtl/datetime.h"

namespace {

using namespace vrl;
using db::TBlobStreamMode;

// Turns the outcome of a call into one string, so a single comparison checks both that it failed
// and with which text. A call that succeeds gives "(no exception)". Anything thrown that is not a
// std::exception passes through and fails the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// There is no SetUp that opens the table: a test either calls open() for the common columns or
// adds its own FieldDefs and opens t itself. Doing both would mix the two column sets.
class FieldsTest : public ::testing::Test {
protected:
  // The limits used by the tests come from here: Name holds 10 bytes, Wide holds 3 wide
  // characters, Note holds 30 bytes. Field definitions and performance mode are both set while the
  // table is still closed.
  void open(TvrlPerformance performance = TvrlPerformance::mtpfFast) {
    t.FieldDefs().Add("Name", db::ftString, 10);
    t.FieldDefs().Add("Age", db::ftInteger);
    t.FieldDefs().Add("Note", db::ftString, 30);
    t.FieldDefs().Add("Wide", db::ftWideString, 3);
    t.FieldDefs().Add("Pic", db::ftBlob);
    t.SetPerformance(performance);
    t.Open();
  }
  db::TField* f(const char* name) { return t.FieldByName(name); }
  // An empty pic opens no stream at all, so Pic stays untouched. A blob has to be written between
  // Append and Post, because a writing stream is refused outside edit mode.
  void appendRow(const std::string& name, int age, const std::vector<uint8_t>& pic = {}) {
    t.Append();
    f("Name")->SetAsString(name);
    f("Age")->SetAsInteger(age);
    if (!pic.empty()) writeBlob(pic);
    t.Post();
  }
  // The stream is destroyed when the helper returns, so its work is finished before the caller
  // posts or reads. Empty bytes still open and close a writing stream, which
  // ZeroByteBlobReadsAsNull depends on.
  void writeBlob(const std::vector<uint8_t>& bytes, TBlobStreamMode mode = TBlobStreamMode::bmWrite) {
    auto s = t.CreateBlobStream(f("Pic"), mode);
    if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  // Reads through a stream, as an application would. A null blob gives size 0 and so an empty
  // vector; the read is skipped then.
  std::vector<uint8_t> readBlob() {
    auto s = t.CreateBlobStream(f("Pic"), TBlobStreamMode::bmRead);
    std::vector<uint8_t> out(static_cast<size_t>(s->Size()));
    if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
  }
  // Gives the raw bytes of a field inside any record, bypassing the field object. The first byte
  // is the presence mark and an inline value starts at the next one, hence the "+ 1" where tests
  // write an Age directly.
  uint8_t* slot(PvrlRecord r, const char* name) { return t.Common().GetFieldPointer(r, f(name)); }
  // The record the table itself keeps, as opposed to the buffer from GetActiveRecord that the
  // cursor and edits work on. Comparing the two shows what an edit has or has not yet reached.
  PvrlRecord stored(intptr_t i) { return t.Common().Records(i); }

  TvrlMemTable t;
};

TEST_F(FieldsTest, EmptyBufferMakesAnInlineFieldNull) {
  open();
  appendRow("Ann", 30);
  t.Edit();
  // Empty data means null, not zero. GetData then reports false and must leave the caller's buffer
  // as it was, which the 9s make visible.
  f("Age")->SetData({});
  EXPECT_TRUE(f("Age")->IsNull());
  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_FALSE(f("Age")->GetData(buffer));
  EXPECT_EQ(buffer[0], 9);   // nothing copied
  // The flags count from 0 while FieldNo counts from 1, so the index is FieldNo() - 1. Setting a
  // field to null counts as a modification like any other write.
  EXPECT_TRUE(t.GetModifiedFlags(f("Age")->FieldNo() - 1));
  t.Post();
  EXPECT_TRUE(f("Age")->IsNull());
  EXPECT_EQ(slot(stored(0), "Age")[0], kPresenceNull);
  EXPECT_FALSE(t.GetModifiedFlags(f("Age")->FieldNo() - 1));   // posting clears the flags
}

TEST_F(FieldsTest, WritingOutsideEditAndReadOnlyFieldsAreRefused) {
  open();
  appendRow("Ann", 30);
  EXPECT_EQ(messageOf([&] { f("Age")->SetAsInteger(1); }), "Dataset is not in edit mode.");
  // The table name is put before the message only once the table has one, so the same refusal is
  // checked with and without it.
  t.SetName("People");
  EXPECT_EQ(messageOf([&] { f("Age")->SetAsInteger(1); }), "People: Dataset is not in edit mode.");
  t.Edit();
  f("Age")->SetReadOnly(true);
  EXPECT_EQ(messageOf([&] { f("Age")->SetAsInteger(1); }), "Field Age is read only");
  // IgnoreReadOnly lifts the read-only check but not the need for edit mode; the table is still in
  // the Edit begun above.
  t.SetIgnoreReadOnly(true);
  f("Age")->SetAsInteger(2);
  EXPECT_EQ(f("Age")->AsInteger(), 2);
  t.SetIgnoreReadOnly(false);
  f("Pic")->SetReadOnly(true);
  EXPECT_EQ(messageOf([&] { t.CreateBlobStream(f("Pic"), TBlobStreamMode::bmWrite); }), "Field Pic is read only");
  t.Cancel();
  // Read-only is taken off again so that the missing edit mode is the only reason left for a
  // refusal. The expected text has no "People: " in front, unlike the one SetAsInteger gives for
  // the same table.
  f("Pic")->SetReadOnly(false);
  EXPECT_EQ(messageOf([&] { t.CreateBlobStream(f("Pic"), TBlobStreamMode::bmReadWrite); }),
            "Dataset is not in edit mode.");
  // Reading needs no edit mode, so only the two writing modes are refused.
  EXPECT_NO_THROW(t.CreateBlobStream(f("Pic"), TBlobStreamMode::bmRead));
}

// In Name three characters of 3 bytes take 9 of the 10 bytes, and the last byte stays unused
// rather than holding part of a fourth. In Wide, "ab" and a surrogate pair would need 2 + 2 = 4
// units where 3 fit, so only "ab" remains.
TEST_F(FieldsTest, LongTextIsCutByTheFieldAndByPopulateFieldAlike) {
  open();
  struct Case { const char* field; std::string text, expected; };
  const Case cases[] = {
      {"Name", "ABCDEFGHIJKLMNO", "ABCDEFGHIJ"},
      // Three bytes a character: 10 bytes hold three whole characters, never a split fourth.
      {"Name", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE4\xB8\xB2", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"},
      {"Wide", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"},
      // A character outside the basic plane is a surrogate pair: kept whole or dropped whole.
      {"Wide", "ab\xF0\x9F\x98\x80", "ab"},
  };
  // Each case is stored twice, in two new rows: once through the field object and once through
  // PopulateField. The cursor stands on the row just posted, so the field reads back that row.
  for (const Case& c : cases) {
    t.Append();
    f(c.field)->SetAsString(c.text);
    t.Post();
    EXPECT_EQ(f(c.field)->AsString(), c.expected) << c.field;
    t.Append();
    // PopulateField writes straight into the record it is given. Handing it the active buffer of
    // the pending Append is what lets the following Post store the value.
    t.Engine().PopulateField(t.GetActiveRecord(), f(c.field), rtl::Variant(c.text));
    t.Post();
    EXPECT_EQ(f(c.field)->AsString(), c.expected) << c.field << " populated";
  }
}

TEST_F(FieldsTest, SmallModeKeepsOnlyTheUsedPartOfText) {
  open(TvrlPerformance::mtpfSmall);
  t.Append();
  f("Note")->SetAsString("J");
  t.Post();
  PvrlVarLength block = SlotReference(slot(stored(0), "Note"));
  ASSERT_NE(block, nullptr);
  // The block holds "J" and its terminating zero, 2 bytes, although the field may hold 30.
  EXPECT_EQ(VarLengthSize(block), 2);
  uint8_t buffer[31];
  // Filling the buffer with a nonzero byte makes a missing terminator show up: "J" would be
  // followed by 0x55 instead of ending. The size 31 is the 30 bytes of the field plus that zero.
  std::memset(buffer, 0x55, sizeof buffer);
  ASSERT_TRUE(f("Note")->GetData(buffer));
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "J");
  EXPECT_EQ(f("Note")->AsString(), "J");
}

TEST_F(FieldsTest, BalancedModeBuffersShareTheStoredBlock) {
  open(TvrlPerformance::mtpfBalanced);
  t.Append();
  f("Note")->SetAsString("a long enough note");
  t.Post();
  t.First();
  PvrlRecord buffer = t.GetActiveRecord();
  // The fetched buffer says it has a value but carries no block reference; the text is found
  // through the stored record. Code that reads slots directly must expect this state.
  EXPECT_EQ(SlotReference(slot(buffer, "Note")), nullptr);
  EXPECT_EQ(f("Note")->AsString(), "a long enough note");
  t.Edit();
  f("Note")->SetAsString("changed");
  // The first write during an edit gives the buffer a block of its own, so the stored text stays
  // as it was and Cancel has nothing to undo there.
  EXPECT_NE(SlotReference(slot(t.GetActiveRecord(), "Note")), nullptr);
  t.Cancel();
  EXPECT_EQ(f("Note")->AsString(), "a long enough note");
  // A buffer tied to no stored record that claims a value it does not hold.
  t.Append();
  PvrlRecord fresh = t.GetActiveRecord();
  // Forges the state that is normal for a fetched buffer, a value mark without a block, in a
  // buffer that has no stored record to fall back on. Reading must then fail rather than return
  // some text.
  slot(fresh, "Note")[0] = kPresenceValue;
  EXPECT_EQ(messageOf([&] { f("Note")->AsString(); }), "Invalid record ");
  // Puts the presence byte back so the buffer is consistent again before Cancel deals with it.
  slot(fresh, "Note")[0] = kPresenceNull;
  t.Cancel();
}

TEST_F(FieldsTest, FieldCompressionHooksRoundTrip) {
  open(TvrlPerformance::mtpfSmall);
  // Reversing twice gives the original bytes, so one function can serve as both hooks. A hook that
  // was not called, or called on one side only, would show in the stored block or in the text read
  // back.
  auto reverse = [](db::TDataSet*, db::TField*, const uint8_t* buffer, int& size, std::vector<uint8_t>& out) {
    out.assign(buffer, buffer + size);
    std::reverse(out.begin(), out.end());
  };
  t.OnCompressField = reverse;
  t.OnDecompressField = reverse;
  t.Append();
  f("Note")->SetAsString("abc");
  t.Post();
  PvrlVarLength block = SlotReference(slot(stored(0), "Note"));
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(VarLengthSize(block), 4);   // the text and its terminating zero, reversed
  // "abc" with its zero is 61 62 63 00 in hex; reversed it is 00 63 62 61, so the first letter
  // ends up in byte 3.
  EXPECT_EQ(VarLengthBytes(block)[3], 'a');
  EXPECT_EQ(f("Note")->AsString(), "abc");
}

TEST_F(FieldsTest, BlobsReadWriteTruncateAndCancel) {
  open();
  appendRow("Ann", 30, {1, 2, 3});
  EXPECT_EQ(readBlob(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(SlotReference(slot(t.GetActiveRecord(), "Pic")), nullptr);   // the fetched row holds no copy

  t.Edit();
  writeBlob({9, 9});
  EXPECT_EQ(readBlob(), (std::vector<uint8_t>{9, 9}));
  t.Cancel();
  EXPECT_EQ(readBlob(), (std::vector<uint8_t>{1, 2, 3}));
  // The edit wrote to the buffer only. The stored block still has its 3 bytes, not the 2 of the
  // cancelled value.
  EXPECT_EQ(VarLengthSize(SlotReference(slot(stored(0), "Pic"))), 3);

  t.Edit();
  {
    // The inner scope ends the stream before Post, so the record is posted with the finished blob.
    // A read-write stream starts out with the existing content: going to its end and writing 2
    // bytes gives 3 + 2 = 5.
    auto s = t.CreateBlobStream(f("Pic"), TBlobStreamMode::bmReadWrite);
    s->Seek(0, rtl::TSeekOrigin::soEnd);
    const uint8_t more[] = {4, 5};
    s->WriteBuffer(more, 2);
  }
  t.Post();
  EXPECT_EQ(readBlob(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  t.Edit();
  {
    auto s = t.CreateBlobStream(f("Pic"), TBlobStreamMode::bmReadWrite);
    // The cast is needed because Truncate is called on the table's own stream class. The stream
    // has just been opened and not moved, so nothing remains, and the posted field becomes null
    // with no block left in the stored slot.
    static_cast<TvrlBlobStream&>(*s).Truncate();
  }
  t.Post();
  EXPECT_TRUE(f("Pic")->IsNull());
  EXPECT_EQ(SlotReference(slot(stored(0), "Pic")), nullptr);
}

TEST_F(FieldsTest, ZeroByteBlobReadsAsNull) {
  open();
  t.Append();
  // A writing stream that receives no bytes ends as null, not as a value of length zero, so the
  // stored presence byte is the null mark as well.
  writeBlob({});
  t.Post();
  EXPECT_TRUE(f("Pic")->IsNull());
  EXPECT_TRUE(readBlob().empty());
  EXPECT_EQ(slot(stored(0), "Pic")[0], kPresenceNull);
}

TEST_F(FieldsTest, BlobCompressionEventsReverseEachOther) {
  open();
  auto reverse = [](db::TDataSet* ds, rtl::TStream& from, rtl::TStream& to) {
    EXPECT_NE(ds, nullptr);
    std::vector<uint8_t> bytes(static_cast<size_t>(from.Size()));
    // The handler goes to the start itself instead of relying on where the source stream was left;
    // otherwise it could miss bytes that Size() counted.
    from.SetPosition(0);
    if (!bytes.empty()) from.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    std::reverse(bytes.begin(), bytes.end());
    if (!bytes.empty()) to.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  };
  t.OnCompressBlobStream = reverse;
  t.OnDecompressBlobStream = reverse;
  appendRow("Ann", 30, {1, 2, 3, 4});
  PvrlVarLength block = SlotReference(slot(stored(0), "Pic"));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(VarLengthBytes(block)[0], 4);   // stored in the compressed (reversed) form
  EXPECT_EQ(readBlob(), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(FieldsTest, FlushFailureGoesToTheApplicationHandler) {
  open();
  appendRow("Ann", 30, {1});
  // Installed only after the first row is stored, so {1} is kept without passing through the
  // failing handler.
  t.OnCompressBlobStream = [](db::TDataSet*, rtl::TStream&, rtl::TStream&) { throw rtl::EWriteError("disk full"); };
  std::string reported;
  TvrlBlobStream::ApplicationHandleException = [&](const std::exception& e) { reported = e.what(); };
  t.Edit();
  // The error raised while the stream is being written back must not escape from it; it is
  // delivered to ApplicationHandleException instead.
  EXPECT_NO_THROW(writeBlob({7}));
  // The handler is a static member shared by all streams and captures the local variable
  // "reported" by reference. Left in place, it would outlive that variable and also catch errors
  // of later tests.
  TvrlBlobStream::ApplicationHandleException = nullptr;
  EXPECT_EQ(reported, "disk full");
  t.Cancel();
  t.OnCompressBlobStream = nullptr;
  EXPECT_EQ(readBlob(), (std::vector<uint8_t>{1}));
}

TEST_F(FieldsTest, OldValueReadsTheOldestVersion) {
  open();
  appendRow("Ann", 30);
  // Two prior versions, newest first, as versioning keeps them.
  PvrlRecord newer = t.Common().DuplicateRecord(stored(0), true);
  PvrlRecord oldest = t.Common().DuplicateRecord(stored(0), true);
  // The value follows the presence byte, so its address need not be aligned for an int32_t; a
  // plain pointer write could be undefined behaviour.
  WriteUnaligned<int32_t>(slot(newer, "Age") + 1, 20);
  WriteUnaligned<int32_t>(slot(oldest, "Age") + 1, 10);
  newer->Flag = kRecordFlagStored;
  oldest->Flag = kRecordFlagStored;
  // The chain runs from the stored record (30) to newer (20) to oldest (10). OldValue has to
  // follow it to the end and give 10; stopping at the first link would give 20.
  newer->PrevRecordVersion = oldest;
  stored(0)->PrevRecordVersion = newer;
  t.First();
  EXPECT_EQ(f("Age")->OldValue().AsInteger(), 10);
  EXPECT_EQ(f("Age")->AsInteger(), 30);
  // A new record has no stored version: the buffer itself is the old value.
  t.Append();
  f("Age")->SetAsInteger(5);
  EXPECT_EQ(f("Age")->OldValue().AsInteger(), 5);
  t.Cancel();
}

// All fields are filled in one pending record and checked after Post, so a value written past its
// own slot would also spoil a neighbour.
TEST_F(FieldsTest, PopulateFieldEveryType) {
  t.FieldDefs().Add("S", db::ftString, 5);
  t.FieldDefs().Add("FC", db::ftFixedChar, 3);
  t.FieldDefs().Add("W", db::ftWideString, 4);
  t.FieldDefs().Add("SI", db::ftSmallint);
  t.FieldDefs().Add("WO", db::ftWord);
  t.FieldDefs().Add("B", db::ftBoolean);
  t.FieldDefs().Add("I", db::ftInteger);
  t.FieldDefs().Add("SH", db::ftShortint);
  t.FieldDefs().Add("BY", db::ftByte);
  t.FieldDefs().Add("LW", db::ftLongWord);
  t.FieldDefs().Add("LI", db::ftLargeint);
  t.FieldDefs().Add("F", db::ftFloat);
  t.FieldDefs().Add("C", db::ftCurrency);
  t.FieldDefs().Add("SG", db::ftSingle);
  t.FieldDefs().Add("BC", db::ftBCD, 4);
  t.FieldDefs().Add("D", db::ftDate);
  t.FieldDefs().Add("T", db::ftTime);
  t.FieldDefs().Add("DT", db::ftDateTime);
  t.FieldDefs().Add("TS", db::ftTimeStamp);
  t.FieldDefs().Add("X", db::ftExtended);
  t.Open();
  const double day = rtl::EncodeDate(2024, 2, 29);
  const double moment = day + rtl::EncodeTime(13, 45, 30, 250);
  struct Case { const char* field; rtl::Variant in; std::string out; };
  // Some inputs differ from the field's type or size on purpose: "abcdefg" is cut to 5 characters,
  // "wide!" to 4, and the text "42" becomes an integer. FromCurrency takes ten-thousandths, so
  // 123456 is 12.3456. 4000000000 fits 32 bits only without a sign.
  const Case cases[] = {
      {"S", "abcdefg", "abcde"},
      {"FC", "xy", "xy"},
      {"W", "wide!", "wide"},
      {"SI", -1234, "-1234"},
      {"WO", 65535, "65535"},
      {"B", true, "True"},
      {"I", "42", "42"},
      {"SH", -7, "-7"},
      {"BY", 200, "200"},
      {"LW", 4000000000LL, "4000000000"},
      {"LI", -9000000000LL, "-9000000000"},
      {"F", 1.25, "1.25"},
      {"C", rtl::Variant::FromCurrency(123456), "12.3456"},
      {"SG", 0.5, "0.5"},
      {"BC", 2.5, "2.5"},
      {"X", 3.75, "3.75"},
  };
  t.Append();
  for (const Case& c : cases) t.Engine().PopulateField(t.GetActiveRecord(), f(c.field), c.in);
  // The same moment goes to four fields: D keeps only the day, T only the time of day, DT and TS
  // both. Date variants and plain doubles are both used as input.
  t.Engine().PopulateField(t.GetActiveRecord(), f("D"), rtl::Variant::FromDateTime(moment));
  t.Engine().PopulateField(t.GetActiveRecord(), f("T"), moment);
  t.Engine().PopulateField(t.GetActiveRecord(), f("DT"), moment);
  t.Engine().PopulateField(t.GetActiveRecord(), f("TS"), rtl::Variant::FromDateTime(moment));
  EXPECT_TRUE(t.GetModifiedFlags(f("TS")->FieldNo() - 1));
  t.Post();
  for (const Case& c : cases) EXPECT_EQ(f(c.field)->AsString(), c.out) << c.field;
  EXPECT_DOUBLE_EQ(f("D")->AsDateTime(), day);
  // The tolerance is in days: 1e-9 of a day is about 0.09 milliseconds, enough for rounding but
  // less than one millisecond lost.
  EXPECT_NEAR(f("T")->AsDateTime(), moment - day, 1e-9);
  EXPECT_NEAR(f("DT")->AsDateTime(), moment, 1e-9);
  EXPECT_NEAR(f("TS")->AsDateTime(), moment, 1e-9);
}

TEST_F(FieldsTest, PopulateFieldDatesFromTextAndFromDates) {
  t.FieldDefs().Add("D", db::ftDate);
  t.Open();
  const double day = rtl::EncodeDate(2023, 7, 14);
  t.Append();
  // The text is made by DateToStr instead of written out, so the test does not depend on the date
  // format in force.
  t.Engine().PopulateField(t.GetActiveRecord(), f("D"), rtl::Variant(rtl::DateToStr(day)));
  t.Post();
  EXPECT_DOUBLE_EQ(f("D")->AsDateTime(), day);
  t.Append();
  t.Engine().PopulateField(t.GetActiveRecord(), f("D"), rtl::Variant::FromDateTime(day + 1));
  t.Post();
  EXPECT_DOUBLE_EQ(f("D")->AsDateTime(), day + 1);
  t.Append();
  EXPECT_THROW(t.Engine().PopulateField(t.GetActiveRecord(), f("D"), rtl::Variant("no date")), rtl::EConvertError);
  EXPECT_TRUE(f("D")->IsNull());   // a value that does not convert leaves the slot alone
  t.Cancel();
}

TEST_F(FieldsTest, PopulateFieldNullUnassignedAndUnsupported) {
  t.FieldDefs().Add("Age", db::ftInteger);
  t.FieldDefs().Add("Bin", db::ftBytes, 4);
  t.FieldDefs().Add("Pic", db::ftBlob);
  t.FieldDefs().Add("Adr", db::ftADT).ChildDefs().Add("City", db::ftString, 10);
  t.Open();
  t.Append();
  PvrlRecord r = t.GetActiveRecord();
  // A nonzero value goes in first, so the 0 read after the unassigned variant proves the value
  // part was cleared and not merely never set.
  t.Engine().PopulateField(r, f("Age"), 5);
  t.Engine().PopulateField(r, f("Age"), rtl::Variant());
  EXPECT_EQ(slot(r, "Age")[0], kPresenceUnassigned);
  EXPECT_FALSE(f("Age")->IsNull());
  EXPECT_EQ(f("Age")->AsInteger(), 0);   // the value part was cleared
  // Null and unassigned are separate presence marks. IsNull is true only for the first, so code
  // that tests IsNull does not catch an unassigned field.
  t.Engine().PopulateField(r, f("Age"), rtl::Variant::Null());
  EXPECT_TRUE(f("Age")->IsNull());
  // A structured field has no value of its own to populate; bytes and blobs have.
  EXPECT_EQ(messageOf([&] { t.Engine().PopulateField(r, f("Adr"), 1); }), "PopulateField:  Datatype 26 not supported.");
  EXPECT_EQ(messageOf([&] {
              t.Engine().PopulateField(r, f("Bin"), rtl::Variant::FromBytes({1, 2}));
            }),
            "(no exception)");
  EXPECT_EQ(messageOf([&] { t.Engine().PopulateField(r, f("Pic"), rtl::Variant::FromBytes({3})); }), "(no exception)");
  // Bytes fields have a fixed size, so 2 bytes in a field of 4 are filled up with zeros. A blob
  // keeps the length it was given.
  EXPECT_EQ(f("Bin")->AsBytes(), (std::vector<uint8_t>{1, 2, 0, 0}));
  EXPECT_EQ(f("Pic")->AsBytes(), std::vector<uint8_t>{3});
  // A null record is quietly ignored, so callers need not test for it.
  EXPECT_NO_THROW(t.Engine().PopulateField(nullptr, f("Age"), 1));
  t.Cancel();
}

TEST_F(FieldsTest, PopulateRecordChecksTheValueList) {
  open();
  t.Append();
  PvrlRecord r = t.GetActiveRecord();
  // A value that is not an array counts as exactly one value: too few for "Name;Age", but right
  // for the single field Note further down.
  EXPECT_EQ(messageOf([&] { t.Engine().PopulateRecord(r, "Name;Age", "x"); }), "More fields than values");
  EXPECT_EQ(messageOf([&] { t.Engine().PopulateRecord(r, "", 1); }), "There must be at least one field");
  EXPECT_EQ(messageOf([&] { t.Engine().PopulateRecord(r, "Name", rtl::VarArrayCreate({{0, 1}, {0, 1}})); }),
            "Values variant array has invalid dimension count");
  EXPECT_EQ(messageOf([&] { t.Engine().PopulateRecord(r, "Name;Age", rtl::VarArrayOf({"x"})); }),
            "More fields than values");
  EXPECT_TRUE(f("Name")->IsNull());   // nothing written by a refused call
  // Only too few values are an error. Here two fields take "Bob" and 41, and the third value is
  // dropped.
  t.Engine().PopulateRecord(r, "Name;Age", rtl::VarArrayOf({"Bob", 41, "ignored"}));
  t.Engine().PopulateRecord(r, "Note", "single");
  t.Post();
  EXPECT_EQ(f("Name")->AsString(), "Bob");
  EXPECT_EQ(f("Age")->AsInteger(), 41);
  EXPECT_EQ(f("Note")->AsString(), "single");
}

TEST_F(FieldsTest, ActiveRecordByState) {
  open();
  EXPECT_EQ(t.GetActiveRecord(), nullptr);   // browsing an empty table
  appendRow("Ann", 30);
  EXPECT_NE(t.GetActiveRecord(), nullptr);
  EXPECT_EQ(t.GetActiveRecord(), reinterpret_cast<PvrlRecord>(t.ActiveBuffer()));
  // The state decides which record fields read. In dsInactive there is none, so GetData must
  // return false instead of reading a null record. The returned old state has to be restored
  // before the table is used or destroyed.
  const db::TDataSetState old = t.SetTempState(db::TDataSetState::dsInactive);
  EXPECT_EQ(t.GetActiveRecord(), nullptr);
  uint8_t buffer[4];
  EXPECT_FALSE(f("Age")->GetData(buffer));
  t.RestoreState(old);
}

}  // namespace

namespace {

TEST_F(FieldsTest, BlobStreamsOnlyForThisTablesBlobFields) {
  open();
  t.SetName("Mine");
  EXPECT_EQ(messageOf([&] { t.CreateBlobStream(f("Age"), TBlobStreamMode::bmRead); }),
            "Mine: Field 'Age' is not a blob field");
  TvrlMemTable other;
  other.SetName("Other");
  other.FieldDefs().Add("Pic", db::ftBlob);
  other.Open();
  // The field has the same name and type as one in t, so the refusal rests on which dataset the
  // field belongs to, not on its name.
  EXPECT_EQ(messageOf([&] { t.CreateBlobStream(other.FieldByName("Pic"), TBlobStreamMode::bmRead); }),
            "Mine: Field 'Pic' does not belong to dataset Mine");
}

TEST_F(FieldsTest, PopulatedKeysSkipUnassignedFields) {
  open();
  appendRow("Ann", 30);
  TvrlFieldList list;
  list.Build(&t, "Age;Name");
  // The key is a loose record that belongs to no index, so the test itself has to free it at the
  // end.
  PvrlRecord key = t.Common().InternalAllocRecord();
  // Age is unassigned in the key, so it takes no part in the comparison and only "Ann" against
  // "Ann" decides: 0. With "Bob" in the key the result is 1, as the key sorts after the stored
  // row.
  t.Engine().PopulateRecord(key, "Age;Name", rtl::VarArrayOf({rtl::Variant(), "Ann"}));
  EXPECT_EQ(t.Common().CompareRecordKeys(list, 0, key, stored(0), false, false, false, 0), 0);
  t.Engine().PopulateField(key, f("Name"), "Bob");
  EXPECT_EQ(t.Common().CompareRecordKeys(list, 0, key, stored(0), false, false, false, 0), 1);
  t.Common().InternalFreeRecord(key, true, false);
}

}  // namespace

namespace {

TEST_F(FieldsTest, OldValueOfAnIndirectFieldComesFromTheVersionsOwnBlock) {
  open(TvrlPerformance::mtpfBalanced);
  t.Append();
  f("Note")->SetAsString("current text");
  t.Post();
  PvrlRecord oldest = t.Common().DuplicateRecord(stored(0), true);
  oldest->Flag = kRecordFlagStored;
  const std::string before = "text before";
  // "text before" has 11 characters and its terminating zero needs one more byte, so the block is
  // 12 bytes long.
  PvrlVarLength block = TvrlCommon::AllocVarLength(static_cast<int32_t>(before.size() + 1));
  std::memcpy(VarLengthBytes(block), before.c_str(), before.size() + 1);
  // The duplicate's slot is emptied before the new reference goes in, so whatever it held is not
  // simply overwritten. The reference and the presence byte are set separately, and both are
  // needed for a readable value.
  TvrlCommon::ClearIndirectSlot(slot(oldest, "Note"));
  SetSlotReference(slot(oldest, "Note"), block);
  slot(oldest, "Note")[0] = kPresenceValue;
  stored(0)->PrevRecordVersion = oldest;
  t.First();
  EXPECT_EQ(f("Note")->OldValue().AsString(), "text before");
  EXPECT_EQ(f("Note")->AsString(), "current text");
  // A version that holds no block of its own reads as empty, not as the current value.
  TvrlCommon::ClearIndirectSlot(slot(oldest, "Note"));
  // A value mark without a block sends a cursor buffer to the stored record, but an old version
  // must not do the same, or the current text would pass for the old one.
  slot(oldest, "Note")[0] = kPresenceValue;
  EXPECT_EQ(f("Note")->OldValue().AsString(), "");
}

}  // namespace
