// Saving the records of a large table on two threads (TvrlCustomBinaryStreamFormat::SaveRecordsSplit).
//
// Encoding a record costs more than handing its bytes on, and the bytes of each record depend on
// that record alone: the records are cut into turns, this thread encodes the even turns straight
// into the format's writer and a helper the odd ones into pieces of its own, which this thread
// passes on after its own turn. The stream sees exactly the bytes one thread would have written.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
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

// Where the helper's writer hands its bytes: each transfer kept as a piece, in blocks that stay
// with the sink from turn to turn (and go back to the stream blocks' cache after the save).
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
  static constexpr size_t kBlockBytes = size_t{1} << 20;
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

// A helper's turn: its bytes, how many records it wrote, or what stopped it. `ready` under the
// mutex hands it over: the helper's while false, the saving thread's while true.
struct TvrlTurn {
  TvrlPieceSink sink;
  intptr_t saved = 0;
  std::exception_ptr failure;
  bool ready = false;
};

}  // namespace

intptr_t TvrlCustomBinaryStreamFormat::SaveRecordsSplit(TvrlCustomMemTable& table, intptr_t n, bool byIndex,
                                                       bool saveData, bool keepInsertedDeleted) {
  const binary_save::TvrlSaveWalk walk(table.Common(), byIndex ? table.CurIndex() : nullptr, n);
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

  std::mutex mutex;
  std::condition_variable changed;
  TvrlTurn slots[2];   // odd turn t goes to slots[(t / 2) % 2]: the helper runs up to two turns ahead
  bool stop = false;
  std::thread helper([&] {
    TvrlTurn* filling = &slots[0];
    try {
      TvrlValueWriter first(slots[0].sink, FBuffSize), second(slots[1].sink, FBuffSize);
      for (intptr_t t = 1; t < turns; t += 2) {
        const size_t k = static_cast<size_t>(t / 2) % 2;
        filling = &slots[k];
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return !filling->ready || stop; });
          if (stop) return;
        }
        TvrlValueWriter& w = k == 0 ? first : second;
        filling->saved = encodeTurn(w, t);
        w.Flush();
        {
          std::lock_guard<std::mutex> lock(mutex);
          filling->ready = true;
        }
        changed.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        filling->failure = std::current_exception();
        filling->ready = true;
      }
      changed.notify_all();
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
  for (intptr_t t = 0; t < turns; t += 2) {
    saved += encodeTurn(w, t);
    if (t + 1 >= turns) break;
    TvrlTurn& turn = slots[static_cast<size_t>((t + 1) / 2) % 2];
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return turn.ready; });
    }
    if (turn.failure) std::rethrow_exception(turn.failure);
    for (const auto& [bytes, size] : turn.sink.Pieces()) w.PassOn(bytes, size);
    saved += turn.saved;
    turn.sink.Clear();
    {
      std::lock_guard<std::mutex> lock(mutex);
      turn.ready = false;
    }
    changed.notify_all();
  }
  return saved;
}

}  // namespace vrl
