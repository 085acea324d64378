#include "rtl/text.h"

namespace rtl {
std::u16string Utf8ToUtf16(std::string_view) { return {}; }
std::string Utf16ToUtf8(std::u16string_view) { return {}; }
size_t Utf16Length(std::string_view) { return 0; }
std::string_view TruncateUtf8(std::string_view s, size_t) { return s; }
std::u16string_view TruncateUtf16(std::u16string_view s, size_t) { return s; }
std::string UpperCaseAscii(std::string_view s) { return std::string(s); }
std::string LowerCaseAscii(std::string_view s) { return std::string(s); }
std::string AnsiUpperCase(std::string_view s) { return std::string(s); }
std::string AnsiLowerCase(std::string_view s) { return std::string(s); }
std::u16string AnsiUpperCase(std::u16string_view s) { return std::u16string(s); }
std::u16string AnsiLowerCase(std::u16string_view s) { return std::u16string(s); }
std::string Trim(std::string_view s) { return std::string(s); }
std::string TrimLeft(std::string_view s) { return std::string(s); }
std::string TrimRight(std::string_view s) { return std::string(s); }
int CompareStr(std::string_view, std::string_view) { return 0; }
int CompareText(std::string_view, std::string_view) { return 0; }
bool SameText(std::string_view, std::string_view) { return false; }
int AnsiCompareStr(std::string_view, std::string_view) { return 0; }
int AnsiCompareText(std::string_view, std::string_view) { return 0; }
bool AnsiSameText(std::string_view, std::string_view) { return false; }
bool MatchesMask(std::string_view, std::string_view) { return false; }
}  // namespace rtl
