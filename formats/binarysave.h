#pragma once
// What the two ways of saving records (one thread, or split between two) share: the walk over the
// records in save order and the checks that skip a record without asking anyone. Internal to the
// binary format.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "memtable/index.h"
#include "memtable/store.h"

namespace vrl::binary_save {

// Tables of at least this many records are saved on two threads where nothing watches the
// records one by one: below it the helper's start costs more than it gains.
inline constexpr intptr_t kSplitSaveRecords = 50000;
// Bytes of records one turn of a split save covers at most, by the record's largest form: a turn
// stays within its slot's buffer of this size, blobs aside, and reaches the stream as one write.
inline constexpr size_t kSplitTurnBytes = size_t{512} << 10;

// Records [0, n) of a save, from the store's list or through an index, with the one a few
// steps ahead fetched meanwhile: records lie wherever their pool had room. Reads only; the save
// holds the store, so any thread may walk it.
class TvrlSaveWalk {
public:
  // `blobSlots`: offsets of slots whose var-length blocks the save reads (may be null); the block
  // of a record a few steps ahead is fetched too, once that record's own bytes have arrived.
  TvrlSaveWalk(const TvrlCommon& store, const TvrlIndex* index, intptr_t n, const std::vector<int>* blobSlots)
      : store_(store), index_(index), n_(n),
        lines_(std::min(4, (kRecordHeaderSize + static_cast<int>(store.DataRecordSize()) + 63) / 64)),
        blobSlots_(blobSlots && !blobSlots->empty() ? blobSlots : nullptr) {}
  intptr_t Count() const { return n_; }
  // The record at `i` (null for a free slot), after fetching the one kAhead further on.
  TvrlRecord* At(intptr_t i) const {
    // Against the list's present length: a handler of a one-thread save may have shortened it,
    // and the record at `i` then raises as the store says.
    const intptr_t length = index_ ? index_->Count() : store_.RecordCount();
    if (i + kAhead < n_ && i + kAhead < length)
      if (const auto* ahead = reinterpret_cast<const char*>(record(i + kAhead)))
        for (int line = 0; line < lines_; ++line) __builtin_prefetch(ahead + 64 * line);
    if (blobSlots_ && i + kBlobAhead < n_ && i + kBlobAhead < length)
      if (const TvrlRecord* ahead = record(i + kBlobAhead); ahead && ahead->Data)
        for (const int offset : *blobSlots_) {
          const uint8_t* slot = ahead->Data + offset;
          if (slot[0] != kPresenceNull)
            if (const PvrlVarLength block = SlotReference(slot)) __builtin_prefetch(block);
        }
    return record(i);
  }

private:
  static constexpr intptr_t kAhead = 6;
  static constexpr intptr_t kBlobAhead = 3;
  TvrlRecord* record(intptr_t i) const { return index_ ? index_->Reference(i) : store_.Records(i); }
  const TvrlCommon& store_;
  const TvrlIndex* index_;
  intptr_t n_;
  int lines_;
  const std::vector<int>* blobSlots_;
};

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
