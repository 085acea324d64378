// TvrlCustomMemTable: record versions, check points and transactions.
//
// The history lives in the store (TvrlCommon, store_versions.cpp), which owns every version; a
// table only starts the operations, keeps its cursor and buffers in step and, for the version
// accessors, shows a version to field objects as its active record (TvrlRecordScope).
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
#include "db/dbconsts.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

// ---- Helpers -----------------------------------------------------------------------------------------

void TvrlCustomMemTable::UpdateStoreFilteredState() {
  for (int i = 0; i < FCommon->AttachMaxCount(); ++i)
    if (TvrlCustomMemTable* t = FCommon->AttachedTables(i))
      if (t->Active()) t->UpdateFilteredState();
}

void TvrlCustomMemTable::SaveRecordVersion(PvrlRecord stored, PvrlRecord buffer) {
  PvrlRecord version = FCommon->SaveVersion(stored);
  // A post moves the buffer's header into the stored record: it must name the new chain.
  if (buffer) buffer->PrevRecordVersion = version;
}

namespace {

// The version before `record`: a stored record or a version has its own chain; a cursor buffer's
// copy of the link may be stale, so the chain of the stored record it names counts.
PvrlRecord priorVersionOf(const TvrlCommon& store, PvrlRecord record) {
  if (record->Flag & kRecordFlagStored) return record->PrevRecordVersion;
  PvrlRecord stored = store.Resolve(HandleOf(record));
  return stored ? stored->PrevRecordVersion : nullptr;
}

}  // namespace

PvrlRecord TvrlCustomMemTable::ActiveVersion(int version) {
  PvrlRecord record = Active() ? GetActiveRecord() : nullptr;
  if (!record) throw EMemTableError(msg::NoCurrentRecord);
  for (int i = 0; i < version; ++i) {
    PvrlRecord prior = priorVersionOf(*FCommon, record);
    if (!prior) break;   // past the oldest: the oldest
    record = prior;
  }
  return record;
}

// ---- Version access ----------------------------------------------------------------------------------

int TvrlCustomMemTable::GetVersionCount() {
  TvrlStoreLock lock(*FCommon);
  int count = 1;
  for (PvrlRecord r = ActiveVersion(0); (r = priorVersionOf(*FCommon, r));) ++count;
  return count;
}

rtl::Variant TvrlCustomMemTable::GetVersionFieldData(TField* field, int version) {
  TvrlStoreLock lock(*FCommon);
  PvrlRecord record = ActiveVersion(version);
  TvrlRecordScope scope(*this, record, State());
  return field->Value();
}

TUpdateStatus TvrlCustomMemTable::GetVersionStatus(int version) {
  TvrlStoreLock lock(*FCommon);
  return ActiveVersion(version)->UpdateStatus;
}

rtl::Variant TvrlCustomMemTable::SetVersionFieldData(TField* field, int version, const rtl::Variant& value) {
  TvrlStoreLock lock(*FCommon);
  PvrlRecord record = ActiveVersion(version);
  TvrlRecordScope scope(*this, record, State());
  rtl::Variant old = field->Value();
  field->SetValue(value);
  return old;
}

TUpdateStatus TvrlCustomMemTable::SetVersionStatus(int version, TUpdateStatus status) {
  TvrlStoreLock lock(*FCommon);
  PvrlRecord record = ActiveVersion(version);
  const TUpdateStatus old = record->UpdateStatus;
  record->UpdateStatus = status;
  return old;
}

// ---- Transactions ------------------------------------------------------------------------------------

void TvrlCustomMemTable::StartTransaction() {
  if (!Active()) return;
  TvrlStoreLock lock(*FCommon);
  if (!FCommon->EnableVersioning() || FCommon->VersioningMode() != TvrlVersioningMode::mtvmAllSinceCheckPoint)
    throw EMemTableError(msg::TransactionNeedsVersions);
  FCommon->IncTransactionLevel();
}

void TvrlCustomMemTable::Commit() {
  if (!Active()) return;
  TvrlStoreLock lock(*FCommon);
  if (FCommon->TransactionLevel() <= 0) return;
  FCommon->Commit();
  FCommon->DecTransactionLevel();
  FCommon->RebuildIndexes();
  FCommon->CheckInvariantsAfterBulkChange();
  Refresh();
  if (FAttachedAutoRefresh) FCommon->RefreshTables(this);
}

void TvrlCustomMemTable::Rollback() {
  if (!Active()) return;
  TvrlStoreLock lock(*FCommon);
  if (FCommon->TransactionLevel() <= 0) return;
  Cancel();
  UpdateCursorPos();
  FCommon->Rollback();
  FCommon->DecTransactionLevel();
  FCommon->RebuildIndexes();
  FCommon->CheckInvariantsAfterBulkChange();
  CursorPosChanged();
  ClearBuffers();
  Refresh();
  if (FAttachedAutoRefresh) FCommon->RefreshTables(this);
}

void TvrlCustomMemTable::Undo() {
  if (!Active() || !FCommon->EnableVersioning()) return;
  TvrlStoreLock lock(*FCommon);
  PvrlRecord active = GetActiveRecord();
  if (!active || active->RecordID < 0) return;
  // By handle: the slot must still hold the record the active record was read from.
  PvrlRecord stored = FCommon->Resolve(HandleOf(active));
  if (!stored) return;
  // The version that comes back must pass the unique indexes as a post of it would: another row
  // may hold its key by now. Refused before anything changes, the pending edit included.
  if (stored->UpdateStatus == TUpdateStatus::usModified || stored->UpdateStatus == TUpdateStatus::usDeleted)
    FIndexes->CheckRecordUniqueness(stored->PrevRecordVersion, stored);
  Cancel();
  UpdateCursorPos();
  FCommon->Undo(stored, this);
  FCommon->CheckInvariantsAfterChange(nullptr);
  Refresh();
  if (FAttachedAutoRefresh) FCommon->RefreshTables(this);
}

// ---- Check points ------------------------------------------------------------------------------------

TUpdateStatus TvrlCustomMemTable::CheckPointRecord(intptr_t recordIndex, bool force, bool markAsInserted) {
  TvrlStoreLock lock(*FCommon);
  return CheckPointSlot(recordIndex, force, markAsInserted, true);
}

TUpdateStatus TvrlCustomMemTable::CheckPointSlot(intptr_t slot, bool force, bool markAsInserted, bool reflect) {
  PvrlRecord r = FCommon->Records(slot);
  if (!r) return TUpdateStatus::usUnmodified;
  if ((r->Flag & kRecordFlagKeep) && !force) return r->UpdateStatus;
  FCommon->FreeVersions(r);
  if (r->UpdateStatus == TUpdateStatus::usDeleted) {
    // Out of every index (also one that lists deleted records), out of the store, freed. Looking
    // for a record an index does not hold walks the whole index, so a pass over many deleted
    // records leaves this to the indexes' rebuild.
    if (reflect) FCommon->ReflectToIndexes(this, TvrlIndexUpdateHow::mtiuhDelete, r, nullptr, -1, true);
    FCommon->DeleteRecord(r);
    FCommon->InternalFreeRecord(r, true, true);
    return TUpdateStatus::usDeleted;
  }
  r->UpdateStatus = markAsInserted ? TUpdateStatus::usInserted : TUpdateStatus::usUnmodified;
  r->Flag &= static_cast<uint8_t>(~kRecordFlagKeep);
  return r->UpdateStatus;
}

void TvrlCustomMemTable::CheckPoint(bool force, bool markAsInserted) {
  if (FAttachedTo) throw EMemTableError(msg::CannotCheckpointAttached);
  if (Active()) {
    Cancel();
    UpdateCursorPos();
  }
  FCommon->SetIsDataModified(false);
  Progress(0, TvrlProgressCode::mtpcCheckPoint);
  // In any case, after the lock is released: to the first row, progress 100, browse state.
  TvrlOnExit done([this] {
    TvrlOnExit last([this] {
      TvrlOnExit state([this] { FState = TvrlState::mtstBrowse; });
      Progress(100, TvrlProgressCode::mtpcCheckPoint);
    });
    if (Active()) First();
  });
  TvrlStoreLock lock(*FCommon);
  const bool versioning = FCommon->EnableVersioning();
  // The switch comes back also when the pass fails part-way.
  TvrlOnExit restore([&] { FCommon->SetEnableVersioning(versioning); });
  FCommon->SetEnableVersioning(false);
  FState = TvrlState::mtstCheckPoint;
  if (Active()) ClearBuffers();

  const intptr_t slots = FCommon->RecordCount();
  intptr_t counted = 0, keptDeleted = 0;
  bool modified = false, freed = false;
  {
    // The indexes hear of none of this record by record: whatever the pass changed, they are marked
    // dirty when the pass ends (also part-way), before any of them is read again.
    TvrlOnExit markIndexes([&] {
      // Statuses changed: an index that does not list every status a record can now have is
      // rebuilt. Records freed: an index that lists deleted records may hold them.
      const TUpdateStatusSet kept{TUpdateStatus::usUnmodified, TUpdateStatus::usModified, TUpdateStatus::usInserted};
      for (int i = 0; i < FCommon->AttachMaxCount(); ++i)
        if (TvrlCustomMemTable* t = FCommon->AttachedTables(i); t && t->Active())
          for (int k = 0; k < t->Indexes().Count(); ++k) {
            TvrlIndex* idx = t->Indexes().Items(k);
            if (!kept.SubsetOf(idx->UpdateStatus()) || (freed && idx->UpdateStatus().Contains(TUpdateStatus::usDeleted)))
              idx->MarkDirty();
          }
    });
    for (intptr_t slot = slots - 1; slot >= 0; --slot) {
      if (++counted % 100 == 0) Progress(static_cast<int>(slot * 100 / slots), TvrlProgressCode::mtpcCheckPoint);
      const TUpdateStatus status = CheckPointSlot(slot, force, markAsInserted, false);
      if (status != TUpdateStatus::usUnmodified) modified = true;
      if (status == TUpdateStatus::usDeleted) {
        if (FCommon->Records(slot)) ++keptDeleted;
        else freed = true;
      }
    }
  }
  if (modified) FCommon->SetIsDataModified(true);
  FCommon->SetDeletedCount(keptDeleted);
  UpdateStoreFilteredState();
  FCommon->CheckInvariantsAfterBulkChange();
  // The other tables of the store let go of rows the pass freed.
  if (FAttachedAutoRefresh) FCommon->RefreshTables(this);
}

void TvrlCustomMemTable::PackCheckPoint() {
  // Pending transactions are committed (one level, as Commit does) and the history dropped.
  Commit();
  CheckPoint(false, false);
}

}  // namespace vrl
