// The helper of a load on two threads (formats/binaryload.h).
#include <algorithm>
#include <cstring>

#include "formats/binaryload.h"
#include "formats/valuestream.h"

namespace vrl {

namespace {

// Records that must decode one after another from a place before the helper takes it for a
// record's start.
constexpr int kRunToStart = 16;
// Records decoded between two counts given to the loading thread (for HandOver).
constexpr size_t kPublishEvery = 512;

}  // namespace

TvrlCustomBinaryStreamFormat::TvrlLoadHelper::TvrlLoadHelper(const TvrlCustomBinaryStreamFormat& format,
                                                             TvrlBulkWriter& writer, const rtl::TStream& stream,
                                                             int64_t base, int64_t from, int64_t end)
    : plan_(format.FLoadPlan), writer_(writer),
      dataSize_(static_cast<size_t>(std::max(writer.Store().DataRecordSize(), 0))), stream_(stream), base_(base),
      from_(from), endOfImage_(end), buffer_(kSplitLoadBlock), hand_(writer) {
  // The smallest record: list, status, a null flag per position, end of list.
  const auto smallest = static_cast<int64_t>(plan_.size() + 4);
  const auto most = static_cast<size_t>(std::max<int64_t>(end - from, 0) / smallest + 1);
  chunks_.resize(most / kChunk + 1);
  thread_ = std::thread([this] { Run(); });
}

TvrlCustomBinaryStreamFormat::TvrlLoadHelper::~TvrlLoadHelper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (size_t i = taken_; i < decoded_; ++i) hand_.Free(At(i));
}

int64_t TvrlCustomBinaryStreamFormat::TvrlLoadHelper::Start() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return startKnown_; });
  return start_;
}

size_t TvrlCustomBinaryStreamFormat::TvrlLoadHelper::WaitBeyond(size_t i) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return ready_ > i || done_; });
  return ready_;
}

void TvrlCustomBinaryStreamFormat::TvrlLoadHelper::Place(size_t first, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    // The records lie wherever their pool had room; the first half was written on another core.
    if (i + kAhead < to) __builtin_prefetch(At(i + kAhead), 1);
    writer_.Place(i - first, At(i));
  }
}

int64_t TvrlCustomBinaryStreamFormat::TvrlLoadHelper::PlaceAll(size_t& stored) {
  const size_t n = WaitBeyond(SIZE_MAX - 1);   // everything, once the helper has stopped
  if (!writer_.OpenRoom(n - taken_)) return -1;
  const size_t half = taken_ + (n - taken_) / 2;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    placeFirst_ = taken_;
    placeFrom_ = half;
    placeAsked_ = true;
  }
  changed_.notify_all();
  // The room is the records' from here: none is freed as the helper's any more.
  const size_t first = taken_;
  taken_ = n;
  Place(first, first, half);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return placed_; });
  }
  stored = writer_.CloseRoom();
  return end_;
}

void TvrlCustomBinaryStreamFormat::TvrlLoadHelper::Publish(bool done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = decoded_;
    if (done) {
      done_ = true;
      startKnown_ = true;
      end_ = next_;
    }
  }
  changed_.notify_all();
}

void TvrlCustomBinaryStreamFormat::TvrlLoadHelper::Run() {
  try {
    if (FindStart()) Decode();
  } catch (...) {
    // The helper stops where it stands: the loading thread goes on from there and meets the
    // failure itself, if it is one for it too.
  }
  Publish(true);
  PlaceWhenAsked();
}

void TvrlCustomBinaryStreamFormat::TvrlLoadHelper::PlaceWhenAsked() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return placeAsked_ || stop_.load(std::memory_order_relaxed); });
  if (!placeAsked_) return;
  const size_t first = placeFirst_, from = placeFrom_;
  lock.unlock();
  Place(first, from, decoded_);
  lock.lock();
  placed_ = true;
  lock.unlock();
  changed_.notify_all();
}

void TvrlCustomBinaryStreamFormat::TvrlLoadHelper::Fill(int64_t at, size_t keep) {
  if (keep) std::memmove(buffer_.data(), buffer_.data() + (at - bufferAt_), keep);
  bufferAt_ = at;
  valid_ = keep;
  const int64_t got = stream_.ReadAt(base_ + at + static_cast<int64_t>(keep), buffer_.data() + keep,
                                     static_cast<int64_t>(buffer_.size() - keep));
  valid_ += static_cast<size_t>(std::max<int64_t>(got, 0));
}

bool TvrlCustomBinaryStreamFormat::TvrlLoadHelper::RunDecodes(size_t at, std::vector<uint8_t>& scratch) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer_.data());
  int run = 0;
  while (run < kRunToStart) {
    if (at < valid_ && bytes[at] == vaNull) return run > 0;   // the end of the records
    const size_t n = DecodeDirectRecord(plan_, bytes + at, bytes + valid_, scratch.data(), nullptr, false);
    // A run of large records may meet the buffer's end first: half the buffer will do.
    if (n == 0) return run >= 2 && at > valid_ / 2;
    at += n;
    ++run;
  }
  return true;
}

bool TvrlCustomBinaryStreamFormat::TvrlLoadHelper::FindStart() {
  Fill(from_, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer_.data());
  std::vector<uint8_t> scratch(dataSize_);   // what is measured lands here
  int64_t start = -1;
  for (size_t at = 0; at + 3 <= valid_ && !stop_.load(std::memory_order_relaxed); ++at)
    if (bytes[at] == vaList && bytes[at + 1] == vaInt8 && RunDecodes(at, scratch)) {
      start = from_ + static_cast<int64_t>(at);
      break;
    }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    start_ = start;
    startKnown_ = true;
  }
  changed_.notify_all();
  next_ = start;
  return start >= 0;
}

void TvrlCustomBinaryStreamFormat::TvrlLoadHelper::Decode() {
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer_.data());
  size_t pos = static_cast<size_t>(next_ - bufferAt_);
  while (!stop_.load(std::memory_order_relaxed)) {
    if (pos == valid_) {
      Fill(next_, 0);
      pos = 0;
      if (valid_ == 0) return;
    }
    if (bytes[pos] == vaNull) return;   // the end of the records
    if (decoded_ % kChunk == 0) {
      if (decoded_ / kChunk == chunks_.size()) return;   // cannot happen: records take bytes
      if (!chunks_[decoded_ / kChunk]) chunks_[decoded_ / kChunk] = std::make_unique<TvrlRecord*[]>(kChunk);
    }
    TvrlRecord* record = hand_.NewRecord();
    size_t n = 0;
    try {
      n = DecodeDirectRecord(plan_, bytes + pos, bytes + valid_, record->Data, &record->UpdateStatus, false);
    } catch (...) {
      hand_.Free(record);
      throw;
    }
    if (n == 0) {
      hand_.Free(record);
      // A record that runs past the buffer gets a buffer that starts with it; one that does not
      // fit in a whole buffer, or does not decode in place, is the loading thread's.
      if (pos == 0 || valid_ < buffer_.size() || next_ + static_cast<int64_t>(valid_ - pos) >= endOfImage_) return;
      Fill(next_, valid_ - pos);
      pos = 0;
      continue;
    }
    chunks_[decoded_ / kChunk][decoded_ % kChunk] = record;
    ++decoded_;
    pos += n;
    next_ += static_cast<int64_t>(n);
    if (decoded_ % kPublishEvery == 0) Publish(false);
  }
}

}  // namespace vrl
