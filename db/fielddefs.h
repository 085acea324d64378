#pragma once
// Field definitions and index definitions: the declared structure of a dataset, independent
// of field objects. A dataset owns one TFieldDefs and one TIndexDefs; a TFieldDef owns its
// child definitions (ftADT members, ftArray elements). Lookups by name are case-insensitive.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/fieldtypes.h"

namespace db {

class TFieldDefs;

// An owning list of named items (field or index definitions): positional access that raises
// EListError out of range, and lookup by name without regard to ASCII case.
template <typename T>
class TNamedItems {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  T& operator[](int i) const;
  T& Items(int i) const { return (*this)[i]; }
  T* Find(std::string_view name) const {
    int i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
  }
  int IndexOf(std::string_view name) const;
  void Delete(int index) {
    (void)(*this)[index];
    items_.erase(items_.begin() + index);
  }
  void Clear() { items_.clear(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

protected:
  std::vector<std::unique_ptr<T>> items_;
};

class TFieldDef {
public:
  TFieldDef(TFieldDefs* collection, std::string name, TFieldType type, int size, bool required,
            int fieldNo);
  ~TFieldDef();

  const std::string& Name() const { return name_; }
  void SetName(const std::string& v) { name_ = v; }
  // Name as shown to users; "Parent.Child" for children.
  std::string DisplayName() const;
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType t) { data_type_ = t; }
  int Size() const { return size_; }
  void SetSize(int v) { size_ = v; }
  int Precision() const { return precision_; }
  void SetPrecision(int v) { precision_ = v; }
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes a) { attributes_ = a; }
  bool Required() const { return attributes_.Contains(TFieldAttribute::faRequired); }
  void SetRequired(bool v);
  bool InternalCalcField() const { return internal_calc_; }
  void SetInternalCalcField(bool v) { internal_calc_ = v; }
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int v) { field_no_ = v; }
  int Index() const;
  TFieldDef* ParentDef() const { return parent_; }
  TFieldDefs& ChildDefs();
  bool HasChildDefs() const { return child_defs_ && child_defs_count() > 0; }
  TFieldDefs* Collection() const { return collection_; }
  void Assign(const TFieldDef& src);

private:
  friend class TFieldDefs;
  int child_defs_count() const;
  TFieldDefs* collection_;
  TFieldDef* parent_ = nullptr;
  std::string name_;
  TFieldType data_type_;
  int size_;
  int precision_ = 0;
  TFieldAttributes attributes_;
  bool internal_calc_ = false;
  int field_no_;
  std::unique_ptr<TFieldDefs> child_defs_;
};

class TFieldDefs : public TNamedItems<TFieldDef> {
public:
  explicit TFieldDefs(TFieldDef* parent = nullptr) : parent_(parent) {}
  TFieldDef& FieldDefByName(std::string_view name) const;   // raises "Field '%s' not found"
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  TFieldDef& AddFieldDef();
  void Assign(const TFieldDefs& src);
  TFieldDef* ParentDef() const { return parent_; }
  // Rebuilds the definitions from the owning dataset (called before they are read).
  void Update() { if (on_update_) on_update_(); }
  void SetOnUpdate(std::function<void()> f) { on_update_ = std::move(f); }
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }
  // Every definition in depth-first order (parents before their children).
  std::vector<TFieldDef*> Flattened() const;

private:
  TFieldDef* parent_;
  std::function<void()> on_update_;
  bool updated_ = false;
};

class TIndexDefs;

class TIndexDef {
public:
  TIndexDef(TIndexDefs* owner, std::string name, std::string fields, TIndexOptions options);
  const std::string& Name() const { return name_; }
  void SetName(const std::string& v) { name_ = v; }
  // "<Primary>" for an unnamed primary index, else the name.
  std::string DisplayName() const;
  const std::string& Fields() const { return fields_; }
  void SetFields(const std::string& v) { fields_ = v; }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions v) { options_ = v; }
  const std::string& DescFields() const { return desc_fields_; }
  void SetDescFields(const std::string& v) { desc_fields_ = v; }
  const std::string& CaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(const std::string& v) { case_ins_fields_ = v; }
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& v) { expression_ = v; }
  const std::string& Source() const { return source_; }
  void SetSource(const std::string& v) { source_ = v; }
  int GroupingLevel() const { return grouping_level_; }
  void SetGroupingLevel(int v) { grouping_level_ = v; }
  void Assign(const TIndexDef& src);

private:
  TIndexDefs* owner_;
  std::string name_, fields_, desc_fields_, case_ins_fields_, expression_, source_;
  TIndexOptions options_;
  int grouping_level_ = 0;
};

class TIndexDefs : public TNamedItems<TIndexDef> {
public:
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TIndexDef& AddIndexDef();
  // The first definition whose field list equals `fields` (case-insensitive), else nullptr.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
  void Assign(const TIndexDefs& src);
  void Update() { if (on_update_) on_update_(); }
  void SetOnUpdate(std::function<void()> f) { on_update_ = std::move(f); }
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }

private:
  std::function<void()> on_update_;
  bool updated_ = false;
};

// Splits a ";"-separated list of field names, trimming blanks; empty items are dropped.
std::vector<std::string> SplitFieldNames(std::string_view names);

}  // namespace db
