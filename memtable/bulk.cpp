// The store's bulk port (memtable/bulk.h).
#include "memtable/bulk.h"

#include <algorithm>

#include "memtable/errors.h"
#include "memtable/record_pool.h"

namespace vrl {

// ---- Record stash -------------------------------------------------------------------------------

TvrlRecordStash::TvrlRecordStash(TvrlCommon& store) {
  store.SettleRecordPool();
  pool_ = store.FPool;
  blockSize_ = store.FPoolSize;
  dataSize_ = store.dataSize();
  batch_ = std::clamp<size_t>(kBatchBytes / std::max<size_t>(blockSize_, 1), 16, kBatch);
  used_ = batch_;
}

TvrlRecordStash::~TvrlRecordStash() {
  for (size_t i = used_; i < batch_; ++i) TvrlRecordPools::Release(blocks_[i], pool_);
}

void TvrlRecordStash::refill() {
  TvrlRecordPools::AllocateMany(pool_, blockSize_, blocks_.data(), batch_);
  used_ = 0;
}

// ---- Writer -------------------------------------------------------------------------------------

TvrlBulkWriter TvrlCommon::BeginBulkLoad() { return TvrlBulkWriter(*this); }

TvrlBulkWriter::TvrlBulkWriter(TvrlCommon& store) : store_(store) {
  store_.AssertHeld();
  // A hand made later reads the pool from another thread: it is settled here, on this one.
  store_.SettleRecordPool();
}

TvrlBulkWriter::~TvrlBulkWriter() {
  if (room_.at >= 0) withdrawRoom();
  store_.InternalFreeRecord(pending_, true, true);   // null is ignored
  for (PvrlRecord record : parked_) store_.InternalFreeRecord(record, true, true);
}

void TvrlBulkWriter::Reserve(intptr_t n) { store_.ReserveRecords(n); }

void TvrlBulkWriter::UseBatches() {
  if (!stash_) stash_.emplace(store_);
}

void TvrlBulkWriter::park() {
  parked_.push_back(pending_);
  pending_ = nullptr;
}

PvrlRecord TvrlBulkWriter::NewVersion(PvrlRecord version) {
  PvrlRecord older = store_.InternalAllocRecord();
  older->Flag = kRecordFlagStored;
  version->PrevRecordVersion = older;
  return older;
}

void TvrlBulkWriter::forgetParked(PvrlRecord record) noexcept {
  for (size_t i = parked_.size(); i-- > 0;)
    if (parked_[i] == record) {
      parked_[i] = parked_.back();
      parked_.pop_back();
      return;
    }
}

void TvrlBulkWriter::Discard(PvrlRecord record) noexcept {
  forget(record);
  store_.InternalFreeRecord(record, true, true);
}

void TvrlBulkWriter::Append(PvrlRecord record) {
  forget(record);
  const db::TUpdateStatus status = record->UpdateStatus;
  try {
    store_.AppendRecord(record);
  } catch (const EMemTableFatalError&) {
    kept(record, status);   // stored all the same; only the unique-id counter ran out
    throw;
  } catch (...) {
    store_.InternalFreeRecord(record, true, true);   // a record list that cannot grow stored nothing
    throw;
  }
  kept(record, status);
}

void TvrlBulkWriter::kept(PvrlRecord record, db::TUpdateStatus status) noexcept {
  record->UpdateStatus = status;   // what the load read, also under versioning
  ++stored_;
  if (status == db::TUpdateStatus::usDeleted) ++store_.FDeletedCount;
}

bool TvrlBulkWriter::OpenRoom(size_t n) {
  if (room_.at >= 0) throw EMemTableInvariantError("A bulk load opened a second room before closing the first.");
  const TvrlCommon::TvrlRoom room = store_.MakeRoom(n);
  if (room.at < 0) return false;
  room_ = room;
  roomSize_ = n;
  roomDeleted_.store(0, std::memory_order_relaxed);
  return true;
}

void TvrlBulkWriter::withdrawRoom() noexcept {
  // The room's records are freed where they lie (null is ignored), then the room goes: nothing
  // reads the list in between.
  for (PvrlRecord record : store_.RecordSlots().subspan(static_cast<size_t>(room_.at), roomSize_))
    store_.InternalFreeRecord(record, true, true);
  store_.TakeBackRoom(room_);
  room_ = {};
  roomSize_ = 0;
}

size_t TvrlBulkWriter::CloseRoom() {
  if (room_.at < 0) return 0;
  const auto slots = store_.RecordSlots().subspan(static_cast<size_t>(room_.at), roomSize_);
  if (std::find(slots.begin(), slots.end(), nullptr) != slots.end()) {
    withdrawRoom();
    throw EMemTableInvariantError("A bulk load left a position of its room without a record.");
  }
  store_.FDeletedCount += static_cast<intptr_t>(roomDeleted_.load(std::memory_order_relaxed));
  stored_ += static_cast<intptr_t>(roomSize_);
  const size_t n = roomSize_;
  room_ = {};
  roomSize_ = 0;
  return n;
}

void TvrlBulkWriter::Commit() {
  if (room_.at >= 0) {
    withdrawRoom();
    throw EMemTableInvariantError("A bulk load was committed with its room still open.");
  }
  store_.MarkIndexesDirty();
#ifndef NDEBUG
  // The store's part of the bulk check: every index is dirty now, and is checked once its owner
  // has rebuilt it (a table's load ends with the whole check, CheckInvariantsAfterBulkChange).
  if (InvariantChecksEnabled()) store_.CheckInvariants();
#endif
}

}  // namespace vrl
