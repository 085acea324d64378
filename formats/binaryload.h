#pragma once
// Loading the records of a large image on two threads (TvrlCustomBinaryStreamFormat::
// TvrlLoadHelper). Internal to the binary format.
//
// Nothing in an image says where a record begins, but a record decoded in place checks itself
// closely (list and value tags, lengths, the end of its versions). The helper starts at about the
// middle of the records, takes the first place from which a run of records decodes, and decodes
// from there into records of its own while the loading thread decodes from the beginning. When
// the loading thread arrives exactly where the helper began, the helper's records are the ones it
// would have decoded itself: both threads store them at once in room made at the end of the
// store's list, and the loading thread goes on from where the helper stopped.
// When it passes that place instead, the helper guessed wrong, and its records are freed unseen.
// Either way the table holds what one thread would have loaded, and a failure is met and raised
// by the loading thread at the record where one thread would have met it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/binaryformat.h"
#include "memtable/bulk.h"
#include "rtl/streams.h"

namespace vrl {

// Images with at least this many bytes of records left are loaded on two threads where every
// record may be decoded in place: below it the helper's start costs more than it gains.
inline constexpr int64_t kSplitLoadBytes = int64_t{8} << 20;
// Both threads of such a load read the stream at positions, a block of this size at a time, into
// buffers of their own: one copy from the file, and no reading thread besides.
inline constexpr size_t kSplitLoadBlock = size_t{1} << 20;
// Images with at least this many bytes of records take their records from the pool in batches
// (TvrlBulkWriter::UseBatches), which costs a few blocks more than needed at the end.
inline constexpr int64_t kStashLoadBytes = int64_t{1} << 20;

// The helper: its thread, the records it decoded and what the two threads say to each other.
// Owned by the loading thread, which alone calls its members. The helper's thread reads the
// stream with ReadAt and the load plan; it takes records through a hand of the load's bulk
// writer (memtable/bulk.h) made on the loading thread, blob blocks from the general allocator,
// and places its records in the writer's room. The object has cache
// lines of its own: the helper changes its members with every record, and a line shared with
// anything the loading thread writes would pass between the two cores just as often.
class alignas(64) TvrlCustomBinaryStreamFormat::TvrlLoadHelper {
public:
  // Starts the helper on the records that begin at `from` or after, up to `end` (positions as
  // bytes the format's reader has consumed; the stream's position is `base` more). The stream
  // must have answered PrepareReadAt. Raises std::system_error when no thread can be started.
  TvrlLoadHelper(const TvrlCustomBinaryStreamFormat& format, TvrlBulkWriter& writer, const rtl::TStream& stream,
                 int64_t base, int64_t from, int64_t end);
  // Stops and joins the thread and frees the records not handed over.
  ~TvrlLoadHelper();
  TvrlLoadHelper(const TvrlLoadHelper&) = delete;
  TvrlLoadHelper& operator=(const TvrlLoadHelper&) = delete;

  int64_t From() const { return from_; }
  // Where the helper's first record begins, once the helper knows; -1 when it found none.
  int64_t Start();
  // Waits until the helper has stopped, then stores all its records at once in the writer's
  // room, the helper placing the latter half of them meanwhile. Returns where its last record
  // ended, with the records stored (`stored`); -1, with nothing stored, when the store has no
  // such room to give (HandOver then). Raises what TvrlBulkWriter::OpenRoom and CloseRoom raise;
  // the records are freed then.
  int64_t PlaceAll(size_t& stored);
  // Hands the helper's records to `take` in their order as they are decoded, until the helper
  // stops, and returns where its last record ended. Each record is `take`'s own from the call
  // on, also when `take` raises (nothing more is handed over then).
  template <typename Take>
  int64_t HandOver(Take&& take) {
    size_t i = taken_;
    for (size_t ready; (ready = WaitBeyond(i)) > i;)
      for (; i < ready; ++i) {
        // Records lie wherever their pool had room, and the helper wrote them on another core.
        if (i + kAhead < ready) __builtin_prefetch(At(i + kAhead), 1);
        taken_ = i + 1;
        take(At(i));
      }
    return end_;
  }

private:
  static constexpr size_t kChunk = 4096;   // records per chunk of the record list
  static constexpr size_t kAhead = 32;
  TvrlRecord* At(size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  // Waits until more than `i` records are decoded or the helper has stopped; the count then.
  size_t WaitBeyond(size_t i);
  void Run();
  bool FindStart();
  // Whether a run of records decodes from `at` in the buffer (measured into `scratch`, of the
  // record's data size).
  bool RunDecodes(size_t at, std::vector<uint8_t>& scratch) const;
  void Decode();
  // Reads the stream from `at` on into the buffer, after the `keep` bytes already at its start.
  void Fill(int64_t at, size_t keep);
  void Publish(bool done);
  // Places records [from, to) of the helper's in the writer's room, record `first` at its start.
  void Place(size_t first, size_t from, size_t to);
  // Waits for PlaceAll's request (or the end) once the helper has stopped, and does its part.
  void PlaceWhenAsked();

  // A copy of the load plan: the format's own lies among members the loading thread writes
  // for every record, and reading it from the other core would pull their line back and forth.
  const std::vector<TvrlLoadColumn> plan_;
  TvrlBulkWriter& writer_;
  const size_t dataSize_;   // of a record: the scratch a measured record lands in
  const rtl::TStream& stream_;
  const int64_t base_;
  const int64_t from_;
  const int64_t endOfImage_;
  int64_t next_ = -1;   // where the record after the decoded ones begins (the helper's)
  // The helper's buffer: the stream's bytes from bufferAt_ on, valid_ of them.
  rtl::TStreamBlock buffer_;
  int64_t bufferAt_ = 0;
  size_t valid_ = 0;
  // Chunks of decoded records, the list of chunks sized for the most records the bytes can hold
  // so that it never moves while the loading thread reads it.
  std::vector<std::unique_ptr<TvrlRecord*[]>> chunks_;
  size_t decoded_ = 0;   // the helper's own count
  TvrlBulkHand hand_;
  std::atomic<bool> stop_{false};
  // The loading thread's, on lines of their own too:
  alignas(64) size_t taken_ = 0;   // handed over
  std::mutex mutex_;
  std::condition_variable changed_;
  // Under mutex_:
  bool startKnown_ = false;
  int64_t start_ = -1;
  size_t ready_ = 0;     // decoded records the loading thread may take
  bool done_ = false;
  int64_t end_ = -1;     // next_ once done_
  // The latter half of PlaceAll, given to the helper once done_: records [placeFrom_, decoded_)
  // go to the room, which starts with record placeFirst_, and placed_ says they are.
  bool placeAsked_ = false;
  size_t placeFirst_ = 0;
  size_t placeFrom_ = 0;
  bool placed_ = false;
  std::thread thread_;
};

}  // namespace vrl
