/*
 * Converts integers, floating point numbers, currency amounts and booleans to text and back. The
 * TryStrTo functions do the parsing and report failure by returning false; the StrTo functions
 * wrap them and turn that into an exception through ThrowNotValid. Floating point and currency
 * input share splitDecimal, which checks the syntax and leaves digits and exponent for each to
 * evaluate in its own way. Currency stays in integers throughout, as a count of 1/10000 units, so
 * it never picks up binary rounding. Overloads without settings use the process-wide
 * FormatSettings().
 */
#include "rtl/numbertext.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "rtl/exceptions.h"

namespace rtl {

namespace {

// Control characters count as blanks too. The unsigned cast keeps UTF-8 bytes above 0x7F from
// comparing as negative and being stripped.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parts of a decimal number, as written: digits without the separator, how many of them
// follow it, and the exponent. Shared by the double and the decimal-exact currency parsers.
struct DecimalText {
  bool negative = false;
  std::string digits;
  int fractionDigits = 0;
  int exponent = 0;
};

// Expects a fresh DecimalText, since digits are appended and counts added to. "5." and ".5" both
// pass, but a lone separator, an exponent without digits or anything left over fails. Thousand
// separators are not accepted. "-12.50e3" gives negative, digits "1250", two fraction digits and
// exponent 3.
bool splitDecimal(std::string_view s, char decimalSeparator, DecimalText& out) {
  s = trimBlanks(s);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.negative = s[i++] == '-';
  bool any = false;
  while (i < s.size() && isDigit(s[i])) { out.digits += s[i++]; any = true; }
  if (i < s.size() && s[i] == decimalSeparator) {
    ++i;
    while (i < s.size() && isDigit(s[i])) { out.digits += s[i++]; ++out.fractionDigits; any = true; }
  }
  if (!any) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
    if (i >= s.size() || !isDigit(s[i])) return false;
    long e = 0;
    while (i < s.size() && isDigit(s[i])) {
      e = e * 10 + (s[i++] - '0');
      if (e > 100000) e = 100000;  // far past any representable value; keeps the sum in range
    }
    out.exponent = static_cast<int>(negExp ? -e : e);
  }
  return i == s.size();
}

// Writes `v` with `precision` significant digits in the runtime's general form.
std::string generalFloat(double v, int precision, char decimalSeparator) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  // Catches negative zero as well, which would otherwise print with a sign.
  if (v == 0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
  std::string_view t(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  size_t e = t.find('e');
  std::string_view mant = t.substr(0, e);
  for (char c : mant) out += (c == '.') ? decimalSeparator : c;
  if (e != std::string_view::npos) {
    // to_chars writes at least two exponent digits and a sign; here the plus and the leading zeros
    // go, so 1e+20 becomes 1E20 and 1e-05 becomes 1E-5.
    std::string_view ex = t.substr(e + 1);
    out += 'E';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) {
      if (ex[0] == '-') out += '-';
      ex.remove_prefix(1);
    }
    while (ex.size() > 1 && ex[0] == '0') ex.remove_prefix(1);
    out += ex;
  }
  return out;
}

}  // namespace

std::string IntToStr(int64_t v) { return std::to_string(v); }
std::string UIntToStr(uint64_t v) { return std::to_string(v); }

std::string FloatToStr(double v) { return FloatToStr(v, FormatSettings()); }
// Fifteen significant digits hide binary noise, so 0.1 + 0.2 prints as 0.3; the text may therefore
// not read back to the identical double.
std::string FloatToStr(double v, const TFormatSettings& fs) {
  return generalFloat(v, 15, fs.DecimalSeparator);
}
std::string SingleToStr(float v, const TFormatSettings& fs) {
  // The float is widened to double first; seven digits keep the widening from showing, so 0.1f
  // prints as 0.1.
  return generalFloat(v, 7, fs.DecimalSeparator);
}

std::string CurrToStr(int64_t scaled) { return CurrToStr(scaled, FormatSettings()); }
std::string CurrToStr(int64_t scaled, const TFormatSettings& fs) {
  bool neg = scaled < 0;
  // Unsigned negation covers the lowest int64_t as well.
  uint64_t a = neg ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out = neg ? "-" : "";
  out += std::to_string(a / 10000);
  unsigned frac = static_cast<unsigned>(a % 10000);
  if (frac != 0) {
    char d[5];
    // The padding to four places matters: 10500 is 1 and a remainder of 500, which must read 0500
    // before trailing zeros are cut, giving 1.05. The nonzero remainder guarantees that the
    // cutting loop stops.
    std::snprintf(d, sizeof d, "%04u", frac);
    std::string digits(d);
    while (digits.back() == '0') digits.pop_back();
    out += fs.DecimalSeparator;
    out += digits;
  }
  return out;
}

bool TryStrToInt64(std::string_view s, int64_t& out) {
  s = trimBlanks(s);
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && s[i] == '$') { hex = true; ++i; }
  else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { hex = true; i += 2; }
  // Rejects empty input as well as a bare sign, "$" or "0x".
  if (i >= s.size()) return false;
  uint64_t v = 0;
  if (hex) {
    // Up to 16 hex digits, read as the bits of a 64-bit integer ("$FFFFFFFFFFFFFFFF" is -1).
    if (s.size() - i > 16) return false;
    for (; i < s.size(); ++i) {
      int h = hexValue(s[i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    // A sign applies to hex too, so "-$1" is -1.
    out = static_cast<int64_t>(neg ? 0 - v : v);
    return true;
  }
  // The negative side reaches one further than the positive one.
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return false;
    unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tests v * 10 + d against the limit before computing it. For the positive limit
    // 9223372036854775807, a v of 922337203685477580 accepts a 7 as the last digit and refuses an
    // 8.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& out) {
  int64_t v;
  // Parses at full width and then narrows, so out is untouched when the value does not fit.
  if (!TryStrToInt64(s, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  // ThrowNotValid does not return, so v is read only after a successful parse.
  if (!TryStrToInt(s, v)) ThrowNotValid(s, "integer value");
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) ThrowNotValid(s, "integer value");
  return v;
}

bool TryStrToFloat(std::string_view s, double& out) { return TryStrToFloat(s, out, FormatSettings()); }
bool TryStrToFloat(std::string_view s, double& out, const TFormatSettings& fs) {
  DecimalText d;
  if (!splitDecimal(s, fs.DecimalSeparator, d)) return false;
  // Rebuild in the one form from_chars reads, whatever the separator was.
  std::string norm = d.digits;
  norm += 'e';
  // Folds the fraction into the exponent: "12,50" with a comma separator becomes "1250e-2". The
  // sign is left out and applied at the end.
  norm += std::to_string(static_cast<long>(d.exponent) - d.fractionDigits);
  double v = 0;
  auto res = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small reads as zero; too large is not a number a double can hold.
    size_t first = d.digits.find_first_not_of('0');
    // Estimates the power of ten from the significant digits, because from_chars reports both
    // directions with the same error: "1e400" gives 401 and fails, "1e-400" gives -399 and reads
    // as zero.
    long magnitude = static_cast<long>(d.exponent) - d.fractionDigits +
                     static_cast<long>(d.digits.size() - first);
    if (magnitude > 0) return false;
    v = 0;
  } else if (res.ec != std::errc() || res.ptr != norm.data() + norm.size()) {
    return false;
  }
  out = d.negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings()); }
double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) ThrowNotValid(s, "floating point value");
  return v;
}

bool TryStrToCurr(std::string_view s, int64_t& out, const TFormatSettings& fs) {
  DecimalText d;
  if (!splitDecimal(s, fs.DecimalSeparator, d)) return false;
  size_t first = d.digits.find_first_not_of('0');
  // Zero leaves early, whatever its exponent, so the code below can rely on a nonzero first digit.
  if (first == std::string::npos) { out = 0; return true; }
  std::string digits = d.digits.substr(first);
  // value = digits * 10^shift in units of 1/10000.
  long shift = static_cast<long>(d.exponent) - d.fractionDigits + 4;
  // The digit count plus the shift is the length of the scaled integer. Twenty digits or more
  // cannot fit an int64_t, and the cap also keeps the __int128 sums in range.
  if (shift > 19 || static_cast<long>(digits.size()) + shift > 19) return false;
  size_t keep = shift >= 0 ? digits.size() : (static_cast<long>(digits.size()) + shift > 0
                                                  ? digits.size() - static_cast<size_t>(-shift)
                                                  : 0);
  __int128 v = 0;
  for (size_t i = 0; i < keep; ++i) v = v * 10 + (digits[i] - '0');
  for (long i = 0; i < shift; ++i) v *= 10;
  if (keep < digits.size()) {
    // Dropped digits decide the rounding: above half, or exactly half with an odd last digit.
    std::string_view rest(digits.data() + keep, digits.size() - keep);
    // A dropped part that starts more than one place below the kept digits is below half.
    long gap = shift < 0 ? -shift - static_cast<long>(rest.size()) : 0;
    if (gap == 0) {
      char lead = rest[0];
      bool tail = rest.find_first_not_of('0', 1) != std::string_view::npos;
      // Ties go to the even neighbour: 12.34565 keeps 123456 and drops a 5, so it stays, while
      // 12.34575 goes from 123457 up to 123458.
      if (lead > '5' || (lead == '5' && (tail || (v & 1)))) ++v;
    }
  }
  // Rounding works on the magnitude, so both signs round alike; the range check comes after
  // negation to admit the lowest int64_t.
  if (d.negative) v = -v;
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) return false;
  out = static_cast<int64_t>(v);
  return true;
}

int64_t StrToCurr(std::string_view s, const TFormatSettings& fs) {
  int64_t v;
  if (!TryStrToCurr(s, v, fs)) ThrowNotValid(s, "floating point value");
  return v;
}

bool TryStrToBool(std::string_view s, bool& out) {
  std::string_view t = trimBlanks(s);
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
  };
  if (same(t, "true")) { out = true; return true; }
  if (same(t, "false")) { out = false; return true; }
  double v;
  // Any other text must be a number, read with the process settings; nonzero is true, so the "-1"
  // and "0" from BoolToStr read back.
  if (TryStrToFloat(t, v)) { out = v != 0; return true; }
  return false;
}

bool StrToBool(std::string_view s) {
  bool b;
  if (!TryStrToBool(s, b)) ThrowNotValid(s, "boolean value");
  return b;
}

std::string BoolToStr(bool b, bool useBoolStrs) {
  if (useBoolStrs) return b ? "True" : "False";
  return b ? "-1" : "0";
}

void ThrowNotValid(std::string_view text, std::string_view what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + std::string(what));
}

double RoundHalfEven(double v) {
  double f = std::floor(v);
  double diff = v - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  // Only an exact half gets here, apart from NaN and infinities, which come out unchanged. 2.5
  // gives 2 and 3.5 gives 4; -2.5 has floor -3, which is odd, so it gives -2.
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

}  // namespace rtl
