// TvrlVersions: record versions, check points and transactions of one table.
//
// Choices made here:
// - A record with status usModified or usDeleted but no prior version (changed while versioning
//   was off) has no earlier content: Undo and Rollback leave it unchanged (Rollback moves its
//   transaction level down with the store's, as a commit would).
// - A check point that fails part-way (a progress handler that throws, say) restores the
//   versioning switch in its clean-up; the records already processed stay processed.
// - A check point keeps the deleted count at the number of deleted records it had to keep
//   (kRecordFlagKeep without force): 0 unless something set that flag.
// - Every table of the store recomputes whether it filters when the deleted count changes
//   (a delete under versioning, a check point), so they all filter while it is above 0.
#include "memtable/versions.h"

#include "db/dbconsts.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

TvrlVersions& Versions(TvrlCustomMemTable& table) { return table.Services().Get<TvrlVersions>(); }

namespace {

// The version before `record`: a stored record or a version has its own chain; a cursor buffer's
// copy of the link may be stale, so the chain of the stored record it names counts.
PvrlRecord priorVersionOf(const TvrlCommon& store, PvrlRecord record) {
  if (record->Flag & kRecordFlagStored) return record->PrevRecordVersion;
  PvrlRecord stored = store.Resolve(HandleOf(record));
  return stored ? stored->PrevRecordVersion : nullptr;
}

}  // namespace

PvrlRecord TvrlVersions::ActiveVersion(int version) {
  PvrlRecord record = table_.Active() ? table_.GetActiveRecord() : nullptr;
  if (!record) throw EMemTableError(msg::NoCurrentRecord);
  for (int i = 0; i < version; ++i) {
    PvrlRecord prior = priorVersionOf(table_.Common(), record);
    if (!prior) break;   // past the oldest: the oldest
    record = prior;
  }
  return record;
}

// ---- Version access ----------------------------------------------------------------------------------

int TvrlVersions::GetVersionCount() {
  TvrlStoreLock lock(table_.Common());
  int count = 1;
  for (PvrlRecord r = ActiveVersion(0); (r = priorVersionOf(table_.Common(), r));) ++count;
  return count;
}

rtl::Variant TvrlVersions::GetVersionFieldData(TField* field, int version) {
  TvrlStoreLock lock(table_.Common());
  PvrlRecord record = ActiveVersion(version);
  TvrlCustomMemTable::TvrlRecordScope scope(table_, record, table_.State());
  return field->Value();
}

TUpdateStatus TvrlVersions::GetVersionStatus(int version) {
  TvrlStoreLock lock(table_.Common());
  return ActiveVersion(version)->UpdateStatus;
}

rtl::Variant TvrlVersions::SetVersionFieldData(TField* field, int version, const rtl::Variant& value) {
  TvrlStoreLock lock(table_.Common());
  PvrlRecord record = ActiveVersion(version);
  TvrlCustomMemTable::TvrlRecordScope scope(table_, record, table_.State());
  rtl::Variant old = field->Value();
  field->SetValue(value);
  return old;
}

TUpdateStatus TvrlVersions::SetVersionStatus(int version, TUpdateStatus status) {
  TvrlStoreLock lock(table_.Common());
  PvrlRecord record = ActiveVersion(version);
  const TUpdateStatus old = record->UpdateStatus;
  record->UpdateStatus = status;
  return old;
}

// ---- Transactions ------------------------------------------------------------------------------------

void TvrlVersions::StartTransaction() {
  if (!table_.Active()) return;
  TvrlCommon& store = table_.Common();
  TvrlStoreLock lock(store);
  if (!store.EnableVersioning() || store.VersioningMode() != TvrlVersioningMode::mtvmAllSinceCheckPoint)
    throw EMemTableError(msg::TransactionNeedsVersions);
  store.IncTransactionLevel();
}

void TvrlVersions::Commit() {
  if (!table_.Active()) return;
  TvrlCommon& store = table_.Common();
  TvrlStoreLock lock(store);
  if (store.TransactionLevel() <= 0) return;
  store.Commit();
  store.DecTransactionLevel();
  store.RebuildIndexes();
  store.CheckInvariantsAfterBulkChange();
  table_.Refresh();
  if (table_.Engine().Settings().AttachedAutoRefresh) store.RefreshTables(&table_.Engine());
}

void TvrlVersions::Rollback() {
  if (!table_.Active()) return;
  TvrlCommon& store = table_.Common();
  TvrlStoreLock lock(store);
  if (store.TransactionLevel() <= 0) return;
  table_.Cancel();
  table_.UpdateCursorPos();
  store.Rollback();
  store.DecTransactionLevel();
  store.RebuildIndexes();
  store.CheckInvariantsAfterBulkChange();
  table_.CursorPosChanged();
  table_.ClearBuffers();
  table_.Refresh();
  if (table_.Engine().Settings().AttachedAutoRefresh) store.RefreshTables(&table_.Engine());
}

void TvrlVersions::Undo() {
  TvrlCommon& store = table_.Common();
  if (!table_.Active() || !store.EnableVersioning()) return;
  TvrlStoreLock lock(store);
  PvrlRecord active = table_.GetActiveRecord();
  if (!active || active->RecordID < 0) return;
  // By handle: the slot must still hold the record the active record was read from.
  PvrlRecord stored = store.Resolve(HandleOf(active));
  if (!stored) return;
  // The version that comes back must pass the unique indexes as a post of it would: another row
  // may hold its key by now. Refused before anything changes, the pending edit included.
  if (stored->UpdateStatus == TUpdateStatus::usModified || stored->UpdateStatus == TUpdateStatus::usDeleted)
    table_.Engine().Indexes().CheckRecordUniqueness(stored->PrevRecordVersion, stored);
  table_.Cancel();
  table_.UpdateCursorPos();
  store.Undo(stored, &table_.Engine());
  store.CheckInvariantsAfterChange(nullptr);
  table_.Refresh();
  if (table_.Engine().Settings().AttachedAutoRefresh) store.RefreshTables(&table_.Engine());
}

// ---- Check points ------------------------------------------------------------------------------------

TUpdateStatus TvrlVersions::CheckPointRecord(intptr_t recordIndex, bool force, bool markAsInserted) {
  TvrlStoreLock lock(table_.Common());
  return CheckPointSlot(recordIndex, force, markAsInserted, true);
}

TUpdateStatus TvrlVersions::CheckPointSlot(intptr_t slot, bool force, bool markAsInserted, bool reflect) {
  TvrlCommon& store = table_.Common();
  PvrlRecord r = store.Records(slot);
  if (!r) return TUpdateStatus::usUnmodified;
  if ((r->Flag & kRecordFlagKeep) && !force) return r->UpdateStatus;
  store.FreeVersions(r);
  if (r->UpdateStatus == TUpdateStatus::usDeleted) {
    // Out of every index (also one that lists deleted records), out of the store, freed. Looking
    // for a record an index does not hold walks the whole index, so a pass over many deleted
    // records leaves this to the indexes' rebuild.
    if (reflect) store.ReflectToIndexes(&table_.Engine(), TvrlIndexUpdateHow::mtiuhDelete, r, nullptr, -1, true);
    store.DeleteRecord(r);
    store.InternalFreeRecord(r, true, true);
    return TUpdateStatus::usDeleted;
  }
  r->UpdateStatus = markAsInserted ? TUpdateStatus::usInserted : TUpdateStatus::usUnmodified;
  r->Flag &= static_cast<uint8_t>(~kRecordFlagKeep);
  return r->UpdateStatus;
}

void TvrlVersions::CheckPoint(bool force, bool markAsInserted) {
  TvrlCustomMemTable& table = table_;
  if (table.AttachedTo()) throw EMemTableError(msg::CannotCheckpointAttached);
  if (table.Active()) {
    table.Cancel();
    table.UpdateCursorPos();
  }
  TvrlCommon& store = table.Common();
  store.SetIsDataModified(false);
  table.Progress(0, TvrlProgressCode::mtpcCheckPoint);
  // In any case, after the lock is released: to the first row, progress 100, browse state.
  TvrlOnExit done([&table] {
    TvrlOnExit last([&table] {
      TvrlOnExit state([&table] { table.Engine().Settings().State = TvrlState::mtstBrowse; });
      table.Progress(100, TvrlProgressCode::mtpcCheckPoint);
    });
    if (table.Active()) table.First();
  });
  TvrlStoreLock lock(store);
  const bool versioning = store.EnableVersioning();
  // The switch comes back also when the pass fails part-way.
  TvrlOnExit restore([&] { store.SetEnableVersioning(versioning); });
  store.SetEnableVersioning(false);
  table.Engine().Settings().State = TvrlState::mtstCheckPoint;
  if (table.Active()) table.ClearBuffers();

  const intptr_t slots = store.RecordCount();
  intptr_t counted = 0, keptDeleted = 0;
  bool modified = false, freed = false;
  {
    // The indexes hear of none of this record by record: whatever the pass changed, they are marked
    // dirty when the pass ends (also part-way), before any of them is read again.
    TvrlOnExit markIndexes([&] {
      // Statuses changed: an index that does not list every status a record can now have is
      // rebuilt. Records freed: an index that lists deleted records may hold them.
      const TUpdateStatusSet kept{TUpdateStatus::usUnmodified, TUpdateStatus::usModified, TUpdateStatus::usInserted};
      for (int i = 0; i < store.AttachMaxCount(); ++i)
        if (TvrlCustomMemTable* t = store.AttachedTables(i); t && t->Active())
          for (int k = 0; k < t->Engine().Indexes().Count(); ++k) {
            TvrlIndex* idx = t->Engine().Indexes().Items(k);
            if (!kept.SubsetOf(idx->UpdateStatus()) || (freed && idx->UpdateStatus().Contains(TUpdateStatus::usDeleted)))
              idx->MarkDirty();
          }
    });
    for (intptr_t slot = slots - 1; slot >= 0; --slot) {
      if (++counted % 100 == 0) table.Progress(static_cast<int>(slot * 100 / slots), TvrlProgressCode::mtpcCheckPoint);
      const TUpdateStatus status = CheckPointSlot(slot, force, markAsInserted, false);
      if (status != TUpdateStatus::usUnmodified) modified = true;
      if (status == TUpdateStatus::usDeleted) {
        if (store.Records(slot)) ++keptDeleted;
        else freed = true;
      }
    }
  }
  if (modified) store.SetIsDataModified(true);
  store.SetDeletedCount(keptDeleted);
  table.UpdateStoreFilteredState();
  store.CheckInvariantsAfterBulkChange();
  // The other tables of the store let go of rows the pass freed.
  if (table.Engine().Settings().AttachedAutoRefresh) store.RefreshTables(&table.Engine());
}

}  // namespace vrl
