// TStringList: the in-memory string list with sorting, duplicates rules and owned objects.
#include <algorithm>
#include <utility>

#include "rtl/exceptions.h"
#include "rtl/strings.h"

namespace rtl {

TStringList::~TStringList() {
  // No events from a list that is going away.
  OnChange = nullptr;
  OnChanging = nullptr;
  if (ownsObjects_)
    for (Item& it : items_) delete it.object;
}

void TStringList::Changing() {
  // Events are held back while an update is open. For SetUpdateState to be heard, it must
  // therefore be called with true before the count leaves zero, and with false once it is back at
  // zero.
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

void TStringList::CheckNotSorted() const {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
}

std::string TStringList::Get(int index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)].text;
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::Put(int index, const std::string& s) {
  // The checks come before Changing, so a refused call raises no event. A sorted list refuses
  // because new text could break the order that Find's binary search relies on.
  CheckNotSorted();
  CheckIndex(index, Count());
  Changing();
  items_[static_cast<size_t>(index)].text = s;
  Changed();
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index, Count());
  Changing();
  // Allowed on a sorted list, since order depends on the text alone. The new object is in place
  // before the old one is deleted, and storing the same object again deletes nothing.
  TObject* old = std::exchange(items_[static_cast<size_t>(index)].object, object);
  if (ownsObjects_ && old != object) delete old;
  Changed();
}

// Does no checking: callers must pass an index from 0 to Count() and, for a sorted list, the one
// that keeps the order.
void TStringList::InsertItem(int index, const std::string& s, TObject* object) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

void TStringList::InsertObject(int index, const std::string& s, TObject* object) {
  CheckNotSorted();
  // One more than Count() makes the end a valid index, so inserting there appends.
  CheckIndex(index, Count() + 1);
  InsertItem(index, s, object);
}

int TStringList::AddObject(const std::string& s, TObject* object) {
  int index = Count();
  // Duplicates are looked for only in a sorted list; an unsorted one appends. Even when Find
  // returns false it has set index to the place where s belongs.
  if (sorted_ && Find(s, index)) {
    switch (duplicates_) {
      case TDuplicates::dupIgnore:
        // The list was handed ownership of an object it will not store, so it deletes it, unless
        // the existing item already holds that same object.
        if (ownsObjects_ && object != items_[static_cast<size_t>(index)].object) delete object;
        return index;
      case TDuplicates::dupError:
        // The object is not deleted here and remains the caller's.
        throw EStringListError("String list does not allow duplicates");
      // Find gives the first equal item: adding b to a, b, b, c starts at 1 and stops at 3, just
      // before c.
      case TDuplicates::dupAccept:
        // After the equal items already there, so equal strings keep their order of arrival.
        while (index < Count() && CompareStrings(items_[static_cast<size_t>(index)].text, s) == 0) ++index;
        break;
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count());
  Changing();
  TObject* object = items_[static_cast<size_t>(index)].object;
  items_.erase(items_.begin() + index);
  if (ownsObjects_) delete object;  // after the item left, so its destructor sees a consistent list
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  std::vector<Item> old;
  // The items are moved out first, so a destructor that looks at the list finds it already empty.
  old.swap(items_);
  if (ownsObjects_)
    for (Item& it : old) delete it.object;
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckNotSorted();
  CheckIndex(index1, Count());
  CheckIndex(index2, Count());
  Changing();
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  CheckIndex(curIndex, Count());
  CheckIndex(newIndex, Count());
  // Tested before CheckNotSorted, so moving an item onto itself is accepted even in a sorted list.
  if (curIndex == newIndex) return;
  CheckNotSorted();
  Changing();
  const auto from = items_.begin() + curIndex, to = items_.begin() + newIndex;
  // newIndex is the item's final position. In A, B, C, D, moving 0 to 2 gives B, C, A, D, and
  // moving 3 to 1 gives A, D, B, C; the items between shift by one and keep their order.
  if (curIndex < newIndex)
    std::rotate(from, from + 1, to + 1);
  else
    std::rotate(to, from, from + 1);
  Changed();
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return caseSensitive_ ? CompareStringsCase(a, b) : CompareStringsNoCase(a, b);
}

// When s is absent, index becomes Count() in an unsorted list and the insertion point in a sorted
// one: looking for d in a, c, e returns false with index 2. Among equal items the first is found.
// The search needs the items ordered by the current CompareStrings.
bool TStringList::Find(const std::string& s, int& index) const {
  if (!sorted_) {
    index = TStrings::IndexOf(s);
    if (index >= 0) return true;
    index = Count();
    return false;
  }
  int lo = 0, hi = Count();  // first item not less than s
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CompareStrings(items_[static_cast<size_t>(mid)].text, s) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  index = lo;
  return lo < Count() && CompareStrings(items_[static_cast<size_t>(lo)].text, s) == 0;
}

int TStringList::IndexOf(const std::string& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index = -1;
  return Find(s, index) ? index : -1;
}

// A bottom-up merge sort over item positions. The comparison sees the list unchanged (positions
// refer to it as it was), and however inconsistent it is, the sort stays within bounds.
void TStringList::SortWith(const std::function<bool(int, int)>& less) {
  const size_t n = items_.size();
  std::vector<int> order(n), merged(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
  // Each pass merges neighbouring sorted runs of width items; five items take passes of width 1, 2
  // and 4. Clamping mid and hi to n lets a last run without a partner be copied as it is. On a tie
  // the left item is taken, so equal items keep their order.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) merged[k++] = less(order[b], order[a]) ? order[b++] : order[a++];
      while (a < mid) merged[k++] = order[a++];
      while (b < hi) merged[k++] = order[b++];
    }
    order.swap(merged);
  }
  // The comparison may be a caller's function with access to the list, and positions gathered for
  // another size would be stale. No item has been moved yet, so an exception from here or from the
  // comparison does not leave the items half sorted.
  if (items_.size() != n) throw EStringListError("List changed while sorting");
  std::vector<Item> sorted;
  sorted.reserve(n);
  for (int i : order) sorted.push_back(std::move(items_[static_cast<size_t>(i)]));
  items_.swap(sorted);
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  // A sorted list must stay in CompareStrings order, so a custom order is ignored there. Fewer
  // than two items need no sorting and raise no events.
  if (sorted_ || Count() < 2) return;
  Changing();
  SortWith([&](int a, int b) { return compare(*this, a, b) < 0; });
  Changed();
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int a, int b) {
    return list.CompareStrings(list.items_[static_cast<size_t>(a)].text, list.items_[static_cast<size_t>(b)].text);
  });
}

void TStringList::SetSorted(bool value) {
  if (value == sorted_) return;
  // Sorting has to come before the flag is set, because CustomSort does nothing on a sorted list.
  // Equal strings already present are kept, whatever the duplicates rule.
  if (value) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == caseSensitive_) return;
  // Set first so that the comparison below already uses the new rule.
  caseSensitive_ = value;
  if (sorted_ && Count() > 1) {
    Changing();
    // Calls SortWith directly, since Sort would return at once while sorted_ is true.
    SortWith([this](int a, int b) {
      return CompareStrings(items_[static_cast<size_t>(a)].text, items_[static_cast<size_t>(b)].text) < 0;
    });
    Changed();
  }
}

void TStringList::Assign(const TStrings& source) {
  const auto* list = dynamic_cast<const TStringList*>(&source);
  if (!list || list == this) {
    TStrings::Assign(source);
    return;
  }
  CheckCanTakeObjects(source);
  // Take the source's ordering rules with its items as they stand: re-adding them one by one
  // under this list's old rules could reorder them or drop duplicates.
  BeginUpdate();
  try {
    // While this is false, AddObject appends without searching or applying the duplicates rule. If
    // the copy throws, it stays false, so no binary search runs on a partly copied list.
    sorted_ = false;
    TStrings::Assign(source);
    // The fields are set directly because the setters would sort again items that already follow
    // the source's rules.
    sorted_ = list->sorted_;
    caseSensitive_ = list->caseSensitive_;
    duplicates_ = list->duplicates_;
  } catch (...) {
    // Closes the update on failure too; otherwise the count would stay raised and later changes
    // would raise no events.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace rtl
