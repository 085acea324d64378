#pragma once
// Text helpers of the runtime.
//
// The program's text type is std::string holding UTF-8; UTF-16 (std::u16string) appears only at the
// edges where values are stored or written as UTF-16. Conversions never fail and never read past
// the end of their input: a malformed UTF-8 sequence, an unpaired surrogate or an encoded surrogate
// becomes U+FFFD (one replacement per maximal ill-formed subpart, as Unicode recommends).
//
// All functions are thread-safe (no shared state except ICU's own immutable data and the
// collator cache of rtl/collation.h, which is locked).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"

namespace rtl {

// ---- Encoding -------------------------------------------------------------------------------

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Writes code point `c` (at most U+10FFFF, not a surrogate) as UTF-8 into `out`, which has room
// for 4 bytes; returns the bytes written.
inline size_t EncodeUtf8(char32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

// True when every byte is below 0x80 (the text is the same in every encoding we meet).
bool IsAscii(std::string_view s);

// Number of UTF-16 code units Utf8ToUtf16(utf8) would produce, without building it.
size_t Utf16Length(std::string_view utf8);

// Longest prefix of `s` of at most maxBytes bytes that does not split a character. A malformed
// sequence counts as the units it occupies (it is never extended past its own bytes), so the cut
// never lands inside a well-formed character. The view refers to `s`'s storage.
std::string_view TruncateUtf8(std::string_view s, size_t maxBytes);
// Same for UTF-16 code units: a surrogate pair is kept whole or dropped whole.
std::u16string_view TruncateUtf16(std::u16string_view s, size_t maxUnits);

// ---- Case -----------------------------------------------------------------------------------

// Only the letters a-z / A-Z change; every other byte is kept (the filter's UPPER/LOWER).
std::string UpperCaseAscii(std::string_view s);
std::string LowerCaseAscii(std::string_view s);

// Full Unicode case mapping with the rules of the process locale (ICU; e.g. German sharp s
// upper-cases to "SS"). Malformed input is repaired to U+FFFD first.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
std::u16string AnsiUpperCase(std::u16string_view s);
std::u16string AnsiLowerCase(std::u16string_view s);

// ---- Trimming -------------------------------------------------------------------------------

// Removes leading and/or trailing bytes <= ' ' (blanks and control characters). Multi-byte UTF-8
// sequences never contain such bytes, so this is safe on UTF-8.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ---- Comparison -----------------------------------------------------------------------------

// Ordinal comparison of the bytes (UTF-8 byte order equals code point order). Returns the raw
// difference of the first differing bytes (as unsigned values), or the difference of the lengths
// when one is a prefix of the other: negative, zero or positive, not limited to -1..1.
int CompareStr(std::string_view a, std::string_view b);
// As CompareStr after mapping a-z to A-Z on both sides (ASCII letters only).
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// Locale-aware comparisons with the user default locale (LCID 1024, rtl/collation.h); -1, 0 or 1.
// AnsiCompareText ignores case. Should the process locale be unusable for collation (it never is
// with the fallbacks of rtl/collation.h) they fall back to the ordinal comparisons.
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// ---- File-name masks ------------------------------------------------------------------------

// Raised for a malformed mask; message "'%s' is an invalid mask at (%d)" with the mask and the
// 1-based character position of the fault.
class EMaskException : public Exception {
public:
  using Exception::Exception;
};

// File-name mask matching on code points:
//   "*"        any run of characters, also none;
//   "?"        exactly one character;
//   "[...]"    one character of a set: single characters and ranges "a-z"; a leading "!" negates
//              the set; "-" first or last in the set stands for itself; "[]" matches nothing and
//              "[!]" any one character; a range whose ends are reversed matches nothing;
//   otherwise  the character itself; the letters a-z match without regard to case (also inside
//              sets and ranges, both sides being upper-cased first). "%" and "_" are literals.
// A "[" without its closing "]" raises EMaskException. The whole text must match the whole mask.
// Runs in O(|text| * |mask|) time whatever the mask (no exponential backtracking).
bool MatchesMask(std::string_view text, std::string_view mask);

}  // namespace rtl
