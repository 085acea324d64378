#pragma once
// Character (code point) counting on UTF-8 text, shared by the filter compiler and evaluator:
// partial string compares count characters, and a cut never splits one.
#include <cstddef>
#include <string_view>

namespace db::filter_detail {

inline size_t Utf8Chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The leading `n` characters of `s` (all of it when it is shorter).
inline std::string_view Utf8Prefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n-- == 0) break;
  return s.substr(0, i);
}

}  // namespace db::filter_detail
