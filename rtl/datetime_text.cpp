// Date and time as text: FormatDateTime and the Str-to-date parsers.
#include <cstring>

#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/numbertext.h"

namespace rtl {

namespace {

// Maps ASCII letters only, whatever the C locale says, so the bytes of UTF-8 text pass through
// unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Needs pos <= s.size(), otherwise the unsigned subtraction wraps. An empty `what` counts as no
// match, so a blank AM/PM string or month name in the settings is skipped instead of matching
// everywhere.
bool startsWithNoCase(std::string_view s, size_t pos, std::string_view what) {
  if (what.empty() || s.size() - pos < what.size()) return false;
  for (size_t i = 0; i < what.size(); ++i)
    if (upper(s[pos + i]) != upper(what[i])) return false;
  return true;
}

// `width` is a minimum: 7 with width 2 gives "07", while 12 with width 1 is still written in full.
void appendNumber(std::string& out, int v, int width) {
  std::string d = std::to_string(v);
  if (static_cast<int>(d.size()) < width) out.append(static_cast<size_t>(width) - d.size(), '0');
  out += d;
}

// The decoded parts of one value, computed once per FormatDateTime call.
struct Parts {
  uint16_t year, month, day, hour, min, sec, msec;
  int dayOfWeek;  // 1 = Sunday
};

// Walks a pattern once from left to right and appends to `out`, which the caller takes when append
// returns. It keeps references to the parts and the settings, so both must outlive it.
class Formatter {
public:
  Formatter(const Parts& p, const TFormatSettings& fs) : p_(p), fs_(fs) {}

  // Appends `f` formatted. Formats nest (ddddd, c, t ...); `depth` keeps a settings pattern that
  // names itself from recursing for ever.
  void append(std::string_view f, int depth) {
    char last = ' ';  // the previous letter token: "m" right after "h" is the minute
    size_t i = 0;
    while (i < f.size()) {
      char c = f[i];
      char tok = upper(c);
      // Only letters update `last`. Separators and quoted text leave it alone, which is how the
      // "mm" in "hh:mm" still sees the hour before it.
      if (tok >= 'A' && tok <= 'Z') {
        // The rewritten token is also what `last` remembers, so in "h:m:m" the first m is the
        // minute and the second is the month again.
        if (tok == 'M' && last == 'H') tok = 'N';
        last = tok;
      }
      size_t count = run(f, i);
      switch (tok) {
        case 'Y':
          // The remainder is padded, so 2005 gives "05". A run of three y's is written like four.
          if (count <= 2) appendNumber(out, p_.year % 100, 2);
          else appendNumber(out, p_.year, 4);
          i += count;
          break;
        case 'M':
          // The run length serves as the width: 3 gives "3" for m and "03" for mm. The name
          // lookups below need a month of 1 to 12, which FormatDateTime ensures by rejecting dates
          // outside the calendar first.
          if (count <= 2) appendNumber(out, p_.month, static_cast<int>(count));
          else if (count == 3) out += fs_.ShortMonthNames[p_.month - 1u];
          else out += fs_.LongMonthNames[p_.month - 1u];
          i += count;
          break;
        case 'D':
          if (count <= 2) appendNumber(out, p_.day, static_cast<int>(count));
          else if (count == 3) out += fs_.ShortDayNames[static_cast<size_t>(p_.dayOfWeek - 1)];
          else if (count == 4) out += fs_.LongDayNames[static_cast<size_t>(p_.dayOfWeek - 1)];
          else nested(count == 5 ? fs_.ShortDateFormat : fs_.LongDateFormat, depth);
          i += count;
          break;
        case 'H': {
          int h = p_.hour;
          // Hours 0 and 12 both show as 12, and 13 shows as 1. Only the rest of this same pattern
          // is searched, so a marker in an enclosing pattern has no effect on a nested one.
          if (ampmFollows(f, i + count)) h = h % 12 == 0 ? 12 : h % 12;
          appendNumber(out, h, count >= 2 ? 2 : 1);
          i += count;
          break;
        }
        case 'N':
          appendNumber(out, p_.min, count >= 2 ? 2 : 1);
          i += count;
          break;
        case 'S':
          appendNumber(out, p_.sec, count >= 2 ? 2 : 1);
          i += count;
          break;
        case 'Z':
          // "zz" behaves like "z": 5 ms gives "5", and only three or more letters give "005".
          appendNumber(out, p_.msec, count >= 3 ? 3 : 1);
          i += count;
          break;
        case 'T':
          nested(count == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, depth);
          i += count;
          break;
        case 'C':
          nested(fs_.ShortDateFormat, depth);
          // Tests the decoded parts, not the fraction of the number, so a time that decodes to
          // 00:00:00.000 leaves just the date.
          if (p_.hour || p_.min || p_.sec || p_.msec) {
            out += ' ';
            nested(fs_.LongTimeFormat, depth);
          }
          i += count;
          break;
        case 'A':
          i += ampm(f, i);
          break;
        case '/':
          // A zero separator in the settings means there is none. Without the test a NUL character
          // would end up in the text.
          if (fs_.DateSeparator) out += fs_.DateSeparator;
          ++i;
          break;
        case ':':
          if (fs_.TimeSeparator) out += fs_.TimeSeparator;
          ++i;
          break;
        case '\'':
        case '"': {
          size_t end = f.find(c, i + 1);
          // An unclosed quote makes the rest of the pattern literal. `i` then becomes f.size() +
          // 1, which the loop condition still handles.
          if (end == std::string_view::npos) end = f.size();
          out.append(f.substr(i + 1, end - i - 1));
          i = end + 1;
          break;
        }
        default:
          out += c;
          ++i;
          break;
      }
    }
  }

  std::string out;

private:
  // Length of the run of the same letter (in any case) starting at i; 1 for anything else.
  static size_t run(std::string_view f, size_t i) {
    // Counts across case, so "Dd" is a run of two.
    char u = upper(f[i]);
    if (u < 'A' || u > 'Z') return 1;
    size_t j = i + 1;
    while (j < f.size() && upper(f[j]) == u) ++j;
    return j - i;
  }

  // An "am/pm", "a/p" or "ampm" anywhere after `from` (outside quotes) makes "h" 12-hour.
  static bool ampmFollows(std::string_view f, size_t from) {
    for (size_t i = from; i < f.size(); ++i) {
      if (f[i] == '\'' || f[i] == '"') {
        size_t end = f.find(f[i], i + 1);
        // After an unclosed quote everything is literal, so no specifier can follow.
        if (end == std::string_view::npos) return false;
        i = end;
      } else if (startsWithNoCase(f, i, "am/pm") || startsWithNoCase(f, i, "a/p") ||
                 startsWithNoCase(f, i, "ampm")) {
        return true;
      }
    }
    return false;
  }

  // Writes an am/pm specifier at i and returns its length ("a" alone is a literal).
  size_t ampm(std::string_view f, size_t i) {
    bool pm = p_.hour >= 12;
    if (startsWithNoCase(f, i, "am/pm")) {
      // Copies from the pattern itself to keep its case: at 15:00 "AM/PM" yields "PM", taken from
      // offset 3.
      out.append(f.substr(pm ? i + 3 : i, 2));
      return 5;
    }
    if (startsWithNoCase(f, i, "a/p")) {
      out += f[pm ? i + 2 : i];
      return 3;
    }
    if (startsWithNoCase(f, i, "ampm")) {
      out += pm ? fs_.TimePMString : fs_.TimeAMString;
      return 4;
    }
    // Consumes one character even in a run of a's, so the next one is tested afresh for a
    // specifier.
    out += f[i];
    return 1;
  }

  void nested(const std::string& f, int depth) {
    // The caller's pattern runs at depth 0 and settings patterns at 1 and 2; anything deeper
    // writes nothing. A ShortDateFormat of "ddddd" therefore ends after two expansions with no
    // text.
    if (depth < 2) append(f, depth + 1);
  }

  const Parts& p_;
  const TFormatSettings& fs_;
};

// ---- Parsing ----------------------------------------------------------------------------------

enum class DateOrder { MDY, DMY, YMD };

// The first d, m or y outside quotes decides: "dd.mm.yyyy" is DMY and "yyyy/mm/dd" is YMD. With
// none of them, or an unclosed quote before the first, the order is MDY.
DateOrder dateOrder(std::string_view f) {
  for (size_t i = 0; i < f.size(); ++i) {
    char u = upper(f[i]);
    if (f[i] == '\'' || f[i] == '"') {
      size_t end = f.find(f[i], i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (u == 'D') {
      return DateOrder::DMY;
    } else if (u == 'Y') {
      return DateOrder::YMD;
    } else if (u == 'M') {
      return DateOrder::MDY;
    }
  }
  return DateOrder::MDY;
}

// A cursor over text it does not own. A failed read may already have skipped blanks or consumed
// digits, so callers that try alternatives save pos() and put it back with setPos.
class Scanner {
public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Control characters count as blanks too. The cast to unsigned keeps UTF-8 bytes, negative where
  // char is signed, from passing as blanks.
  void blanks() {
    while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ') ++pos_;
  }
  bool atEnd() {
    blanks();
    return pos_ >= s_.size();
  }
  // A zero `c` stands for a separator that is not set and never matches.
  bool ch(char c) {
    blanks();
    if (c != 0 && pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // A separator between date or time fields: `c`, or a run of non-ASCII characters, which is
  // how CJK locales write their fields ("2024年02月09日", "13時05分").
  bool sep(char c) {
    blanks();
    if (pos_ >= s_.size()) return false;
    if (c != 0 && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return literalRun();
  }
  bool literalRun() {
    size_t start = pos_;
    while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) >= 0x80) ++pos_;
    return pos_ > start;
  }
  // Up to nine digits; `digits` receives how many there were.
  bool number(int& v, int& digits) {
    blanks();
    size_t start = pos_;
    // Cleared before reading, so a failed read leaves 0. scanTime relies on this when a separator
    // closes the time and no number follows.
    v = 0;
    while (pos_ < s_.size() && isDigit(s_[pos_]) && pos_ - start < 9) v = v * 10 + (s_[pos_++] - '0');
    digits = static_cast<int>(pos_ - start);
    // Nine digits always fit an int. A tenth makes the read fail instead of splitting the number
    // in two.
    return digits > 0 && !(pos_ < s_.size() && isDigit(s_[pos_]));
  }
  // A word from `words` (longest match first is the caller's order), case-insensitive.
  bool word(std::string_view w) {
    // There is no check for a word end: "Jun" also matches the start of "June", so longer
    // candidates must be tried first.
    blanks();
    if (!startsWithNoCase(s_, pos_, w)) return false;
    pos_ += w.size();
    return true;
  }
  size_t pos() const { return pos_; }
  void setPos(size_t p) { pos_ = p; }
  std::string_view text() const { return s_; }

private:
  std::string_view s_;
  size_t pos_ = 0;
};

int currentYear() {
  uint16_t y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// A month written by name, short or long; 0 when there is none.
int monthName(Scanner& sc, const TFormatSettings& fs) {
  // All long names are tried before any short one, otherwise "June" would match "Jun" and leave an
  // "e" behind. The position is restored after each miss because word() skips blanks even when it
  // fails.
  size_t save = sc.pos();
  for (int i = 0; i < 12; ++i) {
    const std::string& full = fs.LongMonthNames[static_cast<size_t>(i)];
    if (sc.word(full)) return i + 1;
    sc.setPos(save);
  }
  for (int i = 0; i < 12; ++i) {
    const std::string& abbr = fs.ShortMonthNames[static_cast<size_t>(i)];
    if (sc.word(abbr)) return i + 1;
    sc.setPos(save);
  }
  return 0;
}

// yyyy-mm-dd, accepted whatever the settings say (the form databases and files write).
bool scanIsoDate(Scanner& sc, TDateTime& out) {
  // The year needs exactly four digits, so "0099-01-01" is the year 99 and is never moved by the
  // century window. Any failure rewinds, and scanDate reads the same text again by the settings.
  size_t save = sc.pos();
  int y, m, d, ly, lm, ld;
  if (sc.number(y, ly) && ly == 4 && sc.ch('-') && sc.number(m, lm) && lm <= 2 && sc.ch('-') &&
      sc.number(d, ld) && ld <= 2 && TryEncodeDate(y, m, d, out))
    return true;
  sc.setPos(save);
  return false;
}

// Reads two or three fields into n[] in the order written, then assigns them to day, month and
// year. On failure the position is left where reading stopped, so the caller must rewind before
// trying anything else.
bool scanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& out) {
  if (scanIsoDate(sc, out)) return true;
  DateOrder order = dateOrder(fs.ShortDateFormat);
  int n[3] = {0, 0, 0}, len[3] = {0, 0, 0};
  int monthPos = order == DateOrder::MDY ? 0 : 1;
  int parts = 0;
  for (; parts < 3; ++parts) {
    // A missing separator ends the date without an error; `parts` then tells whether a year was
    // given. This is what lets a time follow after a blank.
    if (parts > 0 && !sc.sep(fs.DateSeparator)) break;
    int byName = parts == monthPos ? monthName(sc, fs) : 0;
    if (byName) {
      n[parts] = byName;
      len[parts] = 2;
    } else if (!sc.number(n[parts], len[parts])) {
      return false;
    }
  }
  if (parts < 2) return false;
  if (parts == 3) sc.sep(fs.DateSeparator);  // a closing "." or "日" some locales write
  int y, m, d, ylen;
  if (parts == 2) {
    y = currentYear();
    // Marks the year as complete so that the two-digit rule below leaves it alone.
    ylen = 4;
    if (order == DateOrder::DMY) { d = n[0]; m = n[1]; }
    else { m = n[0]; d = n[1]; }
  } else {
    switch (order) {
      case DateOrder::MDY: m = n[0]; d = n[1]; y = n[2]; ylen = len[2]; break;
      case DateOrder::DMY: d = n[0]; m = n[1]; y = n[2]; ylen = len[2]; break;
      default: y = n[0]; m = n[1]; d = n[2]; ylen = len[0]; break;
    }
  }
  if (ylen <= 2 && y <= 99) {
    // With a current year of 2024 and a window of 50, base is 1974: 80 becomes 1980, while 30
    // becomes 1930, lies before base and moves on to 2030. With a window of 0 the year stays in
    // the current century.
    int base = currentYear() - fs.TwoDigitYearCenturyWindow;
    y += base / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
  }
  return TryEncodeDate(y, m, d, out);
}

// An AM/PM marker: 0 for AM, 12 for PM, -1 when there is none.
int scanAmPm(Scanner& sc, const TFormatSettings& fs) {
  // The strings of the settings come first and the single letters last, since "A" would match the
  // start of "AM" and leave the "M" unread.
  size_t save = sc.pos();
  const std::string_view am[] = {fs.TimeAMString, "AM", "A"};
  const std::string_view pm[] = {fs.TimePMString, "PM", "P"};
  for (int i = 0; i < 3; ++i) {
    if (sc.word(am[i])) return 0;
    sc.setPos(save);
    if (sc.word(pm[i])) return 12;
    sc.setPos(save);
  }
  return -1;
}

bool scanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& out) {
  int base = scanAmPm(sc, fs);
  int h, n = 0, s = 0, ms = 0, len;
  if (!sc.number(h, len)) return false;
  // A separator, unless what follows is the AM/PM marker (which may be non-ASCII too). A
  // separator without a number after it closes the time ("13時05分").
  auto sep = [&] {
    // Only peeks at the marker and rewinds. Otherwise a non-ASCII marker after the digits would be
    // swallowed as a separator and the half of the day lost.
    size_t save = sc.pos();
    bool marker = scanAmPm(sc, fs) >= 0;
    sc.setPos(save);
    return !marker && (sc.sep(fs.TimeSeparator) || sc.ch(':'));
  };
  // The chain stops at the first piece that is missing, and the fields not reached stay 0, so "10"
  // and "10:30" are both complete times.
  if (sep() && sc.number(n, len) && sep() && sc.number(s, len) &&
      (sc.ch(fs.DecimalSeparator) || sc.ch('.'))) {
    // Digits after the separator are a fraction of a second: ".5" is 500 ms.
    int frac;
    if (!sc.number(frac, len)) return false;
    // Scales to three digits by the count of digits written, leading zeros included: ".05" has two
    // and gives 50 ms. Extra digits are cut, not rounded, so ".1239" gives 123 ms.
    while (len > 3) { frac /= 10; --len; }
    while (len < 3) { frac *= 10; ++len; }
    ms = frac;
  }
  if (base < 0) base = scanAmPm(sc, fs);
  if (base >= 0) {
    if (h > 12) return false;
    // 12 is the zero hour of its half day: 12 AM becomes 0, 12 PM becomes 12 and 3 PM becomes 15.
    if (h == 12) h = 0;
    h += base;
  }
  // Takes a closing field sign after the last number, which the separator chain does not reach
  // once seconds have been read.
  sc.literalRun();
  return TryEncodeTime(h, n, s, ms, out);
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime dt) {
  return FormatDateTime(format, dt, FormatSettings());
}

std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
  TTimeStamp ts = DateTimeToTimeStamp(dt);  // rejects values outside the calendar
  Parts p{};
  DecodeDateTime(dt, p.year, p.month, p.day, p.hour, p.min, p.sec, p.msec);
  // Day 1, 0001-01-01, is a Monday in this calendar: 1 % 7 + 1 = 2, with Sunday as 1.
  p.dayOfWeek = ts.Date % 7 + 1;
  Formatter f(p, fs);
  f.append(format.empty() ? std::string_view("c") : format, 0);
  return std::move(f.out);
}

std::string DateToStr(TDateTime dt) { return DateToStr(dt, FormatSettings()); }
std::string DateToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("ddddd", dt, fs); }
std::string TimeToStr(TDateTime dt) { return TimeToStr(dt, FormatSettings()); }
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("tt", dt, fs); }
std::string DateTimeToStr(TDateTime dt) { return DateTimeToStr(dt, FormatSettings()); }
// Midnight is left out of the text, and TryStrToDateTime reads a date alone as midnight, so the
// two agree.
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("c", dt, fs); }

bool TryStrToDate(std::string_view s, TDateTime& out) { return TryStrToDate(s, out, FormatSettings()); }
// The whole text must be used up: anything but blanks after the date fails. The result goes
// through a local, so `out` is unchanged on failure.
bool TryStrToDate(std::string_view s, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc(s);
  TDateTime d;
  if (!scanDate(sc, fs, d) || !sc.atEnd()) return false;
  out = d;
  return true;
}

bool TryStrToTime(std::string_view s, TDateTime& out) { return TryStrToTime(s, out, FormatSettings()); }
bool TryStrToTime(std::string_view s, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc(s);
  TDateTime t;
  if (!scanTime(sc, fs, t) || !sc.atEnd()) return false;
  out = t;
  return true;
}

bool TryStrToDateTime(std::string_view s, TDateTime& out) {
  return TryStrToDateTime(s, out, FormatSettings());
}
// Tries a date first, and a time alone only when no date can be read. Once a date has been read, a
// bad remainder fails the whole text with no second attempt.
bool TryStrToDateTime(std::string_view s, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc(s);
  TDateTime d, t = 0;
  if (scanDate(sc, fs, d)) {
    if (!sc.atEnd()) {
      // The "T" is optional and must be a capital, since ch() compares exactly.
      sc.ch('T');
      if (!scanTime(sc, fs, t) || !sc.atEnd()) return false;
    }
    // Before day 0 the time is subtracted, because the fraction counts by absolute value:
    // 1899-12-29 is -1, and with 06:00 (0.25) it becomes -1.25. Adding would give -0.75, which is
    // 18:00 on day 0.
    out = d >= 0 ? d + t : d - t;
    return true;
  }
  // scanDate may have stopped in the middle of the text, so the time is read from the start again.
  sc.setPos(0);
  if (!scanTime(sc, fs, t) || !sc.atEnd()) return false;
  out = t;
  return true;
}

TDateTime StrToDate(std::string_view s) { return StrToDate(s, FormatSettings()); }
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime d;
  // `d` is set only on success, so the return below relies on ThrowNotValid not coming back.
  if (!TryStrToDate(s, d, fs)) ThrowNotValid(s, "date");
  return d;
}
TDateTime StrToTime(std::string_view s) { return StrToTime(s, FormatSettings()); }
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime t;
  if (!TryStrToTime(s, t, fs)) ThrowNotValid(s, "time");
  return t;
}
TDateTime StrToDateTime(std::string_view s) { return StrToDateTime(s, FormatSettings()); }
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime dt;
  if (!TryStrToDateTime(s, dt, fs)) ThrowNotValid(s, "date and time");
  return dt;
}

}  // namespace rtl
