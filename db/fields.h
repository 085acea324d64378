#pragma once
// Field objects: one per column of a dataset, converting between typed accessors (AsString,
// AsInteger, AsVariant ...) and the column's native value bytes, which the dataset stores.
//
// Native byte forms (what GetData/SetData exchange with the dataset):
//   ftString, ftFixedChar, ftGuid, ftOraInterval  UTF-8 text, zero-terminated, at most Size bytes
//   ftWideString, ftFixedWideChar                 UTF-16 text, zero-terminated, at most Size units
//   ftSmallint, ftWord, ftBoolean                 16-bit integer (Boolean: non-zero is true)
//   ftInteger, ftAutoInc, ftShortint, ftByte      32-bit signed integer
//   ftLongWord                                    32-bit unsigned integer
//   ftLargeint                                    64-bit signed integer
//   ftFloat, ftCurrency, ftSingle                 64-bit IEEE double
//   ftBCD, ftFMTBcd                               34-byte rtl::TBcd
//   ftDate / ftTime                               32-bit time stamp day number / ms of the day
//   ftDateTime                                    double: day number * 86400000 + ms of the day
//   ftTimeStamp, ftOraTimeStamp                   16-byte rtl::TSQLTimeStamp
//   ftExtended                                    10-byte extended real
//   ftBytes / ftVarBytes                          Size bytes / 16-bit length + Size bytes
//   blob types                                    read and written through blob streams
// Text cut to a field's Size never splits a character.
//
// Ownership: a field is a component; its owner destroys it (the dataset for automatic fields,
// a form for persistent ones). A field registered with a dataset leaves the dataset's list when
// destroyed. Accessors raise rtl::EDatabaseError / rtl::EConvertError on bad values.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/fieldtypes.h"
#include "rtl/component.h"
#include "rtl/streams.h"
#include "rtl/variant.h"

namespace db {

class TDataSet;
class TField;
class TObjectField;

using TFieldNotifyEvent = std::function<void(TField* sender)>;

class TField : public rtl::TComponent {
  friend class TDataSet;
  friend class TObjectField;

public:
  TField(rtl::TComponent* owner, TFieldType type);
  ~TField() override;

  // ---- Identity and definition --------------------------------------------------------
  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* ds);           // registers with / leaves the dataset's field list
  const std::string& FieldName() const { return field_name_; }
  // Renaming a field of a dataset counts as a change of its field list (TFields::Generation).
  void SetFieldName(const std::string& v);
  std::string FullName() const;            // "Parent.Child" for fields inside an object field
  const std::string& DisplayLabel() const { return display_label_.empty() ? field_name_ : display_label_; }
  void SetDisplayLabel(const std::string& v) { display_label_ = v; }
  std::string DisplayName() const { return DisplayLabel(); }
  TFieldType DataType() const { return data_type_; }
  int Size() const { return size_; }
  virtual void SetSize(int v);
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int v) { field_no_ = v; }
  int Index() const;                       // position in the dataset's field list
  void SetIndex(int value);                // moves the field within the dataset's field list
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind k) { field_kind_ = k; }
  bool Calculated() const { return field_kind_ == TFieldKind::fkCalculated; }
  bool Lookup() const { return field_kind_ == TFieldKind::fkLookup; }
  int Offset() const { return offset_; }   // slot offset in the calculated area
  void SetOffset(int v) { offset_ = v; }
  TObjectField* ParentField() const { return parent_; }
  void SetParentField(TObjectField* p) { parent_ = p; }
  // Bytes of the native value form (see the table above); 0 for blobs and object fields.
  virtual int DataSize() const;
  virtual bool IsBlob() const { return false; }
  bool IsIndexField() const;

  // ---- Properties copied between datasets and saved with definitions ------------------
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  int DisplayWidth() const { return display_width_ >= 0 ? display_width_ : DefaultDisplayWidth(); }
  void SetDisplayWidth(int v) { display_width_ = v; }
  virtual int DefaultDisplayWidth() const { return 10; }
  const std::string& EditMask() const { return edit_mask_; }
  void SetEditMask(const std::string& v) { edit_mask_ = v; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v) { alignment_ = v; }
  const std::string& DefaultExpression() const { return default_expression_; }
  void SetDefaultExpression(const std::string& v) { default_expression_ = v; }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& v) { origin_ = v; }
  TProviderFlags ProviderFlags() const { return provider_flags_; }
  void SetProviderFlags(TProviderFlags v) { provider_flags_ = v; }
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool v) { transliterate_ = v; }
  const std::string& CustomConstraint() const { return custom_constraint_; }
  void SetCustomConstraint(const std::string& v) { custom_constraint_ = v; }
  const std::string& ConstraintErrorMessage() const { return constraint_error_message_; }
  void SetConstraintErrorMessage(const std::string& v) { constraint_error_message_ = v; }
  // Lookup settings (fkLookup fields).
  TDataSet* LookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* ds) { lookup_dataset_ = ds; }
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(const std::string& v) { key_fields_ = v; }
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(const std::string& v) { lookup_key_fields_ = v; }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(const std::string& v) { lookup_result_field_ = v; }
  bool LookupCache() const { return lookup_cache_; }
  void SetLookupCache(bool v) { lookup_cache_ = v; }

  // ---- Values -------------------------------------------------------------------------
  bool GetData(std::span<uint8_t> buffer) const;   // false when null; empty span: null test only
  void SetData(std::span<const uint8_t> buffer);   // empty span writes null
  bool IsNull() const;
  void Clear() { SetData({}); }
  virtual rtl::Variant AsVariant() const = 0;      // Null when the field is null
  virtual void SetAsVariant(const rtl::Variant& v) = 0;
  rtl::Variant Value() const { return AsVariant(); }
  void SetValue(const rtl::Variant& v) { SetAsVariant(v); }
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& v);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& v);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t v) { SetAsVariant(rtl::Variant(v)); }
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t v) { SetAsVariant(rtl::Variant(v)); }
  virtual double AsFloat() const;
  virtual void SetAsFloat(double v) { SetAsVariant(rtl::Variant(v)); }
  virtual int64_t AsCurrency() const;               // scaled by 10000
  virtual void SetAsCurrency(int64_t v) { SetAsVariant(rtl::Variant::FromCurrency(v)); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool v) { SetAsVariant(rtl::Variant(v)); }
  virtual double AsDateTime() const;
  virtual void SetAsDateTime(double v) { SetAsVariant(rtl::Variant::FromDateTime(v)); }
  virtual std::vector<uint8_t> AsBytes() const;
  virtual void SetAsBytes(const std::vector<uint8_t>& v);
  std::string Text() const { return AsString(); }
  std::string DisplayText() const { return AsString(); }
  rtl::Variant OldValue() const;
  rtl::Variant NewValue() const;
  rtl::Variant CurValue() const;
  void SetNewValue(const rtl::Variant& v);
  bool CanModify() const;

  // Validation: runs OnValidate with the new value visible through the accessors.
  void Validate(std::span<const uint8_t> buffer);
  bool Validating() const { return validating_; }
  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;
  // Called by the dataset after a write (field-change data event).
  void Change() { if (OnChange) OnChange(this); }
  // Copies the definition-level properties of `source` (display, constraints, lookup...).
  virtual void AssignProperties(const TField& source);

protected:
  // Reads the native bytes into a scratch vector; false when null.
  bool ReadNative(std::vector<uint8_t>& out) const;
  void WriteNative(const void* data, size_t size) { SetData({static_cast<const uint8_t*>(data), size}); }
  template <typename T> bool ReadScalar(T& out) const;
  // The value's native bytes where the dataset holds them (TDataSet::GetFieldBytes); false when
  // they must be read through GetData, as a value under validation always is.
  bool ReadInPlace(std::span<const uint8_t>& bytes, bool& present) const;
  [[noreturn]] void AccessError(const char* typeName) const;
  rtl::Variant ValueInState(TDataSetState state) const;
  void CheckInactiveForDefinition() const;

  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  std::string display_label_;
  TFieldType data_type_;
  int size_ = 0;
  int field_no_ = 0;
  TFieldKind field_kind_ = TFieldKind::fkData;
  int offset_ = 0;
  TObjectField* parent_ = nullptr;
  bool required_ = false;
  bool read_only_ = false;
  bool visible_ = true;
  int display_width_ = -1;
  std::string edit_mask_;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  std::string default_expression_;
  std::string origin_;
  TProviderFlags provider_flags_{TProviderFlag::pfInUpdate, TProviderFlag::pfInWhere};
  bool transliterate_ = true;
  std::string custom_constraint_;
  std::string constraint_error_message_;
  TDataSet* lookup_dataset_ = nullptr;
  std::string key_fields_, lookup_key_fields_, lookup_result_field_;
  bool lookup_cache_ = false;

private:
  mutable bool validating_ = false;
  std::span<const uint8_t> validate_buffer_;
};

// The dataset's list of field objects (non-owning, in field order).
class TFields {
public:
  int Count() const { return static_cast<int>(list_.size()); }
  TField* operator[](int i) const;
  TField* Fields(int i) const { return (*this)[i]; }
  TField* FindField(std::string_view name) const;     // case-insensitive; nullptr if missing
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* f) const;
  void Add(TField* f) {
    list_.push_back(f);
    ++generation_;
  }
  void Remove(TField* f);
  // Moves the field at `from` to `to` (clamped to the list).
  void Move(int from, int to);
  void Clear() {
    list_.clear();
    ++generation_;
  }
  // Grows with every change of the list and every rename of one of its fields: what was looked
  // up by name holds while it is unchanged.
  uint64_t Generation() const { return generation_; }
  void NamesChanged() { ++generation_; }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

private:
  // Lookup by name goes through a small hash table of the list's positions (names folded as
  // SameText folds them), built on the first lookup after the list or a name changed. Every hit
  // is confirmed by its name, and a miss still walks the list (a name written some other way is
  // found, and the table is built again). Not locked: a dataset's fields belong to its thread.
  TField* FindByWalk(std::string_view name) const;
  void BuildNameSlots() const;
  std::vector<TField*> list_;
  uint64_t generation_ = 0;
  mutable std::vector<uint32_t> nameSlots_;   // position + 1 in list_, 0 for an empty slot
  mutable uint64_t nameSlotsGeneration_ = ~uint64_t{0};
};

// ---- Concrete field classes -------------------------------------------------------------

class TStringField : public TField {
public:
  explicit TStringField(rtl::TComponent* owner, TFieldType t = ftString);
  int DataSize() const override;
  int DefaultDisplayWidth() const override { return size_; }
  rtl::Variant AsVariant() const override;
  void SetAsVariant(const rtl::Variant& v) override;
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  bool FixedChar() const { return data_type_ == ftFixedChar; }

private:
  // The text up to its terminator; false (and `out` untouched) when the value is null.
  bool ReadText(std::string& out) const;
};

class TGuidField : public TStringField {
public:
  explicit TGuidField(rtl::TComponent* owner);
  void SetSize(int) override {}   // always 38
};

class TWideStringField : public TField {
public:
  explicit TWideStringField(rtl::TComponent* owner, TFieldType t = ftWideString);
  int DataSize() const override { return (size_ + 1) * 2; }
  int DefaultDisplayWidth() const override { return size_; }
  rtl::Variant AsVariant() const override;
  void SetAsVariant(const rtl::Variant& v) override;
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
};

// Integer-like fields share one implementation keyed on the data type: width and range
// differ, the conversion rules do not.
class TNumericField : public TField {
public:
  using TField::TField;
  int DefaultDisplayWidth() const override;
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& v) { display_format_ = v; }
  const std::string& EditFormat() const { return edit_format_; }
  void SetEditFormat(const std::string& v) { edit_format_ = v; }
  void AssignProperties(const TField& source) override;

protected:
  std::string display_format_, edit_format_;
};

class TIntegerField : public TNumericField {
public:
  explicit TIntegerField(rtl::TComponent* owner, TFieldType t = ftInteger);
  int DataSize() const override;
  int32_t AsInteger() const override;
  rtl::Variant AsVariant() const override;
  void SetAsVariant(const rtl::Variant& v) override;
  int64_t MinValue() const { return min_value_; }
  int64_t MaxValue() const { return max_value_; }
  void SetMinValue(int64_t v) { min_value_ = v; }
  void SetMaxValue(int64_t v) { max_value_ = v; }
  void AssignProperties(const TField& source) override;

private:
  void CheckRange(int64_t v) const;
  int64_t min_value_ = 0, max_value_ = 0;   // both 0: only the type's own range applies
};
class TSmallintField : public TIntegerField { public: explicit TSmallintField(rtl::TComponent* o) : TIntegerField(o, ftSmallint) {} };
class TWordField : public TIntegerField { public: explicit TWordField(rtl::TComponent* o) : TIntegerField(o, ftWord) {} };
class TShortintField : public TIntegerField { public: explicit TShortintField(rtl::TComponent* o) : TIntegerField(o, ftShortint) {} };
class TByteField : public TIntegerField { public: explicit TByteField(rtl::TComponent* o) : TIntegerField(o, ftByte) {} };
class TAutoIncField : public TIntegerField { public: explicit TAutoIncField(rtl::TComponent* o) : TIntegerField(o, ftAutoInc) {} };
class TLongWordField : public TIntegerField { public: explicit TLongWordField(rtl::TComponent* o) : TIntegerField(o, ftLongWord) {} };
class TLargeintField : public TIntegerField { public: explicit TLargeintField(rtl::TComponent* o) : TIntegerField(o, ftLargeint) {} };

class TBooleanField : public TField {
public:
  explicit TBooleanField(rtl::TComponent* owner);
  int DataSize() const override { return 2; }
  int DefaultDisplayWidth() const override { return 5; }
  rtl::Variant AsVariant() const override;
  void SetAsVariant(const rtl::Variant& v) override;
  std::string AsString() const override;
};

// The value a currency field's stored double reads as: the currency of its shortest decimal
// (rtl/currency.h; writes store the double nearest to the amount, so the amount comes back), or
// for bytes beyond the currency range (written elsewhere) the double itself, keeping its
// magnitude rather than wrapping.
rtl::Variant CurrencyFromStoredDouble(double stored);

// ftFloat, ftCurrency, ftSingle (stored as double) and ftExtended (10 bytes).
class TFloatField : public TNumericField {
public:
  explicit TFloatField(rtl::TComponent* owner, TFieldType t = ftFloat);
  int DataSize() const override { return data_type_ == ftExtended ? 10 : 8; }
  double AsFloat() const override;
  rtl::Variant AsVariant() const override;
  void SetAsVariant(const rtl::Variant& v) override;
  void SetAsFloat(double v) override;
  bool Currency() const { return currency_; }
  void SetCurrency(bool v) { currency_ = v; }
  int Precision() const { return precision_; }
  void SetPrecision(int v) { precision_ = v; }
  double MinValue() const { return min_value_; }
  double MaxValue() const { return max_value_; }
  void SetMinValue(double v) { min_value_ = v; }
  void SetMaxValue(double v) { max_value_ = v; }
  void AssignProperties(const TField& source) override;

private:
  // Checks `d` against MinValue/MaxValue and writes it in the field's own form.
  void StoreDouble(double d);
  bool currency_;
  int precision_ = 15;
  double min_value_ = 0, max_value_ = 0;
};
class TCurrencyField : public TFloatField { public: explicit TCurrencyField(rtl::TComponent* o) : TFloatField(o, ftCurrency) {} };
class TSingleField : public TFloatField { public: explicit TSingleField(rtl::TComponent* o) : TFloatField(o, ftSingle) {} };
class TExtendedField : public TFloatField { public: explicit TExtendedField(rtl::TComponent* o) : TFloatField(o, ftExtended) {} };

// ftBCD and ftFMTBcd: 34-byte BCD; the variant form is a currency value.
class TBCDField : public TNumericField {
public:
  explicit TBCDField(rtl::TComponent* owner, TFieldType t = ftBCD);
  int DataSize() const override { return 34; }
  rtl::Variant AsVariant() const override;
  void SetAsVariant(const rtl::Variant& v) override;
  int Precision() const { return precision_; }
  void SetPrecision(int v) { precision_ = v; }
  void AssignProperties(const TField& source) override;

private:
  int precision_ = 0;
};
class TFMTBCDField : public TBCDField { public: explicit TFMTBCDField(rtl::TComponent* o) : TBCDField(o, ftFMTBcd) {} };

// ftDate, ftTime, ftDateTime, ftTimeStamp, ftOraTimeStamp; the variant form is a date-time.
class TDateTimeField : public TField {
public:
  explicit TDateTimeField(rtl::TComponent* owner, TFieldType t = ftDateTime);
  int DataSize() const override;
  int DefaultDisplayWidth() const override { return 18; }
  rtl::Variant AsVariant() const override;
  void SetAsVariant(const rtl::Variant& v) override;
  std::string AsString() const override;
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& v) { display_format_ = v; }

private:
  std::string display_format_;
};
class TDateField : public TDateTimeField { public: explicit TDateField(rtl::TComponent* o) : TDateTimeField(o, ftDate) {} };
class TTimeField : public TDateTimeField { public: explicit TTimeField(rtl::TComponent* o) : TDateTimeField(o, ftTime) {} };
class TSQLTimeStampField : public TDateTimeField { public: explicit TSQLTimeStampField(rtl::TComponent* o, TFieldType t = ftTimeStamp) : TDateTimeField(o, t) {} };

// ftBytes (fixed length) and ftVarBytes (16-bit length prefix).
class TBytesField : public TField {
public:
  explicit TBytesField(rtl::TComponent* owner, TFieldType t = ftBytes);
  int DataSize() const override { return data_type_ == ftVarBytes ? size_ + 2 : size_; }
  rtl::Variant AsVariant() const override;
  void SetAsVariant(const rtl::Variant& v) override;
  std::vector<uint8_t> AsBytes() const override;
  void SetAsBytes(const std::vector<uint8_t>& v) override;
  std::string AsString() const override;
};
class TVarBytesField : public TBytesField { public: explicit TVarBytesField(rtl::TComponent* o) : TBytesField(o, ftVarBytes) {} };

// Blob types: values go through the dataset's blob streams.
class TBlobField : public TField {
public:
  explicit TBlobField(rtl::TComponent* owner, TFieldType t = ftBlob);
  int DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return data_type_; }
  rtl::Variant AsVariant() const override;
  void SetAsVariant(const rtl::Variant& v) override;
  std::vector<uint8_t> AsBytes() const override;
  void SetAsBytes(const std::vector<uint8_t>& v) override;
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  int64_t BlobSize() const;
  void LoadFromStream(rtl::TStream& s);
  void SaveToStream(rtl::TStream& s) const;
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }

protected:
  bool IsWide() const { return data_type_ == ftWideMemo; }
  bool IsText() const;
  bool modified_ = false;
};
class TMemoField : public TBlobField { public: explicit TMemoField(rtl::TComponent* o, TFieldType t = ftMemo) : TBlobField(o, t) {} };
class TWideMemoField : public TBlobField { public: explicit TWideMemoField(rtl::TComponent* o) : TBlobField(o, ftWideMemo) {} };
class TGraphicField : public TBlobField { public: explicit TGraphicField(rtl::TComponent* o) : TBlobField(o, ftGraphic) {} };

// ftADT and ftArray: a presence slot plus child fields that follow it. An ADT's children are
// its members (FieldName the member's name, FullName "Parent.Member"); an array of Size n has n
// element fields named "Name[0]" .. "Name[n-1]" (FullName the array's FullName and "[i]").
// Children are not in the dataset's field list but read and write through the parent's dataset
// (DataSet() is the parent's); FindField/FieldByName also find them by FullName. Children that
// share the object field's owner (automatic fields) die with it; others are only let go.
// An object field is null when every child is null.
class TObjectField : public TField {
public:
  TObjectField(rtl::TComponent* owner, TFieldType t);
  ~TObjectField() override;
  int DataSize() const override { return 0; }
  rtl::Variant AsVariant() const override;        // array of the children's values
  void SetAsVariant(const rtl::Variant& v) override;
  std::string AsString() const override;          // the children's texts, "(a, b)"
  const std::vector<TField*>& Fields() const { return children_; }
  void AddChild(TField* f);
  void RemoveChild(TField* f);
  // The child whose FullName is `fullName` (any case), searching nested children too; or null.
  TField* FindChild(std::string_view fullName) const;
  // Gives every child (recursively) this field's dataset.
  void PropagateDataSet();

private:
  std::vector<TField*> children_;   // owned through the component tree of the dataset
};
class TADTField : public TObjectField { public: explicit TADTField(rtl::TComponent* o) : TObjectField(o, ftADT) {} };
class TArrayField : public TObjectField { public: explicit TArrayField(rtl::TComponent* o) : TObjectField(o, ftArray) {} };

// The default field class for a data type: creates an unattached field object, or nullptr for
// types that have no field class (ftUnknown, ftCursor, ftVariant ...).
TField* CreateDefaultField(rtl::TComponent* owner, TFieldType type);
// Whether a field class exists for the type.
bool HasFieldClass(TFieldType type);

}  // namespace db
