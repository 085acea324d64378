#pragma once
// Components: named objects in an ownership tree, with removal notifications.
//
// Ownership contract
//  - A component constructed with an owner is inserted into the owner's Components() list and is
//    owned by it: the owner deletes its components when it is destroyed, the last inserted first.
//  - A component without owner belongs to whoever created it (hold it in a std::unique_ptr).
//  - Deleting an owned component earlier is allowed (the platform's Free): it leaves its owner's
//    list first, so the owner never deletes it twice.
//  - RemoveComponent hands ownership back to the caller; InsertComponent takes it (moving the
//    component from its previous owner).
//  - Owner() is a non-owning pointer, valid while the component is owned.
//
// Notifications
//  - Notification(c, opInsert/opRemove) is sent to the owner when c is inserted into or removed
//    from its list (also when c is destroyed). The base implementation forwards it to every
//    component of that owner (c included), so all siblings hear of it: overrides must call the
//    base. A component being destroyed by its owner is announced to the siblings that remain too,
//    so no sibling keeps a dangling reference during the owner's destruction.
//  - FreeNotification(other) links two components (of any owners) so that each is told with
//    Notification(x, opRemove) when the other is destroyed; the link is dropped from both sides on
//    destruction, whichever goes first. A handler may receive the same removal more than once (as
//    sibling and as linked component) and must be idempotent: it should compare pointers only.
//  - Inside Notification the removed component may already be partly destroyed: compare its
//    address, never call it or downcast it.
//
// Destruction from a derived class: ~TComponent runs after the derived destructor, so owned
// components outlive the derived part of their owner. A derived class whose components call back
// into it must call DestroyComponents() in its own destructor.
//
// Threads: components are used on the thread that owns them; nothing here locks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/enumset.h"
#include "rtl/object.h"

namespace rtl {

enum class TOperation : uint8_t { opInsert, opRemove };

class TFiler;

enum class TComponentStateItem : uint8_t { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = EnumSet<TComponentStateItem>;

// Whether `name` is a valid identifier: an ASCII letter or '_' followed by letters, digits, '_'.
bool IsValidIdent(std::string_view name);

class TComponent : public TObject {
public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // Raises EListError "List index out of bounds (%d)" outside 0..ComponentCount()-1.
  TComponent* Components(int index) const;
  // Position in the owner's list, -1 without owner.
  int ComponentIndex() const;

  const std::string& Name() const { return name_; }
  // Empty is allowed. Raises EComponentError "'%s' is not a valid component name" for a name that
  // is not an identifier, and "A component named %s already exists" when another component of the
  // same owner has that name (compared without regard to ASCII case).
  virtual void SetName(const std::string& name);
  // The owned component with that name (ASCII case-insensitive), or nullptr; "" finds nothing.
  TComponent* FindComponent(std::string_view name) const;

  // Takes ownership of `component`, removing it from its previous owner. Raises EComponentError
  // for a duplicate name or when the insertion would make a component own itself (directly or
  // through its components); the component is left where it was.
  void InsertComponent(TComponent* component);
  // Gives up ownership: the caller now owns `component`. Ignored if this is not its owner.
  void RemoveComponent(TComponent* component);
  // Deletes every owned component, the last inserted first.
  void DestroyComponents();

  virtual void Notification(TComponent* component, TOperation operation);
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  // Marks this component and everything it owns csDestroying (the destructor does it as well).
  void Destroying();
  // Reading from a stored description: BeginLoading sets csLoading and csReading; EndLoading
  // clears csReading and calls Loaded(), whose base implementation clears csLoading.
  void BeginLoading();
  void EndLoading();
  virtual void Loaded();
  // Leaves the loading state without Loaded(): the stored description could not be read whole.
  void AbandonLoading();
  // Names the binary properties this component keeps with its stored description (rtl/filer.h).
  // The base defines none; overrides call the base first.
  virtual void DefineProperties(TFiler& filer);
  // csWriting while this component is being written out.
  void SetWriting(bool value);
  // csDesigning for this component and everything it owns (and, later, inserts).
  void SetDesigning(bool value);

  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t value) { tag_ = value; }

private:
  void CheckNewName(TComponent* component, std::string_view newName) const;
  void LinkFreeNotify(TComponent* other);
  void UnlinkFreeNotify(TComponent* other);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;   // owned
  std::vector<TComponent*> freeNotifies_; // linked both ways, not owned
  std::string name_;
  TComponentState state_;
  intptr_t tag_ = 0;
};

}  // namespace rtl
