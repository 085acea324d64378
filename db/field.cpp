// TField: registration, native byte access, validation and the generic accessors.
#include <algorithm>
#include <cstring>

#include "db/dataset.h"
#include "db/dbconsts.h"
#include "db/fields.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace db {

// Moves field values between callers and the dataset as native bytes, and keeps the ordered,
// searchable list of a dataset's fields. Reads use the dataset's own bytes through ReadInPlace
// when they can be viewed and a copy through GetData otherwise, while Validate makes reads answer
// from the value being checked. The generic typed accessors sit on AsVariant and SetAsVariant,
// which the concrete classes supply. Name lookups use a hash table that is rebuilt when its
// generation differs from the list's, so a change to the list must advance that counter.
TField::TField(rtl::TComponent* owner, TFieldType type) : rtl::TComponent(owner), data_type_(type) {}

TField::~TField() {
  if (parent_) parent_->RemoveChild(this);
  if (dataset_) dataset_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* ds) {
  if (ds == dataset_) return;
  if (dataset_) dataset_->RemoveField(this);
  if (ds && ds->FindField(field_name_) && !field_name_.empty())
    DatabaseError(rtl::Format(msg::DuplicateFieldName, {field_name_}), ds);
  dataset_ = ds;
  if (dataset_) dataset_->AddField(this);
  // Children hold their own copy of the dataset pointer, so a structured field has to hand the new
  // one down.
  if (auto* obj = dynamic_cast<TObjectField*>(this)) obj->PropagateDataSet();
}

std::string TField::FullName() const {
  if (!parent_) return field_name_;
  // An array's element is named by the array and its number: "PTS[0]" under "ADR.PTS" is "ADR.PTS[0]".
  const std::string& parentName = parent_->FieldName();
  if (parent_->DataType() == ftArray && field_name_.size() > parentName.size() &&
      field_name_.compare(0, parentName.size(), parentName) == 0 && field_name_[parentName.size()] == '[')
    return parent_->FullName() + field_name_.substr(parentName.size());
  return parent_->FullName() + "." + field_name_;
}

void TField::SetSize(int v) { size_ = v; }

int TField::Index() const { return dataset_ ? dataset_->Fields().IndexOf(this) : -1; }

// Only top-level fields of a dataset can be moved; for a child or an unattached field the call
// does nothing.
void TField::SetIndex(int value) {
  if (dataset_ && !parent_) dataset_->Fields().Move(Index(), value);
}

// Zero means no fixed native form: ReadNative then passes an empty buffer and learns only whether
// a value is present.
int TField::DataSize() const { return 0; }

bool TField::IsIndexField() const { return dataset_ && dataset_->IsIndexField(this); }

bool TField::CanModify() const {
  if (read_only_ || !dataset_) return false;
  return dataset_->CanModify();
}

// False means null. During Validate the bytes under check are returned, so an OnValidate handler
// that reads the field sees the proposed value and not the stored one; an empty buffer there reads
// as null.
bool TField::GetData(std::span<uint8_t> buffer) const {
  if (validating_) {
    if (validate_buffer_.empty()) return false;
    size_t n = std::min(buffer.size(), validate_buffer_.size());
    std::copy_n(validate_buffer_.data(), n, buffer.data());
    return true;
  }
  if (!dataset_) DatabaseError(rtl::Format("Missing DataSet property", {}), this);
  return dataset_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(std::span<const uint8_t> buffer) {
  if (!dataset_) DatabaseError("Missing DataSet property", this);
  dataset_->SetFieldData(this, buffer);
}

// A false result says only that the bytes can't be viewed in place, not that the value is null;
// present has a meaning only after true. Validation is excluded because the dataset's bytes are
// not the ones being checked.
bool TField::ReadInPlace(std::span<const uint8_t>& bytes, bool& present) const {
  if (validating_ || !dataset_) return false;
  return dataset_->GetFieldBytes(const_cast<TField*>(this), bytes, present);
}

bool TField::IsNull() const {
  if (data_type_ == ftADT || data_type_ == ftArray) {
    // A structured value is there as soon as one of its parts is.
    for (TField* c : static_cast<const TObjectField*>(this)->Fields())
      if (!c->IsNull()) return false;
    return true;
  }
  std::span<const uint8_t> bytes;
  bool present;
  if (ReadInPlace(bytes, present)) return !present;
  return !GetData({});
}

bool TField::ReadNative(std::vector<uint8_t>& out) const {
  out.assign(static_cast<size_t>(std::max(DataSize(), 0)), 0);
  return GetData(out);
}

// Copies through a byte array because in-place bytes may not be aligned for T. In-place bytes
// shorter than T leave the rest zero, and longer ones are cut to the size of T.
template <typename T>
bool TField::ReadScalar(T& out) const {
  uint8_t raw[sizeof(T)] = {};
  std::span<const uint8_t> bytes;
  bool present;
  if (ReadInPlace(bytes, present)) {
    if (!present) return false;
    std::memcpy(raw, bytes.data(), std::min(bytes.size(), sizeof raw));
  } else if (!GetData(std::span<uint8_t>(raw, sizeof raw))) {
    return false;
  }
  std::memcpy(&out, raw, sizeof(T));
  return true;
}
// The template body lives in this .cpp, so other source files can link only against the types
// instantiated here; reading a further type needs a line of its own.
template bool TField::ReadScalar<int16_t>(int16_t&) const;
template bool TField::ReadScalar<uint16_t>(uint16_t&) const;
template bool TField::ReadScalar<int32_t>(int32_t&) const;
template bool TField::ReadScalar<uint32_t>(uint32_t&) const;
template bool TField::ReadScalar<int64_t>(int64_t&) const;
template bool TField::ReadScalar<double>(double&) const;

// The handler rejects a value by throwing. The buffer is only borrowed, so both exits must drop
// the view and the flag, or later reads would keep answering from it after the caller's bytes are
// gone.
void TField::Validate(std::span<const uint8_t> buffer) {
  if (!OnValidate) return;
  validating_ = true;
  validate_buffer_ = buffer;
  try {
    OnValidate(this);
  } catch (...) {
    validating_ = false;
    validate_buffer_ = {};
    throw;
  }
  validating_ = false;
  validate_buffer_ = {};
}

void TField::AccessError(const char* typeName) const {
  DatabaseError(rtl::Format(msg::FieldAccessError, {DisplayName(), typeName}));
}

// The generic accessors convert through the variant form; classes with a cheaper native path
// override them.
std::string TField::AsString() const {
  rtl::Variant v = AsVariant();
  return v.IsMissing() ? std::string() : v.AsString();
}
void TField::SetAsString(const std::string& v) {
  // Empty text means null on this path; TStringField has its own version and stores an empty
  // string as a value.
  if (v.empty()) Clear();
  else SetAsVariant(rtl::Variant(v));
}
std::u16string TField::AsWideString() const { return rtl::Utf8ToUtf16(AsString()); }
void TField::SetAsWideString(const std::u16string& v) { SetAsString(rtl::Utf16ToUtf8(v)); }
// Null reads as 0 here and in the numeric accessors below, so callers that must tell the two apart
// check IsNull.
int32_t TField::AsInteger() const { rtl::Variant v = AsVariant(); return v.IsMissing() ? 0 : v.AsInteger(); }
int64_t TField::AsLargeInt() const { rtl::Variant v = AsVariant(); return v.IsMissing() ? 0 : v.AsInt64(); }
double TField::AsFloat() const { rtl::Variant v = AsVariant(); return v.IsMissing() ? 0 : v.AsDouble(); }
int64_t TField::AsCurrency() const { rtl::Variant v = AsVariant(); return v.IsMissing() ? 0 : v.AsCurrency(); }
bool TField::AsBoolean() const { rtl::Variant v = AsVariant(); return v.IsMissing() ? false : v.AsBoolean(); }
double TField::AsDateTime() const { rtl::Variant v = AsVariant(); return v.IsMissing() ? 0 : v.AsDateTime(); }
std::vector<uint8_t> TField::AsBytes() const {
  std::vector<uint8_t> raw;
  if (!ReadNative(raw)) raw.clear();
  return raw;
}
void TField::SetAsBytes(const std::vector<uint8_t>& v) { SetData(v); }

// Reads the value the dataset shows in a temporary state (old, new or current version).
rtl::Variant TField::ValueInState(TDataSetState state) const {
  if (!dataset_) return rtl::Variant::Null();
  // The temporary state belongs to the whole dataset, so it is put back on the exception path too;
  // otherwise later reads would still see this version.
  TDataSetState old = dataset_->SetTempState(state);
  rtl::Variant v;
  try {
    v = AsVariant();
  } catch (...) {
    dataset_->RestoreState(old);
    throw;
  }
  dataset_->RestoreState(old);
  return v;
}

rtl::Variant TField::OldValue() const { return ValueInState(TDataSetState::dsOldValue); }
rtl::Variant TField::NewValue() const { return ValueInState(TDataSetState::dsNewValue); }
rtl::Variant TField::CurValue() const { return ValueInState(TDataSetState::dsCurValue); }

void TField::SetNewValue(const rtl::Variant& v) {
  // Needs an attached dataset. The write is made while the dataset is in the new-value state,
  // which is restored even when the conversion or a range check throws.
  TDataSetState old = dataset_->SetTempState(TDataSetState::dsNewValue);
  try {
    SetAsVariant(v);
  } catch (...) {
    dataset_->RestoreState(old);
    throw;
  }
  dataset_->RestoreState(old);
}

// Copies how a field is shown, constrained and looked up, but not its name, type, size, dataset or
// OnValidate handler. Subclasses call this first and then add their own properties when the source
// has them.
void TField::AssignProperties(const TField& s) {
  display_label_ = s.display_label_;
  display_width_ = s.display_width_;
  edit_mask_ = s.edit_mask_;
  required_ = s.required_;
  read_only_ = s.read_only_;
  visible_ = s.visible_;
  alignment_ = s.alignment_;
  default_expression_ = s.default_expression_;
  origin_ = s.origin_;
  provider_flags_ = s.provider_flags_;
  transliterate_ = s.transliterate_;
  custom_constraint_ = s.custom_constraint_;
  constraint_error_message_ = s.constraint_error_message_;
  lookup_dataset_ = s.lookup_dataset_;
  key_fields_ = s.key_fields_;
  lookup_key_fields_ = s.lookup_key_fields_;
  lookup_result_field_ = s.lookup_result_field_;
  lookup_cache_ = s.lookup_cache_;
}

// ---- TFields -------------------------------------------------------------------------------

TField* TFields::operator[](int i) const {
  if (i < 0 || i >= Count()) DatabaseError(msg::FieldIndexError);
  return list_[static_cast<size_t>(i)];
}

void TField::SetFieldName(const std::string& v) {
  field_name_ = v;
  if (dataset_) dataset_->Fields().NamesChanged();
}

namespace {

// FNV-1a over the name with ASCII letters folded to upper case, as SameText compares them.
uint64_t FoldedNameHash(std::string_view name) {
  // Names that SameText treats as equal must hash alike, or a lookup would start at the wrong
  // slot; "City" and "CITY" give the same value.
  uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return h;
}

}  // namespace

// Open addressing with linear probing. The size is a power of two, so a mask replaces the modulo,
// and at least twice the field count, so a probe always reaches an empty slot: 4 fields give 8
// slots, 5 give 16.
void TFields::BuildNameSlots() const {
  size_t size = 8;
  while (size < list_.size() * 2) size *= 2;
  nameSlots_.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t i = 0; i < list_.size(); ++i) {
    size_t at = FoldedNameHash(list_[i]->FieldName()) & mask;
    while (nameSlots_[at]) at = (at + 1) & mask;
    // Stored as position plus one, since 0 marks a free slot.
    nameSlots_[at] = static_cast<uint32_t>(i + 1);
  }
  nameSlotsGeneration_ = generation_;
}

TField* TFields::FindByWalk(std::string_view name) const {
  for (TField* f : list_)
    if (rtl::SameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField* TFields::FindField(std::string_view name) const {
  // Must come before any probe: slots hold list positions, which a move or removal makes wrong.
  if (nameSlotsGeneration_ != generation_) BuildNameSlots();
  const size_t mask = nameSlots_.size() - 1;
  // Positions go into the table in list order, so the first name that matches is the first in
  // the list, as a walk finds it.
  for (size_t at = FoldedNameHash(name) & mask; nameSlots_[at]; at = (at + 1) & mask) {
    TField* f = list_[nameSlots_[at] - 1];
    // Most callers spell the name as it was defined: the plain comparison answers them.
    if (f->FieldName() == name || rtl::SameText(f->FieldName(), name)) return f;
  }
  // A field renamed since the table was built is found by the walk; the next lookup rebuilds.
  if (TField* f = FindByWalk(name)) {
    // A generation the counter won't reach, which forces the rebuild on the next call.
    nameSlotsGeneration_ = ~uint64_t{0};
    return f;
  }
  // A child of an object field is found by its full name ("ADR.CITY", "PTS[1]").
  if (name.find_first_of(".[") == std::string_view::npos) return nullptr;
  for (TField* f : list_)
    if (auto* obj = dynamic_cast<TObjectField*>(f))
      if (TField* c = obj->FindChild(name)) return c;
  return nullptr;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* f : list_)
    if (f->FieldNo() == fieldNo) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* f) const {
  auto it = std::find(list_.begin(), list_.end(), f);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

// The target is the final position: moving 0 to 2 in A, B, C gives B, C, A.
void TFields::Move(int from, int to) {
  if (from < 0 || from >= Count()) return;
  to = std::clamp(to, 0, Count() - 1);
  if (from == to) return;
  TField* f = list_[static_cast<size_t>(from)];
  list_.erase(list_.begin() + from);
  list_.insert(list_.begin() + to, f);
  ++generation_;
}

void TFields::Remove(TField* f) {
  list_.erase(std::remove(list_.begin(), list_.end(), f), list_.end());
  ++generation_;
}

}  // namespace db
