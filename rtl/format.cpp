/*
 * Turns a format string and a list of typed arguments into text in one left-to-right pass. The
 * public overloads differ only in how the list arrives and which separators apply, and all end in
 * formatWith. For each directive it parses flag, width and precision, takes the next argument,
 * builds the body by conversion and pads it last. Errors leave through badFormat, so a caller gets
 * the whole text or an exception. No state outlives a call.
 */
#include "rtl/format.h"

#include <cstdio>
#include <vector>

#include "rtl/exceptions.h"

namespace rtl {

namespace {

// Being noreturn, it lets the branches that reject an argument leave mag or v unset.
[[noreturn]] void badFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Width is a minimum counted in bytes: a longer body comes back uncut, and 0 means no padding.
std::string pad(std::string body, int width, bool left) {
  if (width > 0 && static_cast<int>(body.size()) < width) {
    std::string fill(static_cast<size_t>(width) - body.size(), ' ');
    body = left ? body + fill : fill + body;
  }
  return body;
}

// The separators a number is written with.
struct Separators {
  char decimal;
  char thousand;
};

// Groups the integer part of a "%f" text whose decimals follow `decimal` with `thousand`, as %n
// does.
std::string thousands(const std::string& digits, Separators sep) {
  // A leading minus is kept out of the grouping, so -123456 gives -123,456 and not -,123,456.
  size_t start = (!digits.empty() && digits[0] == '-') ? 1 : 0;
  size_t dot = digits.find(sep.decimal);
  size_t end = dot == std::string::npos ? digits.size() : dot;
  std::string out = digits.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out += digits[i];
    size_t left = end - i - 1;
    // left counts the integer digits still to come: in 1234567 a separator follows 1 (6 left) and
    // 4 (3 left), giving 1,234,567.
    if (left > 0 && left % 3 == 0) out += sep.thousand;
  }
  out += digits.substr(end);
  return out;
}

std::string formatWith(std::string_view fmt, std::span<const FormatArg> argList, Separators sep);

}  // namespace

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> argList) {
  return Format(fmt, std::span<const FormatArg>(argList.begin(), argList.size()));
}

std::string Format(std::string_view fmt, std::span<const FormatArg> argList) {
  return formatWith(fmt, argList, {'.', ','});
}

std::string Format(std::string_view fmt, std::span<const FormatArg> argList, const TFormatSettings& fs) {
  return formatWith(fmt, argList, {fs.DecimalSeparator, fs.ThousandSeparator});
}

namespace {

std::string formatWith(std::string_view fmt, std::span<const FormatArg> argList, Separators sep) {
  std::vector<const FormatArg*> args;
  for (const FormatArg& a : argList) args.push_back(&a);
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') { out += c; continue; }
    if (++i >= fmt.size()) badFormat(fmt);
    if (fmt[i] == '%') { out += '%'; continue; }
    bool left = false;
    if (fmt[i] == '-') { left = true; ++i; }
    int width = 0, prec = -1;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') width = width * 10 + (fmt[i++] - '0');
    if (i < fmt.size() && fmt[i] == '.') {
      prec = 0; ++i;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') prec = prec * 10 + (fmt[i++] - '0');
    }
    // One check covers a directive cut off by the end of the string, a missing argument and an
    // oversized field. The parsing above may stop at the end, so this must precede the read of
    // fmt[i].
    if (i >= fmt.size() || next >= args.size() || width > 4096 || prec > 4096) badFormat(fmt);
    // Arguments are used strictly in order; %% takes none, and surplus ones are ignored.
    const FormatArg& a = *args[next++];
    char conv = static_cast<char>(fmt[i] | 0x20);  // directives are case-insensitive
    char buf[128];
    std::string body;
    switch (conv) {
      case 's':
        if (a.kind() != FormatArg::Kind::Text) badFormat(fmt);
        body = std::string(a.asText());
        if (prec >= 0 && static_cast<size_t>(prec) < body.size()) body.resize(static_cast<size_t>(prec));
        break;
      case 'd':
      case 'u':
      case 'x': {
        bool neg = false;
        uint64_t mag;
        if (a.kind() == FormatArg::Kind::Int) {
          int64_t v = a.asInt();
          neg = v < 0;
          // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude
          // does not fit the signed type.
          mag = neg ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        } else if (a.kind() == FormatArg::Kind::UInt) {
          mag = a.asUInt();
        } else {
          badFormat(fmt);
        }
        if (conv == 'x') {
          // Hex shows the 64-bit two's complement pattern, so -1 gives FFFFFFFFFFFFFFFF without a
          // sign.
          if (neg) mag = static_cast<uint64_t>(a.asInt());
          std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(mag));
        } else {
          std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(mag));
        }
        body = buf;
        // Zeros go in before the sign, so %.3d of -5 gives -005.
        if (prec > 0 && static_cast<int>(body.size()) < prec) body.insert(0, static_cast<size_t>(prec) - body.size(), '0');
        if (neg && conv != 'x') body = "-" + body;
        break;
      }
      case 'f':
      case 'g':
      case 'e':
      case 'n':
      case 'm': {
        double v;
        if (a.kind() == FormatArg::Kind::Float) v = a.asFloat();
        else if (a.kind() == FormatArg::Kind::Int) v = static_cast<double>(a.asInt());
        else if (a.kind() == FormatArg::Kind::UInt) v = static_cast<double>(a.asUInt());
        else badFormat(fmt);
        const char* spec = conv == 'g' ? "%.*G" : conv == 'e' ? "%.*E" : "%.*f";
        int digits = prec >= 0 ? prec : (conv == 'g' || conv == 'e') ? 15 : 2;
        // Sized by a first pass: a large number with many decimals has no fixed bound.
        int need = std::snprintf(nullptr, 0, spec, digits, v);
        body.assign(static_cast<size_t>(need > 0 ? need : 0), '\0');
        // The extra byte is the terminator, which lands on the string's own closing null.
        if (need > 0) std::snprintf(body.data(), body.size() + 1, spec, digits, v);
        // The C library writes the "C" locale's period; the caller's separator replaces it.
        if (const size_t dot = body.find('.'); dot != std::string::npos) body[dot] = sep.decimal;
        // Grouping must follow the separator replacement, because thousands looks for sep.decimal
        // to find where the integer part ends.
        if (conv == 'n' || conv == 'm') body = thousands(body, sep);
        break;
      }
      default:
        badFormat(fmt);
    }
    // Padding comes last so that the width counts sign, zeros and separators too.
    out += pad(std::move(body), width, left);
  }
  return out;
}

}  // namespace

}  // namespace rtl
