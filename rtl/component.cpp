/*
 * Keeps named objects in a tree where an owner deletes what it holds, and passes news of
 * insertions and removals along it. owner_ and the owner's components_ are two sides of one link,
 * changed together by InsertComponent and RemoveComponent, while freeNotifies_ is a second,
 * two-way link without ownership. The destructor depends on order: it settles those links, deletes
 * the children, then leaves the owner's list.
 */
#include "rtl/component.h"

#include <algorithm>

#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace rtl {

namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  // The size test comes first because this form of std::equal reads b for as long as a lasts.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

bool IsValidIdent(std::string_view name) {
  return !name.empty() && IsIdentStart(name.front()) && std::all_of(name.begin(), name.end(), IsIdentChar);
}

TComponent::TComponent(TComponent* owner) {
  // This runs before any derived constructor, so a handler of the resulting opInsert must not use
  // the newcomer as its derived type. The name is still empty, so the duplicate check passes.
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Tell every linked component first, while our own components still exist, the last link first.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    // Unlinking first shortens the list, so the loop advances even if the handler ignores the
    // news, and the partner keeps no pointer back to this object.
    UnlinkFreeNotify(other);
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError(Format("List index out of bounds (%d)", {index}));
  return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (!owner_) return -1;
  const auto& list = owner_->components_;
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TComponent::CheckNewName(TComponent* component, std::string_view newName) const {
  if (newName.empty()) return;
  TComponent* found = FindComponent(newName);
  // Finding the component itself is no clash, so a name may change in case alone, as from edit1 to
  // Edit1.
  if (found && found != component)
    throw EComponentError(Format("A component named %s already exists", {newName}));
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError(Format("'%s' is not a valid component name", {name}));
  if (owner_) owner_->CheckNewName(this, name);
  name_ = name;
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameName(c->name_, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component) return;
  // Starting at this also catches a component inserted into itself. A cycle further up would send
  // recursive walks such as SetDesigning round without end.
  for (const TComponent* p = this; p; p = p->owner_)
    if (p == component)
      throw EComponentError(Format("Component %s cannot own itself", {component->name_}));
  if (component->owner_ == this) return;
  // The name check can throw, so it comes before the old owner lets go and both lists stay as they
  // were.
  CheckNewName(component, component->name_);
  if (component->owner_) component->owner_->RemoveComponent(component);
  components_.push_back(component);
  component->owner_ = this;
  // The flag is only switched on here: a component already designing keeps it under an owner that
  // is not.
  if (state_.Contains(TComponentStateItem::csDesigning)) component->SetDesigning(true);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->owner_ != this) return;
  // Announced while still in the list, so the component hears of its own removal like its
  // siblings do.
  Notification(component, TOperation::opRemove);
  Erase(components_, component);
  component->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  // Each deletion takes the component out of our list (its destructor calls RemoveComponent),
  // and announces it to the siblings still here.
  while (!components_.empty()) delete components_.back();
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component) RemoveFreeNotification(component);
  // A handler may delete or move components; walk by index and re-check the bound each time.
  for (size_t i = components_.size(); i-- > 0;) {
    // With five components, a handler at index 3 that deletes three leaves two, so the next index,
    // 2, is past the end and is skipped; the walk resumes at 1.
    if (i >= components_.size()) continue;
    components_[i]->Notification(component, operation);
  }
}

void TComponent::LinkFreeNotify(TComponent* other) {
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end())
    freeNotifies_.push_back(other);
}

void TComponent::UnlinkFreeNotify(TComponent* other) {
  Erase(freeNotifies_, other);
  Erase(other->freeNotifies_, this);
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  LinkFreeNotify(component);
  component->LinkFreeNotify(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component && component != this) UnlinkFreeNotify(component);
}

void TComponent::Destroying() {
  if (state_.Contains(TComponentStateItem::csDestroying)) return;
  state_.Include(TComponentStateItem::csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::BeginLoading() {
  state_.Include(TComponentStateItem::csLoading).Include(TComponentStateItem::csReading);
}

void TComponent::EndLoading() {
  state_.Exclude(TComponentStateItem::csReading);
  // Loaded runs with csReading off and csLoading still on. The line after it clears csLoading even
  // when an override leaves out the base call.
  Loaded();
  state_.Exclude(TComponentStateItem::csLoading);
}

void TComponent::AbandonLoading() {
  state_.Exclude(TComponentStateItem::csReading).Exclude(TComponentStateItem::csLoading);
}

void TComponent::Loaded() { state_.Exclude(TComponentStateItem::csLoading); }

void TComponent::DefineProperties(TFiler&) {}

void TComponent::SetWriting(bool value) {
  if (value)
    state_.Include(TComponentStateItem::csWriting);
  else
    state_.Exclude(TComponentStateItem::csWriting);
}

void TComponent::SetDesigning(bool value) {
  if (value)
    state_.Include(TComponentStateItem::csDesigning);
  else
    state_.Exclude(TComponentStateItem::csDesigning);
  for (TComponent* c : components_) c->SetDesigning(value);
}

}  // namespace rtl
