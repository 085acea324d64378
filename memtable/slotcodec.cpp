// The slot codec (see slotcodec.h): one conversion per value kind of the type table.
#include "memtable/slotcodec.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory>
#include <typeinfo>

#include "memtable/typetable.h"
#include "memtable/vrlMemTypes.h"
#include "rtl/bcd.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/extended.h"
#include "rtl/formatsettings.h"
#include "rtl/text.h"

namespace vrl {

using db::TFieldType;
using K = TvrlValueKind;

namespace {

// Time slots count milliseconds of the day, and dividing by this gives the fraction a date-time
// number uses: 21600000 / 86400000 = 0.25, which is 06:00.
constexpr double kMsPerDay = 86400000.0;

// Slot values lie behind a presence byte, so `p` need not be aligned for T. Copying the bytes out
// works at any address, where reading through a cast pointer would be undefined behaviour.
template <typename T>
T read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A variant as the date-time number of date and time fields: numbers and dates as they are, text
// parsed with the global format settings.
rtl::TDateTime asDateTime(const rtl::Variant& v) {
  if (v.IsNumeric() || v.IsDate()) return v.AsDouble();
  return rtl::StrToDateTime(v.AsString(), rtl::FormatSettings());
}

// The vector starts zero-filled at its full size, so the extra bytes already are the terminator:
// "ab" with 4 extra gives 8 bytes, the last four zero. Empty text skips the copy, as its data
// pointer may be null.
std::vector<uint8_t> utf16Bytes(std::u16string_view text, size_t extraZeroBytes) {
  std::vector<uint8_t> out(text.size() * 2 + extraZeroBytes, 0);
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size() * 2);
  return out;
}

// With `toTerminator` the text ends at its first zero unit. Without it a zero unit is content and
// is kept, which is what wide text blobs need, as they are stored with no terminator.
std::string utf8FromUtf16Bytes(const uint8_t* p, size_t maxUnits, bool toTerminator) {
  std::u16string w;
  w.reserve(maxUnits);
  for (size_t i = 0; i < maxUnits; ++i) {
    const char16_t c = read<char16_t>(p + 2 * i);
    if (toTerminator && c == 0) break;
    w.push_back(c);
  }
  return rtl::Utf16ToUtf8(w);
}

// The wide kind is tested first: a text variant would otherwise pass the second test and put UTF-8
// bytes where DecodeSlotValue expects UTF-16 units.
std::vector<uint8_t> blobBytes(const rtl::Variant& value, TvrlValueKind kind) {
  if (kind == K::BlobWideText) return utf16Bytes(rtl::Utf8ToUtf16(value.AsString()), 0);
  if (kind == K::BlobText || value.IsText()) {
    const std::string s = value.AsString();
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  return value.AsBytes();
}

}  // namespace

// Each case finishes its conversions before it calls SetScalar or SetBytes, so an exception from a
// conversion leaves `out` with its former value. Keep that order in new cases.
bool EncodeSlotValue(TFieldType type, int fieldSize, const rtl::Variant& value, TvrlSlotValue& out) {
  // A negative Size counts as 0. Cast directly to size_t it would become a huge number and switch
  // off the cuts below.
  const size_t size = static_cast<size_t>(std::max(fieldSize, 0));
  switch (FieldTypeInfo(type).value) {
    case K::None:
      return false;
    case K::AnsiText: {
      // The system's single-byte text is UTF-8 here, so there is nothing to transliterate.
      const std::string s = value.AsString();
      const std::string_view cut = rtl::TruncateUtf8(s, size);
      std::vector<uint8_t> bytes(cut.begin(), cut.end());
      bytes.push_back(0);
      out.SetBytes(std::move(bytes));
      break;
    }
    case K::WideText:
      // Of the four extra bytes two are the terminating unit and two are spare. With Size 3,
      // "abcd" is cut to three units and takes 3 * 2 + 4 = 10 bytes.
      out.SetBytes(utf16Bytes(rtl::TruncateUtf16(rtl::Utf8ToUtf16(value.AsString()), size), 4));
      break;
    // The 16-bit casts keep the low bits and raise nothing: 70000 is stored as 70000 - 65536 =
    // 4464.
    case K::Int16: out.SetScalar(static_cast<int16_t>(value.AsInteger())); break;
    case K::UInt16: out.SetScalar(static_cast<uint16_t>(value.AsInteger())); break;
    case K::Bool16: out.SetScalar(static_cast<int16_t>(value.AsBoolean() ? 1 : 0)); break;
    // The 8-bit kinds are stored at full width and narrowed when read back: 300 goes in whole and
    // comes out of a Byte32 slot as 44.
    case K::Int32: case K::ShortInt32: case K::Byte32: out.SetScalar(value.AsInteger()); break;
    // Taken as 64 bits first, because values from 2147483648 to 4294967295 do not fit a signed
    // 32-bit integer. A value of -1 is stored as 4294967295.
    case K::UInt32: out.SetScalar(static_cast<uint32_t>(value.AsInt64())); break;
    case K::Int64: out.SetScalar(value.AsInt64()); break;
    case K::Double: out.SetScalar(value.AsDouble()); break;
    case K::Single: out.SetScalar(static_cast<double>(static_cast<float>(value.AsDouble()))); break;
    case K::Currency:
      // Held as a double but read as currency: what currency cannot hold raises its overflow.
      (void)value.AsCurrency();
      out.SetScalar(value.AsDouble());
      break;
    // The time stamp splits the value into day and milliseconds, and this slot keeps the day
    // alone, as the Time slot below keeps the milliseconds alone.
    case K::Date: out.SetScalar(rtl::DateTimeToTimeStamp(asDateTime(value)).Date); break;
    case K::Time: out.SetScalar(rtl::DateTimeToTimeStamp(asDateTime(value)).Time); break;
    case K::DateTime: out.SetScalar(rtl::TimeStampToMSecs(rtl::DateTimeToTimeStamp(asDateTime(value)))); break;
    case K::SqlTimeStamp: out.SetScalar(rtl::DateTimeToSQLTimeStamp(value.AsDateTime())); break;
    case K::Extended80: {
      // SetScalar stores sizeof its argument, so the array fixes the slot value at ten bytes,
      // whatever size the platform gives its long double.
      std::array<uint8_t, 10> x;
      rtl::DoubleToExtended(value.AsDouble(), x.data());
      out.SetScalar(x);
      break;
    }
    case K::Bcd: {
      rtl::TBcd bcd{};
      if (!rtl::CurrencyToBcd(value.AsCurrency(), bcd, 32, 4)) throw rtl::EConvertError("BCD overflow");
      out.SetScalar(bcd);
      break;
    }
    case K::Bytes: {
      const std::vector<uint8_t> b = value.AsBytes();
      // Zero-filled first, so a short value needs no padding step: with Size 4, the bytes 1, 2
      // become 1, 2, 0, 0, and a value of six bytes loses its last two.
      std::vector<uint8_t> bytes(size, 0);
      std::copy_n(b.begin(), std::min(b.size(), size), bytes.begin());
      out.SetBytes(std::move(bytes));
      break;
    }
    case K::VarBytes: {
      const std::vector<uint8_t> b = value.AsBytes();
      // The length prefix has 16 bits, so the count stops at 65535 even when Size is larger. With
      // Size 4, a value of six bytes gives n = 4 and a block of 6 bytes.
      const size_t n = std::min({b.size(), size, size_t{UINT16_MAX}});
      std::vector<uint8_t> bytes(n + 2);
      const auto length = static_cast<uint16_t>(n);
      std::memcpy(bytes.data(), &length, 2);
      std::copy_n(b.begin(), n, bytes.begin() + 2);
      out.SetBytes(std::move(bytes));
      break;
    }
    case K::BlobBytes: case K::BlobText: case K::BlobWideText: {
      std::vector<uint8_t> bytes = blobBytes(value, FieldTypeInfo(type).value);
      // A var-length block counts its bytes in 32 bits, as a blob stream does.
      if (bytes.size() > INT32_MAX) throw rtl::EWriteError("Stream write error");
      out.SetBytes(std::move(bytes));
      break;
    }
  }
  return true;
}

// `count` bounds texts, byte arrays and blobs only. The scalar kinds read their full width
// whatever it says, so the caller must pass a slot that holds the whole scalar.
rtl::Variant DecodeSlotValue(TFieldType type, const uint8_t* p, int count) {
  const size_t n = static_cast<size_t>(std::max(count, 0));
  switch (FieldTypeInfo(type).value) {
    case K::None:
      return rtl::Variant::Null();
    case K::AnsiText: return rtl::Variant(SlotText(p, count));
    // Halving drops an odd last byte: 7 bytes are read as 3 units.
    case K::WideText: return rtl::Variant(utf8FromUtf16Bytes(p, n / 2, true));
    case K::Int16: return rtl::Variant(read<int16_t>(p));
    case K::UInt16: return rtl::Variant(read<uint16_t>(p));
    case K::Bool16: return rtl::Variant(read<int16_t>(p) != 0);
    case K::Int32: return rtl::Variant(read<int32_t>(p));
    case K::ShortInt32: return rtl::Variant(static_cast<int8_t>(read<int32_t>(p)));
    case K::Byte32: return rtl::Variant(static_cast<uint8_t>(read<int32_t>(p)));
    case K::UInt32: return rtl::Variant(read<uint32_t>(p));
    case K::Int64: return rtl::Variant(read<int64_t>(p));
    case K::Double: return rtl::Variant(read<double>(p));
    case K::Single: return rtl::Variant(static_cast<float>(read<double>(p)));
    case K::Currency: return db::CurrencyFromStoredDouble(read<double>(p));
    // The time part comes first in the time stamp and the day second, so this is midnight of the
    // stored day.
    case K::Date: return rtl::Variant::FromDateTime(rtl::TimeStampToDateTime({0, read<int32_t>(p)}));
    case K::Time: return rtl::Variant::FromDateTime(read<int32_t>(p) / kMsPerDay);
    case K::DateTime:
      return rtl::Variant::FromDateTime(rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(read<double>(p))));
    case K::SqlTimeStamp: return rtl::Variant::FromDateTime(rtl::SQLTimeStampToDateTime(read<rtl::TSQLTimeStamp>(p)));
    case K::Extended80: return rtl::Variant(rtl::ExtendedToDouble(p));
    case K::Bcd: {
      const auto bcd = read<rtl::TBcd>(p);
      int64_t c = 0;
      if (rtl::BcdToCurrency(bcd, c)) return rtl::Variant::FromCurrency(c);
      return rtl::Variant(rtl::BcdToDouble(bcd));   // beyond the currency range: keep magnitude
    }
    case K::Bytes: case K::BlobBytes: return rtl::Variant::FromBytes(p, n);
    case K::VarBytes: {
      if (n < 2) return rtl::Variant::FromBytes(p, 0);
      // The stored length is held to the bytes really there: a prefix of 500 in a slot of 6 bytes
      // yields 4. The test above keeps the prefix itself from being read past the end.
      return rtl::Variant::FromBytes(p + 2, std::min<size_t>(read<uint16_t>(p), n - 2));
    }
    case K::BlobText: return rtl::Variant(std::string(reinterpret_cast<const char*>(p), n));
    case K::BlobWideText: return rtl::Variant(utf8FromUtf16Bytes(p, n / 2, false));
  }
  return rtl::Variant::Null();
}

bool IsFrameworkFieldClass(const db::TField& field) {
  // One unattached field object per type tells its class; made once, never changed.
  static const std::array<const std::type_info*, db::kFieldTypeCount> classes = [] {
    std::array<const std::type_info*, db::kFieldTypeCount> out{};
    for (int t = 0; t < db::kFieldTypeCount; ++t) {
      // The field object lives just long enough to name its class. The type_info it leads to lasts
      // as long as the program, so the pointer stays good. A type for which no object is made
      // keeps a null entry.
      std::unique_ptr<db::TField> f(db::CreateDefaultField(nullptr, static_cast<TFieldType>(t)));
      if (const db::TField* field = f.get()) out[static_cast<size_t>(t)] = &typeid(*field);
    }
    return out;
  }();
  // A negative type becomes a huge index here and fails the bounds test. The typeid comparison is
  // exact, so an object of a descendant class gives false.
  const auto t = static_cast<size_t>(field.DataType());
  return t < classes.size() && classes[t] && *classes[t] == typeid(field);
}

}  // namespace vrl
