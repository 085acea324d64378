// Saving the records of a large table on two threads (TvrlCustomBinaryStreamFormat::SaveRecordsSplit).
//
// Encoding a record costs more than handing its bytes on, and the bytes of each record depend on
// that record alone: the records are cut into turns, which this thread and a helper encode, each
// into a slot with a writer of its own, and this thread hands on in turn order. A slot's buffer
// holds a whole turn, which reaches the stream as one write: a file written behind writes it
// straight from the slot, and the helper meanwhile encodes the next turn. The stream sees exactly
// the bytes one thread would have written.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "formats/binaryformat.h"
#include "formats/binarysave.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "rtl/exceptions.h"

namespace vrl {

namespace {

// Turns that may be encoded ahead of their place at once: two for each thread.
constexpr size_t kSlots = 4;

// Where a slot's writer hands what its buffer cannot hold (a turn with large blobs): each transfer
// kept as a piece, in blocks that stay with the sink from turn to turn (and go back to the stream
// blocks' cache after the save).
class TvrlPieceSink final : public rtl::TStream {
public:
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const auto n = static_cast<size_t>(count);
    if (blocks_.empty() || blocks_[current_].size() - used_ < n) nextBlock(n);
    char* at = blocks_[current_].data() + used_;
    std::memcpy(at, buffer, n);
    used_ += n;
    pieces_.emplace_back(at, n);
    return count;
  }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    if (offset != 0 || origin != rtl::TSeekOrigin::soCurrent) throw rtl::EStreamError("Invalid stream position");
    int64_t total = 0;
    for (const auto& piece : pieces_) total += static_cast<int64_t>(piece.second);
    return total;
  }
  void SetSize(int64_t) override { throw rtl::EStreamError("Cannot set stream size"); }

  const std::vector<std::pair<const char*, size_t>>& Pieces() const { return pieces_; }
  // Empties the sink for the next turn, keeping its blocks.
  void Clear() {
    pieces_.clear();
    current_ = 0;
    used_ = 0;
  }

private:
  // Only a turn that overflows its slot comes here, mostly with a blob or two.
  static constexpr size_t kBlockBytes = binary_save::kSplitTurnBytes / 2;
  void nextBlock(size_t n) {
    if (!blocks_.empty()) ++current_;
    used_ = 0;
    if (current_ < blocks_.size() && blocks_[current_].size() >= n) return;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(current_), rtl::TStreamBlock(std::max(n, kBlockBytes)));
  }
  std::vector<rtl::TStreamBlock> blocks_;
  size_t current_ = 0;   // the block being filled
  size_t used_ = 0;      // of it
  std::vector<std::pair<const char*, size_t>> pieces_;
};

// A turn encoded ahead of its place: its bytes, in the writer's buffer and (past it: large blobs)
// in the sink, how many records it wrote, or what stopped it. `turn` and `ready` under the mutex
// hand it over: free while `turn` is -1, the encoding thread's until `ready`, then the saving
// thread's until it frees it.
struct TvrlTurn {
  TvrlPieceSink sink;
  std::unique_ptr<TvrlValueWriter> writer;
  intptr_t turn = -1;
  intptr_t saved = 0;
  std::exception_ptr failure;
  bool ready = false;
};

}  // namespace

intptr_t TvrlCustomBinaryStreamFormat::SaveRecordsSplit(TvrlCustomMemTable& table, intptr_t n, bool byIndex,
                                                       bool saveData, bool keepInsertedDeleted) {
  const TvrlSlotReader walk(table.Common(), byIndex ? table.Engine().CurIndex() : nullptr, n, &FSavedBlobOffsets);
  const intptr_t perTurn = std::max<intptr_t>(256, static_cast<intptr_t>(binary_save::kSplitTurnBytes / std::max<size_t>(FSavedRecordRoom, 1)));
  const intptr_t turns = (n + perTurn - 1) / perTurn;
  // Writes turn t's records to `w`; returns how many.
  auto encodeTurn = [&](TvrlValueWriter& w, intptr_t t) {
    intptr_t saved = 0;
    for (intptr_t i = t * perTurn, end = std::min(n, i + perTurn); i < end; ++i) {
      const TvrlRecord* record = walk.At(i);
      if (!record || binary_save::SkippedByStatus(record, saveData, keepInsertedDeleted)) continue;
      WritePlainRecord(w, record);
      ++saved;
    }
    return saved;
  };

  // Whoever is free takes the next turn nobody has taken into a free slot, and the saving thread
  // first hands on the next slot in turn order when it is ready. So neither thread waits while
  // there is work, however the machine shares its cores between them and the stream's own.
  std::mutex mutex;
  std::condition_variable changed;
  // A slot's buffer holds a turn's largest form, blobs aside.
  TvrlTurn slots[kSlots];
  for (TvrlTurn& slot : slots)
    slot.writer = std::make_unique<TvrlValueWriter>(slot.sink, rtl::TStreamBlock(binary_save::kSplitTurnBytes));
  intptr_t next = 0;      // the first turn nobody has taken
  intptr_t written = 0;   // turns handed on to the stream
  bool stop = false;
  auto freeSlot = [&]() -> TvrlTurn* {
    for (TvrlTurn& slot : slots)
      if (slot.turn < 0) return &slot;
    return nullptr;
  };
  auto slotOf = [&](intptr_t t) -> TvrlTurn* {
    for (TvrlTurn& slot : slots)
      if (slot.turn == t) return &slot;
    return nullptr;
  };
  // Encodes turn t into its slot; a failure is kept for the saving thread, which raises it when
  // the turn's place comes. True when it failed (the slot is no longer the caller's to look at).
  auto encodeAhead = [&](TvrlTurn& slot, intptr_t t) {
    bool failed = false;
    try {
      slot.saved = encodeTurn(*slot.writer, t);
    } catch (...) {
      slot.failure = std::current_exception();
      failed = true;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      slot.ready = true;
    }
    changed.notify_all();
    return failed;
  };

  std::thread helper([&] {
    for (;;) {
      TvrlTurn* slot = nullptr;
      intptr_t t = -1;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || next >= turns || freeSlot(); });
        if (stop || next >= turns) return;
        slot = freeSlot();
        t = next++;
        slot->turn = t;
      }
      if (encodeAhead(*slot, t)) return;
    }
  });
  // However this thread leaves, the helper is stopped first: it reads the records and the slots.
  TvrlOnExit joinHelper([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    helper.join();
  });

  TvrlValueWriter& w = *Writer;
  intptr_t saved = 0;
  while (written < turns) {
    TvrlTurn* slot = nullptr;
    intptr_t t = -1;
    {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        slot = slotOf(written);
        if (slot && slot->ready) break;   // the next turn in order is encoded: hand it on
        if (next < turns && (slot = freeSlot())) {   // else work on the next one nobody has taken
          t = next++;
          slot->turn = t;
          break;
        }
        changed.wait(lock);
      }
    }
    if (t >= 0) {
      encodeAhead(*slot, t);
      continue;
    }
    if (slot->failure) std::rethrow_exception(slot->failure);
    for (const auto& [bytes, size] : slot->sink.Pieces()) w.PassOn(bytes, size);
    slot->writer->HandOn(w);
    saved += slot->saved;
    ++written;
    slot->sink.Clear();
    {
      std::lock_guard<std::mutex> lock(mutex);
      slot->turn = -1;
      slot->ready = false;
    }
    changed.notify_all();
  }
  return saved;
}

}  // namespace vrl
