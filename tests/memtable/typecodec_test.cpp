// The slot codec against the framework's field objects: for every type the engine holds, a value
// goes variant -> slot -> variant, the slot bytes are those the field object writes for the same
// value, the field object reads what the codec decodes (the filter's fast path relies on it), and
// PopulateField stores what the field object stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "memtable/memtable.h"
#include "memtable/slotcodec.h"
#include "memtable/typetable.h"
#include "rtl/datetime.h"

namespace {

using namespace vrl;
using namespace db;
using rtl::Variant;

const double kDay = rtl::EncodeDate(2024, 2, 29);
const double kMoment = kDay + 0.75;   // 18:00, exact in every form a date-time takes

Variant bytes(std::vector<uint8_t> b) { return Variant::FromBytes(std::move(b)); }

struct CodecCase {
  TFieldType type;
  int size;
  Variant in;
  Variant out;   // what reads back
};

const std::vector<CodecCase>& codecCases() {
  static const std::vector<CodecCase> cases = {
      {ftString, 10, "h\xC3\xA9llo w\xC3\xB6rld", "h\xC3\xA9llo w\xC3\xB6"},   // cut on a character boundary
      {ftFixedChar, 3, "xyz!", "xyz"},
      {ftGuid, 38, "{01234567-89AB-CDEF-0123-456789ABCDEF}", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {ftOraInterval, 20, "+02 03:04:05", "+02 03:04:05"},
      {ftWideString, 4, "w\xC3\xAF" "de!", "w\xC3\xAF" "de"},
      {ftFixedWideChar, 3, "abc", "abc"},
      {ftSmallint, 0, -1234, static_cast<int16_t>(-1234)},
      {ftWord, 0, 65535, static_cast<uint16_t>(65535)},
      {ftBoolean, 0, true, true},
      {ftInteger, 0, -123456, -123456},
      {ftAutoInc, 0, 77, 77},
      {ftShortint, 0, -7, static_cast<int8_t>(-7)},
      {ftByte, 0, 200, static_cast<uint8_t>(200)},
      {ftLongWord, 0, 4000000000LL, 4000000000u},
      {ftLargeint, 0, -9000000000LL, -9000000000LL},
      {ftFloat, 0, 1.25, 1.25},
      {ftCurrency, 0, Variant::FromCurrency(123456), Variant::FromCurrency(123456)},
      {ftCurrency, 0, 900000000000000.0, Variant::FromCurrency(9000000000000000000LL)},
      {ftSingle, 0, 0.1, 0.1f},
      {ftBCD, 4, 2.5, Variant::FromCurrency(25000)},
      {ftFMTBcd, 4, Variant::FromCurrency(-12345678), Variant::FromCurrency(-12345678)},
      {ftDate, 0, Variant::FromDateTime(kMoment), Variant::FromDateTime(kDay)},
      {ftTime, 0, Variant::FromDateTime(kMoment), Variant::FromDateTime(kMoment - kDay)},
      {ftDateTime, 0, Variant::FromDateTime(kMoment), Variant::FromDateTime(kMoment)},
      {ftTimeStamp, 0, Variant::FromDateTime(kMoment), Variant::FromDateTime(kMoment)},
      {ftOraTimeStamp, 0, Variant::FromDateTime(kMoment), Variant::FromDateTime(kMoment)},
      {ftExtended, 0, 3.75, 3.75},
      {ftBytes, 4, bytes({1, 2, 3}), bytes({1, 2, 3, 0})},
      {ftVarBytes, 5, bytes({9, 8, 7, 6, 5, 4}), bytes({9, 8, 7, 6, 5})},
      {ftBlob, 0, bytes({0, 1, 2, 255}), bytes({0, 1, 2, 255})},
      {ftBlob, 0, "text", bytes({'t', 'e', 'x', 't'})},
      {ftMemo, 0, "memo \xC3\xA9", "memo \xC3\xA9"},
      {ftGraphic, 0, bytes({0x89, 'P', 'N', 'G'}), bytes({0x89, 'P', 'N', 'G'})},
      {ftFmtMemo, 0, "{\\rtf1}", "{\\rtf1}"},
      {ftParadoxOle, 0, bytes({1}), bytes({1})},
      {ftDBaseOle, 0, bytes({2, 2}), bytes({2, 2})},
      {ftTypedBinary, 0, bytes({3, 3, 3}), bytes({3, 3, 3})},
      {ftOraBlob, 0, bytes({4, 0, 4}), bytes({4, 0, 4})},
      {ftOraClob, 0, "clob", "clob"},
      {ftWideMemo, 0, "w\xC3\xAF" "de memo", "w\xC3\xAF" "de memo"},
  };
  return cases;
}

// Same type and same value (byte arrays byte for byte).
void expectSameVariant(const Variant& actual, const Variant& expected, const std::string& what) {
  EXPECT_EQ(actual.Type(), expected.Type()) << what << ": " << rtl::VarTypeAsText(actual.Type()) << " vs "
                                            << rtl::VarTypeAsText(expected.Type());
  if (expected.IsArray()) {
    EXPECT_EQ(actual.AsBytes(), expected.AsBytes()) << what;
  } else {
    EXPECT_EQ(rtl::VarCompareValue(actual, expected), rtl::vrEqual) << what << ": " << rtl::VarToStr(actual);
  }
}

// A one-field table of the case's type, with one row written through the field object.
class OneFieldTable {
public:
  explicit OneFieldTable(const CodecCase& c) {
    t.FieldDefs().Add("F", c.type, c.size);
    t.Open();
  }
  TField* field() { return t.FieldByName("F"); }
  // The stored value bytes of row `i`: the inline slot's value part, or a blob's block.
  std::vector<uint8_t> storedBytes(intptr_t i) {
    const uint8_t* slot = t.Common().GetFieldPointer(t.Common().Records(i), field());
    if (!FieldTypeInfo(field()->DataType()).IsBlob())
      return {slot + 1, slot + 1 + TvrlCommon::GetFieldSize(field()->DataType(), field()->Size())};
    PvrlVarLength block = SlotReference(slot);
    return block ? std::vector<uint8_t>(VarLengthBytes(block), VarLengthBytes(block) + VarLengthSize(block))
                 : std::vector<uint8_t>{};
  }
  TvrlMemTable t;
};

TEST(SlotCodec, EveryTypeRoundTripsAndMatchesTheFieldObject) {
  std::set<TFieldType> covered;
  for (const CodecCase& c : codecCases()) {
    const std::string what = std::string(FieldTypeName(c.type)) + " " + (c.in.IsArray() ? "(bytes)" : rtl::VarToStr(c.in));
    const TvrlTypeInfo& info = FieldTypeInfo(c.type);
    covered.insert(c.type);

    // variant -> slot -> variant
    TvrlSlotValue encoded;
    ASSERT_TRUE(EncodeSlotValue(c.type, c.size, c.in, encoded)) << what;
    const int storage = TvrlCommon::GetFieldSize(c.type, c.size);
    if (!info.IsBlob()) {
      EXPECT_LE(encoded.Size(), storage) << what;
    }
    std::vector<uint8_t> slot(encoded.Data(), encoded.Data() + encoded.Size());
    if (!info.IsBlob()) slot.resize(static_cast<size_t>(storage), 0);   // as a slot holds it
    expectSameVariant(DecodeSlotValue(c.type, slot.data(), static_cast<int>(slot.size())), c.out, what + " decoded");

    // The field object writes the same bytes and reads back what the codec decodes.
    OneFieldTable table(c);
    table.t.Append();
    table.field()->SetAsVariant(c.in);
    table.t.Post();
    EXPECT_EQ(table.storedBytes(0), slot) << what << ": bytes written by the field object";
    expectSameVariant(table.field()->AsVariant(), c.out, what + " read by the field object");
    if (info.filter == TvrlFilterKind::Slot) {
      EXPECT_TRUE(IsFrameworkFieldClass(*table.field())) << what;
    }

    // PopulateField stores the same bytes.
    table.t.Append();
    table.t.Engine().PopulateField(table.t.GetActiveRecord(), table.field(), c.in);
    table.t.Post();
    EXPECT_EQ(table.storedBytes(1), slot) << what << ": bytes written by PopulateField";
    expectSameVariant(table.field()->AsVariant(), c.out, what + " populated");
  }
  // Every type with a value of its own is covered.
  for (const TvrlTypeInfo& t : kFieldTypeTable)
    if (t.value != TvrlValueKind::None) {
      EXPECT_TRUE(covered.count(t.type)) << FieldTypeName(t.type);
    }
}

TEST(SlotCodec, TypesWithoutAValue) {
  for (TFieldType t : {ftADT, ftArray, ftVariant, ftUnknown, static_cast<TFieldType>(200)}) {
    TvrlSlotValue out;
    EXPECT_FALSE(EncodeSlotValue(t, 0, 1, out)) << static_cast<int>(t);
    EXPECT_EQ(out.Size(), 0);
    const uint8_t none[1] = {7};
    EXPECT_TRUE(DecodeSlotValue(t, none, 1).IsNull()) << static_cast<int>(t);
  }
}

TEST(SlotCodec, TextsNeverReadPastTheirBytes) {
  const uint8_t ansi[3] = {'a', 'b', 'c'};   // no terminator
  EXPECT_EQ(DecodeSlotValue(ftString, ansi, 2).AsString(), "ab");
  const char16_t wide[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(DecodeSlotValue(ftWideString, reinterpret_cast<const uint8_t*>(wide), 5).AsString(), "xy");
  const uint8_t varBytes[4] = {0xFF, 0xFF, 1, 2};   // a length beyond the bytes at hand
  EXPECT_EQ(DecodeSlotValue(ftVarBytes, varBytes, 4).AsBytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(DecodeSlotValue(ftVarBytes, varBytes, 1).AsBytes(), std::vector<uint8_t>{});
}

// Values a currency field cannot hold are refused on every road into the record.
TEST(SlotCodec, CurrencyOutOfRangeRaisesTheOverflowError) {
  TvrlMemTable t;
  t.FieldDefs().Add("C", ftCurrency);
  t.Open();
  t.AppendRecord({Variant::FromCurrency(25000)});
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {1e15, -1e15, 1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    t.Edit();
    EXPECT_THROW(t.FieldByName("C")->SetAsFloat(v), rtl::EVariantOverflowError) << v;
    EXPECT_THROW(t.Engine().PopulateField(t.GetActiveRecord(), t.FieldByName("C"), v), rtl::EVariantOverflowError) << v;
    t.Post();
    EXPECT_EQ(t.FieldByName("C")->AsCurrency(), 25000) << v << ": the value was left alone";
  }
  // A filter reads currency values as they are.
  t.AppendRecord({-922337203685477.0});
  t.AppendRecord({922337203685477.0});
  t.SetFilterText("C > 0");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("C")->AsCurrency(), 25000);
  t.Last();
  EXPECT_DOUBLE_EQ(t.FieldByName("C")->AsFloat(), 922337203685477.0);
}

// Filters read every type from the slot as the field object reads it.
TEST(SlotCodec, FiltersSeeWhatTheFieldObjectsSee) {
  TvrlMemTable t;
  t.FieldDefs().Add("SI", ftSmallint);
  t.FieldDefs().Add("WO", ftWord);
  t.FieldDefs().Add("LW", ftLongWord);
  t.FieldDefs().Add("SH", ftShortint);
  t.FieldDefs().Add("C", ftCurrency);
  t.FieldDefs().Add("SG", ftSingle);
  t.FieldDefs().Add("W", ftWideString, 8);
  t.FieldDefs().Add("BC", ftBCD, 4);
  t.Open();
  t.AppendRecord({-1234, 65535, 4000000000LL, -7, Variant::FromCurrency(123456), 0.5, "w\xC3\xAF" "de", 2.5});
  struct Case { const char* filter; bool accepted; };
  const Case cases[] = {
      {"SI = -1234", true},   {"SI > 0", false},        {"WO = 65535", true},    {"LW = 4000000000", true},
      {"SH = -7", true},      {"C = 12.3456", true},    {"C > 12.3457", false},  {"SG = 0.5", true},
      {"W = 'w\xC3\xAF" "de'", true}, {"BC = 2.5", true}, {"BC < 2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(t.TestFilter(c.filter, {}), c.accepted) << c.filter;
}

// A populated blob is stored as a blob stream stores it.
TEST(SlotCodec, PopulatedBlobsGoThroughTheBlobStreamHandlers) {
  TvrlMemTable t;
  t.FieldDefs().Add("B", ftBlob);
  t.OnCompressBlobStream = [](TDataSet*, rtl::TStream& from, rtl::TStream& to) {
    std::vector<uint8_t> b(static_cast<size_t>(from.Size()));
    if (!b.empty()) from.ReadBuffer(b.data(), static_cast<int64_t>(b.size()));
    std::reverse(b.begin(), b.end());
    if (!b.empty()) to.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  };
  t.OnDecompressBlobStream = t.OnCompressBlobStream;
  t.Open();
  t.Append();
  t.Engine().PopulateField(t.GetActiveRecord(), t.FieldByName("B"), bytes({1, 2, 3}));
  t.Post();
  EXPECT_EQ(t.FieldByName("B")->AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
  const uint8_t* slot = t.Common().GetFieldPointer(t.Common().Records(0), t.FieldByName("B"));
  EXPECT_EQ(VarLengthBytes(SlotReference(slot))[0], 3);   // the stored form is the handler's
  // An empty blob is stored as null.
  t.Edit();
  t.Engine().PopulateField(t.GetActiveRecord(), t.FieldByName("B"), bytes({}));
  t.Post();
  EXPECT_TRUE(t.FieldByName("B")->IsNull());
}

}  // namespace
