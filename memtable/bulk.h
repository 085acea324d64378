#pragma once
// The store's bulk port: how a save reads many records and a load stores many, possibly on two
// threads at once. It is part of the store (a friend of TvrlCommon): the calls that are safe
// without the lock or beside another thread live here and nowhere on the store's public face.
//
//   TvrlBulkWriter  made by TvrlCommon::BeginBulkLoad on the store's thread, with the store lock
//                   held by the caller for its whole life. It hands out fresh records, stores them
//                   one by one (Append) or places a batch at once in room at the end of the list
//                   (OpenRoom, Place from up to two threads, CloseRoom, which checks that every
//                   position holds a record), and on Commit marks every table's indexes dirty
//                   and checks the store.
//   TvrlBulkHand    the writer's record handout for one other thread: fresh records from the
//                   store's pool a batch at a time; reads nothing of the store but its layout.
//   TvrlSlotReader  records [0, n) of a save, from the list or through an index, for any thread
//                   while the save holds the store.
//
// Ownership: a record the writer or a hand gives out is the caller's until it is appended (the
// store's then), placed (the room's, then the store's when the room closes) or discarded. The
// writer frees, when it goes, every record it handed out on the store's thread that was neither
// appended nor discarded, and takes back a room left open, freeing whatever was placed in it:
// an abandoned load leaves the store as it was before the batch and leaks nothing. Versions made
// with NewVersion belong to the record they hang on.
// Errors: rtl::EOutOfMemory (nothing changed) when memory runs out; EMemTableFatalError from
// Append as from TvrlCommon::AppendRecord (the record stays stored); EMemTableInvariantError from
// CloseRoom when a position of the room holds no record (the room is taken back, its records
// freed) and from Commit's check in debug builds.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "memtable/index.h"
#include "memtable/store.h"

namespace vrl {

// Fresh records taken from a store's pool a batch at a time, for the writer and its hand when
// two threads allocate at once (a load decoding on two threads): the pool's lock, and the line
// it lies in, change hands once a batch instead of once a record, and taking a batch touches
// none of its blocks (each is made a fresh record, its memory touched, when it is taken). The
// stash settles the store's pool when made, on the store's thread, and reads nothing of the
// store afterwards: the store's thread keeps writing its lines. It gives back what it did not
// hand out. Take raises EOutOfMemory (nothing taken) when the pool cannot grow.
class TvrlRecordStash {
public:
  explicit TvrlRecordStash(TvrlCommon& store);
  ~TvrlRecordStash();
  TvrlRecordStash(const TvrlRecordStash&) = delete;
  TvrlRecordStash& operator=(const TvrlRecordStash&) = delete;
  PvrlRecord Take() {
    if (used_ == batch_) refill();
    // Blocks lie wherever their pool had room: the one a few takes on is fetched meanwhile.
    if (used_ + kAhead < batch_) __builtin_prefetch(blocks_[used_ + kAhead], 1);
    return TvrlCommon::FreshRecord(blocks_[used_++], pool_, dataSize_);
  }

private:
  static constexpr size_t kAhead = 4;
  // Large batches: every batch passes the pool's lock and the top of its free stack between the
  // two cores, which costs as much as decoding dozens of records. But no more than about
  // kBatchBytes of records, so that a load of a few wide records does not carve many more.
  static constexpr size_t kBatch = 1024;
  static constexpr size_t kBatchBytes = size_t{256} << 10;
  void refill();
  uint16_t pool_;
  size_t blockSize_;
  size_t dataSize_;
  size_t batch_;   // blocks taken at a time
  std::array<void*, kBatch> blocks_{};
  size_t used_ = kBatch;
};

class TvrlBulkWriter {
public:
  // Use TvrlCommon::BeginBulkLoad.
  explicit TvrlBulkWriter(TvrlCommon& store);
  // Frees the records handed out and not kept, and takes back an open room (see above).
  ~TvrlBulkWriter();
  TvrlBulkWriter(const TvrlBulkWriter&) = delete;
  TvrlBulkWriter& operator=(const TvrlBulkWriter&) = delete;

  TvrlCommon& Store() const { return store_; }
  // Room for `n` more records in the list before they come (it grows by itself beyond).
  void Reserve(intptr_t n);
  // From now on NewRecord takes records from the pool a batch at a time (a large load), at the
  // cost of a few blocks more than needed at the end.
  void UseBatches();

  // ---- The store's thread ----
  // A fresh record (every slot empty); freeing it frees its versions.
  PvrlRecord NewRecord() {
    // A load takes one record at a time: the one handed out last is kept apart, the others (rare)
    // in a list, made room for before the record is taken.
    if (pending_) park();
    PvrlRecord record = stash_ ? stash_->Take() : store_.InternalAllocRecord();
    record->Flag = kRecordFlagStored;
    pending_ = record;
    return record;
  }
  // A fresh older version hung on `version` (a record or version of this load); owned by it.
  PvrlRecord NewVersion(PvrlRecord version);
  // Frees a record handed out by NewRecord with its versions and var-length blocks.
  void Discard(PvrlRecord record) noexcept;
  // Stores a record handed out by NewRecord, keeping the update status the load gave it (also
  // under versioning), and counts it as deleted when it is. The store's from the call on, also
  // when the call raises: an EOutOfMemory (the list cannot grow) frees it, an
  // EMemTableFatalError leaves it stored.
  void Append(PvrlRecord record);
  // Records stored by Append and CloseRoom.
  intptr_t Stored() const { return stored_; }

  // ---- A batch placed at once ----
  // Room at the end of the list for `n` records, to be filled by Place; false (nothing changed)
  // when the list has free slots to fill first or the unique-id counter would reach its limit:
  // the records then go one by one through Append. Until the room closes nothing else may touch
  // the list. Raises EOutOfMemory with nothing changed. One room at a time.
  bool OpenRoom(size_t n);
  // Gives `record` (a hand's: records of NewRecord go through Append or Discard) position k of
  // the open room and the ids Append would have given it there, its update status kept. Any
  // thread, one per position; the record is the room's from the call on.
  void Place(size_t k, PvrlRecord record) {
    store_.PlaceRecord(room_, k, record);
    if (record->UpdateStatus == db::TUpdateStatus::usDeleted) roomDeleted_.fetch_add(1, std::memory_order_relaxed);
  }
  // Once every position is placed (both threads done): the records are the store's, the deleted
  // ones counted. A position left empty raises EMemTableInvariantError after taking the room
  // back and freeing what was placed in it. Returns how many records the room held.
  size_t CloseRoom();

  // Ends the load: every open table's indexes are marked dirty (their owners rebuild them) and
  // the store is checked (debug builds, InvariantChecksEnabled; the indexes are checked once
  // rebuilt, by the whole check that ends a table's load). A room still open is taken back and
  // raises EMemTableInvariantError; so does what the check finds.
  void Commit();

private:
  friend class TvrlBulkHand;
  void withdrawRoom() noexcept;
  void park();
  void forget(PvrlRecord record) noexcept {
    if (record == pending_) pending_ = nullptr;
    else forgetParked(record);
  }
  void forgetParked(PvrlRecord record) noexcept;
  void kept(PvrlRecord record, db::TUpdateStatus status) noexcept;
  TvrlCommon& store_;
  std::optional<TvrlRecordStash> stash_;
  // Records handed out on the store's thread and not yet kept or discarded: the last one, and
  // any others before it.
  PvrlRecord pending_ = nullptr;
  std::vector<PvrlRecord> parked_;
  TvrlCommon::TvrlRoom room_;
  size_t roomSize_ = 0;
  std::atomic<size_t> roomDeleted_{0};
  intptr_t stored_ = 0;
};

// Fresh records for one thread beside the store's (a load decoding on two threads). Made on the
// store's thread from the writer; used by the other thread alone afterwards. It gives back the
// pool blocks it took and did not hand out.
class TvrlBulkHand {
public:
  explicit TvrlBulkHand(TvrlBulkWriter& writer) : store_(writer.store_), stash_(writer.store_) {}
  // A fresh record; freeing it frees its versions. Raises EOutOfMemory.
  PvrlRecord NewRecord() {
    PvrlRecord record = stash_.Take();
    record->Flag = kRecordFlagStored;
    return record;
  }
  // Frees a record of this hand's not given to the writer (its blob blocks too).
  void Free(PvrlRecord record) const noexcept { store_.InternalFreeRecord(record, true, true); }

private:
  TvrlCommon& store_;
  TvrlRecordStash stash_;
};

// Records [0, n) of a save, from the store's list or through an index, with the one a few
// steps ahead fetched meanwhile: records lie wherever their pool had room. Reads only; the save
// holds the store, so any thread may walk it.
class TvrlSlotReader {
public:
  // `blobSlots`: offsets of slots whose var-length blocks the save reads (may be null); the block
  // of a record a few steps ahead is fetched too, once that record's own bytes have arrived.
  TvrlSlotReader(const TvrlCommon& store, const TvrlIndex* index, intptr_t n, const std::vector<int>* blobSlots)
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
      if (const TvrlRecord* ahead = record(i + kBlobAhead))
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

}  // namespace vrl
