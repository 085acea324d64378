// TvrlCommon: the list of tables that use the store, and the requests it passes on to them.
#include <algorithm>
#include <array>
#include <atomic>

#include "db/dataset.h"
#include "memtable/errors.h"
#include "memtable/field_host.h"
#include "memtable/index.h"
#include "memtable/store.h"

namespace vrl {

namespace {
db::TDataSet& dataSetOf(TvrlStoreClient* table) { return table->StoreFieldHost().FieldDataSet(); }

// The attached-table list as it was when a walk began: the calls made for each table may change
// the list (a table that leaves or closes). A post walks it twice (its indexes, the other tables'
// refresh), so the few tables a store usually has are copied onto the stack, not into an
// allocation per row.
class TablesSnapshot {
public:
  explicit TablesSnapshot(const std::vector<TvrlStoreClient*>& tables) : size_(tables.size()) {
    if (size_ <= kInline) std::copy(tables.begin(), tables.end(), inline_.begin());
    else heap_.assign(tables.begin(), tables.end());
  }
  TvrlStoreClient* const* begin() const { return size_ <= kInline ? inline_.data() : heap_.data(); }
  TvrlStoreClient* const* end() const { return begin() + size_; }

private:
  static constexpr size_t kInline = 8;
  size_t size_;
  std::array<TvrlStoreClient*, kInline> inline_{};
  std::vector<TvrlStoreClient*> heap_;
};
}  // namespace

void TvrlCommon::AttachTable(TvrlStoreClient* table) {
  TvrlStoreLock lock(*this);
  auto freeSlot = std::find(FAttachedTables.begin(), FAttachedTables.end(), nullptr);
  if (freeSlot != FAttachedTables.end()) {
    *freeSlot = table;
    table->StoreAssignedTableID(static_cast<int>(freeSlot - FAttachedTables.begin()));
    return;
  }
  // A new slot widens every record's bookmark area: only possible while no table holds records.
  if (IsAnyTableActive()) throw EMemTableError(msg::TableMustBeClosed);
  FAttachedTables.push_back(table);
  table->StoreAssignedTableID(static_cast<int>(FAttachedTables.size()) - 1);
  FAttachMaxCount = static_cast<int>(FAttachedTables.size());
}

void TvrlCommon::DeAttachTable(TvrlStoreClient* table) {
  TvrlStoreLock lock(*this);
  for (auto& t : FAttachedTables)
    if (t == table) t = nullptr;
}

void TvrlCommon::DeAttachAllTables(TvrlStoreClient* exceptTable) {
  TvrlStoreLock lock(*this);
  for (TvrlStoreClient* t : TablesSnapshot(FAttachedTables))
    if (t && t != exceptTable) t->StoreLeave();
}

int TvrlCommon::AttachCount() const {
  return static_cast<int>(std::count_if(FAttachedTables.begin(), FAttachedTables.end(), [](auto* t) { return t; }));
}

int TvrlCommon::AttachMaxCount() const {
  return FAttachMaxCount;
}

void TvrlCommon::SetAttachMaxCount(int value) {
  TvrlStoreLock lock(*this);
  if (value == FAttachMaxCount) return;
  // Each slot widens every record by a bookmark entry; a count no record can carry is refused
  // here, before the slot list is sized for it.
  if (value <= 0 || int64_t{value} * kBookmarkEntrySize > kMaxDataRecordSize) throw rtl::ERangeError(msg::InvalidArgument);
  if (IsAnyTableActive()) throw EMemTableError(msg::TableMustBeClosed);
  // Dropping a slot that a table still uses would leave that table with a bookmark entry beyond
  // every record's bookmark area.
  for (size_t i = static_cast<size_t>(value); i < FAttachedTables.size(); ++i)
    if (FAttachedTables[i]) throw rtl::ERangeError(msg::InvalidArgument);
  FAttachedTables.resize(static_cast<size_t>(value), nullptr);
  FAttachMaxCount = value;
}

TvrlCustomMemTable* TvrlCommon::AttachedTables(int index) const {
  if (index < 0 || index >= static_cast<int>(FAttachedTables.size())) return nullptr;
  TvrlStoreClient* t = FAttachedTables[static_cast<size_t>(index)];
  return t ? t->StoreTable() : nullptr;
}

bool TvrlCommon::IsAnyTableActive() const {
  return std::any_of(FAttachedTables.begin(), FAttachedTables.end(), [](TvrlStoreClient* t) { return t && dataSetOf(t).Active(); });
}

void TvrlCommon::CloseTables(TvrlStoreClient* caller) {
  TvrlStoreLock lock(*this);
  for (size_t i = FAttachedTables.size(); i-- > 0;) {
    TvrlStoreClient* t = FAttachedTables[i];
    if (t && t != caller) dataSetOf(t).Close();
  }
}

void TvrlCommon::RefreshTables(TvrlStoreClient* caller) {
  // A store that only its caller uses has nobody to tell (every post asks): reading the list needs
  // no lock, and none is taken.
  if (FAttachedTables.size() == 1 && FAttachedTables[0] == caller) return;
  TvrlStoreLock lock(*this);
  for (TvrlStoreClient* t : TablesSnapshot(FAttachedTables)) {
    if (!t || t == caller || !t->StoreTableOpen()) continue;
    // Another thread's table is never re-read from here: its buffers and state are its thread's.
    if (!t->StoreOnOwnerThread()) t->StoreRequestRefresh();
    else if (dataSetOf(t).Active() && dataSetOf(t).State() == db::TDataSetState::dsBrowse) t->StoreRefresh();
  }
}

void TvrlCommon::ResyncTables() {
  TvrlStoreLock lock(*this);
  for (TvrlStoreClient* t : TablesSnapshot(FAttachedTables))
    if (t && dataSetOf(t).Active()) t->StoreResync();
}

void TvrlCommon::EmptyTables() {
  TvrlStoreLock lock(*this);
  for (TvrlStoreClient* t : TablesSnapshot(FAttachedTables))
    if (t && dataSetOf(t).Active()) t->StoreEmptying();
  ClearRecords();
}

namespace {
// The tables holding records; decided by what changes only under the store lock, so that the
// question is safe to ask from any thread.
template <typename F>
void forActiveTables(const std::vector<TvrlStoreClient*>& tables, F&& f) {
  for (TvrlStoreClient* t : TablesSnapshot(tables))
    if (t && t->StoreTableOpen()) f(*t);
}

// Index work that runs a table's own code (scope tests, comparison handlers) is done on the
// table's thread: from another thread the indexes are only marked dirty.
void rebuildOrMark(TvrlStoreClient& t, bool rebuild) {
  TvrlIndexes& set = t.StoreIndexes();
  if (!t.StoreOnOwnerThread()) set.MarkAllDirty();
  else if (rebuild) set.RebuildAll();
  else set.UpdateAll();
}
}  // namespace

void TvrlCommon::RebuildIndexes() {
  TvrlStoreLock lock(*this);
  forActiveTables(FAttachedTables, [](TvrlStoreClient& t) { rebuildOrMark(t, true); });
}

void TvrlCommon::MarkIndexesDirty() {
  TvrlStoreLock lock(*this);
  forActiveTables(FAttachedTables, [](TvrlStoreClient& t) { t.StoreIndexes().MarkAllDirty(); });
}

void TvrlCommon::ClearIndexes() {
  TvrlStoreLock lock(*this);
  forActiveTables(FAttachedTables, [](TvrlStoreClient& t) { t.StoreIndexes().EmptyAll(); });
}

void TvrlCommon::UpdateIndexes() {
  TvrlStoreLock lock(*this);
  forActiveTables(FAttachedTables, [](TvrlStoreClient& t) { rebuildOrMark(t, false); });
}

void TvrlCommon::ReflectToIndexes(TvrlStoreClient* caller, TvrlIndexUpdateHow how, PvrlRecord oldRecord,
                                  PvrlRecord newRecord, intptr_t recordPos, bool dontVersion) {
  TvrlStoreLock lock(*this);
  forActiveTables(FAttachedTables, [&](TvrlStoreClient& t) {
    t.StoreReflect(how, oldRecord, newRecord, &t == caller ? recordPos : -1, dontVersion, &t == caller);
  });
}

namespace {
std::atomic<intptr_t> gFullChecks{0};
std::atomic<intptr_t> gChangeChecks{0};
}  // namespace

TvrlInvariantCheckCounts InvariantCheckCounts() { return {gFullChecks.load(), gChangeChecks.load()}; }

void TvrlCommon::CheckInvariantsAfterChange([[maybe_unused]] PvrlRecord record) {
#ifndef NDEBUG
  if (!InvariantChecksEnabled()) return;
  TvrlStoreLock lock(*this);
  // The whole check costs about one step per slot and index entry: run every eighth-of-the-slots
  // changes, it costs each change a constant share.
  if (++FChangesSinceFullCheck >= std::max(kFullCheckInterval, RecordCount() / 8)) {
    CheckInvariantsAfterBulkChange();
    return;
  }
  ++gChangeChecks;
  CheckChangedRecord(record);
  forActiveTables(FAttachedTables, [record](TvrlStoreClient& t) {
    if (t.StoreOnOwnerThread()) t.StoreIndexes().CheckChangedRecord(record);
  });
#endif
}

void TvrlCommon::CheckInvariantsAfterBulkChange() {
#ifndef NDEBUG
  if (!InvariantChecksEnabled()) return;
  TvrlStoreLock lock(*this);
  FChangesSinceFullCheck = 0;
  ++gFullChecks;
  CheckInvariants();
  // Another thread's tables run their scope tests on their own thread (their indexes are checked
  // there, by their own operations).
  forActiveTables(FAttachedTables, [](TvrlStoreClient& t) {
    if (t.StoreOnOwnerThread()) t.StoreIndexes().CheckInvariants();
  });
#endif
}

}  // namespace vrl
