// Comparison of stored values: by type (CompareFieldValue, CompareBytes) and over field lists
// (TvrlCommon::CompareRecordKeys) with nulls, indirect and compressed values and stop rules.
#include <gtest/gtest.h>

#include "calc_table.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "memtable/compare.h"
#include "memtable/memtable.h"
#include "rtl/bcd.h"
#include "rtl/datetime.h"

namespace {

using namespace vrl;
using O = TvrlifoOption;

// Gives the object's own bytes in host order, with sizeof(T) as the length. The tests pass that
// length on as the value's byte count, so the type named in a call fixes the width:
// bytesOf<int32_t> gives 4 bytes, bytesOf(1.5) gives 8.
template <typename T>
std::vector<uint8_t> bytesOf(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

std::vector<uint8_t> bcd(const char* text) { return bytesOf(rtl::StrToBcd(text)); }

std::vector<uint8_t> stamp(int y, int mo, int d, int h, int mi, int s, int ms) {
  rtl::TSQLTimeStamp ts{static_cast<int16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d),
                        static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s),
                        static_cast<uint32_t>(ms)};
  return bytesOf(ts);
}

// Builds a 10-byte extended value: 8 bytes of mantissa whose top bit is the explicit 1, then 2
// bytes with the sign in bit 15 and the exponent biased by 16383. Mantissa 0x8000000000000000 with
// 16383 is 1.0, and with 0x8000 added to the exponent word it is -1.0.
std::vector<uint8_t> extended(uint64_t mantissa, uint16_t signExponent) {
  std::vector<uint8_t> b(10);
  std::memcpy(b.data(), &mantissa, 8);
  std::memcpy(b.data() + 8, &signExponent, 2);
  return b;
}


// Each case runs twice, ascending and descending; `expected` is the ascending result and the
// descending one must be its negation, so a case that expects 0 must give 0 both ways.
TEST(CompareFieldValue, NumbersDatesAndStructuresByType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { db::TFieldType type; std::vector<uint8_t> key, value; int expected; };
  // Several pairs fail if a type is read the wrong way. A Smallint -1 is below 1, while the Word
  // with the same bits, 0xFFFF, is above it. Booleans count as zero or nonzero, so 1 equals 0xFF00
  // and 0 is below 2. ftSingle is given 8-byte doubles here, and a NaN compares equal to a number.
  // Variant and VarBytes hold 1 and 2 yet give 0, since these types are not compared by value.
  const Case cases[] = {
      {db::ftInteger, bytesOf<int32_t>(-5), bytesOf<int32_t>(3), -1},
      {db::ftAutoInc, bytesOf<int32_t>(7), bytesOf<int32_t>(7), 0},
      {db::ftShortint, bytesOf<int32_t>(-1), bytesOf<int32_t>(-2), 1},
      {db::ftByte, bytesOf<int32_t>(200), bytesOf<int32_t>(100), 1},
      {db::ftLongWord, bytesOf<uint32_t>(0xFFFFFFFFu), bytesOf<uint32_t>(1), 1},
      {db::ftSmallint, bytesOf<int16_t>(-1), bytesOf<int16_t>(1), -1},
      {db::ftWord, bytesOf<uint16_t>(0xFFFF), bytesOf<uint16_t>(1), 1},
      {db::ftLargeint, bytesOf<int64_t>(int64_t{1} << 40), bytesOf<int64_t>(-(int64_t{1} << 40)), 1},
      {db::ftBoolean, bytesOf<uint16_t>(1), bytesOf<uint16_t>(0xFF00), 0},
      {db::ftBoolean, bytesOf<uint16_t>(0), bytesOf<uint16_t>(2), -1},
      {db::ftFloat, bytesOf(1.5), bytesOf(2.5), -1},
      {db::ftCurrency, bytesOf(-0.0), bytesOf(0.0), 0},
      {db::ftSingle, bytesOf(nan), bytesOf(1.0), 0},
      {db::ftDateTime, bytesOf(3.0), bytesOf(2.0), 1},
      {db::ftDate, bytesOf<int32_t>(730000), bytesOf<int32_t>(730001), -1},
      {db::ftTime, bytesOf<int32_t>(1000), bytesOf<int32_t>(999), 1},
      // 1 + 2^-63 against 1: apart only beyond double precision.
      {db::ftExtended, extended(0x8000000000000001ull, 16383), extended(0x8000000000000000ull, 16383), 1},
      {db::ftExtended, extended(0x8000000000000000ull, 0x8000 | 16383), extended(0x8000000000000000ull, 16383), -1},
      {db::ftTimeStamp, stamp(2020, 1, 2, 0, 0, 0, 0), stamp(2019, 12, 31, 23, 59, 59, 999), 1},
      {db::ftOraTimeStamp, stamp(2020, 1, 2, 3, 4, 5, 6), stamp(2020, 1, 2, 3, 4, 5, 7), -1},
      {db::ftBCD, bcd("1.50"), bcd("1.5"), 0},
      {db::ftFMTBcd, bcd("2"), bcd("10"), -1},
      {db::ftBCD, bcd("-3"), bcd("-4"), 1},
      {db::ftVariant, bytesOf<int32_t>(1), bytesOf<int32_t>(2), 0},
      {db::ftVarBytes, bytesOf<int32_t>(1), bytesOf<int32_t>(2), 0},
  };
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      // Starts false so that a true afterwards can only come from the call; the types not compared
      // by value must leave it false.
      bool full = false;
      const TvrlifoOptions o = descending ? TvrlifoOptions{O::mtifoDescending} : TvrlifoOptions{};
      const int r = CompareFieldValue(c.key.data(), c.value.data(), c.type, 0, static_cast<int>(c.key.size()),
                                      static_cast<int>(c.value.size()), 1024, o, full);
      EXPECT_EQ(r, descending ? -c.expected : c.expected) << db::FieldTypeName(c.type) << " desc " << descending;
      // Types compared by value complete the comparison; the others leave the flag alone.
      const bool byValue = c.type != db::ftVariant && c.type != db::ftVarBytes;
      EXPECT_EQ(full, byValue) << db::FieldTypeName(c.type);
    }
  }
}

TEST(CompareFieldValue, MalformedBcdComparesEqual) {
  std::vector<uint8_t> bad = bcd("5");
  // Byte 2 is the first pair of digits, after the precision and the sign byte. Without the damage
  // 5 against 7 would be negative, so the 0 comes from the malformed digit.
  bad[2] = 0xFF;   // a digit nibble above 9
  bool full = false;
  EXPECT_EQ(CompareFieldValue(bad.data(), bcd("7").data(), db::ftBCD, 0, 34, 34, 1024, {}, full), 0);
}

// Compares two texts as inline string slots of field size 20. `full` goes in as the caller set it
// and comes back as the comparison left it, so a test that checks it must set it first.
int compareText(const std::string& key, const std::string& value, TvrlifoOptions o, bool& full,
                int32_t locale = 1024) {
  // Slots hold more room than the texts: the terminating zero ends them.
  std::vector<uint8_t> k(key.size() + 5, 0), v(value.size() + 5, 0);
  std::memcpy(k.data(), key.data(), key.size());
  std::memcpy(v.data(), value.data(), value.size());
  return CompareFieldValue(k.data(), v.data(), db::ftString, 20, static_cast<int>(k.size()),
                           static_cast<int>(v.size()), locale, o, full);
}

TEST(CompareFieldValue, PartialMatchBothWays) {
  // Before each checked call `full` is set to the opposite of what is expected, so a comparison
  // that never touched the flag would fail the test.
  bool full = true;
  EXPECT_EQ(compareText("AB", "ABC", {O::mtifoPartial}, full), 0);
  EXPECT_FALSE(full);
  full = true;
  // A key longer than the value is no match, but the flag still goes false: only the common length
  // was compared.
  EXPECT_GT(compareText("ABC", "AB", {O::mtifoPartial}, full), 0);
  EXPECT_FALSE(full);
  full = false;
  EXPECT_EQ(compareText("AB", "AB", {O::mtifoPartial}, full), 0);
  EXPECT_TRUE(full);
  full = false;
  EXPECT_LT(compareText("AB", "ABC", {}, full), 0);
  EXPECT_TRUE(full);
  // Ordinal partial comparison, and a value whose cut would split a character.
  full = true;
  EXPECT_EQ(compareText("AB", "ABCD", {O::mtifoPartial, O::mtifoIgnoreLocale}, full), 0);
  full = true;
  // The key is 2 bytes long, and cutting the value to 2 bytes would keep "A" and the first half of
  // a two-byte character. The two must come out different, never as a partial match.
  EXPECT_NE(compareText("Ab", "A\xC3\xA9x", {O::mtifoPartial, O::mtifoIgnoreLocale}, full), 0);
}

// Ordinal results are differences of character codes, not -1, 0 or 1: 'a' - 'B' is 97 - 66 = 31,
// and descending order gives -31. Callers may rely on the sign only.
TEST(CompareFieldValue, OrdinalTextReturnsTheRawDifference) {
  bool full;
  EXPECT_EQ(compareText("a", "B", {O::mtifoIgnoreLocale}, full), 'a' - 'B');
  EXPECT_EQ(compareText("a", "B", {O::mtifoIgnoreLocale, O::mtifoCaseInsensitive}, full), 'A' - 'B');
  EXPECT_EQ(compareText("abc", "ABC", {O::mtifoIgnoreLocale, O::mtifoCaseInsensitive}, full), 0);
  EXPECT_EQ(compareText("a", "B", {O::mtifoIgnoreLocale, O::mtifoDescending}, full), 'B' - 'a');
  EXPECT_EQ(vrlStrComp("abc", "abd"), 'c' - 'd');
  // Shows that case is folded upwards: x equals X, then '_' (95) against 'A' (65) gives 30.
  // Folding to lower case would compare 95 with 97 and turn the sign round.
  EXPECT_EQ(vrlStrIComp("x_", "XA"), '_' - 'A');
}

TEST(CompareFieldValue, LocaleAwareTextWithSwitches) {
  bool full;
  EXPECT_EQ(compareText("a", "B", {}, full), -1);   // the locale puts a before B
  // Case only breaks a tie: the letters are equal, so the lower-case text comes first, and with
  // mtifoCaseInsensitive on the next line the two are equal.
  EXPECT_EQ(compareText("abc", "ABC", {}, full), -1);
  EXPECT_EQ(compareText("abc", "ABC", {O::mtifoCaseInsensitive}, full), 0);
  EXPECT_EQ(compareText("cote", "c\xC3\xB4t\xC3\xA9", {O::mtifoIgnoreNonSpace}, full), 0);
  EXPECT_EQ(compareText("a-b", "ab", {O::mtifoIgnoreSymbols}, full), 0);
  EXPECT_EQ(compareText("b", "a", {O::mtifoDescending}, full), -1);
}

// The exception is caught by hand because its text is checked as well as its type.
TEST(CompareFieldValue, UnknownLocaleRaises) {
  bool full;
  try {
    compareText("a", "b", {}, full, 0x03FF);
    FAIL() << "no exception";
  } catch (const EMemTableInvalidLocale& e) {
    EXPECT_STREQ(e.what(), "Invalid locale.");
  }
  // Ordinal comparison needs no locale.
  EXPECT_LT(compareText("a", "b", {O::mtifoIgnoreLocale}, full, 0x03FF), 0);
}

// Lays out a wide text with `misalign` bytes before it and `room` 16-bit units plus 4 zero bytes
// for it. A room of 10 gives 10 * 2 + 4 = 24 bytes from the text's start, the byte count the test
// below passes.
std::vector<uint8_t> wide(const std::u16string& s, size_t room, size_t misalign) {
  std::vector<uint8_t> b(misalign + room * 2 + 4, 0);
  std::memcpy(b.data() + misalign, s.data(), s.size() * 2);
  return b;
}

TEST(CompareFieldValue, WideTextAlignedOrNot) {
  // With misalign 1 the 16-bit units start at odd addresses, so the comparison may not assume that
  // a wide slot is aligned.
  for (size_t misalign : {0u, 1u}) {
    const auto k = wide(u"AB", 10, misalign), v = wide(u"ABC", 10, misalign), c = wide(u"abc", 10, misalign);
    bool full = true;
    const uint8_t* kp = k.data() + misalign;
    const uint8_t* vp = v.data() + misalign;
    const uint8_t* cp = c.data() + misalign;
    EXPECT_EQ(CompareFieldValue(kp, vp, db::ftWideString, 10, 24, 24, 1024, {O::mtifoPartial}, full), 0);
    EXPECT_FALSE(full);
    EXPECT_EQ(CompareFieldValue(vp, kp, db::ftFixedWideChar, 10, 24, 24, 1024, {}, full), 1);
    EXPECT_TRUE(full);
    EXPECT_EQ(CompareFieldValue(cp, vp, db::ftWideString, 10, 24, 24, 1024, {O::mtifoCaseInsensitive}, full), 0);
    // mtifoIgnoreLocale means the user default locale for wide text, so a bad table locale is harmless.
    EXPECT_EQ(CompareFieldValue(cp, vp, db::ftWideString, 10, 24, 24, 0x03FF, {O::mtifoIgnoreLocale}, full), -1);
    // Without mtifoIgnoreLocale the locale passed in is the one used, so the same bad number that
    // did no harm above now raises.
    EXPECT_THROW(CompareFieldValue(cp, vp, db::ftWideString, 10, 24, 24, 0x03FF, {}, full), EMemTableInvalidLocale);
  }
  // A text with no terminator within its bytes ends at the byte count.
  const std::u16string longText(40, u'x');
  // Both texts are 40 units of x within the 80 bytes passed; the y of the second starts at byte
  // 80, just outside, so it must not be seen and the texts are equal.
  const auto a = wide(longText, 40, 0), b = wide(longText + u"y", 41, 0);
  bool full;
  EXPECT_EQ(CompareFieldValue(a.data(), b.data(), db::ftWideString, 40, 80, 80, 1024, {}, full), 0);
}

TEST(CompareBytes, LittleEndianWordsThenTailThenLength) {
  // Read as little-endian words these are 1 and 256, so a is the smaller. A byte-by-byte
  // comparison would order them the other way.
  const uint8_t a[] = {1, 0, 0, 0}, b[] = {0, 1, 0, 0};
  EXPECT_EQ(CompareBytes(a, b, 4, 4), -1);
  EXPECT_EQ(CompareBytes(b, a, 4, 4), 1);
  const uint8_t c[] = {9, 9, 9, 9, 5, 7}, d[] = {9, 9, 9, 9, 5, 2};
  // The first words are equal, then the tail goes byte by byte and returns the raw difference, 7 -
  // 2 = 5.
  EXPECT_EQ(CompareBytes(c, d, 6, 6), 5);
  EXPECT_EQ(CompareBytes(c, d, 5, 6), -1);   // equal prefix: the byte counts decide
  EXPECT_EQ(CompareBytes(c, d, 6, -1), 5);   // a negative other count is not a bound
  bool full = false;                         // an earlier partial match: only the common length
  EXPECT_EQ(CompareFieldValue(c, d, db::ftBytes, 6, 5, 6, 1024, {}, full), 0);
  EXPECT_FALSE(full);
  full = true;
  // With the flag true on entry the byte counts decide after the 5 equal bytes: 5 against 6 is -1,
  // and descending order makes it 1. For byte types the flag is thus an input too.
  EXPECT_EQ(CompareFieldValue(c, d, db::ftBlob, 6, 5, 6, 1024, {O::mtifoDescending}, full), 1);
}

// ---- Records --------------------------------------------------------------------------------------

class RecordKeysTest : public ::testing::Test {
protected:
  // Called by each test rather than from SetUp, because the performance mode must be set before
  // Open: it decides whether Name lies in the slot or in a block of its own.
  void open(TvrlPerformance performance = TvrlPerformance::mtpfFast) {
    t.FieldDefs().Add("Name", db::ftString, 20);
    t.FieldDefs().Add("Age", db::ftInteger);
    t.FieldDefs().Add("Pic", db::ftBlob);
    t.SetPerformance(performance);
    t.Open();
  }
  // Frees the records while the table still exists. A record handed to the store must not be in
  // `owned`, or it would be freed here and again by the store.
  void TearDown() override {
    for (PvrlRecord r : owned) t.Common().InternalFreeRecord(r, true, false);
  }
  PvrlRecord record() {
    owned.push_back(t.Common().InternalAllocRecord());
    return owned.back();
  }
  uint8_t* slot(PvrlRecord r, const char* f) { return t.Common().GetFieldPointer(r, t.FieldByName(f)); }
  // Writes an inline text or, when the mode makes the field indirect, a block ending in a zero.
  // The inline branch clears 21 bytes, 20 of text and the terminator, so that a shorter text
  // written over a longer one ends where it should ("AB" over "ABC"). It fits only a field of size
  // 20, and the text may not be longer than that.
  void setText(PvrlRecord r, const char* f, const std::string& s) {
    if (t.Common().IsVarLengthField(t.FieldByName(f))) return setBlock(r, f, {s.begin(), s.end()}, true);
    uint8_t* p = slot(r, f);
    p[0] = kPresenceValue;
    std::memset(p + 1, 0, 21);
    std::memcpy(p + 1, s.data(), s.size());
  }
  void setInt(PvrlRecord r, const char* f, int32_t v) {
    slot(r, f)[0] = kPresenceValue;
    WriteUnaligned(slot(r, f) + 1, v);
  }
  // Puts the bytes in a new block and makes the slot refer to it. The slot is cleared first
  // because a test may set the same field twice, and the new reference would otherwise overwrite
  // the old one. Empty bytes give a block of length 0 and skip the copy.
  void setBlock(PvrlRecord r, const char* f, std::vector<uint8_t> bytes, bool terminate = false) {
    if (terminate) bytes.push_back(0);
    uint8_t* p = slot(r, f);
    TvrlCommon::ClearIndirectSlot(p);
    PvrlVarLength block = TvrlCommon::AllocVarLength(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(VarLengthBytes(block), bytes.data(), bytes.size());
    SetSlotReference(p, block);
    p[0] = kPresenceValue;
  }
  TvrlFieldList list(const char* names) {
    TvrlFieldList l;
    l.Build(&t, names);
    return l;
  }
  // Builds the field list anew on each call, so the options after the colon in `names` hold for
  // that call alone. The defaults ask for a plain comparison of all the listed fields.
  int compare(const char* names, PvrlRecord a, PvrlRecord b, int stopRule = 0, bool partial = false,
              bool nullsDiffer = false, bool ignoreNull = false, int maxFields = 0) {
    return t.Common().CompareRecordKeys(list(names), maxFields, a, b, ignoreNull, partial, nullsDiffer, stopRule);
  }

  TvrlMemTable t;
  std::vector<PvrlRecord> owned;
};

TEST_F(RecordKeysTest, NullRules) {
  open();
  struct Case { const char* names; bool keyNull, valueNull, nullsDiffer; int expected; };
  // A null sorts last: key 5 against a null value gives -1. D reverses that, Q puts nulls first,
  // and both together cancel out. Two nulls are equal unless nullsDiffer is set; then the result
  // is the one for a null value alone, as the third group repeats the first.
  const Case cases[] = {
      {"Age", false, true, false, -1},  {"Age:D", false, true, false, 1},
      {"Age:Q", false, true, false, 1}, {"Age:DQ", false, true, false, -1},
      {"Age", true, false, false, 1},   {"Age:D", true, false, false, -1},
      {"Age:Q", true, false, false, -1}, {"Age:DQ", true, false, false, 1},
      {"Age", true, true, true, -1},    {"Age:D", true, true, true, 1},
      {"Age:Q", true, true, true, 1},   {"Age:DQ", true, true, true, -1},
      {"Age", true, true, false, 0},    {"Age:DQ", true, true, false, 0},
  };
  for (const Case& c : cases) {
    PvrlRecord k = record(), v = record();
    if (!c.keyNull) setInt(k, "Age", 5);
    if (!c.valueNull) setInt(v, "Age", 5);
    EXPECT_EQ(compare(c.names, k, v, 0, false, c.nullsDiffer), c.expected)
        << c.names << " key null " << c.keyNull << " value null " << c.valueNull;
  }
  // A missing record is not an error: the comparison gives 0.
  EXPECT_EQ(compare("Age", nullptr, record()), 0);
}

TEST_F(RecordKeysTest, SkippedFieldsNullKeysAndUnassignedValues) {
  open();
  PvrlRecord k = record(), v = record();
  setText(k, "Name", "a");
  setText(v, "Name", "b");
  setInt(v, "Age", 1);
  EXPECT_EQ(compare("Age;Name", k, v), 1);                            // the null key sorts last
  EXPECT_EQ(compare("Age:N;Name", k, v), -1);                         // skipped: Name decides
  EXPECT_EQ(compare("Age;Name", k, v, 0, false, false, true), -1);    // IgnoreNull skips it too
  EXPECT_EQ(compare("Name;Age:N", k, v, 4), -1);                      // a skipped field keeps the result
  setInt(k, "Age", 9);
  // setInt marked the slot as holding a value; this overwrites the mark. The 9 is still in the
  // slot but no longer takes part, so the field counts as equal to 1.
  slot(k, "Age")[0] = kPresenceUnassigned;
  EXPECT_EQ(compare("Age", k, v), 0);
  EXPECT_EQ(compare("Age", v, k), 0);   // on either side, so the order stays consistent
}

TEST_F(RecordKeysTest, PartialMatchEndsTheComparison) {
  open();
  PvrlRecord k = record(), v = record();
  setText(k, "Name", "AB");
  setText(v, "Name", "ABC");
  setInt(k, "Age", 1);
  setInt(v, "Age", 2);
  // The key is only a prefix of the value, so the comparison ends with 0 and never reaches Age,
  // where 1 against 2 would have given -1. The next line gets the same from P on the field alone.
  EXPECT_EQ(compare("Name;Age", k, v, 0, true), 0);
  EXPECT_EQ(compare("Name:P;Age", k, v), 0);
  EXPECT_EQ(compare("Name;Age", k, v), -1);
  setText(v, "Name", "AB");
  EXPECT_EQ(compare("Name;Age", k, v, 0, true), -1);   // complete match: Age decides
}

TEST_F(RecordKeysTest, StopRules) {
  open();
  PvrlRecord k = record(), v = record();
  setInt(k, "Age", 1);
  setInt(v, "Age", 2);
  setText(k, "Name", "b");
  setText(v, "Name", "a");
  struct Case { int rule; const char* names; int expected; };
  // Age alone gives -1 and Name alone gives 1. Rule 0 ends at the first difference. Rules 1 and 3
  // go on past a positive field and end at a negative one; rules 2 and 4 do the reverse. In the
  // last case, rule 1 with "Age:D;Name", D is ignored: Age stays -1 and ends it, whereas a
  // reversed Age would have given 1.
  const Case cases[] = {
      {0, "Age;Name", -1}, {1, "Age;Name", -1}, {2, "Age;Name", 1}, {3, "Age;Name", -1}, {4, "Age;Name", 1},
      {1, "Name;Age", -1}, {2, "Name;Age", 1},  {3, "Name;Age", -1}, {4, "Name;Age", 1},
      // Stop rules other than 0 compare every field ascending.
      {0, "Age:D;Name", 1}, {2, "Age:D;Name", 1}, {1, "Age:D;Name", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(compare(c.names, k, v, c.rule), c.expected) << c.rule << " " << c.names;
  setInt(v, "Age", 1);
  EXPECT_EQ(compare("Age;Name", k, v, 3), 0);   // equal first field stops rule 3
  EXPECT_EQ(compare("Age;Name", k, v, 4), 0);
  // An equal field does not end rule 1, so Name is reached and gives 1. That is what sets it apart
  // from rule 3, which stopped at the equal Age.
  EXPECT_EQ(compare("Age;Name", k, v, 1), 1);
  // Name still differs, but with MaxFields 1 only Age is looked at.
  EXPECT_EQ(compare("Age;Name", k, v, 0, false, false, false, 1), 0);   // MaxFields 1
}

TEST_F(RecordKeysTest, CompareFieldsHandlerDecidesAlone) {
  open();
  int calls = 0;
  // The handler's result replaces the built-in comparison. It always answers 0, which lets the
  // comparison go on to the next field, so two fields make two calls. The partial flag passed to
  // compare reaches it as mtifoPartial for both.
  t.OnCompareFields = [&](db::TDataSet* ds, db::TField* f, const uint8_t* key, const uint8_t*, db::TFieldType type,
                          int size, int keyBytes, int, TvrlifoOptions options, bool&, int& result) {
    ++calls;
    EXPECT_EQ(ds, &t);
    EXPECT_EQ(type, f->DataType());
    EXPECT_EQ(size, f->Size());
    EXPECT_GT(keyBytes, 0);
    EXPECT_TRUE(options.Contains(O::mtifoPartial));
    EXPECT_NE(key, nullptr);
    result = 0;
  };
  PvrlRecord k = record(), v = record();
  setText(k, "Name", "x");
  setText(v, "Name", "y");
  setInt(k, "Age", 1);
  setInt(v, "Age", 2);
  EXPECT_EQ(compare("Name:D;Age:C", k, v, 0, true), 0);
  EXPECT_EQ(calls, 2);
  // Nulls are still ordered by the null rules.
  slot(v, "Name")[0] = kPresenceNull;
  // The handler would have said 0; the -1 shows that a null is settled before it is asked.
  EXPECT_EQ(compare("Name", k, v, 0, true), -1);
}

TEST_F(RecordKeysTest, TableLocaleIsUsed) {
  open();
  PvrlRecord k = record(), v = record();
  setText(k, "Name", "a");
  setText(v, "Name", "B");
  EXPECT_EQ(compare("Name", k, v), -1);
  t.SetLocaleID(0x03FF);
  EXPECT_THROW(compare("Name", k, v), EMemTableInvalidLocale);
  // L makes the comparison ordinal, so the table's bad locale is not looked up and the result is
  // the raw difference 31.
  EXPECT_EQ(compare("Name:L", k, v), 'a' - 'B');
}

TEST_F(RecordKeysTest, BlobsAndBuffersSharingTheStoredBlock) {
  open(TvrlPerformance::mtpfBalanced);   // Name (20) is indirect as well
  ASSERT_TRUE(t.Common().IsVarLengthField(t.FieldByName("Name")));
  // Allocated directly and not through record(), because the store takes ownership below and
  // TearDown must not free it.
  PvrlRecord stored = t.Common().InternalAllocRecord();
  setText(stored, "Name", "Mary");
  setBlock(stored, "Pic", {0, 1, 0, 0});
  {
    TvrlStoreLock lock(t.Common());
    t.Common().AppendRecord(stored);   // the store owns it now
  }

  // A cursor buffer: presence bytes but no blocks of its own.
  PvrlRecord buffer = record();
  // The copy carries the presence bytes but no block references. The comparisons below must
  // therefore find the blocks through the buffer's RecordID, in the stored record it was copied
  // from.
  t.Common().CopyRecordData(stored, buffer);
  ASSERT_EQ(SlotReference(slot(buffer, "Name")), nullptr);
  PvrlRecord k = record();
  setText(k, "Name", "Mary");
  setBlock(k, "Pic", {1, 0, 0, 0});
  EXPECT_EQ(compare("Name", k, buffer), 0);
  // As little-endian words Pic is 1 in k and 256 in the stored record, so k is the smaller.
  EXPECT_EQ(compare("Pic", k, buffer), -1);
  EXPECT_EQ(compare("Pic", buffer, k), 1);
  EXPECT_EQ(compare("Pic", stored, buffer), 0);
  setText(k, "Name", "Ma");
  EXPECT_EQ(compare("Name;Pic", k, buffer, 0, true), 0);   // partial on Name ends it

  // A buffer tied to no stored record that claims a value without a block.
  buffer->RecordID = -1;
  try {
    compare("Name", k, buffer);
    FAIL() << "no exception";
  } catch (const EMemTableInvalidRecord& e) {
    EXPECT_STREQ(e.what(), "Invalid record ");
  }
  // The store holds one record, so 1000 lies beyond its list and must raise just as -1 does.
  buffer->RecordID = 1000;
  EXPECT_THROW(compare("Name", k, buffer), EMemTableInvalidRecord);
}

TEST_F(RecordKeysTest, CompressedValuesAreDecompressedFirst) {
  open(TvrlPerformance::mtpfSmall);
  // The rest of the test rests on this mode compressing Name; without the flag the handler would
  // not be asked.
  ASSERT_TRUE(t.Common().FieldFlagsOf(t.FieldByName("Name")) & kFieldFlagCompress);
  // Values are stored reversed; the handler turns them round again.
  int calls = 0;
  t.OnDecompressField = [&](db::TDataSet*, db::TField*, const uint8_t* buffer, int& size, std::vector<uint8_t>& out) {
    ++calls;
    out.assign(buffer, buffer + size);
    std::reverse(out.begin(), out.end());
  };
  PvrlRecord k = record(), v = record();
  setBlock(k, "Name", {'b', 'a'});   // "ab"
  setBlock(v, "Name", {'a', 'b'});   // "ba"
  // Stored as "ba" and "ab", the values come back as "ab" and "ba", so the key is smaller. Each
  // side is decompressed once, hence two calls. With no handler the stored bytes are compared and
  // the sign turns round.
  EXPECT_EQ(compare("Name:L", k, v), -1);
  EXPECT_EQ(calls, 2);
  // Without a handler the default hook reads the bytes as they are.
  t.OnDecompressField = nullptr;
  EXPECT_EQ(compare("Name:L", k, v), 1);
}

}  // namespace

namespace {

TEST(RecordKeysCalculated, CalculatedFieldsCompareFromTheCalculatedArea) {
  rtl::TComponent form(nullptr);
  auto [t, n, twice] = memtest::MakeCalcTable(form);
  t->Open();
  EXPECT_FALSE(t->RecalcOnIndex());
  vrl::TvrlFieldList list;
  // Building a list that names a calculated field also changes the table: RecalcOnIndex is false
  // before and true after. The field's offset in the list counts from the start of the calculated
  // area, not of the record's data.
  list.Build(t, "TWICE:D");
  EXPECT_TRUE(t->RecalcOnIndex());
  EXPECT_EQ(list.FieldOfs[0], t->Common().StartCalculated() + twice->Offset());
  vrl::PvrlRecord a = t->Common().InternalAllocRecord(), b = t->Common().InternalAllocRecord();
  for (auto [r, v] : {std::pair{a, 4}, std::pair{b, 9}}) {
    // Writes the value straight into the calculated area, so no calculation handler is needed. 4
    // against 9 is -1, and D makes it 1.
    uint8_t* slot = r->Data + list.FieldOfs[0];
    slot[0] = vrl::kPresenceValue;
    vrl::WriteUnaligned<int32_t>(slot + 1, v);
  }
  EXPECT_EQ(t->Common().CompareRecordKeys(list, 0, a, b, false, false, false, 0), 1);
  // There is no fixture here to free these records, and it must happen before `form`, which owns
  // the table, goes away.
  t->Common().InternalFreeRecord(a, true, false);
  t->Common().InternalFreeRecord(b, true, false);
}

}  // namespace
