#pragma once
// Comparison of stored field values: the hot path of sorting, index maintenance and searching.
//
// Everything here reads the value bytes of record slots in place (memtable/vrlMemTypes.h): no
// field object, no variant, no allocation on the way, except what the locale-aware collation does
// inside and what an OnDecompressField handler hands back. The record-level comparison,
// TvrlCommon::CompareRecordKeys, is declared with the store (memtable/store.h) and defined in
// compare_records.cpp.
//
// Results are negative, zero or positive as the key is smaller than, equal to or greater than
// the other value. Raises EMemTableInvalidLocale "Invalid locale." when the table's locale
// cannot collate; nothing else here throws. No lock is taken: callers comparing records of a
// shared store hold its lock.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/fieldtypes.h"
#include "memtable/fieldlist.h"

namespace vrl {

namespace msg {
inline constexpr const char* InvalidLocale = "Invalid locale.";
}  // namespace msg

// Compares two values of one field, by the comparison the type table (typetable.h) gives
// `fieldType`; types without one compare equal and leave `fullCompare` alone. `keyField` and
// `aField` point at the value bytes (behind the presence bytes); `keyFieldBytes`/`fieldBytes` are
// how many bytes may be read there (texts are read up to their terminating zero, never past these
// counts). `fieldSize` is the field's Size. `fullCompare` comes in telling whether the earlier
// fields compared completely; text types set it (false after a partial match of texts of
// different lengths), numbers set it true, byte blocks leave it. With mtifoDescending the result
// is negated.
int CompareFieldValue(const uint8_t* keyField, const uint8_t* aField, db::TFieldType fieldType, int fieldSize,
                      int keyFieldBytes, int fieldBytes, int32_t localeID, TvrlifoOptions options,
                      bool& fullCompare);

// Byte blocks, 4 bytes at a time read as little-endian unsigned words (so 01 00 00 00 sorts
// before 00 01 00 00: indexes over byte fields rely on this order), the 0-3 bytes left one by one
// (their difference), and finally the difference of the byte counts.
int CompareBytes(const uint8_t* key, const uint8_t* value, int keyBytes, int valueBytes);

// The sort key of a single-byte (UTF-8) text value as CompareFieldValue compares it without
// mtifoDescending: keys compared byte-wise (then by length) order the values as the comparison
// does: the collation's sort key, or for mtifoIgnoreLocale the (ASCII-folded) bytes themselves.
// Returns false when no such key exists for these options (mtifoPartial, a locale ICU cannot
// collate); the caller then compares values.
bool AnsiTextSortKey(const uint8_t* bytes, int count, int32_t localeID, TvrlifoOptions options, std::string& key);

// Ordinal comparisons of UTF-8 text (the single-byte text of this platform): the raw difference
// of the first differing bytes, or of the lengths. The second ignores the case of A-Z only.
int vrlStrComp(std::string_view a, std::string_view b);
int vrlStrIComp(std::string_view a, std::string_view b);

}  // namespace vrl
