#pragma once
// TvrlVersions: a table's record versions, check points and nested transactions.
//
// The history lives in the store (TvrlCommon, store_versions.cpp), which owns every version, and
// so do the versioning settings, the transaction level and the deleted count: they cover every
// table attached to the store, and a transaction opened through one table covers the changes made
// through all of them. The service only starts the operations through its table, keeps that
// table's cursor and buffers in step and, for the version accessors, shows a version to field
// objects as the table's active record (TvrlRecordScope). It keeps no state of its own.
//
// Versions of the active record: version 0 is the active record, 1 its newest prior version ...;
// a number past the oldest selects the oldest.
//
// Locking: each operation takes the store lock for its whole run (a check point releases it before
// it moves to the first row); none in standalone mode.
// Errors: EMemTableError (memtable/errors.h) as each operation says; what a progress handler or a
// field write raises passes on, with the lock released and the table state restored.
// Lifetime: made on first use by Versions(table), destroyed with the table.
#include <cstdint>

#include "memtable/service.h"
#include "memtable/vrlMemTypes.h"
#include "rtl/variant.h"

namespace db {
class TField;
}

namespace vrl {

class TvrlCustomMemTable;

class TvrlVersions final : public TvrlTableService {
public:
  explicit TvrlVersions(TvrlCustomMemTable& table) : table_(table) {}

  // EMemTableError "Transactioning requires multiversion versioning." unless versioning is on in
  // mode mtvmAllSinceCheckPoint; nothing on a closed table.
  void StartTransaction();
  // Commit and Rollback do nothing on a closed table or at level 0; both rebuild every index of
  // the store and refresh the table (and, with AttachedAutoRefresh, the other tables).
  void Commit();
  void Rollback();
  // Undoes the last change of the current record (nothing while versioning is off). Raises
  // EMemTableDupKey, changing nothing, when the version it would bring back holds a key that a
  // unique index of the table has in another row.
  void Undo();
  // Accepts every change: drops all prior versions, frees records held deleted, sets statuses to
  // usUnmodified (usInserted with `markAsInserted`). Records with kRecordFlagKeep are left alone
  // unless `force`. EMemTableError "Cannot checkpoint attached table." on an attached table.
  void CheckPoint(bool force, bool markAsInserted);
  // The same for the record in store slot `recordIndex`; its status afterwards (usUnmodified for
  // an empty slot, usDeleted for a record freed).
  TUpdateStatus CheckPointRecord(intptr_t recordIndex, bool force, bool markAsInserted);

  // EMemTableError "No current record." without an active record or on a closed table.
  int GetVersionCount();
  rtl::Variant GetVersionFieldData(db::TField* field, int version);
  TUpdateStatus GetVersionStatus(int version);
  // Writes through the field (the table must be in an edit state); returns the value it had.
  rtl::Variant SetVersionFieldData(db::TField* field, int version, const rtl::Variant& value);
  TUpdateStatus SetVersionStatus(int version, TUpdateStatus status);

private:
  // The selected version of the active record (see the top of this file); the lock is held.
  PvrlRecord ActiveVersion(int version);
  // CheckPointRecord's work under the lock; `reflect` tells the indexes of a record it frees (the
  // check point pass marks the indexes that can hold deleted records dirty once instead).
  TUpdateStatus CheckPointSlot(intptr_t slot, bool force, bool markAsInserted, bool reflect);

  TvrlCustomMemTable& table_;
};

// The table's versions service (made on first use, lives as long as the table).
TvrlVersions& Versions(TvrlCustomMemTable& table);

}  // namespace vrl
