#include "rtl/formatsettings.h"

#include <langinfo.h>
#include <locale.h>

#include "rtl/exceptions.h"

namespace rtl {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Owns a locale_t so that every exit frees it.
class LocaleHandle {
public:
  explicit LocaleHandle(const char* name) : loc_(newlocale(LC_ALL_MASK, name, locale_t(nullptr))) {}
  ~LocaleHandle() {
    if (loc_) freelocale(loc_);
  }
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
  locale_t get() const { return loc_; }
  std::string item(nl_item what) const {
    const char* s = nl_langinfo_l(what, loc_);
    return s ? s : "";
  }

private:
  locale_t loc_;
};

bool isCLocale(const LocaleHandle& loc) {
#ifdef _NL_LOCALE_NAME
  std::string name = loc.item(_NL_LOCALE_NAME(LC_TIME));
  return name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
#else
  return loc.item(D_FMT) == "%m/%d/%y";
#endif
}

// The first character of a pattern that is neither a conversion nor a letter: the separator the
// locale writes between date (or time) fields.
char firstSeparator(std::string_view pattern, char fallback) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%') {
      ++i;
      while (i < pattern.size() && std::string_view("-_0^#EO").find(pattern[i]) != std::string_view::npos) ++i;
      continue;
    }
    if (!isLetter(c) && c != ' ' && static_cast<unsigned char>(c) < 0x80) return c;
  }
  return fallback;
}

// A two-digit year cannot survive a round trip through text; the short date format always writes
// four digits.
std::string widenYear(std::string f) {
  if (f.find("yyyy") != std::string::npos) return f;
  size_t p = f.find("yy");
  if (p != std::string::npos) f.replace(p, 2, "yyyy");
  return f;
}

// The time format without its seconds ("hh:nn:ss AMPM" -> "hh:nn AMPM").
std::string dropSeconds(std::string f, char timeSeparator) {
  for (char sep : {':', timeSeparator}) {
    size_t p = f.find(std::string(1, sep) + "ss");
    if (p != std::string::npos) return f.erase(p, 3);
  }
  return f;
}

// The short date must read back: a locale pattern with day or month names ("%A %e %B %Y") is
// replaced by numbers in the same day/month/year order.
std::string numericDate(std::string f) {
  bool named = false;
  char order[3];
  int found = 0;
  for (size_t i = 0; i < f.size();) {
    char u = static_cast<char>(f[i] & ~0x20);
    size_t j = i;
    while (j < f.size() && static_cast<char>(f[j] & ~0x20) == u) ++j;
    bool name = (u == 'D' || u == 'M') && j - i >= 3;
    named = named || name;
    // A day name says nothing about the order; a month name stands where the month does.
    bool dayName = name && u == 'D';
    if (!dayName && (u == 'D' || u == 'M' || u == 'Y') && found < 3) order[found++] = u;
    i = j;
  }
  if (!named || found != 3) return f;
  std::string out;
  for (int k = 0; k < 3; ++k) {
    if (k) out += '/';
    out += order[k] == 'Y' ? "yyyy" : order[k] == 'M' ? "mm" : "dd";
  }
  return out;
}

// A long date in the order of the short one, with the day and month names.
std::string longDateFor(const std::string& shortDate) {
  for (char c : shortDate) {
    char u = static_cast<char>(c & ~0x20);
    if (u == 'D') return "dddd, d mmmm yyyy";
    if (u == 'Y') return "dddd, yyyy mmmm d";
    if (u == 'M') break;
  }
  return "dddd, mmmm d, yyyy";
}

// Whether a pattern names every one of `letters` (outside quoted text): a locale pattern that
// lacks the day, month or year cannot be read back and is not used.
bool namesAll(std::string_view f, std::string_view letters) {
  for (char want : letters) {
    bool found = false;
    for (size_t i = 0; i < f.size() && !found; ++i) {
      if (f[i] == '"' || f[i] == '\'') {
        size_t end = f.find(f[i], i + 1);
        if (end == std::string_view::npos) break;
        i = end;
      } else {
        found = (f[i] | 0x20) == want;
      }
    }
    if (!found) return false;
  }
  return true;
}

TFormatSettings fromLocale(const LocaleHandle& loc) {
  TFormatSettings fs;
  if (isCLocale(loc)) return fs;

  auto oneChar = [](const std::string& s, char fallback, char multiByte) {
    if (s.size() == 1) return s[0];
    return s.empty() ? fallback : multiByte;
  };
  fs.DecimalSeparator = oneChar(loc.item(RADIXCHAR), '.', '.');
  fs.ThousandSeparator = oneChar(loc.item(THOUSEP), fs.DecimalSeparator == ',' ? '.' : ',', ' ');
  fs.ListSeparator = fs.DecimalSeparator == ',' ? ';' : ',';

  std::string dfmt = loc.item(D_FMT), tfmt = loc.item(T_FMT);
  if (!namesAll(TranslateStrftimePattern(dfmt), "dmy")) dfmt.clear();
  if (!namesAll(TranslateStrftimePattern(tfmt), "hn")) tfmt.clear();
  if (!dfmt.empty()) {
    fs.DateSeparator = firstSeparator(dfmt, '/');
    fs.ShortDateFormat = numericDate(widenYear(TranslateStrftimePattern(dfmt)));
    fs.LongDateFormat = longDateFor(fs.ShortDateFormat);
  }
  if (!tfmt.empty()) {
    fs.TimeSeparator = firstSeparator(tfmt, ':');
    fs.LongTimeFormat = TranslateStrftimePattern(tfmt);
    fs.ShortTimeFormat = dropSeconds(fs.LongTimeFormat, fs.TimeSeparator);
  }
  std::string am = loc.item(AM_STR), pm = loc.item(PM_STR);
  if (!am.empty() && !pm.empty()) {
    fs.TimeAMString = am;
    fs.TimePMString = pm;
  }
  for (int i = 0; i < 12; ++i) {
    std::string ab = loc.item(static_cast<nl_item>(ABMON_1 + i));
    std::string full = loc.item(static_cast<nl_item>(MON_1 + i));
    if (!ab.empty()) fs.ShortMonthNames[static_cast<size_t>(i)] = ab;
    if (!full.empty()) fs.LongMonthNames[static_cast<size_t>(i)] = full;
  }
  for (int i = 0; i < 7; ++i) {
    std::string ab = loc.item(static_cast<nl_item>(ABDAY_1 + i));
    std::string full = loc.item(static_cast<nl_item>(DAY_1 + i));
    if (!ab.empty()) fs.ShortDayNames[static_cast<size_t>(i)] = ab;
    if (!full.empty()) fs.LongDayNames[static_cast<size_t>(i)] = full;
  }
  std::string cur = loc.item(CURRENCY_SYMBOL);
  if (!cur.empty()) fs.CurrencyString = cur;
  int digits = static_cast<unsigned char>(*nl_langinfo_l(FRAC_DIGITS, loc.get()));
  if (digits <= 10) fs.CurrencyDecimals = static_cast<uint8_t>(digits);
  bool precedes = *nl_langinfo_l(P_CS_PRECEDES, loc.get()) == 1;
  bool spaced = *nl_langinfo_l(P_SEP_BY_SPACE, loc.get()) == 1;
  fs.CurrencyFormat = static_cast<uint8_t>((precedes ? 0 : 1) + (spaced ? 2 : 0));
  fs.NegCurrFormat = precedes ? (spaced ? 9 : 1) : (spaced ? 8 : 5);
  return fs;
}

}  // namespace

std::string TranslateStrftimePattern(std::string_view p) {
  std::string out;
  std::string literal;  // pending letters, written quoted
  auto flush = [&] {
    if (!literal.empty()) {
      out += '"' + literal + '"';
      literal.clear();
    }
  };
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c != '%') {
      if (isLetter(c)) {
        literal += c;
      } else if (c == '"' || c == '\'') {
        flush();
        out += c == '"' ? "'\"'" : "\"'\"";
      } else {
        flush();
        out += c;
      }
      continue;
    }
    flush();
    if (++i >= p.size()) break;
    bool noPad = false;
    while (i < p.size() && std::string_view("-_0^#EO").find(p[i]) != std::string_view::npos) {
      if (p[i] == '-') noPad = true;
      ++i;
    }
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;  // field width
    if (i >= p.size()) break;
    switch (p[i]) {
      case 'd': out += noPad ? "d" : "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += noPad ? "m" : "mm"; break;
      case 'y': out += "yy"; break;
      case 'Y': case 'G': out += "yyyy"; break;
      case 'H': case 'I': out += noPad ? "h" : "hh"; break;
      case 'k': case 'l': out += "h"; break;
      case 'M': out += noPad ? "n" : "nn"; break;
      case 'S': out += noPad ? "s" : "ss"; break;
      case 'p': case 'P': out += "AMPM"; break;
      case 'b': case 'h': out += "mmm"; break;
      case 'B': out += "mmmm"; break;
      case 'a': out += "ddd"; break;
      case 'A': out += "dddd"; break;
      case 'D': out += "mm/dd/yy"; break;
      case 'F': out += "yyyy-mm-dd"; break;
      case 'T': out += "hh:nn:ss"; break;
      case 'R': out += "hh:nn"; break;
      case 'r': out += "hh:nn:ss AMPM"; break;
      case 'n': case 't': out += ' '; break;
      case '%': out += '%'; break;
      default: break;  // time zones, week numbers ...: nothing the runtime can write
    }
  }
  flush();
  return out;
}

TFormatSettings TFormatSettings::Create() {
  LocaleHandle loc("");
  if (!loc.get()) return TFormatSettings();
  return fromLocale(loc);
}

TFormatSettings TFormatSettings::Create(const std::string& localeName) {
  LocaleHandle loc(localeName.c_str());
  if (!loc.get()) throw EConvertError("Locale '" + localeName + "' is not available");
  return fromLocale(loc);
}

TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings fs;
  fs.CurrencyString = "\xC2\xA4";
  fs.ShortDateFormat = "MM/dd/yyyy";
  fs.LongDateFormat = "dddd, dd MMMM yyyy";
  fs.ShortTimeFormat = "HH:nn";
  fs.LongTimeFormat = "HH:nn:ss";
  return fs;
}

const TFormatSettings& FormatSettings() {
  static const TFormatSettings settings = TFormatSettings::Create();
  return settings;
}

}  // namespace rtl
