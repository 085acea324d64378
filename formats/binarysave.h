#pragma once
// What the two ways of saving records (one thread, or split between two) share besides the
// store's slot reader (memtable/bulk.h), which walks the records in save order: the checks that
// skip a record without asking anyone. Internal to the binary format.
#include <cstdint>

#include "memtable/bulk.h"

namespace vrl::binary_save {

// Tables of at least this many records are saved on two threads where nothing watches the
// records one by one: below it the helper's start costs more than it gains.
inline constexpr intptr_t kSplitSaveRecords = 50000;
// Bytes of records one turn of a split save covers at most, by the record's largest form: a turn
// stays within its slot's buffer of this size, blobs aside, and reaches the stream as one write.
inline constexpr size_t kSplitTurnBytes = size_t{512} << 10;

// Whether the options leave a record out by its status alone: unmodified records without
// sfSaveData, and (without sfSaveDontFilterDeltas) deleted ones that were inserted to begin with.
inline bool SkippedByStatus(const TvrlRecord* record, bool saveData, bool keepInsertedDeleted) {
  if (!saveData && record->UpdateStatus == db::TUpdateStatus::usUnmodified) return true;
  if (!keepInsertedDeleted && record->UpdateStatus == db::TUpdateStatus::usDeleted) {
    const TvrlRecord* oldest = record;
    while (oldest->PrevRecordVersion) oldest = oldest->PrevRecordVersion;
    if (oldest->UpdateStatus == db::TUpdateStatus::usInserted) return true;
  }
  return false;
}

}  // namespace vrl::binary_save
