#include "rtl/bcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace rtl {

namespace {

// A decimal number unpacked from a TBcd: the digits (0..9 each), most significant first, of which
// the last `places` are behind the decimal point.
struct Decimal {
  bool negative = false;
  int places = 0;
  std::string digits;  // values 0..9, not characters

  int IntDigits() const { return static_cast<int>(digits.size()) - places; }

  // Drops leading integer zeros and trailing fraction zeros, so equal values look alike.
  void Normalize() {
    size_t lead = 0;
    while (lead < digits.size() && static_cast<int>(lead) < IntDigits() && digits[lead] == 0) ++lead;
    digits.erase(0, lead);
    while (places > 0 && !digits.empty() && digits.back() == 0) {
      digits.pop_back();
      --places;
    }
    if (IsZero()) negative = false;
  }
  bool IsZero() const {
    return std::all_of(digits.begin(), digits.end(), [](char d) { return d == 0; });
  }
  // Rounds away all but `keep` places, half to even on the digits dropped.
  void RoundToPlaces(int keep) {
    if (places <= keep) return;
    const size_t cut = digits.size() - static_cast<size_t>(places - keep);
    const bool above = digits[cut] > 5 ||
                       (digits[cut] == 5 && std::any_of(digits.begin() + static_cast<std::ptrdiff_t>(cut) + 1,
                                                        digits.end(), [](char d) { return d != 0; }));
    const bool tie = digits[cut] == 5 && !above;
    digits.erase(cut);
    places = keep;
    const bool lastOdd = !digits.empty() && (digits.back() & 1);
    if (above || (tie && lastOdd)) {
      size_t i = digits.size();
      while (i > 0 && digits[i - 1] == 9) digits[--i] = 0;
      if (i == 0) digits.insert(digits.begin(), 1);
      else ++digits[i - 1];
    }
  }
};

bool Unpack(const TBcd& bcd, Decimal& out) {
  const int precision = bcd.Precision;
  const int places = bcd.SignSpecialPlaces & kBcdPlacesMask;
  if (precision > kBcdMaxDigits || places > precision || (bcd.SignSpecialPlaces & kBcdSpecialBit))
    return false;
  out.negative = (bcd.SignSpecialPlaces & kBcdSignBit) != 0;
  out.places = places;
  out.digits.resize(static_cast<size_t>(precision));
  for (int i = 0; i < precision; ++i) {
    const uint8_t byte = bcd.Fraction[i / 2];
    const char d = static_cast<char>((i % 2 == 0) ? (byte >> 4) : (byte & 0x0F));
    if (d > 9) return false;
    out.digits[static_cast<size_t>(i)] = d;
  }
  return true;
}

Decimal UnpackOrThrow(const TBcd& bcd) {
  Decimal d;
  if (!Unpack(bcd, d)) throw EConvertError("Invalid BCD value");
  return d;
}

// Packs a value that fits (at most 64 digits, at most 63 places). Zero without digits becomes the
// single digit 0 rather than the precision-0 "null" BCD.
TBcd Pack(const Decimal& d) {
  TBcd out{};
  out.Precision = static_cast<uint8_t>(std::max<size_t>(d.digits.size(), 1));
  out.SignSpecialPlaces = static_cast<uint8_t>((d.negative ? kBcdSignBit : 0) | d.places);
  for (size_t i = 0; i < d.digits.size(); ++i)
    out.Fraction[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d.digits[i] << 4 : d.digits[i]);
  return out;
}

bool Fits(const Decimal& d) {
  return d.digits.size() <= static_cast<size_t>(kBcdMaxDigits) && d.places <= kBcdPlacesMask;
}

// Characters "digits" (without sign) with an exponent: the value digits * 10^-places.
std::string ToScientific(const Decimal& d) {
  std::string s = d.negative ? "-" : "";
  if (d.digits.empty()) return s + "0";
  for (char c : d.digits) s.push_back(static_cast<char>('0' + c));
  s += "e-" + std::to_string(d.places);
  return s;
}

bool ParseDecimal(std::string_view text, char sep, Decimal& out) {
  size_t i = 0, n = text.size();
  while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  while (n > i && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
  Decimal d;
  if (i < n && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  bool seenSep = false, seenDigit = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      d.digits.push_back(static_cast<char>(c - '0'));
      if (seenSep) ++d.places;
      seenDigit = true;
    } else if (c == sep && !seenSep) {
      seenSep = true;
    } else {
      return false;
    }
    if (d.digits.size() > 4096) return false;  // no sensible number; keeps work bounded
  }
  if (!seenDigit) return false;
  d.Normalize();
  if (!Fits(d)) return false;
  out = std::move(d);
  return true;
}

}  // namespace

bool IsValidBcd(const TBcd& bcd) {
  Decimal d;
  return Unpack(bcd, d);
}

TBcd BcdFromLeadingBytes(const void* data, size_t size) {
  TBcd out{};
  if (data != nullptr) std::memcpy(&out, data, std::min(size, sizeof(TBcd)));
  return out;
}

bool CurrencyToBcd(int64_t scaled, TBcd& out, int precision, int decimals) {
  if (precision < 1 || precision > kBcdMaxDigits || decimals < 0 || decimals > 4) return false;
  Decimal d;
  d.negative = scaled < 0;
  // The magnitude as unsigned, so the most negative currency value has one too.
  uint64_t mag = d.negative ? uint64_t{0} - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  d.places = 4;
  for (std::string s = std::to_string(mag); char c : s) d.digits.push_back(static_cast<char>(c - '0'));
  if (d.digits.size() < 5) d.digits.insert(d.digits.begin(), 5 - d.digits.size(), 0);
  d.RoundToPlaces(decimals);
  // Precision: the significant integer digits (at least one) plus the requested places.
  size_t lead = 0;
  while (d.IntDigits() - static_cast<int>(lead) > 1 && d.digits[lead] == 0) ++lead;
  d.digits.erase(0, lead);
  while (d.IntDigits() < 1) d.digits.insert(d.digits.begin(), 0);
  if (static_cast<int>(d.digits.size()) > precision) return false;
  if (d.IsZero()) d.negative = false;
  out = Pack(d);
  return true;
}

bool BcdToCurrency(const TBcd& bcd, int64_t& out) {
  Decimal d;
  if (!Unpack(bcd, d)) return false;
  d.RoundToPlaces(4);
  // value * 10000 as a magnitude; stop as soon as it cannot fit any more.
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of the most negative value
  uint64_t mag = 0;
  for (char c : d.digits) {
    if (mag > (kLimit - static_cast<uint64_t>(c)) / 10) return false;
    mag = mag * 10 + static_cast<uint64_t>(c);
  }
  for (int p = d.places; p < 4; ++p) {
    if (mag > kLimit / 10) return false;
    mag *= 10;
  }
  if (d.negative) {
    out = mag == kLimit ? INT64_MIN : -static_cast<int64_t>(mag);
  } else {
    if (mag >= kLimit) return false;
    out = static_cast<int64_t>(mag);
  }
  return true;
}

double BcdToDouble(const TBcd& bcd) {
  Decimal d = UnpackOrThrow(bcd);
  d.Normalize();  // also makes a negative zero plain 0
  const std::string s = ToScientific(d);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // At most 64 digits and 10^-63: always within range, so from_chars cannot fail here.
  if (r.ec != std::errc()) throw EConvertError("Invalid BCD value");
  return v;
}

bool DoubleToBcd(double value, TBcd& out) {
  if (!std::isfinite(value)) return false;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (r.ec != std::errc()) return false;
  // Shortest round-trip form "[-]d[.ddd]e[+-]xx".
  const std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  const size_t ePos = s.find('e');
  Decimal d;
  size_t i = 0;
  if (s[0] == '-') {
    d.negative = true;
    i = 1;
  }
  for (; i < ePos; ++i)
    if (s[i] != '.') d.digits.push_back(static_cast<char>(s[i] - '0'));
  const int exp10 = std::stoi(std::string(s.substr(ePos + 1)));
  // digits * 10^(exp10 - (count - 1)); express it with a non-negative number of places.
  int places = static_cast<int>(d.digits.size()) - 1 - exp10;
  if (places < 0) {
    d.digits.append(static_cast<size_t>(-places), 0);
    places = 0;
  }
  const int intDigits = static_cast<int>(d.digits.size()) - places;
  if (intDigits < 0) d.digits.insert(d.digits.begin(), static_cast<size_t>(-intDigits), 0);
  d.places = places;
  d.Normalize();
  if (d.IntDigits() > kBcdMaxDigits) return false;
  d.RoundToPlaces(std::min(static_cast<int>(kBcdPlacesMask), kBcdMaxDigits - d.IntDigits()));
  d.Normalize();
  if (!Fits(d)) return false;  // rounding carried into a 65th digit
  out = Pack(d);
  return true;
}

std::string BcdToStr(const TBcd& bcd, char decimalSeparator) {
  Decimal d = UnpackOrThrow(bcd);
  d.Normalize();
  std::string s = d.negative ? "-" : "";
  const int intDigits = d.IntDigits();  // never negative once normalised
  if (intDigits == 0) s.push_back('0');
  for (int i = 0; i < static_cast<int>(d.digits.size()); ++i) {
    if (i == intDigits) s.push_back(decimalSeparator);
    s.push_back(static_cast<char>('0' + d.digits[static_cast<size_t>(i)]));
  }
  return s;
}

bool TryStrToBcd(std::string_view text, TBcd& out, char decimalSeparator) {
  Decimal d;
  if (!ParseDecimal(text, decimalSeparator, d)) return false;
  out = Pack(d);
  return true;
}

TBcd StrToBcd(std::string_view text, char decimalSeparator) {
  TBcd out;
  if (!TryStrToBcd(text, out, decimalSeparator))
    throw EConvertError(Format("'%s' is not a valid BCD value", {text}));
  return out;
}

int BcdCompare(const TBcd& a, const TBcd& b) {
  Decimal x = UnpackOrThrow(a), y = UnpackOrThrow(b);
  x.Normalize();
  y.Normalize();
  const bool xz = x.digits.empty(), yz = y.digits.empty();
  if (xz && yz) return 0;
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  const int sign = x.negative ? -1 : 1;
  if (x.IntDigits() != y.IntDigits()) return x.IntDigits() < y.IntDigits() ? -sign : sign;
  // Same number of integer digits: the digit strings compare as numbers, position by position,
  // a missing trailing digit counting as 0.
  const size_t n = std::max(x.digits.size(), y.digits.size());
  for (size_t i = 0; i < n; ++i) {
    const char dx = i < x.digits.size() ? x.digits[i] : 0;
    const char dy = i < y.digits.size() ? y.digits[i] : 0;
    if (dx != dy) return dx < dy ? -sign : sign;
  }
  return 0;
}

}  // namespace rtl
