#pragma once
// What the engine knows about each field type, in one table indexed by db::TFieldType.
//
// Every question of the form "is this type ...?" or "how many bytes does this type take?" is
// answered here, so that the layout, the slot codec (slotcodec.h), comparison, field lists,
// indexes, the filter's fast path and the binary stream format cannot disagree about a type.
// Questions about one type are answered by FieldTypeInfo(type); a value outside the enumeration
// gets a row that supports nothing.
//
// Columns (TvrlTypeInfo):
//   storage      how a value is kept: inline, inline unless long (may go to a var-length block),
//                always in a var-length block (blobs), or not at all (unsupported types)
//   sizeRule     how the slot's value size follows from the definition's Size (StorageSize)
//   fixedBytes   the value size of types whose size does not follow Size
//   minSize,     the definition Sizes the engine can lay out, for the types whose size follows
//   maxSize      Size (IsValidFieldSize); other types ignore Size
//   comparable   may be named in a field list (locate, lookup, ranges, grouping, keys)
//   indexable    may be a key field of an index; every indexable type is comparable
//   value        the native byte form of a value (what field objects exchange with the table,
//                and what the slot holds behind its presence byte); drives the slot codec
//   compare      how two stored values are compared (CompareFieldValue)
//   filter       whether the filter evaluator may read a value straight from the slot
//   filterCode   the type code under which a filter constant compared with a field of this type
//                is stored (the table's FilterFieldMap)
//   streamName   the type's name in the binary stream format's field definitions
//   streamValue  how the binary stream format writes a value of this type in a record; None for
//                the types the engine does not hold
//   copy         the type's part in choosing a value rule when records are copied between
//                datasets (copy_map.h)
//   extract      the form of a value as a format argument of Extract's lines; None refuses it
//   aggregate    whether MIN and MAX over the type compare texts rather than numbers (grouping)
//   streamRule   what the binary stream format does for this type beyond its streamValue
//   streamSlot   whether a save may write the value from the slot's bytes instead of through the
//                field object (for a data field of the framework's own class, uncompressed)
//
// Decisions that are not obvious from the table:
//   * Blobs whose values have no comparison (graphics, OLE and typed binaries, formatted memos,
//     the Oracle blobs) are neither comparable nor indexable: a field list over them would match
//     every row. Memo and wide memo compare as text and are both. ftBlob compares its bytes and
//     may be named in field lists, but indexes refuse it.
//   * ftVarBytes, ftADT and ftArray are comparable and indexable although their values compare
//     equal: that is how the field lists and indexes have always treated them.
//
// Everything here is constexpr data and pure functions: no allocation, nothing throws.
#include <array>
#include <cstdint>

#include "db/fieldtypes.h"

namespace vrl {

enum class TvrlStorageClass : uint8_t {
  Unsupported,   // the engine does not hold values of the type: the layout refuses it
  Inline,        // always in the record's fixed area
  LongText,      // inline, but indirect when Size >= kVarLengthMinSize under mtpfBalanced/mtpfSmall
  Blob,          // always indirect: a var-length block the slot refers to
};

enum class TvrlSizeRule : uint8_t {
  Fixed,          // fixedBytes, whatever the Size (0 for blobs and structured fields)
  SizePlus1,      // Size 8-bit characters and a terminating zero
  WideChars,      // Size UTF-16 units, a terminating zero unit and two spare bytes: Size * 2 + 4
  SizeBytes,      // Size bytes
  SizePlus2,      // a 16-bit length, then room for Size bytes
  ElementCount,   // no value bytes; Size counts an array's elements
};

enum class TvrlValueKind : uint8_t {
  None,           // no value bytes: structured fields and unsupported types
  AnsiText,       // 8-bit (UTF-8) text, zero-terminated
  WideText,       // UTF-16 text, zero-terminated
  Int16,          // signed 16-bit
  UInt16,         // unsigned 16-bit
  Bool16,         // 16-bit, non-zero is true
  Int32,          // signed 32-bit
  ShortInt32,     // signed 8-bit value held in 32 bits
  Byte32,         // unsigned 8-bit value held in 32 bits
  UInt32,         // unsigned 32-bit
  Int64,          // signed 64-bit
  Double,         // IEEE double
  Single,         // IEEE double holding a single-precision value
  Currency,       // IEEE double within the currency range
  Date,           // 32-bit time stamp day number
  Time,           // 32-bit milliseconds of the day
  DateTime,       // double: day number * 86400000 + milliseconds of the day
  SqlTimeStamp,   // rtl::TSQLTimeStamp (16 bytes)
  Extended80,     // 80-bit extended real
  Bcd,            // rtl::TBcd (34 bytes)
  Bytes,          // Size bytes
  VarBytes,       // 16-bit length, then the bytes
  BlobBytes,      // a blob's bytes (a var-length block)
  BlobText,       // a blob of 8-bit (UTF-8) text, without terminator
  BlobWideText,   // a blob of UTF-16 text, without terminator
};

enum class TvrlCompareKind : uint8_t {
  None,           // values compare equal
  Int32, UInt32, Int16, UInt16, Int64,
  Bool16,         // any non-zero word is true; true is greater
  Double,         // unordered values (NaN) compare equal
  Extended80,
  TimeStamp,      // year .. second as unsigned 16-bit words, then the 32-bit fraction
  Bcd,            // as currency; a value that does not convert compares equal
  AnsiText,       // locale-aware 8-bit text
  WideText,       // locale-aware UTF-16 text
  Bytes,          // CompareBytes
};

enum class TvrlFilterKind : uint8_t {
  Generic,        // through the field object
  Slot,           // decoded from an inline slot by the slot codec, when the field object is of
                  // the framework's own class for its type (which the codec mirrors)
};

enum class TvrlStreamValue : uint8_t {
  None,           // never written: the engine does not hold the type
  Integer,        // the field's AsInteger as an integer
  Boolean,
  Float,          // the field's AsFloat
  Currency,       // the field's AsCurrency as the 80-bit float nearest to it
  Bytes,          // a byte count and the raw bytes of AsBytes
  WideString,     // the wide text as a string
  String,         // the field's AsString
};

enum class TvrlCopyKind : uint8_t {
  Plain,          // no rule of its own
  AnsiText,       // 8-bit text: converted to and from wide text when wide strings travel as UTF-8
  WideText,       // wide text, wide memos included
  DateTime,       // a date, a time or a date-time: a number copied into it is a day number
  Number,         // a number that may be copied into a date, a time or a date-time
  AsText,         // always copied as its text, whatever the destination
  OraBytes,       // an Oracle blob: copied as bytes; an engine error reading it clears the copy
};

enum class TvrlExtractKind : uint8_t {
  None,           // not extractable: Extract raises
  Text,           // the value's text
  Integer,        // a 64-bit integer (0 when null)
  Boolean,        // "True" or "False" (empty when null)
  Float,          // a double (NaN when null), or a date/time text under the date options
  Currency,       // the amount as a double (0 when null)
};

enum class TvrlAggregateKind : uint8_t {
  Value,          // MIN and MAX compare values
  Text,           // MIN and MAX compare texts
};

enum class TvrlStreamRule : uint8_t {
  Plain,
  OneByte,        // written as one raw byte, read back as an integer
  AutoInc,        // a value read raises the table's auto-increment counter
  TextInOldImages,  // written as text by images older than its streamValue; the text's width is
                    // not measured
};

struct TvrlTypeInfo {
  db::TFieldType type;
  TvrlStorageClass storage;
  TvrlSizeRule sizeRule;
  int32_t fixedBytes;
  int32_t minSize;
  int32_t maxSize;
  bool comparable;
  bool indexable;
  TvrlValueKind value;
  TvrlCompareKind compare;
  TvrlFilterKind filter;
  uint8_t filterCode;
  const char* streamName;
  TvrlStreamValue streamValue;
  TvrlCopyKind copy = TvrlCopyKind::Plain;
  TvrlExtractKind extract = TvrlExtractKind::None;
  TvrlAggregateKind aggregate = TvrlAggregateKind::Value;
  TvrlStreamRule streamRule = TvrlStreamRule::Plain;
  bool streamSlot = false;

  constexpr bool Supported() const { return storage != TvrlStorageClass::Unsupported; }
  constexpr bool IsBlob() const { return storage == TvrlStorageClass::Blob; }
  // Whether a long value may be kept in a var-length block under the balanced and small modes.
  constexpr bool VarLengthEligible() const { return storage == TvrlStorageClass::LongText; }
  // Whether the definition's Size decides the slot (and so must be checked).
  constexpr bool SizeMatters() const { return sizeRule != TvrlSizeRule::Fixed; }
};

// ---- Limits of one record ----------------------------------------------------------------------

// Texts and byte fields of this Size or more go to var-length blocks under mtpfBalanced/mtpfSmall.
inline constexpr int kVarLengthMinSize = 13;
// The largest data block of one record, and so of one inline value. Every row and every cursor
// buffer is one such allocation: a definition needing more is a mistake, not a table.
inline constexpr int64_t kMaxDataRecordSize = int64_t{1} << 26;
// The largest value of a non-blob field (an indirect text is allocated this long at most).
inline constexpr int64_t kMaxValueSize = kMaxDataRecordSize;
// The most slots (flattened definitions, array elements included) one record may have.
inline constexpr int kMaxLayoutFields = 1 << 16;
// The 16-bit length of ftVarBytes bounds its Size.
inline constexpr int kMaxVarBytesSize = 65535;

// ---- The table ---------------------------------------------------------------------------------

namespace typetable_detail {

using db::TFieldType;
using S = TvrlStorageClass;
using R = TvrlSizeRule;
using V = TvrlValueKind;
using C = TvrlCompareKind;
using F = TvrlFilterKind;
using W = TvrlStreamValue;
using K = TvrlCopyKind;
using E = TvrlExtractKind;
using G = TvrlAggregateKind;
using T = TvrlStreamRule;

inline constexpr int32_t kAnySize = INT32_MAX;

constexpr TvrlTypeInfo unsupported(TFieldType t, const char* name) {
  return {t, S::Unsupported, R::Fixed, 0, 0, kAnySize, false, false, V::None, C::None, F::Generic, 0, name, W::None};
}
// An inline value of fixed size; comparable and indexable.
constexpr TvrlTypeInfo fixed(TFieldType t, int32_t bytes, V value, C compare, uint8_t filterCode, const char* name,
                             W stream, F filter = F::Slot) {
  return {t, S::Inline, R::Fixed, bytes, 0, kAnySize, true, true, value, compare, filter, filterCode, name, stream};
}
// A value whose size follows the definition's Size; comparable and indexable.
constexpr TvrlTypeInfo sized(TFieldType t, S storage, R rule, int32_t minSize, int64_t maxSize, V value, C compare,
                             uint8_t filterCode, const char* name, W stream) {
  return {t, storage, rule, 0, minSize, static_cast<int32_t>(maxSize), true, true, value, compare,
          value == V::None ? F::Generic : F::Slot, filterCode, name, stream};
}
// A blob: comparable and indexable exactly when it has a comparison, but ftBlob (see above).
constexpr TvrlTypeInfo blob(TFieldType t, V value, C compare, const char* name, W stream, uint8_t filterCode = 15) {
  const bool comparable = compare != C::None;
  TvrlTypeInfo row{t, S::Blob, R::Fixed, 0, 0, kAnySize, comparable, comparable && t != db::ftBlob, value, compare,
                   F::Generic, filterCode, name, stream};
  // A block of bytes is saved as it is kept.
  row.streamSlot = value == V::BlobBytes;
  return row;
}

// A row with its copy, extract and aggregate columns set.
constexpr TvrlTypeInfo with(TvrlTypeInfo t, K copy, E extract, G aggregate = G::Value) {
  t.copy = copy;
  t.extract = extract;
  t.aggregate = aggregate;
  return t;
}
// A row with its stream columns set.
constexpr TvrlTypeInfo streamed(TvrlTypeInfo t, TvrlStreamRule rule, bool fromSlot = false) {
  t.streamRule = rule;
  t.streamSlot = fromSlot;
  return t;
}

}  // namespace typetable_detail

// Indexed by the type's ordinal (checked below, row by row).
inline constexpr std::array<TvrlTypeInfo, db::kFieldTypeCount> kFieldTypeTable = [] {
  using namespace db;
  using namespace typetable_detail;
  constexpr int64_t textMax = kMaxValueSize - 1;
  constexpr int64_t wideMax = (kMaxValueSize - 4) / 2;
  return std::array<TvrlTypeInfo, kFieldTypeCount>{{
      unsupported(ftUnknown, "Unknown"),
      streamed(with(sized(ftString, S::LongText, R::SizePlus1, 1, textMax, V::AnsiText, C::AnsiText, 1, "String",
                          W::String), K::AnsiText, E::Text, G::Text), T::Plain, true),
      with(fixed(ftSmallint, 2, V::Int16, C::Int16, 2, "SmallInt", W::Integer), K::Number, E::Integer),
      with(fixed(ftInteger, 4, V::Int32, C::Int32, 3, "Integer", W::Integer), K::Number, E::Integer),
      with(fixed(ftWord, 2, V::UInt16, C::UInt16, 4, "Word", W::Integer), K::Number, E::Integer),
      with(fixed(ftBoolean, 2, V::Bool16, C::Bool16, 5, "Boolean", W::Boolean), K::Plain, E::Boolean),
      streamed(with(fixed(ftFloat, 8, V::Double, C::Double, 6, "Float", W::Float),
          K::Number, E::Float), T::Plain, true),
      with(fixed(ftCurrency, 8, V::Currency, C::Double, 6, "Currency", W::Currency), K::Number, E::Currency),
      fixed(ftBCD, 34, V::Bcd, C::Bcd, 8, "BCD", W::Currency),
      with(fixed(ftDate, 4, V::Date, C::Int32, 9, "Date", W::Float), K::DateTime, E::Float),
      with(fixed(ftTime, 4, V::Time, C::Int32, 10, "Time", W::Float), K::DateTime, E::Float),
      with(fixed(ftDateTime, 8, V::DateTime, C::Double, 11, "DateTime", W::Float), K::DateTime, E::Float),
      sized(ftBytes, S::LongText, R::SizeBytes, 1, kMaxValueSize, V::Bytes, C::Bytes, 12, "Bytes", W::Bytes),
      sized(ftVarBytes, S::LongText, R::SizePlus2, 1, kMaxVarBytesSize, V::VarBytes, C::None, 13, "VarBytes",
            W::Bytes),
      streamed(with(fixed(ftAutoInc, 4, V::Int32, C::Int32, 3, "AutoInc", W::Integer),
          K::Plain, E::Integer), T::AutoInc),
      blob(ftBlob, V::BlobBytes, C::Bytes, "Blob", W::Bytes),
      with(blob(ftMemo, V::BlobText, C::AnsiText, "Memo", W::String), K::Plain, E::Text, G::Text),
      blob(ftGraphic, V::BlobBytes, C::None, "Graphic", W::Bytes),
      with(blob(ftFmtMemo, V::BlobText, C::None, "FmtMemo", W::String), K::Plain, E::None, G::Text),
      blob(ftParadoxOle, V::BlobBytes, C::None, "ParadoxOle", W::Bytes),
      blob(ftDBaseOle, V::BlobBytes, C::None, "dBaseOle", W::Bytes),
      blob(ftTypedBinary, V::BlobBytes, C::None, "TypedBinary", W::Bytes),
      unsupported(ftCursor, "Cursor"),
      with(sized(ftFixedChar, S::LongText, R::SizePlus1, 1, textMax, V::AnsiText, C::AnsiText, 1, "FixedChar",
                 W::String), K::AnsiText, E::Text, G::Text),
      with(sized(ftWideString, S::LongText, R::WideChars, 1, wideMax, V::WideText, C::WideText, 24, "WideString",
            W::WideString), K::WideText, E::Text, G::Text),
      with(fixed(ftLargeint, 8, V::Int64, C::Int64, 25, "LargeInt", W::Float), K::AsText, E::Integer),
      fixed(ftADT, 0, V::None, C::None, 26, "ADT", W::String, F::Generic),
      sized(ftArray, S::Inline, R::ElementCount, 0, kMaxLayoutFields, V::None, C::None, 27, "Array", W::String),
      unsupported(ftReference, "Reference"),
      unsupported(ftDataSet, "DataSet"),
      with(blob(ftOraBlob, V::BlobBytes, C::None, "HugeBlob", W::Bytes), K::OraBytes, E::None),
      with(blob(ftOraClob, V::BlobText, C::None, "HugeClob", W::String), K::OraBytes, E::None, G::Text),
      unsupported(ftVariant, "Variant"),
      unsupported(ftInterface, "Interface"),
      unsupported(ftIDispatch, "Dispatch"),
      with(fixed(ftGuid, 39, V::AnsiText, C::AnsiText, 35, "Guid", W::String), K::Plain, E::Text, G::Text),
      fixed(ftTimeStamp, 16, V::SqlTimeStamp, C::TimeStamp, 36, "SQLTimeStamp", W::String),
      streamed(fixed(ftFMTBcd, 34, V::Bcd, C::Bcd, 37, "FMTBcdField", W::Currency), T::TextInOldImages),
      // Never made indirect, however long.
      with(sized(ftFixedWideChar, S::Inline, R::WideChars, 1, wideMax, V::WideText, C::WideText, 24, "FixedWideChar",
            W::String), K::WideText, E::Text, G::Text),
      with(blob(ftWideMemo, V::BlobWideText, C::WideText, "WideMemo", W::String, 24), K::WideText, E::Text, G::Text),
      fixed(ftOraTimeStamp, 16, V::SqlTimeStamp, C::TimeStamp, 36, "SQLTimeStamp", W::String),
      // Its field object reads the value by its own Size, not by the 21-byte slot: no fast path.
      with(fixed(ftOraInterval, 21, V::AnsiText, C::AnsiText, 1, "String", W::String, F::Generic),
          K::Plain, E::None, G::Text),
      with(fixed(ftLongWord, 4, V::UInt32, C::UInt32, 42, "LongWord", W::String), K::Plain, E::Integer),
      with(fixed(ftShortint, 4, V::ShortInt32, C::Int32, 43, "ShortInt", W::String), K::Plain, E::Integer),
      streamed(with(fixed(ftByte, 4, V::Byte32, C::Int32, 44, "Byte", W::Bytes), K::Plain, E::Integer), T::OneByte),
      with(fixed(ftExtended, 10, V::Extended80, C::Extended80, 45, "Extended", W::String), K::Plain, E::Float),
      unsupported(ftConnection, "Connection"),
      unsupported(ftParams, "Params"),
      unsupported(ftStream, "Stream"),
      unsupported(ftTimeStampOffset, "SQLTimeStampOffset"),
      unsupported(ftObject, "Object"),
      with(fixed(ftSingle, 8, V::Single, C::Double, 51, "Single", W::String), K::Plain, E::Float),
  }};
}();

namespace typetable_detail {
inline constexpr TvrlTypeInfo kOutOfRange = unsupported(db::ftUnknown, "");
}  // namespace typetable_detail

// The row of `type`; a value outside the enumeration gets a row that supports nothing.
constexpr const TvrlTypeInfo& FieldTypeInfo(db::TFieldType type) {
  const auto i = static_cast<size_t>(type);
  return i < kFieldTypeTable.size() ? kFieldTypeTable[i] : typetable_detail::kOutOfRange;
}

// Whether a definition of this type and Size can be laid out.
constexpr bool IsValidFieldSize(const TvrlTypeInfo& info, int64_t size) {
  return !info.SizeMatters() || (size >= info.minSize && size <= info.maxSize);
}

// Bytes of a value of this type and Size in its slot (behind the presence byte), computed without
// overflow; 0 for types without value bytes. Meaningful for valid Sizes (IsValidFieldSize).
constexpr int64_t StorageSize(const TvrlTypeInfo& info, int64_t size) {
  switch (info.sizeRule) {
    case TvrlSizeRule::Fixed: return info.fixedBytes;
    case TvrlSizeRule::SizePlus1: return size + 1;
    case TvrlSizeRule::WideChars: return size * 2 + 4;
    case TvrlSizeRule::SizeBytes: return size;
    case TvrlSizeRule::SizePlus2: return size + 2;
    case TvrlSizeRule::ElementCount: return 0;
  }
  return 0;
}

// ---- What the table promises -----------------------------------------------------------------

namespace typetable_detail {
constexpr bool rowsAreInOrder() {
  for (size_t i = 0; i < kFieldTypeTable.size(); ++i)
    if (static_cast<size_t>(kFieldTypeTable[i].type) != i) return false;
  return true;
}
constexpr bool consistent() {
  for (const TvrlTypeInfo& t : kFieldTypeTable) {
    if (t.indexable && !t.comparable) return false;
    if (!t.Supported() && (t.comparable || t.value != TvrlValueKind::None || t.streamValue != TvrlStreamValue::None))
      return false;
    if (!t.Supported() && (t.copy != TvrlCopyKind::Plain || t.extract != TvrlExtractKind::None ||
                           t.aggregate != TvrlAggregateKind::Value))
      return false;
    // A save reads from the slot only the value kinds whose slot bytes it can write.
    if (t.streamSlot && t.value != TvrlValueKind::AnsiText && t.value != TvrlValueKind::Double &&
        t.value != TvrlValueKind::BlobBytes)
      return false;
    // A blob that cannot be compared can be named nowhere.
    if (t.IsBlob() && t.comparable != (t.compare != TvrlCompareKind::None)) return false;
    if (t.filter == TvrlFilterKind::Slot && (t.storage == TvrlStorageClass::Blob || t.value == TvrlValueKind::None))
      return false;
  }
  return true;
}
static_assert(rowsAreInOrder(), "kFieldTypeTable rows must follow the TFieldType ordinals");
static_assert(consistent(), "kFieldTypeTable contradicts itself");
}  // namespace typetable_detail

}  // namespace vrl
