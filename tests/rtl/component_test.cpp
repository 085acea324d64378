/*
 * Checks how components own, name and notify one another, mostly through a probe that writes what
 * happens to it into a log shared by the test. An owner deletes what is inserted into it, so the
 * tests create components with plain new and delete them by hand only to see that they leave the
 * owner's list. Removal notices travel two ways, to siblings under one owner and along
 * free-notification links between components of different owners. Logs are declared before the
 * components that write to them, because destructors still add entries.
 */
#include "rtl/component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtl/exceptions.h"

using namespace rtl;

namespace {

using Log = std::vector<std::string>;

// Logs what happens to it under its name; optionally holds a reference to another component that
// it clears when told of that component's removal.
class Probe : public TComponent {
public:
  // The base constructor inserts the probe into its owner before this body runs, so siblings hear
  // of it while it has no name yet and is not yet a Probe.
  Probe(TComponent* owner, const std::string& name, Log* log) : TComponent(owner), log_(log) {
    SetName(name);
  }
  // This body runs before the base destructor, which is where the component leaves its owner. That
  // is why "~B" stands in the log ahead of a sibling's "A -B".
  ~Probe() override {
    if (log_) log_->push_back("~" + Name());
  }
  // The component passed in may be half built or half destroyed, so it is only compared by address
  // and never asked for its name. The reference is dropped before the entry is written, and
  // notices about the probe itself are not logged.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (c == ref) ref = nullptr;
    if (log_ && c != this)
      log_->push_back(Name() + (op == TOperation::opInsert ? " +" : " -") + Label(c));
  }
  // Keeps the state as it is during the call, so that a test can tell whether reading had already
  // ended by then.
  void Loaded() override {
    TComponent::Loaded();
    loadedCalls++;
    stillReading = ComponentState().Contains(TComponentStateItem::csReading);
  }

  // Setting the pointer alone would leave it dangling when the two have different owners.
  // Registering with the other component makes that one send the removal notice that clears ref.
  void Refer(TComponent* other) {
    ref = other;
    other->FreeNotification(this);
  }

  // The probe's name when it is one; a component being destroyed is compared by address only.
  std::string Label(TComponent* c) const { return c == known ? knownName : "?"; }

  TComponent* ref = nullptr;
  TComponent* known = nullptr;
  std::string knownName;
  int loadedCalls = 0;
  bool stillReading = true;

private:
  Log* log_;
};

// Gives back the message so that it can be compared as a value. When nothing is thrown, the fixed
// text makes the comparison fail with a readable reason, and exceptions of other types pass
// through to the test framework.
template <typename F>
std::string ComponentErrorOf(F&& f) {
  try {
    f();
  } catch (const EComponentError& e) {
    return e.Message();
  }
  return "(nothing thrown)";
}

}  // namespace

TEST(Component, OwnerListsItsComponents) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  EXPECT_EQ(owner.ComponentCount(), 2);
  EXPECT_EQ(owner.Components(1), b);
  EXPECT_EQ(a->Owner(), &owner);
  EXPECT_EQ(b->ComponentIndex(), 1);
  // A component without an owner has no place in a list and reports -1.
  EXPECT_EQ(owner.ComponentIndex(), -1);
}

TEST(Component, OwnerDestroysItsComponentsLastInsertedFirst) {
  Log log;
  {
    TComponent owner(nullptr);
    new Probe(&owner, "A", &log);
    new Probe(&owner, "B", &log);
    new Probe(&owner, "C", &log);
    // Drops the insertion entries, leaving only what the owner's destructor causes.
    log.clear();
  }
  Log destroyed;
  // Siblings also log each removal, so only the "~" entries are kept to show the order of
  // destruction.
  for (const auto& s : log)
    if (s[0] == '~') destroyed.push_back(s);
  EXPECT_EQ(destroyed, (Log{"~C", "~B", "~A"}));
}

TEST(Component, DeletingAnOwnedComponentEarlyTakesItOutOfItsOwner) {
  Log log;
  TComponent owner(nullptr);
  auto* a = new Probe(&owner, "A", &log);
  auto* b = new Probe(&owner, "B", &log);
  a->known = b;
  a->knownName = "B";
  log.clear();
  delete b;
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), a);
  EXPECT_EQ(owner.FindComponent("B"), nullptr);
  EXPECT_EQ(log, (Log{"~B", "A -B"}));
  // The owner's destructor deletes A only; ASan reports a second delete of B.
}

TEST(Component, SiblingsHearOfInsertionsAndRemovals) {
  Log log;
  TComponent owner(nullptr);
  auto* a = new Probe(&owner, "A", &log);
  a->known = nullptr;
  log.clear();
  auto* b = new Probe(&owner, "B", &log);
  // B is announced while its derived part is still being built: A sees an insertion.
  EXPECT_EQ(log, (Log{"A +?"}));
  a->known = b;
  a->knownName = "B";
  log.clear();
  // Once removed, B has no owner to delete it, so the smart pointer takes hold of it first. The
  // later release() hands that duty back to the owner; keeping both would delete B twice.
  std::unique_ptr<TComponent> taken(b);
  owner.RemoveComponent(b);
  EXPECT_EQ(log, (Log{"A -B"}));
  EXPECT_EQ(b->Owner(), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 1);
  log.clear();
  owner.InsertComponent(taken.release());
  EXPECT_EQ(log, (Log{"A +B"}));
}

TEST(Component, RemainingSiblingsHearOfComponentsTheOwnerDestroys) {
  Log log;
  {
    TComponent owner(nullptr);
    auto* a = new Probe(&owner, "A", &log);
    auto* b = new Probe(&owner, "B", &log);
    // Only being siblings under one owner can clear this pointer here, which is what the test sets
    // apart from the free-notification tests.
    a->ref = b;  // a plain sibling reference, no free notification
    a->known = b;
    a->knownName = "B";
    log.clear();
  }
  // B goes first and A, still alive, clears its reference before it is destroyed itself.
  EXPECT_EQ(log, (Log{"~B", "A -B", "~A"}));
}

TEST(Component, Names) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Table1");
  // Lookup ignores case. An empty name finds nothing, even though b is still unnamed at this
  // point.
  EXPECT_EQ(owner.FindComponent("TABLE1"), a);
  EXPECT_EQ(owner.FindComponent(""), nullptr);
  EXPECT_EQ(ComponentErrorOf([&] { b->SetName("table1"); }), "A component named table1 already exists");
  // A refused name leaves the old one in place.
  EXPECT_EQ(b->Name(), "");
  a->SetName("TABLE1");  // its own name in another case is no clash
  EXPECT_EQ(a->Name(), "TABLE1");
  b->SetName("");  // empty names never clash
  EXPECT_NO_THROW(a->SetName(""));

  // A valid name starts with an ASCII letter or underscore and goes on with letters, digits or
  // underscores. The empty name is not in the table because SetName accepts it as "unnamed".
  struct Case { const char* name; bool valid; } cases[] = {
      {"_x", true}, {"a1_B", true}, {"Z", true},
      {"1a", false}, {"a b", false}, {"a-b", false}, {"\xC3\xA9t\xC3\xA9", false}, {"a.b", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidIdent(c.name), c.valid);
    if (!c.valid) {
      EXPECT_EQ(ComponentErrorOf([&] { b->SetName(c.name); }),
                std::string("'") + c.name + "' is not a valid component name");
    }
  }
  TComponent lone(nullptr);
  lone.SetName("Table1");  // no owner, nothing to clash with
  EXPECT_EQ(lone.Name(), "Table1");
}

TEST(Component, InsertMovesBetweenOwnersAndRefusesClashesAndCycles) {
  TComponent first(nullptr), second(nullptr);
  auto* x = new TComponent(&first);
  x->SetName("X");
  auto* other = new TComponent(&second);
  other->SetName("x");

  // The clash, "X" against "x", has to be found before the component leaves its old owner;
  // otherwise a refused move would leave it with no owner at all.
  EXPECT_EQ(ComponentErrorOf([&] { second.InsertComponent(x); }), "A component named X already exists");
  EXPECT_EQ(x->Owner(), &first);  // left where it was
  EXPECT_EQ(first.ComponentCount(), 1);

  other->SetName("Other");
  second.InsertComponent(x);
  EXPECT_EQ(x->Owner(), &second);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(second.ComponentCount(), 2);

  auto* grandChild = new TComponent(x);
  // second owns x and x owns grandChild, so this insertion would close a ring in which each
  // component is destroyed by another one in it.
  EXPECT_THROW(grandChild->InsertComponent(&second), EComponentError);
  EXPECT_THROW(x->InsertComponent(x), EComponentError);
  EXPECT_EQ(grandChild->ComponentCount(), 0);
}

TEST(Component, ComponentsOutOfRangeRaises) {
  TComponent owner(nullptr);
  try {
    owner.Components(0);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (0)");
  }
  EXPECT_THROW(owner.Components(-1), EListError);
}

TEST(Component, FreeNotificationInEitherDestructionOrder) {
  for (bool referrerFirst : {true, false}) {
    SCOPED_TRACE(referrerFirst);
    Log log;
    // Two owners, so no sibling notice passes between target and referrer and only the
    // free-notification links can clear the pointers.
    TComponent form1(nullptr), form2(nullptr);
    auto* target = new Probe(&form1, "Target", &log);
    auto* referrer = new Probe(&form2, "Referrer", &log);
    referrer->Refer(target);
    target->Refer(referrer);  // both directions, like two tables pointing at each other
    if (referrerFirst) {
      delete referrer;
      EXPECT_EQ(target->ref, nullptr);
      delete target;  // must not touch the freed referrer (ASan)
    } else {
      delete target;
      EXPECT_EQ(referrer->ref, nullptr);
      delete referrer;
    }
    // Deleting by hand must also take both out of their forms, or a form would delete them again
    // at the end of the scope.
    EXPECT_EQ(form1.ComponentCount() + form2.ComponentCount(), 0);
  }
}

TEST(Component, FreeNotificationSurvivesOwnerDestructionAndUnlinking) {
  Log log;
  // Declared outside the form's scope, because the holder has to outlive the target to receive its
  // notice.
  auto holder = std::make_unique<Probe>(nullptr, "Holder", &log);
  {
    TComponent form(nullptr);
    auto* target = new Probe(&form, "Target", &log);
    holder->Refer(target);
  }  // the form destroys the target
  EXPECT_EQ(holder->ref, nullptr);

  auto target = std::make_unique<Probe>(nullptr, "T2", &log);
  holder->Refer(target.get());
  // The link was registered on the target, yet it is undone from the holder's side: removal must
  // clear both ends whichever component it is called on.
  holder->RemoveFreeNotification(target.get());
  holder.reset();  // the target must not keep a link to the freed holder
  target.reset();
}

TEST(Component, StateLoadingDesigningDestroying) {
  TComponent owner(nullptr);
  auto* p = new Probe(&owner, "P", nullptr);
  // Loading and reading begin together but end apart: EndLoading clears csReading before it calls
  // Loaded, and both are gone when it returns.
  p->BeginLoading();
  EXPECT_TRUE(p->ComponentState().Contains(TComponentStateItem::csLoading));
  EXPECT_TRUE(p->ComponentState().Contains(TComponentStateItem::csReading));
  p->EndLoading();
  EXPECT_EQ(p->loadedCalls, 1);
  EXPECT_FALSE(p->stillReading);  // reading is over before Loaded runs
  EXPECT_TRUE(p->ComponentState().Empty());

  // The design state reaches components already owned, and one inserted afterwards takes it over
  // from the owner.
  owner.SetDesigning(true);
  EXPECT_TRUE(p->ComponentState().Contains(TComponentStateItem::csDesigning));
  auto* later = new TComponent(&owner);
  EXPECT_TRUE(later->ComponentState().Contains(TComponentStateItem::csDesigning));
  owner.SetDesigning(false);
  EXPECT_FALSE(later->ComponentState().Contains(TComponentStateItem::csDesigning));

  p->SetWriting(true);
  EXPECT_TRUE(p->ComponentState().Contains(TComponentStateItem::csWriting));
  p->SetWriting(false);

  // This only marks the whole tree as being destroyed and deletes nothing, so p and later can
  // still be used below.
  owner.Destroying();
  EXPECT_TRUE(p->ComponentState().Contains(TComponentStateItem::csDestroying));
  EXPECT_TRUE(later->ComponentState().Contains(TComponentStateItem::csDestroying));

  p->SetTag(-42);
  EXPECT_EQ(p->Tag(), -42);
}

TEST(Component, DestroyComponentsEmptiesTheOwner) {
  Log log;
  // The owner gets no log, so the entries come from A and B alone. It stays alive after
  // DestroyComponents, unlike in the destructor tests.
  Probe owner(nullptr, "Owner", nullptr);
  new Probe(&owner, "A", &log);
  new Probe(&owner, "B", &log);
  log.clear();
  owner.DestroyComponents();
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(log.front(), "~B");
}
