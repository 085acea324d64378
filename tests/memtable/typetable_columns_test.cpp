// The copy, extract, aggregate and stream columns of the type table, row by row against the type lists
// the copy rules, Extract, grouping and the binary stream format have always used.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "memtable/copy_map.h"
#include "memtable/typetable.h"

namespace vrl {
namespace {

using namespace db;

bool in(TFieldType t, std::initializer_list<TFieldType> list) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

// The lists are disjoint, so the order of the tests does not matter, and a type in none of them
// must be Plain. That makes ftMemo Plain although ftWideMemo is WideText, and ftLargeint goes
// through text rather than as a Number.
TvrlCopyKind expectedCopy(TFieldType t) {
  if (in(t, {ftString, ftFixedChar})) return TvrlCopyKind::AnsiText;
  if (in(t, {ftWideString, ftFixedWideChar, ftWideMemo})) return TvrlCopyKind::WideText;
  if (in(t, {ftDate, ftTime, ftDateTime})) return TvrlCopyKind::DateTime;
  if (in(t, {ftSmallint, ftInteger, ftWord, ftFloat, ftCurrency})) return TvrlCopyKind::Number;
  if (t == ftLargeint) return TvrlCopyKind::AsText;
  if (in(t, {ftOraBlob, ftOraClob})) return TvrlCopyKind::OraBytes;
  return TvrlCopyKind::Plain;
}

// None is the answer for a type that no list names, such as ftBCD, ftFMTBcd or the time stamps.
// Dates and times extract as Float, while ftCurrency has a kind of its own.
TvrlExtractKind expectedExtract(TFieldType t) {
  if (in(t, {ftString, ftMemo, ftFixedChar, ftWideString, ftGuid, ftFixedWideChar, ftWideMemo}))
    return TvrlExtractKind::Text;
  if (in(t, {ftSmallint, ftInteger, ftWord, ftAutoInc, ftLongWord, ftShortint, ftByte, ftLargeint}))
    return TvrlExtractKind::Integer;
  if (t == ftBoolean) return TvrlExtractKind::Boolean;
  if (in(t, {ftFloat, ftDate, ftTime, ftDateTime, ftExtended, ftSingle})) return TvrlExtractKind::Float;
  if (t == ftCurrency) return TvrlExtractKind::Currency;
  return TvrlExtractKind::None;
}

// Text here is wider than in expectedExtract: ftFmtMemo, ftOraClob and ftOraInterval group as text
// although they extract as None. The two lists must therefore stay separate.
TvrlAggregateKind expectedAggregate(TFieldType t) {
  return in(t, {ftString, ftMemo, ftFmtMemo, ftFixedChar, ftWideString, ftOraClob, ftGuid, ftFixedWideChar,
                ftWideMemo, ftOraInterval})
             ? TvrlAggregateKind::Text
             : TvrlAggregateKind::Value;
}

TEST(TypeTableColumns, EveryTypeKeepsItsCopyExtractAndAggregateBehaviour) {
  // Walking the ordinals instead of a list of types also checks those the expectations do not
  // name, which must have the fallback values.
  for (int i = 0; i < kFieldTypeCount; ++i) {
    const auto t = static_cast<TFieldType>(i);
    SCOPED_TRACE(i);
    const TvrlTypeInfo& info = FieldTypeInfo(t);
    EXPECT_EQ(info.copy, expectedCopy(t));
    EXPECT_EQ(info.extract, expectedExtract(t));
    EXPECT_EQ(info.aggregate, expectedAggregate(t));
    // These predicates take the plain ordinal and must match exactly the WideText and AnsiText
    // copy kinds; ftMemo belongs to neither.
    EXPECT_EQ(IsWideTextType(i), in(t, {ftWideString, ftFixedWideChar, ftWideMemo}));
    EXPECT_EQ(Is8BitTextType(i), in(t, {ftString, ftFixedChar}));
  }
}

TEST(TypeTableColumns, EveryTypeKeepsItsStreamRules) {
  for (int i = 0; i < kFieldTypeCount; ++i) {
    const auto t = static_cast<TFieldType>(i);
    SCOPED_TRACE(i);
    const TvrlTypeInfo& info = FieldTypeInfo(t);
    const TvrlStreamRule rule = t == ftByte      ? TvrlStreamRule::OneByte
                                : t == ftAutoInc ? TvrlStreamRule::AutoInc
                                : t == ftFMTBcd  ? TvrlStreamRule::TextInOldImages
                                                 : TvrlStreamRule::Plain;
    EXPECT_EQ(info.streamRule, rule);
    // Saved from the slot: 8-bit strings, floats and the blobs of bytes.
    EXPECT_EQ(info.streamSlot, in(t, {ftString, ftFloat, ftBlob, ftGraphic, ftParadoxOle, ftDBaseOle,
                                      ftTypedBinary, ftOraBlob}));
  }
}

TEST(TypeTableColumns, AValueOutsideTheEnumerationHasNoRules) {
  // Three past the count lies beyond the last row, so the lookup has to answer with neutral
  // defaults instead of indexing the table.
  const TvrlTypeInfo& info = FieldTypeInfo(static_cast<TFieldType>(kFieldTypeCount + 3));
  EXPECT_EQ(info.copy, TvrlCopyKind::Plain);
  EXPECT_EQ(info.extract, TvrlExtractKind::None);
  EXPECT_EQ(info.aggregate, TvrlAggregateKind::Value);
  EXPECT_EQ(info.streamRule, TvrlStreamRule::Plain);
  EXPECT_FALSE(info.streamSlot);
  EXPECT_FALSE(IsWideTextType(kFieldTypeCount + 3));
  // A negative ordinal checks the lower bound, which a test against the count alone would let
  // through.
  EXPECT_FALSE(Is8BitTextType(-1));
}

}  // namespace
}  // namespace vrl
