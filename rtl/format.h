#pragma once
// Message formatting in the style of the runtime's Format: %s %d %u %x %f %g %e %n %m %%,
// with optional "-", width and ".precision" (e.g. "%5.2f", "%-10s", "%.3d").
//
// Arguments are passed as a braced list of FormatArg values. A directive whose argument is
// missing or of the wrong kind raises EConvertError("Format '%s' invalid or incompatible with
// argument"), as the runtime does, so a bad message never reads past its arguments.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "rtl/formatsettings.h"

namespace rtl {

class FormatArg {
public:
  enum class Kind { Int, UInt, Float, Text };
  FormatArg(int v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(const char* v) : kind_(Kind::Text), s_(v ? v : "") {}
  FormatArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::Text), s_(v) {}

  Kind kind() const { return kind_; }
  int64_t asInt() const { return i_; }
  uint64_t asUInt() const { return u_; }
  double asFloat() const { return f_; }
  std::string_view asText() const { return s_; }

private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string_view s_;  // valid for the duration of the Format call only
};

// Formats `fmt` with `args`. Throws EConvertError on a bad directive or argument mismatch.
// Numbers are written with '.' before the decimals and ',' between thousands, whatever the
// locale: these forms make messages and machine-readable text.
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args = {});
// The same with an argument list whose length is known only at run time.
std::string Format(std::string_view fmt, std::span<const FormatArg> args);
// The same with the separators of `fs`: its DecimalSeparator in %f %g %e %n %m and its
// ThousandSeparator in %n %m (text for people, in the settings of a table or a locale).
std::string Format(std::string_view fmt, std::span<const FormatArg> args, const TFormatSettings& fs);

}  // namespace rtl
