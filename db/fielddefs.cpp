/*
 * Builds, copies and searches field and index definitions. Lists hold them through unique_ptr, so
 * a reference returned by Add stays valid while the list grows. A field definition creates its
 * child list on demand; that list points back to it, and definitions added there take it as their
 * parent. Copying follows the same tree: a list's Assign adds blank definitions and fills them,
 * and a definition's Assign passes its children to the child list's Assign.
 */
#include "db/fielddefs.h"

#include <strings.h>

#include "db/dbconsts.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace db {

namespace {
// Sizes are compared first because strncasecmp looks at a.size() characters only: "ID" would
// otherwise match "IDNO". The views need no terminating zero.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= names.size()) {
    size_t end = names.find(';', pos);
    // The last item has no separator, so it runs to the end; pos then becomes size + 1 and the
    // loop stops. "A; B;;C" yields A, B and C.
    if (end == std::string_view::npos) end = names.size();
    std::string_view item = names.substr(pos, end - pos);
    while (!item.empty() && static_cast<unsigned char>(item.front()) <= ' ') item.remove_prefix(1);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    pos = end + 1;
  }
  return out;
}

// ---- TFieldDef ---------------------------------------------------------------------------

TFieldDef::TFieldDef(TFieldDefs* collection, std::string name, TFieldType type, int size,
                     bool required, int fieldNo)
    : collection_(collection), name_(std::move(name)), data_type_(type), size_(size), field_no_(fieldNo) {
  // The parent is read once, at construction, from the list that will hold the definition.
  // DisplayName climbs these links.
  if (collection_) parent_ = collection_->ParentDef();
  SetRequired(required);
}

TFieldDef::~TFieldDef() = default;

void TFieldDef::SetRequired(bool v) {
  if (v) attributes_.Include(TFieldAttribute::faRequired);
  else attributes_.Exclude(TFieldAttribute::faRequired);
}

std::string TFieldDef::DisplayName() const {
  return parent_ ? parent_->DisplayName() + "." + name_ : name_;
}

// Finds the definition by address, not by name, so unnamed or renamed ones are located too.
int TFieldDef::Index() const {
  if (!collection_) return -1;
  for (int i = 0; i < collection_->Count(); ++i)
    if (&(*collection_)[i] == this) return i;
  return -1;
}

TFieldDefs& TFieldDef::ChildDefs() {
  // The new list keeps a pointer to this definition, so the definition must not move in memory
  // while the list exists.
  if (!child_defs_) child_defs_ = std::make_unique<TFieldDefs>(this);
  return *child_defs_;
}

int TFieldDef::child_defs_count() const { return child_defs_ ? child_defs_->Count() : 0; }

// Leaves collection_, parent_ and field_no_ alone, since they describe the target's own place.
void TFieldDef::Assign(const TFieldDef& src) {
  name_ = src.name_;
  data_type_ = src.data_type_;
  size_ = src.size_;
  precision_ = src.precision_;
  attributes_ = src.attributes_;
  internal_calc_ = src.internal_calc_;
  if (src.child_defs_) ChildDefs().Assign(*src.child_defs_);
  else if (child_defs_) child_defs_->Clear();
}

// ---- TFieldDefs --------------------------------------------------------------------------

template <typename T>
T& TNamedItems<T>::operator[](int i) const {
  if (i < 0 || i >= Count()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", {i}));
  return *items_[static_cast<size_t>(i)];
}

template <typename T>
int TNamedItems<T>::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (sameName(items_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

// The member bodies above are visible only in this source file, so each item type needs its
// instantiation here to link.
template class TNamedItems<TFieldDef>;
template class TNamedItems<TIndexDef>;

TFieldDef& TFieldDefs::FieldDefByName(std::string_view name) const {
  if (TFieldDef* d = Find(name)) return *d;
  throw rtl::EDatabaseError(rtl::Format(msg::FieldNotFound, {name}));
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  // Unnamed definitions skip the check, so several can coexist. "Id" and "ID" count as duplicates.
  if (!name.empty() && IndexOf(name) >= 0)
    throw rtl::EDatabaseError(rtl::Format(msg::DuplicateFieldName, {name}));
  items_.push_back(std::make_unique<TFieldDef>(this, name, type, size, required, Count() + 1));
  return *items_.back();
}

TFieldDef& TFieldDefs::AddFieldDef() {
  items_.push_back(std::make_unique<TFieldDef>(this, std::string(), ftUnknown, 0, false, Count() + 1));
  return *items_.back();
}

void TFieldDefs::Assign(const TFieldDefs& src) {
  // Clearing the list would destroy the source if both were the same object.
  if (&src == this) return;
  items_.clear();
  for (const auto& d : src.items_) {
    TFieldDef& n = AddFieldDef();
    n.Assign(*d);
  }
}

std::vector<TFieldDef*> TFieldDefs::Flattened() const {
  std::vector<TFieldDef*> out;
  std::vector<std::pair<const TFieldDefs*, size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [defs, i] = stack.back();
    if (i >= defs->items_.size()) { stack.pop_back(); continue; }
    // Advances i before the push below, which may reallocate the stack and leave defs and i
    // dangling; neither is used after it.
    TFieldDef* d = defs->items_[i++].get();
    out.push_back(d);
    if (d->HasChildDefs()) stack.push_back({d->child_defs_.get(), 0});
  }
  return out;
}

// ---- TIndexDef(s) ------------------------------------------------------------------------

TIndexDef::TIndexDef(TIndexDefs* owner, std::string name, std::string fields, TIndexOptions options)
    : owner_(owner), name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

std::string TIndexDef::DisplayName() const {
  if (name_.empty() && options_.Contains(TIndexOption::ixPrimary)) return "<Primary>";
  return name_;
}

void TIndexDef::Assign(const TIndexDef& src) {
  name_ = src.name_;
  fields_ = src.fields_;
  desc_fields_ = src.desc_fields_;
  case_ins_fields_ = src.case_ins_fields_;
  expression_ = src.expression_;
  source_ = src.source_;
  options_ = src.options_;
  grouping_level_ = src.grouping_level_;
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  items_.push_back(std::make_unique<TIndexDef>(this, name, fields, options));
  return *items_.back();
}

TIndexDef& TIndexDefs::AddIndexDef() { return Add(std::string(), std::string(), {}); }

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  for (const auto& d : items_) {
    if (d->Options().Contains(TIndexOption::ixExpression)) continue;
    // The option must equal the request in both directions: a case-insensitive index is not
    // offered for a case-sensitive lookup.
    if (caseInsensitive != d->Options().Contains(TIndexOption::ixCaseInsensitive)) continue;
    // Compares the list as text, so "A;B" does not match "B;A".
    if (sameName(d->Fields(), fields)) return d.get();
  }
  return nullptr;
}

void TIndexDefs::Assign(const TIndexDefs& src) {
  if (&src == this) return;
  items_.clear();
  for (const auto& d : src.items_) AddIndexDef().Assign(*d);
}

}  // namespace db
