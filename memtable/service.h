#pragma once
// Services: the features built on a table (persistence, copying, grouping, key searches and
// ranges, versions, the delta link) that are not part of it. Each service is a class of its own
// header whose one instance per table holds the service's state; the table keeps them in its
// service set without knowing their types, and tells each one of the moments of its life that
// the service may have to follow (a service's own state, an index it made, a file it keeps).
//
// Ownership and lifetime: the set owns its services. A service is made on first use (Get) and
// lives until the table is destroyed: the table closes first (the hooks below run), then destroys
// its services before its indexes and store, so a service may still reach the table from its
// destructor but must not expect it to be open.
//
// Threads: a service belongs to its table's thread, like the table. The set is not locked.
#include <memory>
#include <utility>
#include <vector>

namespace rtl {
class TComponent;
}

namespace vrl {

class TvrlCustomMemTable;
class TvrlIndex;

class TvrlTableService {
public:
  virtual ~TvrlTableService() = default;

  // Hooks the table calls on every service it has made, in the order they were made.
  // The table is being destroyed, before it closes: a service lets go of what could still call
  // into the table meanwhile (a link to another dataset). Must not throw.
  virtual void TableDestroying() {}
  // The table's records are open (fields bound, store laid out, row-order index current), before
  // any row is fetched. May throw: the open fails and the table closes.
  virtual void TableOpening() {}
  // The open has set up the indexes, the order and the filter, under the store lock, before the
  // user's AfterOpen event (which may already see what a service does here). May throw: the
  // exception reaches the caller of Open, the table stays open.
  virtual void Opened() {}
  // After the table opened and its indexes and order are set up (the user's AfterOpen event has
  // run). May throw: the exception reaches the caller of Open, the table stays open.
  virtual void AfterOpen() {}
  // Before an active table is deactivated (Active = false, Close), while it is still open and in
  // browse state. May throw: the table then stays open.
  virtual void BeforeDeactivate() {}
  // After the table closed (its indexes are gone). Must not throw.
  virtual void TableClosed() {}
  // An index of the table is being destroyed; the store lock is held. Must not throw.
  virtual void IndexRemoved(TvrlIndex* /*index*/) {}
  // The store is emptying every table (EmptyTable); the store lock is held.
  virtual void StoreEmptying() {}
  // A component the table hears of (Notification, opRemove) is being removed, maybe already
  // partly destroyed: a service forgets any reference to it, comparing addresses only. Must not
  // throw.
  virtual void ComponentRemoved(rtl::TComponent* /*component*/) {}
  // An open table is about to change its current index by IndexFieldNames; the store lock is
  // held. May throw: the index stays.
  virtual void IndexChanging() {}
  // A new record is being initialised (OnNewRecord), before the field defaults and the user's
  // OnNewRecord event; the record is the active record. May throw: the insert is cancelled.
  virtual void NewRecord() {}
};

class TvrlServiceSet {
public:
  explicit TvrlServiceSet(TvrlCustomMemTable& table) : table_(table) {}
  TvrlServiceSet(const TvrlServiceSet&) = delete;
  TvrlServiceSet& operator=(const TvrlServiceSet&) = delete;
  ~TvrlServiceSet() { Clear(); }

  // The table's service of type T, made with T(table) on first use.
  template <class T>
  T& Get() {
    if (T* found = Find<T>()) return *found;
    auto made = std::make_unique<T>(table_);
    T& result = *made;
    items_.push_back({&kKey<T>, std::move(made)});
    return result;
  }
  // The service of type T when it has been made, else null.
  template <class T>
  T* Find() const {
    for (const Item& item : items_)
      if (item.key == &kKey<T>) return static_cast<T*>(item.service.get());
    return nullptr;
  }

  // Calls `hook` on each service made so far. By position: a hook may make another service,
  // which is then called too.
  template <class F>
  void ForEach(F&& hook) {
    for (size_t i = 0; i < items_.size(); ++i) hook(*items_[i].service);
  }
  // Destroys the services, the newest first (a later service may use an earlier one).
  void Clear() {
    while (!items_.empty()) items_.pop_back();
  }

private:
  // One address per service type: the type's key in the set.
  template <class T>
  static inline const char kKey = 0;
  struct Item {
    const char* key;
    std::unique_ptr<TvrlTableService> service;
  };
  TvrlCustomMemTable& table_;
  std::vector<Item> items_;
};

}  // namespace vrl
