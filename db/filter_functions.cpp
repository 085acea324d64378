// The functions of the filter language. `a` is the value of the argument list: a single argument
// arrives as text (null when missing), several as an array whose last element is text.
#include <cmath>

#include "db/filter_eval.h"
#include "db/filter_program.h"
#include "rtl/datetime.h"
#include "rtl/format.h"
#include "rtl/numbertext.h"
#include "rtl/text.h"

namespace db {

using filter_detail::Func;
using filter_detail::PNode;
using rtl::Variant;

namespace {

// Element `i` of an argument array; empty when the array is shorter.
Variant Element(const Variant& a, int i) {
  if (i < a.LowBound() || i > a.HighBound()) return Variant();
  return a.At(i);
}

}  // namespace

rtl::TFormatSettings& TFilterEvaluator::WritableSettings() {
  if (!FSettingsCopy)
    FSettingsCopy = std::make_unique<rtl::TFormatSettings>(*FSettings);
  else if (FSettings != FSettingsCopy.get())
    *FSettingsCopy = *FSettings;
  FSettings = FSettingsCopy.get();
  return *FSettingsCopy;
}

void TFilterEvaluator::RaiseMissingParameter(const PNode& n) {
  Raise(rtl::Format("Invalid or missing parameter for function %s", {n.name}));
}

void TFilterEvaluator::CallFunction(PNode& n, const Variant& a) {
  switch (n.func) {
    case Func::GetDate:
      n.value = Variant::FromDateTime(rtl::Now());
      return;
    case Func::Substring:
      Substring(n, a);
      return;
    case Func::Date:
    case Func::Time:
      DateOrTime(n, a, n.func == Func::Date);
      return;
    case Func::Unknown:
      Raise(rtl::Format("Invalid function name %s", {n.name}));
    default:
      break;
  }
  if (a.IsMissing()) {
    n.value = Variant::Null();
    return;
  }
  switch (n.func) {
    case Func::Upper: n.value = rtl::UpperCaseAscii(TextOf(a, FScratchLeft)); return;
    case Func::Lower: n.value = rtl::LowerCaseAscii(TextOf(a, FScratchLeft)); return;
    case Func::Trim: n.value = rtl::Trim(TextOf(a, FScratchLeft)); return;
    case Func::TrimLeft: n.value = rtl::TrimLeft(TextOf(a, FScratchLeft)); return;
    case Func::TrimRight: n.value = rtl::TrimRight(TextOf(a, FScratchLeft)); return;
    default: break;
  }
  const rtl::TDateTime dt = a.AsDateTime(*FSettings);
  switch (n.func) {
    case Func::Year: n.value = rtl::YearOf(dt); return;
    case Func::Month: n.value = rtl::MonthOf(dt); return;
    case Func::Day: n.value = rtl::DayOf(dt); return;
    case Func::Hour: n.value = rtl::HourOf(dt); return;
    case Func::Minute: n.value = rtl::MinuteOf(dt); return;
    case Func::Second: n.value = rtl::SecondOf(dt); return;
    default: break;
  }
}

// SUBSTRING(text, start[, length]). Positions and lengths count characters. Without a length (or
// with 0) the rest of the text is taken, unless the start argument is written "start,length".
void TFilterEvaluator::Substring(PNode& n, const Variant& a) {
  if (a.IsMissing()) {
    n.value = Variant::Null();
    return;
  }
  if (!a.IsArray()) RaiseMissingParameter(n);
  const Variant text = Element(a, 0);
  const Variant start = Element(a, 1);
  if (text.IsEmpty() || start.IsMissing()) RaiseMissingParameter(n);
  if (text.IsNull()) {
    // A null text has no substring; failing here would fail the filter on every null record.
    n.value = Variant::Null();
    return;
  }
  std::string textBuffer;
  const std::string_view s = TextOf(text, textBuffer);
  int64_t from = 0, count = Element(a, 2).AsInt64();
  if (count == 0) {
    std::string startBuffer;
    const std::string_view st = TextOf(start, startBuffer);
    if (const size_t comma = st.find(','); comma != std::string_view::npos) {
      from = rtl::StrToInt64(st.substr(0, comma));
      count = rtl::StrToInt64(st.substr(comma + 1));
    } else {
      from = start.AsInt64();
      count = int64_t(filter_detail::Utf8Chars(s));
    }
  } else {
    from = start.AsInt64();
  }
  if (from < 1) from = 1;
  if (count <= 0) {
    n.value = Variant(std::string());
    return;
  }
  std::string_view rest = s;
  rest.remove_prefix(filter_detail::Utf8Prefix(s, size_t(from - 1)).size());
  n.value = Variant(filter_detail::Utf8Prefix(rest, size_t(count)));
}

// DATE(text, format) / TIME(text, format) read the text with that format (which stays in force for
// the rest of this evaluation); DATE(x) / TIME(x) give the day number / the time of day of x.
void TFilterEvaluator::DateOrTime(PNode& n, const Variant& a, bool date) {
  if (a.IsArray()) {
    const Variant text = Element(a, 0);
    const Variant format = Element(a, 1);
    if (text.IsMissing() || format.IsMissing()) RaiseMissingParameter(n);
    std::string textBuffer, formatBuffer;
    const std::string_view t = TextOf(text, textBuffer);
    const std::string f(TextOf(format, formatBuffer));
    rtl::TFormatSettings& fs = WritableSettings();
    if (date) {
      fs.ShortDateFormat = f;
      n.value = Variant::FromDateTime(rtl::StrToDate(t, fs));
    } else {
      fs.ShortTimeFormat = f;
      n.value = Variant::FromDateTime(rtl::StrToTime(t, fs));
    }
    return;
  }
  if (a.IsMissing()) {
    // Null like every other function of a missing value, rather than a conversion error that
    // would fail the filter on every record without a date.
    n.value = Variant::Null();
    return;
  }
  const rtl::TDateTime dt = a.AsDateTime(*FSettings);
  if (date)
    n.value = Variant(int(std::trunc(dt)));
  else
    n.value = Variant(rtl::TimeOf(dt));
}

}  // namespace db
