// TvrlCommon: record versions and transactions.
//
// Ownership of versions: a stored record owns its chain of prior versions (PrevRecordVersion,
// newest first); every version carries kRecordFlagStored and owns the rest of the chain. A chain is
// made only by SaveVersion and freed only here (FreeVersions, Rollback, Undo) or with its record
// (InternalFreeRecord with freeVersions, which walks the chain iteratively). When a prior version
// takes its record's place in a slot (rollback, undo) the chain below it moves with it and the
// record it replaces is freed without its versions, so every version is freed exactly once; the
// tag it was made with becomes the record's tag first (TakeVersionTag).
//
// Everything here requires the store lock held by the caller.
#include "memtable/errors.h"
#include "memtable/store.h"

namespace vrl {

PvrlRecord TvrlCommon::SaveVersion(PvrlRecord record) {
  AssertHeld();
  // DuplicateRecord copies the header (PrevRecordVersion and TransactionLevel among it) and the
  // var-length blocks: the copy takes over the chain below, the record gets the copy.
  PvrlRecord version = DuplicateRecord(record, true);
  version->Flag = kRecordFlagStored;
  // The tag is kept beside the record, not in the copied header: the version gets its own entry,
  // so that a restore of the version brings back the tag it was made with.
  if (const intptr_t tag = RecordTag(record)) {
    try {
      FVersionTags.emplace(version, tag);
    } catch (...) {
      InternalFreeRecord(version, true, false);   // the chain below stays the record's
      throw;
    }
  }
  record->PrevRecordVersion = version;
  return version;
}

void TvrlCommon::DropNewVersion(PvrlRecord record, PvrlRecord chainBefore) noexcept {
  AssertHeld();
  while (record->PrevRecordVersion && record->PrevRecordVersion != chainBefore) {
    PvrlRecord version = record->PrevRecordVersion;
    record->PrevRecordVersion = version->PrevRecordVersion;
    version->PrevRecordVersion = nullptr;
    InternalFreeRecord(version, true, false);
  }
}

void TvrlCommon::FreeVersions(PvrlRecord record) {
  AssertHeld();
  PvrlRecord chain = record->PrevRecordVersion;
  record->PrevRecordVersion = nullptr;
  InternalFreeRecord(chain, true, true);
}

void TvrlCommon::Commit() {
  AssertHeld();
  // Versions of the committed level move down with their records. Left at their level, a version
  // made in the committed level would stand above the store's level once it drops: an undo would
  // put it into the slot above the store's level, and a later rollback (which steps back only while
  // the level matches) would stop on it and keep half of the committed changes.
  const int32_t level = FTransactionLevel;
  for (PvrlRecord r : FRecords)
    for (PvrlRecord v = r; v; v = v->PrevRecordVersion)
      if (v->TransactionLevel >= level) v->TransactionLevel = level - 1;
}

namespace {

// Puts `prior` into `record`'s slot with the record's identity, and frees the record (its blocks,
// not the chain, which now belongs to `prior`).
void replaceByPrior(TvrlCommon& store, TvrlRecordList& records, PvrlRecord record) {
  PvrlRecord prior = record->PrevRecordVersion;
  const intptr_t slot = record->RecordID;
  prior->RecordID = slot;
  prior->UniqueRecordID = record->UniqueRecordID;
  prior->Flag |= kRecordFlagStored;
  records[static_cast<size_t>(slot)] = prior;
  record->PrevRecordVersion = nullptr;
  store.InternalFreeRecord(record, true, false);
}

}  // namespace

void TvrlCommon::Rollback() {
  AssertHeld();
  FIsDataModified = false;
  const int32_t level = FTransactionLevel;
  for (size_t slot = 0; slot < FRecords.size(); ++slot) {
    PvrlRecord r = FRecords[slot];
    // No record or version stands above the store's level (Commit moves versions down too), so
    // "at or above" is "at"; the wider test only makes sure nothing could be left above it.
    while (r && r->TransactionLevel >= level) {
      const TUpdateStatus status = r->UpdateStatus;
      if (status == TUpdateStatus::usInserted) {
        DeleteRecord(r);
        InternalFreeRecord(r, true, true);
        r = nullptr;
        break;
      }
      if (status == TUpdateStatus::usUnmodified || !r->PrevRecordVersion) {
        // Nothing earlier to return to (unmodified, or changed while versioning was off): the record
        // stays as it is and counts as committed one level down, so no record stands above the
        // store's level once it drops.
        if (level > 0) r->TransactionLevel = level - 1;
        break;
      }
      TakeVersionTag(r);
      replaceByPrior(*this, FRecords, r);
      r = FRecords[slot];
    }
    if (r && r->UpdateStatus != TUpdateStatus::usUnmodified) FIsDataModified = true;
  }
}

void TvrlCommon::Undo(PvrlRecord record, TvrlStoreClient* caller) {
  AssertHeld();
  if (!record) return;
  switch (record->UpdateStatus) {
    case TUpdateStatus::usUnmodified:
      return;
    case TUpdateStatus::usInserted:
      ReflectToIndexes(caller, TvrlIndexUpdateHow::mtiuhDelete, record, nullptr, -1, true);
      DeleteRecord(record);
      InternalFreeRecord(record, true, true);
      return;
    case TUpdateStatus::usModified:
    case TUpdateStatus::usDeleted: {
      // Without a prior version there is no earlier content: the record is left as it is.
      PvrlRecord prior = record->PrevRecordVersion;
      if (!prior) return;
      // First, while it can still fail with nothing else changed.
      TakeVersionTag(record);
      ReflectToIndexes(caller, TvrlIndexUpdateHow::mtiuhDelete, record, nullptr, -1, true);
      const intptr_t slot = record->RecordID;
      replaceByPrior(*this, FRecords, record);
      // An insertion without a position: the row-order indexes take it at their end.
      ReflectToIndexes(caller, TvrlIndexUpdateHow::mtiuhInsert, nullptr, FRecords[static_cast<size_t>(slot)], -1,
                       true);
      return;
    }
  }
}

}  // namespace vrl
