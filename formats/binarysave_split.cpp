// Saving the records of a large table on two threads (TvrlCustomBinaryStreamFormat::SaveRecordsSplit).
//
// Encoding a record costs more than handing its bytes on, and the bytes of each record depend on
// that record alone: the records are cut into turns, which this thread and a helper encode, each
// into a slot with a writer of its own, and a third thread (the passer) hands on in turn order.
// A slot's buffer holds a whole turn, which reaches the stream as one write: a file written
// behind writes it straight from the slot, on the passer, while both encoders go on with the
// next turns (a file's writes cost about as much as encoding half the records: on an encoder
// they held back the whole save). The stream sees exactly the bytes one thread would have
// written, and only the passer touches it while the threads run.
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

  // This thread and the helper encode: whoever is free takes the next turn nobody has taken into
  // a free slot. A third thread, the passer, hands the slots on to the stream in turn order as
  // they become ready, so that the encoders never wait on the stream's writes (which cost about
  // as much as encoding) while there are free slots.
  std::mutex mutex;
  std::condition_variable changed;
  // A slot's buffer holds a turn's largest form, blobs aside.
  TvrlTurn slots[kSlots];
  for (TvrlTurn& slot : slots)
    slot.writer = std::make_unique<TvrlValueWriter>(slot.sink, rtl::TStreamBlock(binary_save::kSplitTurnBytes));
  intptr_t next = 0;      // the first turn nobody has taken
  intptr_t written = 0;   // turns handed on to the stream
  intptr_t saved = 0;     // records in those turns
  bool stop = false;      // a failure ends the save: nobody takes or hands on another turn
  std::exception_ptr failure;   // what ended it: raised here once every thread has stopped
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
  // Takes and encodes turns until none is left or the save stops. A failure is kept in its slot
  // for the passer, which stops the save when the turn's place comes; the encoder stops at once.
  auto encode = [&] {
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
      bool failed = false;
      try {
        slot->saved = encodeTurn(*slot->writer, t);
      } catch (...) {
        slot->failure = std::current_exception();
        failed = true;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        slot->ready = true;
      }
      changed.notify_all();
      if (failed) return;
    }
  };
  // Hands the turns on in order; the only thread touching the stream until it stops.
  TvrlValueWriter& w = *Writer;
  auto pass = [&] {
    try {
      for (;;) {
        TvrlTurn* slot = nullptr;
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return stop || written >= turns || ((slot = slotOf(written)) && slot->ready); });
          if (stop || written >= turns) return;
        }
        if (slot->failure) std::rethrow_exception(slot->failure);
        for (const auto& [bytes, size] : slot->sink.Pieces()) w.PassOn(bytes, size);
        slot->writer->HandOn(w);
        slot->sink.Clear();
        {
          std::lock_guard<std::mutex> lock(mutex);
          saved += slot->saved;
          ++written;
          slot->turn = -1;
          slot->ready = false;
        }
        changed.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
        stop = true;
      }
      changed.notify_all();
    }
  };

  std::thread helper(encode);
  // However this thread leaves, the other threads are stopped first: they read the records, the
  // slots and (the passer) the stream.
  std::thread passer;
  TvrlOnExit joinThreads([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    if (passer.joinable()) passer.join();
    helper.join();
  });
  passer = std::thread(pass);
  encode();
  // The passer ends once every turn is handed on, or at a failure.
  passer.join();
  if (failure) std::rethrow_exception(failure);
  return saved;
}

}  // namespace vrl
