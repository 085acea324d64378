// TvrlCustomMemTable::PopulateField and PopulateRecord: variants written straight into a record's
// slots, for the engine's own use (keys, ranges, lookups, auto-increment numbering). Unlike a
// write through a field object there is no edit-state, read-only or validation check and no
// data event.
#include <algorithm>
#include <cstring>

#include "memtable/fieldcodec.h"
#include "memtable/memtable.h"
#include "rtl/bcd.h"
#include "rtl/datetime.h"
#include "rtl/extended.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

namespace {

// The value bytes of one field, built from a variant. Short values stay in `fixed`.
struct ValueBytes {
  uint8_t fixed[34] = {};
  std::vector<uint8_t> text;
  const uint8_t* data = fixed;
  int size = 0;

  template <typename T>
  void set(T v) {
    static_assert(sizeof(T) <= sizeof fixed);
    std::memcpy(fixed, &v, sizeof v);
    data = fixed;
    size = static_cast<int>(sizeof v);
  }
};

// A variant as the date-time number of date and time fields: numbers and dates as they are, text
// parsed with the global format settings.
rtl::TDateTime variantAsDateTime(const rtl::Variant& v) {
  if (v.IsNumeric() || v.IsDate()) return v.AsDouble();
  return rtl::StrToDateTime(v.AsString(), rtl::FormatSettings());
}

void convert(const rtl::Variant& value, const TField* field, int storageSize, ValueBytes& out) {
  const int fieldSize = std::max(field->Size(), 0);
  switch (field->DataType()) {
    case ftString: case ftFixedChar: case ftGuid: case ftOraInterval: {
      // The system's single-byte text is UTF-8 here, so there is nothing to transliterate; the
      // cut keeps whole characters only.
      const std::string s = value.AsString();
      const std::string_view cut = rtl::TruncateUtf8(s, static_cast<size_t>(fieldSize));
      out.text.assign(cut.begin(), cut.end());
      out.text.push_back(0);
      out.data = out.text.data();
      out.size = std::min(static_cast<int>(out.text.size()), storageSize);
      break;
    }
    case ftWideString: case ftFixedWideChar: {
      const std::u16string s = rtl::Utf8ToUtf16(value.AsString());
      const std::u16string_view cut = rtl::TruncateUtf16(s, static_cast<size_t>(fieldSize));
      out.text.assign(cut.size() * 2 + 4, 0);   // the text, its terminating zero and two spare bytes
      if (!cut.empty()) std::memcpy(out.text.data(), cut.data(), cut.size() * 2);
      out.data = out.text.data();
      out.size = std::min(static_cast<int>(out.text.size()), storageSize);
      break;
    }
    case ftSmallint: out.set(static_cast<int16_t>(value.AsInteger())); break;
    case ftWord: out.set(static_cast<uint16_t>(value.AsInteger())); break;
    case ftBoolean: out.set(static_cast<uint16_t>(value.AsBoolean() ? 1 : 0)); break;
    case ftInteger: case ftAutoInc: case ftShortint: case ftByte: out.set(value.AsInteger()); break;
    case ftFloat: case ftCurrency: case ftSingle: out.set(value.AsDouble()); break;
    case ftBCD: {
      rtl::TBcd bcd{};
      if (!rtl::CurrencyToBcd(value.AsCurrency(), bcd, 32, 4)) throw rtl::EConvertError("Invalid BCD value");
      out.set(bcd);
      break;
    }
    case ftDate: case ftTime: case ftDateTime: {
      const rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(variantAsDateTime(value));
      if (field->DataType() == ftDate) out.set(ts.Date);
      else if (field->DataType() == ftTime) out.set(ts.Time);
      else out.set(rtl::TimeStampToMSecs(ts));
      break;
    }
    case ftLargeint: out.set(value.AsInt64()); break;
    case ftLongWord: out.set(static_cast<uint32_t>(value.AsInt64())); break;
    case ftTimeStamp: case ftOraTimeStamp: out.set(rtl::DateTimeToSQLTimeStamp(value.AsDateTime())); break;
    case ftExtended: {
      rtl::DoubleToExtended(value.AsDouble(), out.fixed);
      out.data = out.fixed;
      out.size = 10;
      break;
    }
    default:
      throw EMemTableError(std::string(msg::PopulateFieldPrefix) +
                           rtl::Format(msg::DataTypeNotSupported, {static_cast<int>(field->DataType())}));
  }
  out.size = std::min(out.size, storageSize);
}

}  // namespace

void TvrlCustomMemTable::PopulateField(PvrlRecord record, TField* field, const rtl::Variant& value) {
  uint8_t* slot = FCommon->GetFieldPointer(record, field);
  if (!slot) return;
  const int storageSize = SlotValueSize(field);
  TvrlStoreLock lock(*FCommon);
  const bool indirect = FCommon->FieldFlagsOf(field) & kFieldFlagVarLength;   // 0 for calculated fields
  if (value.IsMissing()) {
    if (indirect) TvrlCommon::ClearIndirectSlot(slot);
    else std::memset(slot + 1, 0, static_cast<size_t>(storageSize));
    slot[0] = value.IsEmpty() ? kPresenceUnassigned : kPresenceNull;
    return;
  }
  // Converted first: a value that does not convert leaves the slot as it was.
  ValueBytes bytes;
  convert(value, field, storageSize, bytes);
  if (indirect) {
    StoreIndirectValue(record, field, bytes.data, bytes.size);
  } else {
    std::memcpy(slot + 1, bytes.data, static_cast<size_t>(bytes.size));
    std::memset(slot + 1 + bytes.size, 0, static_cast<size_t>(storageSize - bytes.size));
    slot[0] = kPresenceValue;
  }
  if (field->FieldNo() >= 1) FCommon->MarkFieldModified(field);
}

void TvrlCustomMemTable::PopulateRecord(PvrlRecord record, std::string_view fieldNames, const rtl::Variant& values) {
  TvrlFieldList list;
  list.Build(this, fieldNames);
  const bool isArray = values.IsArray();
  if (isArray && values.DimCount() > 1) throw EMemTableError(msg::InvalidDimensionCount);
  if (!isArray && list.Count() > 1) throw EMemTableError(msg::MoreFieldsThanValues);
  if (list.Count() == 0) throw EMemTableError(msg::NoFields);
  if (!isArray) {
    PopulateField(record, list.Fields[0], values);
    return;
  }
  // An array too short for the fields would leave the record half written: refuse it first.
  const int low = values.LowBound(1);
  if (values.HighBound(1) - low + 1 < list.Count()) throw EMemTableError(msg::MoreFieldsThanValues);
  for (int i = 0; i < list.Count(); ++i) PopulateField(record, list.Fields[static_cast<size_t>(i)], values.At(low + i));
}

}  // namespace vrl
