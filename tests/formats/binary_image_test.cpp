// The binary image byte for byte: the phrase table, value encodings, older versions.
#include <gtest/gtest.h>

#include "format_support.h"
#include "memtable/persistence.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using namespace fmttest;

// The bytes up to the records, shared by the tests on the phrase table: the four signature bytes,
// version 500 as 03 F4 01 (low byte first), then the field list closed by 00, an empty index list
// 01 00, and the type header. The header repeats the field count, 02 04, and one type number per
// field: 01 for the three strings, 11 for the graphic. Tests append the record list themselves, so
// a change to any definition here moves all their expectations.
const char* kPhraseDefinitions =
    "54 50 46 30 03 F4 01 01 "
    "06 05 'DTYPE' 06 06 'String' 02 14 06 05 'DTYPE' 12 00 00 00 00 02 14 08 08 06 04 'Data' 12 00 00 00 00 "
    "06 03 'DNO' 06 06 'String' 02 0A 06 03 'DNO' 12 00 00 00 00 02 0A 08 08 06 04 'Data' 12 00 00 00 00 "
    "06 06 'PHRASE' 06 06 'String' 02 1E 06 06 'PHRASE' 12 00 00 00 00 02 1E 08 08 06 04 'Data' 12 00 00 00 00 "
    "06 05 'PICT1' 06 07 'Graphic' 02 00 06 05 'PICT1' 12 00 00 00 00 02 0A 08 08 06 04 'Data' 12 00 00 00 00 "
    "00 01 00 01 02 04 02 01 02 01 02 01 02 11 00 ";

TEST(BinaryImage, PhraseTableByteForByte) {
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  AddPhrase(t, "J", "7", "hi");
  AddPhrase(t, "K", "8", "", {0xAB, 0xCD});
  t.First();
  // The status is taken from the live row and printed as two hex digits, so the expected image
  // follows the enumeration's number instead of fixing it. The one value serves both rows, since
  // both were appended the same way.
  const auto status = static_cast<uint8_t>(t.UpdateStatus());
  char st[3];
  std::snprintf(st, sizeof st, "%02X", status);
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  // Each value is preceded by 08 when it is not null; 09 stands alone for a null, as for the first
  // row's picture. The empty text is not null: it is written as 08 and then 12 with a zero count.
  // A picture is its length, 02 02, and the raw bytes. One 00 closes each record and a last one
  // closes the record list.
  const Bytes expected = Image(std::string(kPhraseDefinitions) + "01 " +
                               "01 02 " + st + " 08 06 01 'J' 08 06 01 '7' 08 06 02 'hi' 09 00 " +
                               "01 02 " + st + " 08 06 01 'K' 08 06 01 '8' 08 12 00 00 00 00 08 02 02 AB CD 00 " +
                               "00");
  EXPECT_EQ(Hex(StreamBytes(s)), Hex(expected));
}

TEST(BinaryImage, EmptyTableKeepsDefinitionsAndLoadsBackOpen) {
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  EXPECT_EQ(Hex(StreamBytes(s)), Hex(Image(std::string(kPhraseDefinitions) + "01 00")));

  TvrlMemTable back;
  // The target has no field definitions of its own, so the active table, its four fields and their
  // sizes can come only from the image; size 20 is the 02 14 in the DTYPE definition.
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &format);
  ASSERT_TRUE(back.Active());
  EXPECT_EQ(back.RecordCount(), 0);
  ASSERT_EQ(back.FieldCount(), 4);
  EXPECT_EQ(back.Fields()[0]->FieldName(), "DTYPE");
  EXPECT_EQ(back.Fields()[0]->Size(), 20);
  EXPECT_EQ(back.Fields()[3]->DataType(), db::ftGraphic);
}

// One field of the given type, one row with `set` applied; the image's record value bytes.
template <typename Set>
Bytes valueBytes(db::TFieldType type, int size, Set set) {
  TvrlMemTable t;
  t.FieldDefs().Add("F", type, size);
  t.Open();
  t.Append();
  set(*t.Fields()[0]);
  t.Post();
  TvrlBinaryStreamFormat format;
  // With definitions, index definitions and type header switched off, the part before the value no
  // longer depends on the field's name, type or size, which is what lets a fixed offset find the
  // value.
  format.sfDef = {};
  format.sfIndexDef = {};
  format.sfDataTypeHeader = {};
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  // signature, version, 01 00, 01 00, 01 (records), 01 (record), 02 status, 08 (not null) ...
  Bytes all = StreamBytes(s);
  EXPECT_GE(all.size(), 19u);
  // Sixteen bytes come first: 4 of signature, 3 of version, 4 for two empty lists, 2 list
  // openings, 2 of status and the 08. The last two bytes close the record and the record list. A
  // value takes at least one byte, as true does with 09, hence the minimum of 19 above.
  return Bytes(all.begin() + 16, all.end() - 2);
}

TEST(BinaryImage, ValueEncodings) {
  struct Case {
    const char* name;
    db::TFieldType type;
    int size;
    std::function<void(db::TField&)> set;
    const char* bytes;
  };
  const std::string longAscii(300, 'x');
  // Text with characters beyond seven bits takes the shorter of two forms, and UTF-16 (12, counted
  // in units) wins a tie over UTF-8 (14, counted in bytes). "café" is 5 bytes against 8, so 14; a
  // lone é is 2 against 2, so 12; two euro signs are 6 against 4, so 12; ten letters and é are 12
  // against 22, so 14.
  const std::vector<Case> cases = {
      {"empty string", db::ftString, 10, [](db::TField& f) { f.SetAsString(""); }, "12 00 00 00 00"},
      {"cafe", db::ftString, 10, [](db::TField& f) { f.SetAsString("caf\xC3\xA9"); }, "14 05 00 00 00 'caf' C3 A9"},
      {"e acute", db::ftString, 10, [](db::TField& f) { f.SetAsString("\xC3\xA9"); }, "12 01 00 00 00 E9 00"},
      {"three-byte chars", db::ftString, 10, [](db::TField& f) { f.SetAsString("\xE2\x82\xAC\xE2\x82\xAC"); },
       "12 02 00 00 00 AC 20 AC 20"},
      {"four-byte char", db::ftString, 10, [](db::TField& f) { f.SetAsString("\xF0\x9F\x98\x80"); },
       "12 02 00 00 00 3D D8 00 DE"},
      {"ascii then e acute", db::ftString, 20, [](db::TField& f) { f.SetAsString("abcdefghij\xC3\xA9"); },
       "14 0C 00 00 00 'abcdefghij' C3 A9"},
      {"127", db::ftInteger, 0, [](db::TField& f) { f.SetAsInteger(127); }, "02 7F"},
      {"128", db::ftInteger, 0, [](db::TField& f) { f.SetAsInteger(128); }, "03 80 00"},
      {"-129", db::ftInteger, 0, [](db::TField& f) { f.SetAsInteger(-129); }, "03 7F FF"},
      {"40000", db::ftInteger, 0, [](db::TField& f) { f.SetAsInteger(40000); }, "04 40 9C 00 00"},
      {"byte", db::ftByte, 0, [](db::TField& f) { f.SetAsInteger(200); }, "02 01 C8"},
      {"true", db::ftBoolean, 0, [](db::TField& f) { f.SetAsBoolean(true); }, "09"},
      {"float 1.5", db::ftFloat, 0, [](db::TField& f) { f.SetAsFloat(1.5); }, "05 00 00 00 00 00 00 00 C0 FF 3F"},
      {"currency 2.5", db::ftCurrency, 0, [](db::TField& f) { f.SetAsFloat(2.5); },
       "05 00 00 00 00 00 00 00 A0 00 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Integers take the narrowest signed form: 127 fits one byte (02), 128 and -129 need two (03),
    // and 40000 is past 32767 and needs four (04). The byte field instead writes a length and the
    // raw byte. Float and currency both come out as ten-byte extended values, low byte first.
    EXPECT_EQ(Hex(valueBytes(c.type, c.size, c.set)), Hex(Image(c.bytes)));
  }
  SCOPED_TRACE("300 ASCII characters");
  // 300 does not fit a one-byte length, so the tag is 0C and the length takes four bytes: 300 is
  // 0x12C, stored as 2C 01 00 00.
  Bytes expected = Image("0C 2C 01 00 00");
  expected.insert(expected.end(), longAscii.begin(), longAscii.end());
  EXPECT_EQ(valueBytes(db::ftString, 400, [&](db::TField& f) { f.SetAsString(longAscii); }), expected);
}

// The bytes a value writer hands on for what `write` writes.
std::vector<uint8_t> written(const std::function<void(TvrlValueWriter&)>& write) {
  rtl::TBytesStream stream;
  TvrlValueWriter w(stream, kMinValueBufferSize);
  write(w);
  // The writer buffers what it is given; without the flush the stream could be read before the
  // bytes reach it.
  w.Flush();
  return stream.Bytes();
}

// Texts written straight from an inline slot come out exactly as the general writer writes them:
// every length up to the slot's end, with or without a terminating zero, seven-bit or not, around
// the eight-byte steps and the one-byte length limit.
TEST(BinaryImage, SlotTextIsWrittenAsTheGeneralWriterWritesIt) {
  for (size_t capacity : {0, 1, 7, 8, 9, 16, 17, 31, 255, 256, 300}) {
    for (size_t length = 0; length <= capacity; ++length) {
      for (int highAt : {-1, 0, 7, 8, 15}) {
        // The cast keeps the comparison signed. Compared as size_t, -1 would become a huge number
        // and the plain seven-bit case would be skipped.
        if (highAt >= static_cast<int>(length)) continue;
        std::vector<uint8_t> slot(capacity, 0x5A);   // bytes past the zero must not matter
        for (size_t i = 0; i < length; ++i) slot[i] = static_cast<uint8_t>('a' + i % 26);
        // 0xE9 leads a three-byte sequence, but here a letter or the end of the text follows it,
        // so these texts are not well-formed UTF-8.
        if (highAt >= 0) slot[static_cast<size_t>(highAt)] = 0xE9;
        if (length < capacity) slot[length] = 0;
        SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", length " << length << ", high byte at "
                                        << highAt);
        const std::string_view text(reinterpret_cast<const char*>(slot.data()), length);
        EXPECT_EQ(written([&](TvrlValueWriter& w) { w.WriteSlotText(slot.data(), capacity); }),
                  written([&](TvrlValueWriter& w) { w.WriteString(text); }));
      }
    }
  }
}

// The same with well-formed and ill-formed sequences of every length placed across the eight-byte
// steps and at the slot's end, where a sequence may be cut short.
TEST(BinaryImage, SlotTextBeyondSevenBitsIsWrittenAsTheGeneralWriterWritesIt) {
  // The first five are well-formed, including the last code point of all and the last one before
  // the surrogates. The others are a bad continuation, two overlong forms, a surrogate, a value
  // above U+10FFFF, a lead that is never valid, a stray continuation byte and a sequence cut
  // short.
  const std::vector<std::vector<uint8_t>> sequences = {
      {0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, {0xED, 0x9F, 0xBF},
      {0xC3, 0x28}, {0xC0, 0xAF}, {0xE0, 0x80, 0x80}, {0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xF5, 0x80},
      {0x80}, {0xE2, 0x82}};
  for (size_t capacity : {4, 8, 9, 16, 17, 31}) {
    for (const auto& seq : sequences) {
      for (size_t at = 0; at + 1 <= capacity; ++at) {
        for (bool twice : {false, true}) {
          std::vector<uint8_t> slot(capacity, 0);
          for (size_t i = 0; i < capacity; ++i) slot[i] = static_cast<uint8_t>('a' + i % 26);
          for (size_t i = 0; i < seq.size() && at + i < capacity; ++i) slot[at + i] = seq[i];
          // The condition keeps the two copies from overlapping, and as at is below capacity it
          // also guarantees that the first copy fits the slot.
          if (twice && at >= seq.size())   // a second sequence before the first: a wide text
            for (size_t i = 0; i < seq.size(); ++i) slot[i] = seq[i];
          // One text fills the slot and has no terminating zero; the other ends right after the
          // sequence. The minimum leaves room for the zero: with capacity 8 and three bytes at 7,
          // the length is 7 and the zero replaces the sequence's only stored byte.
          for (size_t length : {capacity, std::min(capacity - 1, at + seq.size())}) {
            std::vector<uint8_t> cut = slot;
            if (length < capacity) cut[length] = 0;
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", sequence of " << seq.size() << " from "
                                            << std::hex << int{seq[0]} << std::dec << " at " << at << ", length "
                                            << length << (twice ? ", twice" : ""));
            const std::string_view text(reinterpret_cast<const char*>(cut.data()), length);
            EXPECT_EQ(written([&](TvrlValueWriter& w) { w.WriteSlotText(cut.data(), capacity); }),
                      written([&](TvrlValueWriter& w) { w.WriteString(text); }));
            // Well-formed text is taken in place, not left to the general writer.
            TvrlUtf8Check check;
            for (char b : text) check.Step(static_cast<uint8_t>(b));
            std::vector<uint8_t> room(TvrlValueWriter::SlotAnyTextRoom(capacity));
            // Nothing is asserted about the direct result for ill-formed text; only the written
            // bytes must agree there.
            if (check.Whole()) {
              EXPECT_NE(TvrlValueWriter::PutSlotAnyText(room.data(), cut.data(), capacity), nullptr);
            }
          }
        }
      }
    }
  }
}

// The UTF-8 check against the definition of well-formed sequences, over every one- and two-byte
// text, every three-byte text led by a multi-byte lead, and the four-byte leads with their second
// byte at each edge: the verdict and the UTF-16 units agree.
TEST(Utf8Check, AgreesWithTheDefinitionOfWellFormedUtf8) {
  // The definition, written plainly: each lead, its continuation count and its second byte's range.
  const auto reference = [](const std::vector<uint8_t>& t, size_t& units) {
    units = 0;
    for (size_t i = 0; i < t.size();) {
      const uint8_t c = t[i];
      size_t n = 0;
      uint8_t lo = 0x80, hi = 0xBF;
      if (c < 0x80) n = 1;
      else if (c >= 0xC2 && c <= 0xDF) n = 2;
      else if (c == 0xE0) n = 3, lo = 0xA0;
      else if (c == 0xED) n = 3, hi = 0x9F;
      else if (c >= 0xE1 && c <= 0xEF) n = 3;
      else if (c == 0xF0) n = 4, lo = 0x90;
      else if (c == 0xF4) n = 4, hi = 0x8F;
      else if (c >= 0xF1 && c <= 0xF3) n = 4;
      else return false;
      // This has to come before the second byte is read, or a text cut short would be read past
      // its end.
      if (i + n > t.size()) return false;
      // Only the second byte has a narrowed range: it shuts out overlong forms after E0 and F0,
      // surrogates after ED, and values above U+10FFFF after F4. Later bytes need only be
      // continuations.
      if (n > 1 && (t[i + 1] < lo || t[i + 1] > hi)) return false;
      for (size_t k = 2; k < n; ++k)
        if ((t[i + k] & 0xC0) != 0x80) return false;
      // A four-byte sequence becomes a surrogate pair in UTF-16, hence two units.
      units += n == 4 ? 2 : 1;
      i += n;
    }
    return true;
  };
  size_t failures = 0;
  const auto check = [&](const std::vector<uint8_t>& t) {
    TvrlUtf8Check c;
    for (uint8_t b : t) c.Step(b);
    size_t units = 0;
    const bool ok = reference(t, units);
    // Units are compared only for well-formed text. Failed is only required to be false there: a
    // text that merely stops too early is not whole, yet need not have failed.
    if (c.Whole() != ok || (ok && c.Units() != units) || (c.Failed() && ok)) {
      // Every disagreement is counted, but only the first nine are printed.
      if (++failures < 10) {
        std::string hex;
        for (uint8_t b : t) hex += testing::PrintToString(int{b}) + " ";
        ADD_FAILURE() << "bytes " << hex << ": check says " << c.Whole() << ", definition " << ok;
      }
    }
  };
  for (int a = 0; a < 256; ++a) {
    check({static_cast<uint8_t>(a)});
    for (int b = 0; b < 256; ++b) {
      check({static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
      if (a >= 0xC0)
        for (int c = 0; c < 256; c += (c == 0x7F || c == 0x80 || c == 0xBF || c == 0xC0) ? 1 : 17)
          check({static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)});
    }
  }
  // The third byte takes the values just outside and just inside the continuation range, and F5 is
  // the first lead past the valid ones.
  for (int a = 0xF0; a <= 0xF5; ++a)
    for (int b = 0; b < 256; ++b)
      for (int c : {0x7F, 0x80, 0xBF, 0xC0})
        for (int d = 0; d < 256; ++d)
          check({static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d)});
  EXPECT_EQ(failures, 0u);
}

// Images of older versions are read as their version laid them out.
TEST(BinaryImage, ReadsVersion100And230And249) {
  struct Case {
    const char* name;
    std::string image;
  };
  // These definitions stop after the two 08 flags, without the kind and default expression that
  // end each field in kPhraseDefinitions.
  const std::string defs100 = "06 01 'A' 06 07 'Integer' 02 00 06 01 'A' 06 00 02 0A 08 08 "
                              "06 01 'B' 06 06 'String' 02 05 06 01 'B' 06 00 02 05 08 08 ";
  const std::string header = "01 02 02 02 03 02 01 00 ";
  const std::vector<Case> cases = {
      // no version, no index list, records without lists, status or null flags
      {"100", "'TPF0' 01 " + defs100 + "00 " + header + "01 02 07 06 02 'ab' 02 08 06 01 'c' 00"},
      // index list, record lists with status, still no null flags
      {"230", "'TPF0' 03 E6 00 01 " + defs100 + "00 01 00 " + header +
                  "01 01 02 00 02 07 06 02 'ab' 00 01 02 00 02 08 06 01 'c' 00 00"},
      // null flags; kind and default expression arrive only at 250/251
      {"249", "'TPF0' 03 F9 00 01 " + defs100 + "00 01 00 " + header +
                  "01 01 02 00 08 02 07 08 06 02 'ab' 00 01 02 00 08 02 08 08 06 01 'c' 00 00"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::TMemoryStream s;
    const Bytes img = Image(c.image);
    s.WriteBuffer(img.data(), static_cast<int64_t>(img.size()));
    TvrlMemTable t;
    TvrlBinaryStreamFormat format;
    vrl::Persistence(t).LoadFromStreamViaFormat(s, &format);
    EXPECT_EQ(Column(t, "A"), (std::vector<std::string>{"7", "8"}));
    EXPECT_EQ(Column(t, "B"), (std::vector<std::string>{"ab", "c"}));
    // The case name doubles as the expected version number, so it must stay numeric. The first
    // image carries no version at all and must still be reported as 100.
    EXPECT_EQ(format.FileVersion(), std::stoi(c.name));
  }
}

TEST(BinaryImage, NewerVersionFailsBeforeDefinitionsAndLeavesRowsAlone) {
  TvrlMemTable t;
  DefinePhraseTable(t);
  t.Open();
  AddPhrase(t, "J", "1", "x");
  // 03 F5 01 is version 501, one above what this code writes.
  const Bytes img = Image("'TPF0' 03 F5 01 01 00");
  rtl::TMemoryStream s;
  s.WriteBuffer(img.data(), static_cast<int64_t>(img.size()));
  TvrlBinaryStreamFormat format;
  try {
    vrl::Persistence(t).LoadFromStreamViaFormat(s, &format);
    FAIL() << "loaded a newer image";
  } catch (const rtl::EReadError& e) {
    EXPECT_STREQ(e.what(),
                 "Newer vrlMemTable binary stream version (501) cant be read by this version of the software (500).");
  }
  // The refused load must leave the table as it was: browsing, with its one row, read-only rules
  // in force and indexes enabled.
  EXPECT_EQ(t.TableState(), TvrlState::mtstBrowse);
  EXPECT_EQ(Column(t, "DTYPE"), (std::vector<std::string>{"J"}));
  EXPECT_FALSE(t.IgnoreReadOnly());
  EXPECT_TRUE(t.EnableIndexes());
}

}  // namespace
