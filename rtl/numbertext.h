#pragma once
// Numbers and Booleans as text, with the runtime's rules and error texts.
//
// Parsing never depends on the C library's locale: the decimal separator comes from the settings
// passed in (FormatSettings() when omitted). All parsers accept leading and trailing blanks.
// The Try forms never throw; the others throw EConvertError with the runtime's texts:
//   "'%s' is not a valid integer value", "'%s' is not a valid floating point value",
//   "'%s' is not a valid boolean value".
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/formatsettings.h"

namespace rtl {

std::string IntToStr(int64_t v);
std::string UIntToStr(uint64_t v);

// Shortest general form with 15 significant digits, as the runtime writes a double: "1.5", "0.1",
// "100", "1E20", "1.5E-7", "-0.333333333333333". NaN and infinities give "NAN", "INF", "-INF".
std::string FloatToStr(double v);
std::string FloatToStr(double v, const TFormatSettings& fs);
// Same with 7 significant digits (a single-precision value).
std::string SingleToStr(float v, const TFormatSettings& fs);

// A currency value (64-bit integer scaled by 10000) with up to 4 decimals, trailing zeros dropped:
// 15000 -> "1.5", 120000 -> "12", -1 -> "-0.0001".
std::string CurrToStr(int64_t scaled);
std::string CurrToStr(int64_t scaled, const TFormatSettings& fs);

// Decimal integers with optional sign, or hexadecimal written "$FF" / "0xFF".
bool TryStrToInt64(std::string_view s, int64_t& out);
bool TryStrToInt(std::string_view s, int32_t& out);
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);

// [sign] digits [DecimalSeparator digits] [E [sign] digits]; at least one digit. Out-of-range
// values fail.
bool TryStrToFloat(std::string_view s, double& out);
bool TryStrToFloat(std::string_view s, double& out, const TFormatSettings& fs);
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);

// As TryStrToFloat but decimal-exact: "0.1" is exactly 1000; more than 4 decimals round half to
// even (banker's rounding, as the runtime rounds). Fails outside the currency range.
bool TryStrToCurr(std::string_view s, int64_t& out, const TFormatSettings& fs);
int64_t StrToCurr(std::string_view s, const TFormatSettings& fs);

// "True"/"False" in any case, or a number (non-zero is True).
bool TryStrToBool(std::string_view s, bool& out);
bool StrToBool(std::string_view s);
// "True"/"False" (or "-1"/"0" with useBoolStrs false, the runtime's default numeric form).
std::string BoolToStr(bool b, bool useBoolStrs = true);

// Throws EConvertError "'<text>' is not a valid <what>" (what: "integer value", "date" ...).
[[noreturn]] void ThrowNotValid(std::string_view text, std::string_view what);

// Round half to even, as the runtime's Round. The value must be finite and fit an int64
// (checked by the callers).
double RoundHalfEven(double v);

}  // namespace rtl
