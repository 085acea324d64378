// The concrete field classes: native byte forms and their variant conversions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "db/dataset.h"
#include "db/dbconsts.h"
#include "db/fields.h"
#include "rtl/bcd.h"
#include "rtl/currency.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/extended.h"
#include "rtl/format.h"
#include "rtl/numbertext.h"
#include "rtl/text.h"

namespace db {

namespace {
// Converts between the native bytes of each field type and the variant and text forms callers use.
// A variant read fetches the bytes and reports a missing value as a null variant; a write clears
// the field for a missing variant, and otherwise converts the value, checks or cuts it to what the
// type can hold, and hands over the bytes. Object fields hold no bytes here and forward to their
// children instead. At the end, CreateDefaultField picks the class for a field type.
constexpr double kMsPerDay = 86400000.0;

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
}  // namespace

// ---- Strings ---------------------------------------------------------------------------------

TStringField::TStringField(rtl::TComponent* owner, TFieldType t) : TField(owner, t) { size_ = 20; }

int TStringField::DataSize() const { return size_ + 1; }

// Returns false for null and then leaves out unchanged, so null and empty text stay distinct for
// AsVariant. The text ends at the first zero byte or at the end of the buffer, so an unterminated
// value is not read past its end.
bool TStringField::ReadText(std::string& out) const {
  // Read where the dataset holds it when it can; else a text of ordinary size is copied into the
  // stack: a scan reading every field allocates no scratch block per value. Zeroed first, so a
  // provider that fills less still reads terminated.
  constexpr size_t kStackBytes = 256;
  const size_t n = static_cast<size_t>(std::max(DataSize(), 0));
  std::span<const uint8_t> bytes;
  bool present;
  if (ReadInPlace(bytes, present)) {
    if (!present) return false;
    const char* p = reinterpret_cast<const char*>(bytes.data());
    out.assign(p, strnlen(p, std::min(n, bytes.size())));
    return true;
  }
  // With Size 255 the 256 bytes still fit the stack buffer; from Size 256 on, the heap is used.
  if (n > kStackBytes) {
    std::vector<uint8_t> raw;
    if (!ReadNative(raw)) return false;
    const char* p = reinterpret_cast<const char*>(raw.data());
    out.assign(p, strnlen(p, raw.size()));
    return true;
  }
  uint8_t raw[kStackBytes];
  std::memset(raw, 0, n);
  if (!GetData(std::span<uint8_t>(raw, n))) return false;
  const char* p = reinterpret_cast<const char*>(raw);
  out.assign(p, strnlen(p, n));
  return true;
}

std::string TStringField::AsString() const {
  std::string out;
  ReadText(out);
  return out;
}

void TStringField::SetAsString(const std::string& v) {
  // Cut to Size bytes on a character boundary so that stored text is never a broken sequence.
  std::string_view cut = rtl::TruncateUtf8(v, static_cast<size_t>(size_));
  // The value and its terminator; a short one (most are) is put together on the stack, so that
  // writing a text field allocates nothing.
  uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t* raw = small;
  if (cut.size() >= sizeof small) {
    large.resize(cut.size() + 1);
    raw = large.data();
  }
  std::memcpy(raw, cut.data(), cut.size());
  // Empty text is written as a single zero byte, which keeps it a value rather than a null.
  raw[cut.size()] = 0;
  SetData(std::span<const uint8_t>(raw, cut.size() + 1));
}

rtl::Variant TStringField::AsVariant() const {
  // One read answers both whether the value is there and what it is.
  std::string text;
  if (!ReadText(text)) return rtl::Variant::Null();
  return rtl::Variant(std::move(text));
}

void TStringField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) Clear();
  else SetAsString(v.AsString());
}

TGuidField::TGuidField(rtl::TComponent* owner) : TStringField(owner, ftGuid) { size_ = 38; }

TWideStringField::TWideStringField(rtl::TComponent* owner, TFieldType t) : TField(owner, t) { size_ = 20; }

// Null and empty both give an empty string, which is why AsVariant tests IsNull first. The bytes
// are copied into a UTF-16 string, so they need no alignment, and the text is cut at the first
// zero unit.
std::string TWideStringField::AsString() const {
  std::vector<uint8_t> raw;
  if (!ReadNative(raw)) return {};
  std::u16string w(raw.size() / 2, u'\0');
  std::memcpy(w.data(), raw.data(), w.size() * 2);
  size_t end = std::u16string_view(w).find(u'\0');
  if (end != std::u16string_view::npos) w.resize(end);
  return rtl::Utf16ToUtf8(w);
}

void TWideStringField::SetAsString(const std::string& v) {
  std::u16string w = rtl::Utf8ToUtf16(v);
  std::u16string_view cut = rtl::TruncateUtf16(w, static_cast<size_t>(size_));
  // The extra zeroed unit is the terminator: "AB" takes 6 bytes, the last two zero.
  std::vector<uint8_t> raw((cut.size() + 1) * 2, 0);
  std::memcpy(raw.data(), cut.data(), cut.size() * 2);
  SetData(raw);
}

rtl::Variant TWideStringField::AsVariant() const {
  if (IsNull()) return rtl::Variant::Null();
  return rtl::Variant(AsString());
}

void TWideStringField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) Clear();
  else SetAsString(v.AsString());
}

// ---- Numbers ---------------------------------------------------------------------------------

int TNumericField::DefaultDisplayWidth() const { return 10; }

void TNumericField::AssignProperties(const TField& source) {
  TField::AssignProperties(source);
  // A source of another class still passes on the common properties; the formats are copied only
  // from a numeric field. The other AssignProperties overrides follow the same pattern.
  if (auto* n = dynamic_cast<const TNumericField*>(&source)) {
    display_format_ = n->display_format_;
    edit_format_ = n->edit_format_;
  }
}

TIntegerField::TIntegerField(rtl::TComponent* owner, TFieldType t) : TNumericField(owner, t) {
  alignment_ = TAlignment::taRightJustify;
}

// ftShortint and ftByte take 4 bytes despite their narrow range, so AsVariant reads an int32_t for
// them and narrows it.
int TIntegerField::DataSize() const {
  switch (data_type_) {
    case ftSmallint:
    case ftWord: return 2;
    case ftLargeint: return 8;
    default: return 4;
  }
}

rtl::Variant TIntegerField::AsVariant() const {
  switch (data_type_) {
    case ftSmallint: { int16_t v; return ReadScalar(v) ? rtl::Variant(v) : rtl::Variant::Null(); }
    case ftWord: { uint16_t v; return ReadScalar(v) ? rtl::Variant(v) : rtl::Variant::Null(); }
    case ftLongWord: { uint32_t v; return ReadScalar(v) ? rtl::Variant(v) : rtl::Variant::Null(); }
    case ftLargeint: { int64_t v; return ReadScalar(v) ? rtl::Variant(v) : rtl::Variant::Null(); }
    case ftShortint: { int32_t v; return ReadScalar(v) ? rtl::Variant(static_cast<int8_t>(v)) : rtl::Variant::Null(); }
    case ftByte: { int32_t v; return ReadScalar(v) ? rtl::Variant(static_cast<uint8_t>(v)) : rtl::Variant::Null(); }
    default: { int32_t v; return ReadScalar(v) ? rtl::Variant(v) : rtl::Variant::Null(); }
  }
}

int32_t TIntegerField::AsInteger() const {
  // A 32-bit integer's stored value is its value: read it without a variant in between.
  if (data_type_ != ftInteger && data_type_ != ftAutoInc) return TField::AsInteger();
  int32_t v;
  return ReadScalar(v) ? v : 0;
}

// Starts from the limits of the type and narrows them by the field's own bounds. It must run
// before the narrowing casts in SetAsVariant, which would otherwise wrap a large value silently.
void TIntegerField::CheckRange(int64_t v) const {
  int64_t lo, hi;
  switch (data_type_) {
    case ftSmallint: lo = INT16_MIN; hi = INT16_MAX; break;
    case ftWord: lo = 0; hi = UINT16_MAX; break;
    case ftShortint: lo = INT8_MIN; hi = INT8_MAX; break;
    case ftByte: lo = 0; hi = UINT8_MAX; break;
    case ftLongWord: lo = 0; hi = UINT32_MAX; break;
    case ftLargeint: lo = INT64_MIN; hi = INT64_MAX; break;
    default: lo = INT32_MIN; hi = INT32_MAX; break;
  }
  // Both zero means the field has no bounds of its own. Once either is set both apply: 0 and 100
  // on a ftSmallint give 0 to 100, while 0 and 100000 still stop at 32767.
  if (min_value_ != 0 || max_value_ != 0) { lo = std::max(lo, min_value_); hi = std::min(hi, max_value_); }
  if (v < lo || v > hi)
    throw rtl::ERangeError(rtl::Format(msg::FieldRangeError, {rtl::IntToStr(v), DisplayName(),
                                                               rtl::IntToStr(lo), rtl::IntToStr(hi)}));
}

void TIntegerField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) { Clear(); return; }
  // An unsigned 64-bit variant above INT64_MAX turns negative in the cast, so the lower limit 0 of
  // ftLongWord rejects it: 2^64 - 1 becomes -1.
  int64_t x = data_type_ == ftLongWord && v.Type() == rtl::varUInt64 ? static_cast<int64_t>(v.AsUInt64()) : v.AsInt64();
  CheckRange(x);
  // The signed casts keep the bit pattern of unsigned types: a ftWord of 40000 is written as
  // -25536 and read back as 40000 through uint16_t.
  switch (DataSize()) {
    case 2: { int16_t s = static_cast<int16_t>(x); WriteNative(&s, 2); break; }
    case 8: WriteNative(&x, 8); break;
    default: { int32_t s = static_cast<int32_t>(static_cast<uint32_t>(x)); WriteNative(&s, 4); break; }
  }
}

void TIntegerField::AssignProperties(const TField& source) {
  TNumericField::AssignProperties(source);
  if (auto* n = dynamic_cast<const TIntegerField*>(&source)) {
    min_value_ = n->min_value_;
    max_value_ = n->max_value_;
  }
}

TBooleanField::TBooleanField(rtl::TComponent* owner) : TField(owner, ftBoolean) {}

rtl::Variant TBooleanField::AsVariant() const {
  int16_t v;
  // Stored as 16 bits; any nonzero value reads as true, while SetAsVariant writes only 0 or 1.
  return ReadScalar(v) ? rtl::Variant(v != 0) : rtl::Variant::Null();
}

void TBooleanField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) { Clear(); return; }
  int16_t x = v.AsBoolean() ? 1 : 0;
  WriteNative(&x, 2);
}

std::string TBooleanField::AsString() const {
  rtl::Variant v = AsVariant();
  return v.IsMissing() ? std::string() : rtl::BoolToStr(v.AsBoolean(), true);
}

TFloatField::TFloatField(rtl::TComponent* owner, TFieldType t)
    : TNumericField(owner, t), currency_(t == ftCurrency) {
  alignment_ = TAlignment::taRightJustify;
  if (t == ftSingle) precision_ = 7;
  if (t == ftExtended) precision_ = 19;
}

rtl::Variant CurrencyFromStoredDouble(double stored) {
  // Writes refuse values beyond the currency range, but bytes may come from elsewhere (as a BCD
  // field's may).
  int64_t scaled;
  // A value that doesn't fit currency is returned as a plain double, so it keeps its magnitude
  // instead of raising an error or showing a wrapped amount.
  if (!rtl::TryDoubleToCurrency(stored, scaled)) return rtl::Variant(stored);
  return rtl::Variant::FromCurrency(scaled);
}

double TFloatField::AsFloat() const {
  // A plain float's stored double is its value: read it without a variant in between.
  if (data_type_ != ftFloat) return TField::AsFloat();
  double d;
  return ReadScalar(d) ? d : 0;
}

// ftExtended is the one float type kept as 10 bytes; the others share an 8-byte double, and the
// type only decides which variant it becomes.
rtl::Variant TFloatField::AsVariant() const {
  if (data_type_ == ftExtended) {
    uint8_t raw[10] = {};
    if (!GetData(std::span<uint8_t>(raw, 10))) return rtl::Variant::Null();
    return rtl::Variant(rtl::ExtendedToDouble(raw));
  }
  double d;
  if (!ReadScalar(d)) return rtl::Variant::Null();
  if (data_type_ == ftCurrency) return CurrencyFromStoredDouble(d);
  if (data_type_ == ftSingle) return rtl::Variant(static_cast<float>(d));
  return rtl::Variant(d);
}

void TFloatField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) { Clear(); return; }
  // A currency field holds a double, but its value is read as currency: one beyond the currency
  // range (NaN and infinities too) raises the variant's overflow error, as integer and BCD fields
  // do, instead of reading back as a wrapped number.
  if (data_type_ == ftCurrency) (void)v.AsCurrency();
  StoreDouble(v.AsDouble());
}

void TFloatField::SetAsFloat(double v) {
  // A currency value is checked against the currency range on the variant's path; every other
  // float type takes the double without a variant in between.
  if (data_type_ == ftCurrency) {
    SetAsVariant(rtl::Variant(v));
    return;
  }
  StoreDouble(v);
}

// The common end of SetAsVariant and SetAsFloat. The bounds apply when either is nonzero and are
// inclusive: with 0 and 100, 100 is stored and 100.5 raises. They are checked against the double
// as given, before ftSingle rounds it.
void TFloatField::StoreDouble(double d) {
  if ((min_value_ != 0 || max_value_ != 0) && (d < min_value_ || d > max_value_))
    throw rtl::ERangeError(rtl::Format(msg::FieldRangeError, {rtl::FloatToStr(d), DisplayName(),
                                                               rtl::FloatToStr(min_value_), rtl::FloatToStr(max_value_)}));
  if (data_type_ == ftExtended) {
    uint8_t raw[10];
    rtl::DoubleToExtended(d, raw);
    WriteNative(raw, 10);
  } else {
    // Rounded to single precision but still written as 8 bytes, so the cast to float in AsVariant
    // loses nothing more: 0.1 is stored as about 0.10000000149.
    if (data_type_ == ftSingle) d = static_cast<float>(d);
    WriteNative(&d, 8);
  }
}

void TFloatField::AssignProperties(const TField& source) {
  TNumericField::AssignProperties(source);
  if (auto* n = dynamic_cast<const TFloatField*>(&source)) {
    currency_ = n->currency_;
    precision_ = n->precision_;
    min_value_ = n->min_value_;
    max_value_ = n->max_value_;
  }
}

TBCDField::TBCDField(rtl::TComponent* owner, TFieldType t) : TNumericField(owner, t) {
  alignment_ = TAlignment::taRightJustify;
  size_ = 4;
}

rtl::Variant TBCDField::AsVariant() const {
  rtl::TBcd bcd;
  if (!GetData(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&bcd), sizeof bcd))) return rtl::Variant::Null();
  int64_t c;
  // Currency is preferred because it is exact; only when that conversion fails does the value fall
  // back to a double, which may lose digits.
  if (rtl::BcdToCurrency(bcd, c)) return rtl::Variant::FromCurrency(c);
  return rtl::Variant(rtl::BcdToDouble(bcd));   // beyond the currency range: keep magnitude
}

void TBCDField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) { Clear(); return; }
  rtl::TBcd bcd{};
  // The value has passed through currency, so digits beyond what currency holds are already gone,
  // and a value outside its range raises at AsCurrency.
  if (!rtl::CurrencyToBcd(v.AsCurrency(), bcd, 32, 4)) throw rtl::EConvertError("BCD overflow");
  WriteNative(&bcd, sizeof bcd);
}

void TBCDField::AssignProperties(const TField& source) {
  TNumericField::AssignProperties(source);
  if (auto* n = dynamic_cast<const TBCDField*>(&source)) precision_ = n->precision_;
}

// ---- Dates -----------------------------------------------------------------------------------

TDateTimeField::TDateTimeField(rtl::TComponent* owner, TFieldType t) : TField(owner, t) {}

// These widths must match what AsVariant reads and SetAsVariant writes: a 4-byte day or
// millisecond count, a TSQLTimeStamp, or a double of milliseconds.
int TDateTimeField::DataSize() const {
  switch (data_type_) {
    case ftDate:
    case ftTime: return 4;
    case ftTimeStamp:
    case ftOraTimeStamp: return 16;
    default: return 8;
  }
}

rtl::Variant TDateTimeField::AsVariant() const {
  switch (data_type_) {
    case ftDate: {
      int32_t day;
      if (!ReadScalar(day)) return rtl::Variant::Null();
      return rtl::Variant::FromDateTime(rtl::TimeStampToDateTime({0, day}));
    }
    case ftTime: {
      int32_t ms;
      if (!ReadScalar(ms)) return rtl::Variant::Null();
      // Milliseconds since midnight become a fraction of a day: 21600000 / 86400000 = 0.25, or
      // 06:00.
      return rtl::Variant::FromDateTime(ms / kMsPerDay);
    }
    case ftTimeStamp:
    case ftOraTimeStamp: {
      rtl::TSQLTimeStamp ts{};
      if (!GetData(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&ts), sizeof ts))) return rtl::Variant::Null();
      return rtl::Variant::FromDateTime(rtl::SQLTimeStampToDateTime(ts));
    }
    default: {
      double msecs;
      if (!ReadScalar(msecs)) return rtl::Variant::Null();
      return rtl::Variant::FromDateTime(rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(msecs)));
    }
  }
}

void TDateTimeField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) { Clear(); return; }
  double dt = v.AsDateTime();
  // Splits the value into a day number and milliseconds; a date field keeps only the first and a
  // time field only the second, so the other half is dropped.
  rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(dt);
  switch (data_type_) {
    case ftDate: WriteNative(&ts.Date, 4); break;
    case ftTime: WriteNative(&ts.Time, 4); break;
    case ftTimeStamp:
    case ftOraTimeStamp: {
      rtl::TSQLTimeStamp sql = rtl::DateTimeToSQLTimeStamp(dt);
      WriteNative(&sql, sizeof sql);
      break;
    }
    default: {
      double msecs = rtl::TimeStampToMSecs(ts);
      WriteNative(&msecs, 8);
      break;
    }
  }
}

// A display format set on the field wins over the type's default text; null gives an empty string.
std::string TDateTimeField::AsString() const {
  rtl::Variant v = AsVariant();
  if (v.IsMissing()) return {};
  double dt = v.AsDateTime();
  if (!display_format_.empty()) return rtl::FormatDateTime(display_format_, dt);
  switch (data_type_) {
    case ftDate: return rtl::DateToStr(dt);
    case ftTime: return rtl::TimeToStr(dt);
    default: return rtl::DateTimeToStr(dt);
  }
}

// ---- Bytes -----------------------------------------------------------------------------------

TBytesField::TBytesField(rtl::TComponent* owner, TFieldType t) : TField(owner, t) { size_ = 16; }

std::vector<uint8_t> TBytesField::AsBytes() const {
  std::vector<uint8_t> raw;
  if (!ReadNative(raw)) return {};
  if (data_type_ == ftVarBytes) {
    uint16_t n = 0;
    std::memcpy(&n, raw.data(), 2);
    // The first two bytes give the used length. A stored length larger than the room behind it is
    // cut to that room, so the copy stays inside raw: in an 18-byte buffer, 500 becomes 16.
    n = std::min<uint16_t>(n, static_cast<uint16_t>(raw.size() - 2));
    return std::vector<uint8_t>(raw.begin() + 2, raw.begin() + 2 + n);
  }
  return raw;
}

// Input beyond Size is dropped. ftVarBytes records the real length in front, so 3 bytes are
// written as 5; otherwise the value is padded with zeros to Size and the input's length is not
// kept.
void TBytesField::SetAsBytes(const std::vector<uint8_t>& v) {
  size_t n = std::min(v.size(), static_cast<size_t>(size_));
  if (data_type_ == ftVarBytes) {
    std::vector<uint8_t> raw(n + 2);
    put16(raw.data(), static_cast<uint16_t>(n));
    std::copy_n(v.begin(), n, raw.begin() + 2);
    SetData(raw);
  } else {
    std::vector<uint8_t> raw(static_cast<size_t>(size_), 0);
    std::copy_n(v.begin(), n, raw.begin());
    SetData(raw);
  }
}

rtl::Variant TBytesField::AsVariant() const {
  if (IsNull()) return rtl::Variant::Null();
  return rtl::Variant::FromBytes(AsBytes());
}

void TBytesField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) Clear();
  else SetAsBytes(v.AsBytes());
}

// The bytes are taken over unchanged, without hex or character set conversion, so the result may
// contain zero bytes.
std::string TBytesField::AsString() const {
  std::vector<uint8_t> b = AsBytes();
  return std::string(b.begin(), b.end());
}

// ---- Object fields ---------------------------------------------------------------------------

TObjectField::TObjectField(rtl::TComponent* owner, TFieldType t) : TField(owner, t) {}

TObjectField::~TObjectField() {
  std::vector<TField*> children;
  children.swap(children_);
  for (TField* c : children) {
    // Without a parent, the child's destructor doesn't call RemoveChild on this half-destroyed
    // object.
    c->SetParentField(nullptr);
    // Automatic children die with their parent; a child owned elsewhere is only let go.
    if (c->Owner() && c->Owner() == Owner()) {
      // Cleared so that the child's destructor doesn't ask the dataset to remove it.
      c->dataset_ = nullptr;
      delete c;
    } else {
      c->dataset_ = nullptr;
      if (auto* obj = dynamic_cast<TObjectField*>(c)) obj->PropagateDataSet();
    }
  }
}

// Sets dataset_ directly rather than through SetDataSet, which would also hand the child to the
// dataset's AddField. The pointer must be set before PropagateDataSet, which passes f's own value
// further down.
void TObjectField::AddChild(TField* f) {
  f->SetParentField(this);
  children_.push_back(f);
  f->dataset_ = dataset_;
  if (auto* obj = dynamic_cast<TObjectField*>(f)) obj->PropagateDataSet();
}

void TObjectField::PropagateDataSet() {
  for (TField* c : children_) {
    c->dataset_ = dataset_;
    if (auto* obj = dynamic_cast<TObjectField*>(c)) obj->PropagateDataSet();
  }
}

// Searches depth first and compares complete names, so the caller passes "ADR.CITY", not "CITY";
// the first match in child order wins.
TField* TObjectField::FindChild(std::string_view fullName) const {
  for (TField* c : children_) {
    if (rtl::SameText(c->FullName(), fullName)) return c;
    if (auto* obj = dynamic_cast<TObjectField*>(c))
      if (TField* found = obj->FindChild(fullName)) return found;
  }
  return nullptr;
}

// Children are joined in order, with nested objects in their own parentheses and nulls as empty
// text: 1, null and 3 give "(1, , 3)".
std::string TObjectField::AsString() const {
  std::string out = "(";
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i) out += ", ";
    out += children_[i]->AsString();
  }
  return out + ")";
}

void TObjectField::RemoveChild(TField* f) {
  children_.erase(std::remove(children_.begin(), children_.end(), f), children_.end());
}

rtl::Variant TObjectField::AsVariant() const {
  // An ADT or array is null only when no child has a value; with one value present, the null
  // children appear as null elements in the result.
  if (children_.empty() || IsNull()) return rtl::Variant::Null();
  rtl::Variant out = rtl::VarArrayCreate({{0, static_cast<int>(children_.size()) - 1}});
  for (size_t i = 0; i < children_.size(); ++i) out.SetAt(static_cast<int>(i), children_[i]->AsVariant());
  return out;
}

void TObjectField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) {
    for (TField* c : children_) c->Clear();
    return;
  }
  if (!v.IsArray()) AccessError("Variant");
  // The array may start at any index. Pairing stops at the shorter side: with 3 children and an
  // array of 1..2, elements 1 and 2 go to the first two children and the third keeps its value;
  // extra elements are ignored.
  for (size_t i = 0; i < children_.size() && static_cast<int>(i) + v.LowBound(1) <= v.HighBound(1); ++i)
    children_[i]->SetAsVariant(v.At(v.LowBound(1) + static_cast<int>(i)));
}

// ---- Default classes -------------------------------------------------------------------------

bool HasFieldClass(TFieldType t) {
  // Lists types without a class of their own; it must agree with CreateDefaultField, where these
  // types reach the default branch and yield nullptr.
  switch (t) {
    case ftUnknown: case ftCursor: case ftReference: case ftDataSet: case ftVariant:
    case ftInterface: case ftIDispatch: case ftConnection: case ftParams: case ftStream:
    case ftTimeStampOffset: case ftObject:
      return false;
    default:
      return static_cast<int>(t) < kFieldTypeCount;
  }
}

// The new field has no dataset or name yet; the caller attaches it. Returns nullptr for a type
// without a class, so the result has to be tested. Where one class serves several types, t is
// passed on so that the field keeps the exact one.
TField* CreateDefaultField(rtl::TComponent* owner, TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftOraInterval: return new TStringField(owner, t);
    case ftGuid: return new TGuidField(owner);
    case ftWideString: case ftFixedWideChar: return new TWideStringField(owner, t);
    case ftSmallint: return new TSmallintField(owner);
    case ftWord: return new TWordField(owner);
    case ftInteger: return new TIntegerField(owner);
    case ftShortint: return new TShortintField(owner);
    case ftByte: return new TByteField(owner);
    case ftAutoInc: return new TAutoIncField(owner);
    case ftLongWord: return new TLongWordField(owner);
    case ftLargeint: return new TLargeintField(owner);
    case ftBoolean: return new TBooleanField(owner);
    case ftFloat: return new TFloatField(owner);
    case ftCurrency: return new TCurrencyField(owner);
    case ftSingle: return new TSingleField(owner);
    case ftExtended: return new TExtendedField(owner);
    case ftBCD: return new TBCDField(owner);
    case ftFMTBcd: return new TFMTBCDField(owner);
    case ftDate: return new TDateField(owner);
    case ftTime: return new TTimeField(owner);
    case ftDateTime: return new TDateTimeField(owner);
    case ftTimeStamp: case ftOraTimeStamp: return new TSQLTimeStampField(owner, t);
    case ftBytes: return new TBytesField(owner);
    case ftVarBytes: return new TVarBytesField(owner);
    case ftMemo: case ftFmtMemo: case ftOraClob: return new TMemoField(owner, t);
    case ftWideMemo: return new TWideMemoField(owner);
    case ftGraphic: return new TGraphicField(owner);
    case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob:
      return new TBlobField(owner, t);
    case ftADT: return new TADTField(owner);
    case ftArray: return new TArrayField(owner);
    default: return nullptr;
  }
}

}  // namespace db
