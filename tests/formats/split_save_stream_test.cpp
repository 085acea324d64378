// A large table saved on several threads writes its stream from one thread at a time, never from
// two at once, and writes nothing more once the stream has failed: a stream needs no lock of its
// own for a save, and a failing device sees no write after the one it refused.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "format_support.h"
#include "formats/binarysave.h"
#include "memtable/persistence.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using namespace fmttest;

// Notes writes that overlap and writes after the one that failed; fails (EWriteError) the write
// that would pass `budget` bytes.
class WatchingStream : public rtl::TMemoryStream {
public:
  explicit WatchingStream(int64_t budget) : budget_(budget) {}
  int64_t Write(const void* buffer, int64_t count) override {
    if (busy_.exchange(true)) overlaps.fetch_add(1);
    if (failed) ++afterFailure;
    // A little time inside the write, so that a write from another thread would meet this one.
    std::this_thread::yield();
    int64_t done = 0;
    if (Size() + count > budget_) {
      failed = true;
      busy_.store(false);
      throw rtl::EWriteError("Stream write error");
    }
    done = rtl::TMemoryStream::Write(buffer, count);
    busy_.store(false);
    return done;
  }
  std::atomic<int> overlaps{0};
  bool failed = false;
  int afterFailure = 0;

private:
  std::atomic<bool> busy_{false};
  int64_t budget_;
};

TEST(SplitSaveStream, OneWriterAtATimeAndNothingAfterAFailure) {
  TvrlMemTable t;
  t.FieldDefs().Add("K", db::ftString, 12);
  t.FieldDefs().Add("P", db::ftBlob);
  t.Open();
  const intptr_t rows = binary_save::kSplitSaveRecords * 2;
  for (intptr_t i = 0; i < rows; ++i) {
    t.Append();
    t.FieldByName("K")->SetAsString(std::to_string(i));
    // Now and then a blob larger than a turn: its bytes pass on in a write of their own.
    if (i % 20011 == 0) t.FieldByName("P")->SetAsBytes(Bytes(binary_save::kSplitTurnBytes + 99, static_cast<uint8_t>(i)));
    t.Post();
  }
  TvrlBinaryStreamFormat format;
  WatchingStream whole(INT64_MAX);
  Persistence(t).SaveToStreamViaFormat(whole, &format);
  EXPECT_EQ(whole.overlaps.load(), 0);
  const int64_t size = whole.Size();
  ASSERT_GT(size, static_cast<int64_t>(4 * binary_save::kSplitTurnBytes));
  for (const int64_t budget : {int64_t{10}, size / 4, size / 2 + 777, size - 3}) {
    SCOPED_TRACE(testing::Message() << "fails past " << budget << " of " << size << " bytes");
    WatchingStream out(budget);
    EXPECT_THROW(Persistence(t).SaveToStreamViaFormat(out, &format), rtl::EWriteError);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.afterFailure, 0);
    EXPECT_EQ(out.overlaps.load(), 0);
    // What reached the stream is the start of the whole image.
    EXPECT_TRUE(std::equal(out.Memory(), out.Memory() + out.Size(), whole.Memory()));
  }
  EXPECT_EQ(t.RecordCount(), rows);
}

}  // namespace
