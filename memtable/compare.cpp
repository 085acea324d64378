// Comparison of two stored values of one field, by the comparison the type table gives its type.
#include "memtable/compare.h"

#include <cfloat>
#include <cstring>
#include <memory>

#include "memtable/errors.h"
#include "memtable/typetable.h"
#include "memtable/vrlMemTypes.h"
#include "rtl/bcd.h"
#include "rtl/collation.h"
#include "rtl/extended.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;
using O = TvrlifoOption;

namespace {

template <typename T>
int compareAs(const uint8_t* a, const uint8_t* b) {
  const T x = ReadUnaligned<T>(a);
  const T y = ReadUnaligned<T>(b);
  // Unordered floating values (NaN) fall through both tests and compare equal.
  return x < y ? -1 : (y < x ? 1 : 0);
}

int compareExtended(const uint8_t* a, const uint8_t* b) {
#if LDBL_MANT_DIG == 64
  // The machine's long double is this very 80-bit format: compare exactly, without rounding.
  long double x = 0, y = 0;
  std::memcpy(&x, a, 10);
  std::memcpy(&y, b, 10);
  return x < y ? -1 : (y < x ? 1 : 0);
#else
  const double x = rtl::ExtendedToDouble(a), y = rtl::ExtendedToDouble(b);
  return x < y ? -1 : (y < x ? 1 : 0);
#endif
}

int compareTimeStamps(const uint8_t* a, const uint8_t* b) {
  // Year, month, day, hour, minute, second as unsigned 16-bit words, then the 32-bit fraction.
  for (int ofs = 0; ofs < 12; ofs += 2) {
    const int d = ReadUnaligned<uint16_t>(a + ofs) - ReadUnaligned<uint16_t>(b + ofs);
    if (d != 0) return d < 0 ? -1 : 1;
  }
  return compareAs<uint32_t>(a + 12, b + 12);
}

int compareBcd(const uint8_t* a, const uint8_t* b) {
  rtl::TBcd x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  int64_t cx = 0, cy = 0;
  if (!rtl::BcdToCurrency(x, cx) || !rtl::BcdToCurrency(y, cy)) return 0;
  return cx < cy ? -1 : (cx > cy ? 1 : 0);
}

rtl::CompareFlags collationFlags(TvrlifoOptions o) {
  rtl::CompareFlags f;
  if (o.Contains(O::mtifoCaseInsensitive)) f.Include(rtl::CompareFlag::IgnoreCase);
  if (o.Contains(O::mtifoIgnoreNonSpace)) f.Include(rtl::CompareFlag::IgnoreNonSpace);
  if (o.Contains(O::mtifoIgnoreSymbols)) f.Include(rtl::CompareFlag::IgnoreSymbols);
  if (o.Contains(O::mtifoIgnoreKanatype)) f.Include(rtl::CompareFlag::IgnoreKanaType);
  if (o.Contains(O::mtifoIgnoreWidth)) f.Include(rtl::CompareFlag::IgnoreWidth);
  return f;
}

// The partial rule: with mtifoPartial the comparison is complete only for texts of equal
// length; otherwise the value is compared on its first key-length units, so that a key matches
// every value starting with it. The value is cut in place (a shorter view), never copied.
template <typename View, typename Cut>
void applyPartial(View key, View& value, TvrlifoOptions options, bool& fullCompare, Cut cut) {
  if (!options.Contains(O::mtifoPartial)) {
    fullCompare = true;
    return;
  }
  fullCompare = key.size() == value.size();
  if (!fullCompare) value = cut(value, std::min(key.size(), value.size()));
}

int compareAnsiText(const uint8_t* keyBytes, const uint8_t* valueBytes, int keyCount, int valueCount,
                    int32_t localeID, TvrlifoOptions options, bool& fullCompare) {
  const std::string_view key = SlotText(keyBytes, keyCount);
  std::string_view value = SlotText(valueBytes, valueCount);
  applyPartial(key, value, options, fullCompare, rtl::TruncateUtf8);
  if (options.Contains(O::mtifoIgnoreLocale))
    return options.Contains(O::mtifoCaseInsensitive) ? vrlStrIComp(key, value) : vrlStrComp(key, value);
  int result = 0;
  if (!rtl::CompareLocaleStrings(static_cast<uint32_t>(localeID), collationFlags(options), key, value, result))
    throw EMemTableInvalidLocale(msg::InvalidLocale);
  return result;
}

// UTF-16 text of a slot, which need not be aligned for char16_t: an aligned one is viewed in
// place, a misaligned one is copied into `scratch` (on the stack for the usual lengths).
class WideText {
public:
  WideText(const uint8_t* p, int byteCount) {
    const size_t maxUnits = byteCount > 0 ? static_cast<size_t>(byteCount) / 2 : 0;
    size_t n = 0;
    while (n < maxUnits && ReadUnaligned<uint16_t>(p + 2 * n) != 0) ++n;
    if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0) {
      view_ = std::u16string_view(reinterpret_cast<const char16_t*>(p), n);
      return;
    }
    char16_t* to = n <= kStackUnits ? stack_ : (heap_ = std::make_unique<char16_t[]>(n)).get();
    if (n) std::memcpy(to, p, n * 2);
    view_ = std::u16string_view(to, n);
  }
  std::u16string_view view() const { return view_; }

private:
  static constexpr size_t kStackUnits = 256;
  char16_t stack_[kStackUnits];
  std::unique_ptr<char16_t[]> heap_;
  std::u16string_view view_;
};

int compareWideText(const uint8_t* keyBytes, const uint8_t* valueBytes, int keyCount, int valueCount,
                    int32_t localeID, TvrlifoOptions options, bool& fullCompare) {
  WideText keyText(keyBytes, keyCount), valueText(valueBytes, valueCount);
  const std::u16string_view key = keyText.view();
  std::u16string_view value = valueText.view();
  applyPartial(key, value, options, fullCompare, rtl::TruncateUtf16);
  const uint32_t lcid = options.Contains(O::mtifoIgnoreLocale) ? rtl::LOCALE_USER_DEFAULT : static_cast<uint32_t>(localeID);
  int result = 0;
  if (!rtl::CompareLocaleStrings(lcid, collationFlags(options), key, value, result))
    throw EMemTableInvalidLocale(msg::InvalidLocale);
  return result;
}

}  // namespace

int vrlStrComp(std::string_view a, std::string_view b) { return rtl::CompareStr(a, b); }
int vrlStrIComp(std::string_view a, std::string_view b) { return rtl::CompareText(a, b); }

int CompareBytes(const uint8_t* key, const uint8_t* value, int keyBytes, int valueBytes) {
  int n = keyBytes;
  if (valueBytes >= 0 && valueBytes < n) n = valueBytes;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32_t a = ReadUnaligned<uint32_t>(key + i);
    const uint32_t b = ReadUnaligned<uint32_t>(value + i);
    if (a != b) return a < b ? -1 : 1;
  }
  for (; i < n; ++i)
    if (key[i] != value[i]) return key[i] - value[i];
  return keyBytes - valueBytes;
}

int CompareFieldValue(const uint8_t* keyField, const uint8_t* aField, TFieldType fieldType, int /*fieldSize*/,
                      int keyFieldBytes, int fieldBytes, int32_t localeID, TvrlifoOptions options,
                      bool& fullCompare) {
  using K = TvrlCompareKind;
  int result = 0;
  bool complete = true;
  switch (FieldTypeInfo(fieldType).compare) {
    case K::Int32: result = compareAs<int32_t>(keyField, aField); break;
    case K::UInt32: result = compareAs<uint32_t>(keyField, aField); break;
    case K::Int16: result = compareAs<int16_t>(keyField, aField); break;
    case K::UInt16: result = compareAs<uint16_t>(keyField, aField); break;
    case K::Int64: result = compareAs<int64_t>(keyField, aField); break;
    case K::Bool16: {
      const bool a = ReadUnaligned<uint16_t>(keyField) != 0, b = ReadUnaligned<uint16_t>(aField) != 0;
      result = a == b ? 0 : (a ? 1 : -1);
      break;
    }
    case K::Double: result = compareAs<double>(keyField, aField); break;
    case K::Extended80: result = compareExtended(keyField, aField); break;
    case K::TimeStamp: result = compareTimeStamps(keyField, aField); break;
    case K::Bcd: result = compareBcd(keyField, aField); break;
    case K::AnsiText:
      result = compareAnsiText(keyField, aField, keyFieldBytes, fieldBytes, localeID, options, complete);
      break;
    case K::WideText:
      result = compareWideText(keyField, aField, keyFieldBytes, fieldBytes, localeID, options, complete);
      break;
    case K::Bytes:
      // After a partial match of an earlier field only the common length counts.
      if (!fullCompare) keyFieldBytes = fieldBytes = std::min(keyFieldBytes, fieldBytes);
      result = CompareBytes(keyField, aField, keyFieldBytes, fieldBytes);
      if (options.Contains(O::mtifoDescending)) result = -result;
      return result;
    case K::None:
      return 0;
  }
  fullCompare = complete;
  if (options.Contains(O::mtifoDescending)) result = -result;
  return result;
}

bool AnsiTextSortKey(const uint8_t* bytes, int count, int32_t localeID, TvrlifoOptions options, std::string& key) {
  if (options.Contains(O::mtifoPartial)) return false;
  const std::string_view text = SlotText(bytes, count);
  if (options.Contains(O::mtifoIgnoreLocale)) {
    // Ordinal order is the order of the unsigned bytes (a-z taken as A-Z when case is ignored),
    // then of the lengths: exactly how the bytes themselves sort.
    key.assign(text);
    if (options.Contains(O::mtifoCaseInsensitive))
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return true;
  }
  return rtl::LocaleSortKey(static_cast<uint32_t>(localeID), collationFlags(options), text, key);
}

}  // namespace vrl
