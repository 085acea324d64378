// TvrlCustomMemTable: storing what the framework's edit buffer holds (post, add, delete, cancel),
// new-record defaults and auto-increment numbering, update statuses, record tags and the
// row-order moves and copies.
#include <algorithm>

#include "db/dbconsts.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

// ---- Hooks around the framework's events --------------------------------------------------------

void TvrlCustomMemTable::DoBeforeInsert() {
  // Where the new record will go: in front of the record that is current now.
  FCursor.SetInsertPosition(RecNo());
  TDataSet::DoBeforeInsert();
}

void TvrlCustomMemTable::PopulateAutoInc(PvrlRecord record) {
  if (!FAutoIncField || FIgnoreAutoIncPopulation) return;
  PopulateField(record, FAutoIncField, rtl::Variant(static_cast<int32_t>(FCommon->AutoIncMax() + 1)));
}

void TvrlCustomMemTable::DoOnNewRecord() {
  ApplyDetailLinkValues();
  for (TField* f : Fields())
    // A large integer cannot take its default from the text form (the expression is ignored).
    if (!f->DefaultExpression().empty() && f->DataType() != ftLargeint) f->SetAsString(f->DefaultExpression());
  TDataSet::DoOnNewRecord();
  if (FAutoIncField && !FIgnoreAutoIncPopulation) {
    TvrlStoreLock lock(*FCommon);
    PopulateAutoInc(GetActiveRecord());
  }
}

void TvrlCustomMemTable::DoBeforePost() {
  TDataSet::DoBeforePost();
  if (!FAutoIncField) return;
  TvrlStoreLock lock(*FCommon);
  if (!FAutoIncField->IsNull())
    FCommon->SetAutoIncMax(std::max(FCommon->AutoIncMax(), FAutoIncField->AsInteger()));
}

void TvrlCustomMemTable::DoAfterPost() {
  if (FAttachedAutoRefresh) FCommon->RefreshTables(this);
  if (FAutoReposition && FCursor.Reposition() >= 0) {
    FCursor.SetPosition(FCursor.Reposition());
    FCursor.SetReposition(-1);
    Resync({});
  }
  TDataSet::DoAfterPost();
}

void TvrlCustomMemTable::DoAfterDelete() {
  if (FAttachedAutoRefresh) FCommon->RefreshTables(this);
  FCursor.SetReposition(-1);
  TDataSet::DoAfterDelete();
}

// ---- Storing records ---------------------------------------------------------------------------

PvrlRecord TvrlCustomMemTable::BufferStoredRecord(PvrlRecord buffer) const {
  return FCommon->Resolve(EntryHandle(buffer));
}

namespace {

// Runs the index side of a change to a stored record. If it fails half-way (memory, or a filter,
// calculated field or comparison handler that raises), some indexes may list the record where its
// values do not put it: every index of the store is marked dirty, to be rebuilt from the records
// before anyone reads it again.
template <typename F>
void reflectOrInvalidate(TvrlCommon& store, F&& reflect) {
  try {
    reflect();
  } catch (...) {
    store.MarkIndexesDirty();
    throw;
  }
}

}  // namespace

PvrlRecord TvrlCustomMemTable::postNewRecord(PvrlRecord buffer, bool append, intptr_t recordNumber) {
  FIndexes->CheckRecordUniqueness(buffer, nullptr);
  TvrlRecordPtr owned = FCommon->NewRecord();
  PvrlRecord record = owned.get();
  FCommon->MoveIntoRecord(buffer, record);   // the buffer's own blocks now belong to the record
  record->RecordID = -1;
  record->UniqueRecordID = -1;
  record->PrevRecordVersion = nullptr;
  record->TransactionLevel = FCommon->TransactionLevel();
  if (append || recordNumber < 1 || recordNumber > FCursor.Index()->Count()) recordNumber = -1;
  // Until the record is placed, a failure gives the buffer its blocks back: the row being posted
  // stays whole in the edit buffer, for another try or a cancel, and the record (`owned`) goes.
  TvrlOnFailure giveBack([&] {
    if (owned) FCommon->MoveVarLengths(record, buffer);
  });
  auto followRecord = [this] {
    if (FCursor.Reposition() >= 0) FCursor.SetPosition(FCursor.Reposition());
  };
  try {
    storeNewRecord(owned, append ? TvrlIndexUpdateHow::mtiuhAppend : TvrlIndexUpdateHow::mtiuhInsert, recordNumber);
  } catch (const EMemTableFatalError&) {
    followRecord();   // stored all the same; only the unique-id counter ran out
    throw;
  }
  followRecord();
  return record;
}

void TvrlCustomMemTable::storeNewRecord(TvrlRecordPtr& owned, TvrlIndexUpdateHow how, intptr_t recordNumber) {
  PvrlRecord record = owned.get();
  // The record is stored (and given its ids) before the indexes see it: a sorted index breaks
  // ties by RecordID, which must be final when the record is placed.
  auto place = [&] {
    try {
      FCommon->ReflectToIndexes(this, how, nullptr, record, recordNumber, false);
    } catch (...) {
      // Nothing of the insertion stays: the indexes that took the record let it go (all of them
      // are rebuilt when even that fails), and the store takes back its slot.
      try {
        FCommon->ReflectToIndexes(this, TvrlIndexUpdateHow::mtiuhDelete, record, nullptr, -1, true);
      } catch (...) {
        FCommon->MarkIndexesDirty();
      }
      FCursor.SetReposition(-1);
      FCommon->WithdrawRecord(record);
      throw;
    }
    owned.release();   // the store has it
    FCommon->SetIsDataModified(true);
  };
  try {
    FCommon->AppendRecord(record);   // on any other failure the record is not stored
  } catch (const EMemTableFatalError&) {
    place();   // stored all the same; only the unique-id counter ran out
    throw;
  }
  place();
}

void TvrlCustomMemTable::InternalPost() {
  // A blob value that never reached the edit buffer: the post fails as that write did.
  if (std::exception_ptr failure = FBlobWrite.Take()) std::rethrow_exception(failure);
  RaisingOutOfMemory([&] {
    TvrlStoreLock lock(*FCommon);
    PvrlRecord buffer = AsRecord(ActiveBuffer());
    PvrlRecord changed = nullptr;
    {
      TvrlOnExit clearFlags([this] { FCommon->ClearModifiedFlags(); });
      if (State() == TDataSetState::dsEdit) {
        PvrlRecord stored = BufferStoredRecord(buffer);
        if (!stored) DatabaseError(db::msg::RecordNotFound, this);
        FIndexes->CheckRecordUniqueness(buffer, stored);
        // The buffer's link was copied at fetch; the stored record's chain may have changed since
        // (an undo or another table's post), and the post moves the buffer's link into the record.
        buffer->PrevRecordVersion = stored->PrevRecordVersion;
        // A post that fails from here on leaves the stored record as it was: a version made for it
        // goes again.
        const PvrlRecord chainBefore = stored->PrevRecordVersion;
        TvrlOnFailure dropVersion([&] {
          FCommon->DropNewVersion(stored, chainBefore);
          buffer->PrevRecordVersion = chainBefore;
        });
        if (Modified()) {
          if (FCommon->EnableVersioning()) {
            if (FCommon->VersioningMode() == TvrlVersioningMode::mtvmAllSinceCheckPoint || !buffer->PrevRecordVersion)
              SaveRecordVersion(stored, buffer);
            const PvrlRecord prior = buffer->PrevRecordVersion;
            if ((prior && FCommon->TransactionLevel() > prior->TransactionLevel) ||
                buffer->UpdateStatus == TUpdateStatus::usUnmodified)
              buffer->UpdateStatus = TUpdateStatus::usModified;
          } else if (buffer->UpdateStatus != TUpdateStatus::usInserted) {
            buffer->UpdateStatus = TUpdateStatus::usModified;
          }
          FCommon->SetIsDataModified(true);
        }
        // The indexes find the record by its old values and place it by the new ones; then the new
        // values move in.
        reflectOrInvalidate(*FCommon, [&] {
          FCommon->ReflectToIndexes(this, TvrlIndexUpdateHow::mtiuhEdit, stored, buffer, FCursor.Position(), false);
        });
        const int32_t levelBefore = stored->TransactionLevel;
        FCommon->MoveIntoRecord(buffer, stored);
        stored->Flag |= kRecordFlagStored;
        // Only a change belongs to the current transaction: a post that changed nothing stamping the
        // level would make a rollback treat the record as changed there (and free an inserted one).
        stored->TransactionLevel = Modified() ? FCommon->TransactionLevel() : levelBefore;
        if (FCursor.Reposition() >= 0) stored->RecordNo = FCursor.Reposition();
        changed = stored;
      } else {
        const bool append = GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfEOF;
        changed = postNewRecord(buffer, append, FCursor.InsertPosition());
      }
    }
    FCommon->CheckInvariantsAfterChange(changed);
  });
}

void TvrlCustomMemTable::InternalAddRecord(TRecordBuffer buffer, bool append) {
  RaisingOutOfMemory([&] {
    TvrlStoreLock lock(*FCommon);
    FCommon->CheckInvariantsAfterChange(postNewRecord(AsRecord(buffer), append, FCursor.Position() + 1));
  });
}

void TvrlCustomMemTable::InternalDelete() {
  RaisingOutOfMemory([&] {
    TvrlStoreLock lock(*FCommon);
    PvrlRecord stored = BufferStoredRecord(AsRecord(ActiveBuffer()));
    if (!stored) DatabaseError(db::msg::RecordNotFound, this);
    // The version is made first: when memory runs out for it, nothing has changed yet.
    const PvrlRecord chainBefore = stored->PrevRecordVersion;
    if (FCommon->EnableVersioning()) SaveRecordVersion(stored, nullptr);
    {
      TvrlOnFailure dropVersion([&] { FCommon->DropNewVersion(stored, chainBefore); });
      reflectOrInvalidate(*FCommon, [&] {
        FCommon->ReflectToIndexes(this, TvrlIndexUpdateHow::mtiuhDelete, stored, nullptr, FCursor.Position(), false);
      });
    }
    if (FCommon->EnableVersioning()) {
      // The record stays (with its versions) until a check point drops it.
      stored->UpdateStatus = TUpdateStatus::usDeleted;
      stored->TransactionLevel = FCommon->TransactionLevel();
      FCommon->SetDeletedCount(FCommon->DeletedCount() + 1);
      if (FCommon->DeletedCount() == 1) UpdateStoreFilteredState();   // every table filters now
    } else {
      FCommon->DeleteRecord(stored);
      FCommon->InternalFreeRecord(stored, true, true);
    }
    FCommon->SetIsDataModified(true);
    if (FCursor.Position() > FCursor.Index()->Count()) FCursor.SetPosition(FCursor.Index()->Count());
    // Without versions the record is gone: the counters and the indexes' sizes are what is left.
    FCommon->CheckInvariantsAfterChange(FCommon->EnableVersioning() ? stored : nullptr);
  });
}

void TvrlCustomMemTable::InternalCancel() {
  FBlobWrite.Clear();
  FCommon->ClearModifiedFlags();
  if (TRecordBuffer b = ActiveBuffer()) FCommon->ReleaseVarLengths(AsRecord(b));
}

// ---- Statuses, tags, modified state --------------------------------------------------------------

TUpdateStatus TvrlCustomMemTable::UpdateStatus() {
  if (!Active()) return TUpdateStatus::usUnmodified;
  TvrlStoreLock lock(*FCommon);
  PvrlRecord r = GetActiveRecord();
  return r ? r->UpdateStatus : TUpdateStatus::usUnmodified;
}

intptr_t TvrlCustomMemTable::RecordTag() {
  TvrlStoreLock lock(*FCommon);
  PvrlRecord r = Active() ? GetActiveRecord() : nullptr;
  if (!r) throw EMemTableError(msg::NoCurrentRecord);
  return r->Tag;
}

void TvrlCustomMemTable::SetRecordTag(intptr_t value) {
  TvrlStoreLock lock(*FCommon);
  PvrlRecord r = Active() ? GetActiveRecord() : nullptr;
  // The slot must still hold the same record: a reused slot belongs to another one.
  PvrlRecord stored = r ? FCommon->Resolve(HandleOf(r)) : nullptr;
  if (!stored) throw EMemTableError(msg::NoCurrentRecord);
  stored->Tag = value;
  r->Tag = value;
}

void TvrlCustomMemTable::ClearModified() {
  FCommon->ClearModifiedFlags();
  FCommon->SetIsDataModified(false);
}

bool TvrlCustomMemTable::IsIndexField(const TField* field) const { return FIndexList.IndexOf(field) >= 0; }

// ---- Row-order moves ------------------------------------------------------------------------------

bool TvrlCustomMemTable::MoveRecord(intptr_t source, intptr_t destination) {
  if (!Active() || !FCursor.Index()->IsRowOrder()) return false;
  // Another table's change reaches this row-order index too: its count and order are read and
  // changed under the lock.
  TvrlStoreLock lock(*FCommon);
  const intptr_t count = FCursor.Index()->Count();
  if (source == destination || source < 1 || source > count || destination < 1 || destination > count) return false;
  FCursor.Index()->MoveReference(source - 1, destination - 1);
  return true;
}

bool TvrlCustomMemTable::CopyRecord(intptr_t source, intptr_t destination) {
  if (!Active() || !FCursor.Index()->IsRowOrder()) return false;
  // The stored record is read, the indexes checked and the copy stored as one step.
  TvrlStoreLock lock(*FCommon);
  const intptr_t count = FCursor.Index()->Count();
  if (source == destination || source < 1 || source > count || destination < -1 || destination > count) return false;
  TvrlRecordPtr owned(FCommon->DuplicateRecord(FCursor.Index()->Reference(source - 1), true), {FCommon});
  PvrlRecord copy = owned.get();
  copy->RecordID = -1;
  copy->UniqueRecordID = -1;
  copy->PrevRecordVersion = nullptr;   // versions stay with the original
  copy->UpdateStatus = TUpdateStatus::usUnmodified;
  copy->Flag = 0;
  PopulateAutoInc(copy);
  // A copy that duplicated a unique key would leave the index unable to tell the two apart.
  FIndexes->CheckRecordUniqueness(copy, nullptr);
  if (FAutoIncField && !FIgnoreAutoIncPopulation)
    FCommon->SetAutoIncMax(FCommon->AutoIncMax() + 1);
  copy->TransactionLevel = FCommon->TransactionLevel();
  storeNewRecord(owned, TvrlIndexUpdateHow::mtiuhInsert, destination == 0 ? 1 : destination);
  FCommon->CheckInvariantsAfterChange(copy);
  return true;
}

}  // namespace vrl
