#include "rtl/text.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "rtl/collation.h"
#include "rtl/format.h"

namespace rtl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ICU's length arguments are 32-bit; larger inputs are walked in the same way by index.
using Index = int64_t;

// Decodes the code point at s[i] and advances i past it. Ill-formed input yields U+FFFD and
// advances by the maximal ill-formed subpart (ICU's U8_NEXT rule), never past the end.
char32_t NextUtf8(std::string_view s, Index& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const Index n = static_cast<Index>(s.size());
  UChar32 c;
  U8_NEXT(p, i, n, c);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

// Decodes the code point at s[i]; an unpaired surrogate yields U+FFFD.
char32_t NextUtf16(std::u16string_view s, Index& i) {
  const Index n = static_cast<Index>(s.size());
  UChar32 c;
  U16_NEXT(s.data(), i, n, c);
  return U_IS_SURROGATE(c) ? kReplacement : static_cast<char32_t>(c);
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  uint8_t bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), EncodeUtf8(c, bytes));
}

char UpAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char LowAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char32_t UpAscii32(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Full case mapping with ICU. `upper` selects the direction. ICU reports the needed size when the
// first guess is too small; the second call then fits.
std::u16string MapCase(std::u16string_view s, bool upper) {
  if (s.empty()) return {};
  if (s.size() > static_cast<size_t>(INT32_MAX / 3)) throw ERangeError("Text too long for case mapping");
  const std::string locale = ProcessIcuLocale();
  const auto len = static_cast<int32_t>(s.size());
  std::u16string out(s.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    auto* dest = reinterpret_cast<UChar*>(out.data());
    const auto* src = reinterpret_cast<const UChar*>(s.data());
    const auto cap = static_cast<int32_t>(out.size());
    const int32_t needed = upper ? u_strToUpper(dest, cap, src, len, locale.c_str(), &status)
                                 : u_strToLower(dest, cap, src, len, locale.c_str(), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(needed), u'\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<size_t>(needed));
    return out;
  }
  return std::u16string(s);  // ICU cannot map (out of memory): leave the text as it is
}

std::string MapCaseUtf8(std::string_view s, bool upper) {
  // Plain ASCII maps letter by letter in every locale except those with a dotted/dotless i.
  if (IsAscii(s)) {
    const std::string locale = ProcessIcuLocale();
    const std::string_view lang = std::string_view(locale).substr(0, locale.find('_'));
    if (lang != "tr" && lang != "az") return upper ? UpperCaseAscii(s) : LowerCaseAscii(s);
  }
  return Utf16ToUtf8(MapCase(Utf8ToUtf16(s), upper));
}

int CompareBytes(std::string_view a, std::string_view b, bool foldAscii) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char ca = a[i], cb = b[i];
    if (foldAscii) {
      ca = UpAscii(ca);
      cb = UpAscii(cb);
    }
    if (ca != cb) return static_cast<unsigned char>(ca) - static_cast<unsigned char>(cb);
  }
  // The length difference, clamped so that gigantic texts cannot overflow the result.
  const auto d = static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size());
  return static_cast<int>(std::clamp<int64_t>(d, INT_MIN, INT_MAX));
}

}  // namespace

// ---- Encoding -------------------------------------------------------------------------------

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (Index i = 0, n = static_cast<Index>(utf8.size()); i < n;) AppendUtf16(out, NextUtf8(utf8, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (Index i = 0, n = static_cast<Index>(utf16.size()); i < n;) AppendUtf8(out, NextUtf16(utf16, i));
  return out;
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (Index i = 0, n = static_cast<Index>(utf8.size()); i < n;) units += NextUtf8(utf8, i) > 0xFFFF ? 2 : 1;
  return units;
}

std::string_view TruncateUtf8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  // Walk whole characters from the start: where a character begins depends on what precedes it
  // once the text may be ill-formed, so scanning back from the limit could misjudge it.
  Index i = 0, kept = 0;
  const auto limit = static_cast<Index>(maxBytes);
  while (i < limit) {
    NextUtf8(s, i);
    if (i <= limit) kept = i;
  }
  return s.substr(0, static_cast<size_t>(kept));
}

std::u16string_view TruncateUtf16(std::u16string_view s, size_t maxUnits) {
  if (s.size() <= maxUnits) return s;
  if (maxUnits > 0 && U16_IS_LEAD(s[maxUnits - 1]) && U16_IS_TRAIL(s[maxUnits])) --maxUnits;
  return s.substr(0, maxUnits);
}

// ---- Case -----------------------------------------------------------------------------------

std::string UpperCaseAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpAscii(c);
  return out;
}

std::string LowerCaseAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowAscii(c);
  return out;
}

std::string AnsiUpperCase(std::string_view s) { return MapCaseUtf8(s, true); }
std::string AnsiLowerCase(std::string_view s) { return MapCaseUtf8(s, false); }
std::u16string AnsiUpperCase(std::u16string_view s) { return MapCase(s, true); }
std::u16string AnsiLowerCase(std::u16string_view s) { return MapCase(s, false); }

// ---- Trimming -------------------------------------------------------------------------------

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// ---- Comparison -----------------------------------------------------------------------------

int CompareStr(std::string_view a, std::string_view b) { return CompareBytes(a, b, false); }
int CompareText(std::string_view a, std::string_view b) { return CompareBytes(a, b, true); }
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
  int r;
  if (CompareLocaleStrings(LOCALE_USER_DEFAULT, {}, a, b, r)) return r;
  const int d = CompareStr(a, b);
  return (d > 0) - (d < 0);
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  int r;
  if (CompareLocaleStrings(LOCALE_USER_DEFAULT, {CompareFlag::IgnoreCase}, a, b, r)) return r;
  const int d = CompareText(a, b);
  return (d > 0) - (d < 0);
}

bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

// ---- File-name masks ------------------------------------------------------------------------

namespace {

// One mask element; every element but Star consumes exactly one character, which is what makes
// the single-backtrack-point matcher below exact.
struct MaskToken {
  enum Kind : uint8_t { Literal, Any, Star, Set };
  explicit MaskToken(Kind k) : kind(k) {}

  Kind kind;
  bool negate = false;
  char32_t ch = 0;                                     // Literal
  std::vector<std::pair<char32_t, char32_t>> ranges;   // Set (inclusive bounds)

  bool Matches(char32_t c) const {
    switch (kind) {
      case Literal: return c == ch;
      case Any: return true;
      case Set: {
        const bool in = std::any_of(ranges.begin(), ranges.end(),
                                    [c](const auto& r) { return c >= r.first && c <= r.second; });
        return in != negate;
      }
      case Star: break;
    }
    return false;
  }
};

std::vector<char32_t> FoldedCodePoints(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (Index i = 0, n = static_cast<Index>(s.size()); i < n;) out.push_back(UpAscii32(NextUtf8(s, i)));
  return out;
}

std::vector<MaskToken> ParseMask(std::string_view mask) {
  const std::vector<char32_t> m = FoldedCodePoints(mask);
  std::vector<MaskToken> tokens;
  for (size_t i = 0; i < m.size();) {
    const char32_t c = m[i];
    if (c == U'*') {
      // Consecutive stars are one star; keeping one keeps the matcher's work linear in them.
      if (tokens.empty() || tokens.back().kind != MaskToken::Star) tokens.emplace_back(MaskToken::Star);
      ++i;
    } else if (c == U'?') {
      tokens.emplace_back(MaskToken::Any);
      ++i;
    } else if (c == U'[') {
      const size_t open = i++;
      MaskToken set(MaskToken::Set);
      if (i < m.size() && m[i] == U'!') {
        set.negate = true;
        ++i;
      }
      while (i < m.size() && m[i] != U']') {
        const char32_t lo = m[i];
        if (i + 2 < m.size() && m[i + 1] == U'-' && m[i + 2] != U']') {
          set.ranges.emplace_back(lo, m[i + 2]);  // a reversed range stays empty
          i += 3;
        } else {
          set.ranges.emplace_back(lo, lo);
          ++i;
        }
      }
      if (i >= m.size())
        throw EMaskException(Format("'%s' is an invalid mask at (%d)",
                                    {mask, static_cast<long long>(open + 1)}));
      ++i;  // the closing bracket
      tokens.push_back(std::move(set));
    } else {
      MaskToken lit(MaskToken::Literal);
      lit.ch = c;
      tokens.push_back(std::move(lit));
      ++i;
    }
  }
  return tokens;
}

}  // namespace

bool MatchesMask(std::string_view text, std::string_view mask) {
  const std::vector<MaskToken> p = ParseMask(mask);
  const std::vector<char32_t> t = FoldedCodePoints(text);
  // Greedy matching that remembers only the last star: when a later element fails, the last star
  // absorbs one more character and matching resumes after it. Since all other elements are one
  // character wide, an earlier star never needs to be revisited, so the work is O(|t| * |p|).
  size_t ti = 0, pi = 0;
  size_t starP = SIZE_MAX, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi].kind == MaskToken::Star) {
      starP = pi++;
      starT = ti;
    } else if (pi < p.size() && p[pi].Matches(t[ti])) {
      ++pi;
      ++ti;
    } else if (starP != SIZE_MAX) {
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == MaskToken::Star) ++pi;
  return pi == p.size();
}

}  // namespace rtl
