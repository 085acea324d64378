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
  FEngine.Cursor().SetInsertPosition(RecNo());
  TDataSet::DoBeforeInsert();
}

void TvrlCustomMemTable::DoOnNewRecord() {
  FServices.ForEach([](TvrlTableService& s) { s.NewRecord(); });
  for (TField* f : Fields())
    // A large integer cannot take its default from the text form (the expression is ignored).
    if (!f->DefaultExpression().empty() && f->DataType() != ftLargeint) f->SetAsString(f->DefaultExpression());
  TDataSet::DoOnNewRecord();
  if (FAutoIncField && !FEngine.Settings().IgnoreAutoIncPopulation) {
    TvrlStoreLock lock(Common());
    FEngine.PopulateAutoInc(GetActiveRecord());
  }
}

void TvrlCustomMemTable::DoBeforePost() {
  TDataSet::DoBeforePost();
  if (!FAutoIncField) return;
  TvrlStoreLock lock(Common());
  if (!FAutoIncField->IsNull())
    Common().SetAutoIncMax(std::max(Common().AutoIncMax(), FAutoIncField->AsInteger()));
}

void TvrlCustomMemTable::DoAfterPost() {
  if (FEngine.Settings().AttachedAutoRefresh) Common().RefreshTables(&FEngine);
  if (FEngine.Settings().AutoReposition && FEngine.Cursor().Reposition() >= 0) {
    FEngine.Cursor().SetPosition(FEngine.Cursor().Reposition());
    FEngine.Cursor().SetReposition(-1);
    Resync({});
  }
  TDataSet::DoAfterPost();
}

void TvrlCustomMemTable::DoAfterDelete() {
  if (FEngine.Settings().AttachedAutoRefresh) Common().RefreshTables(&FEngine);
  FEngine.Cursor().SetReposition(-1);
  TDataSet::DoAfterDelete();
}

// ---- Storing records ---------------------------------------------------------------------------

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

// The engine stores new records here, beside the posts that call it once per row, so that the
// store and index calls inline into the post.
PvrlRecord TvrlTableEngine::PostNewRecord(PvrlRecord buffer, bool append, intptr_t recordNumber) {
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
    StoreNewRecord(owned, append ? TvrlIndexUpdateHow::mtiuhAppend : TvrlIndexUpdateHow::mtiuhInsert, recordNumber);
  } catch (const EMemTableFatalError&) {
    followRecord();   // stored all the same; only the unique-id counter ran out
    throw;
  }
  followRecord();
  return record;
}

void TvrlTableEngine::StoreNewRecord(TvrlRecordPtr& owned, TvrlIndexUpdateHow how, intptr_t recordNumber) {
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
    TvrlStoreLock lock(Common());
    PvrlRecord buffer = AsRecord(ActiveBuffer());
    PvrlRecord changed = nullptr;
    {
      TvrlOnExit clearFlags([this] { Common().ClearModifiedFlags(); });
      if (State() == TDataSetState::dsEdit) {
        PvrlRecord stored = FEngine.BufferStoredRecord(buffer);
        if (!stored) DatabaseError(db::msg::RecordNotFound, this);
        FEngine.Indexes().CheckRecordUniqueness(buffer, stored);
        // The buffer's link was copied at fetch; the stored record's chain may have changed since
        // (an undo or another table's post), and the post moves the buffer's link into the record.
        buffer->PrevRecordVersion = stored->PrevRecordVersion;
        // A post that fails from here on leaves the stored record as it was: a version made for it
        // goes again.
        const PvrlRecord chainBefore = stored->PrevRecordVersion;
        TvrlOnFailure dropVersion([&] {
          Common().DropNewVersion(stored, chainBefore);
          buffer->PrevRecordVersion = chainBefore;
        });
        if (Modified()) {
          if (Common().EnableVersioning()) {
            if (Common().VersioningMode() == TvrlVersioningMode::mtvmAllSinceCheckPoint || !buffer->PrevRecordVersion)
              FEngine.SaveRecordVersion(stored, buffer);
            const PvrlRecord prior = buffer->PrevRecordVersion;
            if ((prior && Common().TransactionLevel() > prior->TransactionLevel) ||
                buffer->UpdateStatus == TUpdateStatus::usUnmodified)
              buffer->UpdateStatus = TUpdateStatus::usModified;
          } else if (buffer->UpdateStatus != TUpdateStatus::usInserted) {
            buffer->UpdateStatus = TUpdateStatus::usModified;
          }
          Common().SetIsDataModified(true);
        }
        // The indexes find the record by its old values and place it by the new ones; then the new
        // values move in.
        reflectOrInvalidate(Common(), [&] {
          Common().ReflectToIndexes(&FEngine, TvrlIndexUpdateHow::mtiuhEdit, stored, buffer, FEngine.Cursor().Position(),
                                    false);
        });
        const int32_t levelBefore = stored->TransactionLevel;
        Common().MoveIntoRecord(buffer, stored);
        stored->Flag |= kRecordFlagStored;
        // Only a change belongs to the current transaction: a post that changed nothing stamping the
        // level would make a rollback treat the record as changed there (and free an inserted one).
        stored->TransactionLevel = Modified() ? Common().TransactionLevel() : levelBefore;
        if (FEngine.Cursor().Reposition() >= 0) stored->RecordNo = FEngine.Cursor().Reposition();
        changed = stored;
      } else {
        const bool append = GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfEOF;
        changed = FEngine.PostNewRecord(buffer, append, FEngine.Cursor().InsertPosition());
      }
    }
    Common().CheckInvariantsAfterChange(changed);
  });
}

void TvrlCustomMemTable::InternalAddRecord(TRecordBuffer buffer, bool append) {
  RaisingOutOfMemory([&] {
    TvrlStoreLock lock(Common());
    PvrlRecord stored = FEngine.PostNewRecord(AsRecord(buffer), append, FEngine.Cursor().Position() + 1);
    Common().CheckInvariantsAfterChange(stored);
  });
}

void TvrlCustomMemTable::InternalDelete() {
  RaisingOutOfMemory([&] {
    TvrlStoreLock lock(Common());
    PvrlRecord stored = FEngine.BufferStoredRecord(AsRecord(ActiveBuffer()));
    if (!stored) DatabaseError(db::msg::RecordNotFound, this);
    // The version is made first: when memory runs out for it, nothing has changed yet.
    const PvrlRecord chainBefore = stored->PrevRecordVersion;
    if (Common().EnableVersioning()) FEngine.SaveRecordVersion(stored, nullptr);
    {
      TvrlOnFailure dropVersion([&] { Common().DropNewVersion(stored, chainBefore); });
      reflectOrInvalidate(Common(), [&] {
        Common().ReflectToIndexes(&FEngine, TvrlIndexUpdateHow::mtiuhDelete, stored, nullptr, FEngine.Cursor().Position(),
                                  false);
      });
    }
    if (Common().EnableVersioning()) {
      // The record stays (with its versions) until a check point drops it.
      stored->UpdateStatus = TUpdateStatus::usDeleted;
      stored->TransactionLevel = Common().TransactionLevel();
      Common().SetDeletedCount(Common().DeletedCount() + 1);
      if (Common().DeletedCount() == 1) UpdateStoreFilteredState();   // every table filters now
    } else {
      Common().DeleteRecord(stored);
      Common().InternalFreeRecord(stored, true, true);
    }
    Common().SetIsDataModified(true);
    if (TvrlCursor& cursor = FEngine.Cursor(); cursor.Position() > cursor.Index()->Count())
      cursor.SetPosition(cursor.Index()->Count());
    // Without versions the record is gone: the counters and the indexes' sizes are what is left.
    Common().CheckInvariantsAfterChange(Common().EnableVersioning() ? stored : nullptr);
  });
}

void TvrlCustomMemTable::InternalCancel() {
  FBlobWrite.Clear();
  Common().ClearModifiedFlags();
  if (TRecordBuffer b = ActiveBuffer()) Common().ReleaseVarLengths(AsRecord(b));
}

// ---- Statuses, tags, modified state --------------------------------------------------------------

TUpdateStatus TvrlCustomMemTable::UpdateStatus() {
  if (!Active()) return TUpdateStatus::usUnmodified;
  TvrlStoreLock lock(Common());
  PvrlRecord r = GetActiveRecord();
  return r ? r->UpdateStatus : TUpdateStatus::usUnmodified;
}

intptr_t TvrlCustomMemTable::RecordTag() {
  TvrlStoreLock lock(Common());
  PvrlRecord r = Active() ? GetActiveRecord() : nullptr;
  if (!r) throw EMemTableError(msg::NoCurrentRecord);
  return Common().RecordTag(r);
}

void TvrlCustomMemTable::SetRecordTag(intptr_t value) {
  TvrlStoreLock lock(Common());
  PvrlRecord r = Active() ? GetActiveRecord() : nullptr;
  // The slot must still hold the same record: a reused slot belongs to another one.
  PvrlRecord stored = r ? Common().Resolve(HandleOf(r)) : nullptr;
  if (!stored) throw EMemTableError(msg::NoCurrentRecord);
  Common().SetRecordTag(stored, value);
}

void TvrlCustomMemTable::ClearModified() {
  Common().ClearModifiedFlags();
  Common().SetIsDataModified(false);
}

bool TvrlCustomMemTable::IsIndexField(const TField* field) const { return FEngine.IndexList().IndexOf(field) >= 0; }

}  // namespace vrl
