// Large tables saved on two threads: the same bytes as one thread writes, in transfers no larger
// than the buffer (a file written behind takes each turn whole), and a failing stream or disk
// stops both threads with the stream's error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../rtl/temp_dir.h"
#include "format_support.h"
#include "formats/binarysave.h"
#include "memtable/persistence.h"
#include "memtable/versions.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using namespace fmttest;

// Remembers the largest transfer it was given: a blob larger than the buffer passes on whole,
// anything else in transfers of at most the buffer.
class WatchedStream : public rtl::TMemoryStream {
public:
  int64_t Write(const void* buffer, int64_t count) override {
    largest = std::max(largest, count);
    return rtl::TMemoryStream::Write(buffer, count);
  }
  int64_t largest = 0;
};

class SplitSave : public testing::Test {
protected:
  static constexpr intptr_t kRows = binary_save::kSplitSaveRecords + 7919;
  static constexpr int64_t kLargestBlob = 40000;

  static void SetUpTestSuite() {
    // Checking every index after each of some 58,000 changes would take minutes in a debug build.
    const bool checks = InvariantChecksEnabled();
    SetInvariantChecksEnabled(false);
    table_ = new TvrlMemTable;
    TvrlMemTable& t = *table_;
    t.FieldDefs().Add("DNO", db::ftString, 12);
    t.FieldDefs().Add("PHRASE", db::ftString, 30);
    t.FieldDefs().Add("NUM", db::ftFloat);
    t.FieldDefs().Add("PICT", db::ftBlob);
    t.Open();
    const char* words[] = {"amber", "\xC3\x89" "chelle", "n\xC3\xA9v\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "kelp", "bad\xE9"};
    std::vector<uint8_t> picture(kLargestBlob);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 31);
    for (intptr_t i = 0; i < kRows; ++i) {
      t.Append();
      t.FieldByName("DNO")->SetAsString(std::to_string((i * 7919) % kRows));
      if (i % 11) t.FieldByName("PHRASE")->SetAsString(std::string(words[i % 7]) + " " + words[(i / 7) % 7]);
      t.FieldByName("NUM")->SetAsFloat(static_cast<double>(i) / 3);
      // Mostly small blobs; now and then one larger than the buffer, which takes the value-by-value way.
      if (i % 10 == 0) t.FieldByName("PICT")->SetAsBytes(std::vector<uint8_t>(picture.begin(), picture.begin() + (i % 7 == 0 ? kLargestBlob : i % 300)));
      t.Post();
    }
    // Some records changed since, for the saves of changed records only.
    Versions(t).CheckPoint(false, false);
    for (intptr_t i = 0; i < kRows; i += 97) {
      t.SetRecNo(static_cast<int>(i + 1));
      t.Edit();
      t.FieldByName("NUM")->SetAsFloat(-1);
      t.Post();
    }
    SetInvariantChecksEnabled(checks);
    t.Common().CheckInvariants();
  }
  static void TearDownTestSuite() {
    delete table_;
    table_ = nullptr;
  }

  // The image of the table saved with `format`, on two threads or (with a handler that takes
  // every record, which keeps the save on one) on one.
  static Bytes Save(TvrlBinaryStreamFormat& format, bool oneThread) {
    TvrlMemTable& t = *table_;
    if (oneThread) t.OnSaveRecord = [](db::TDataSet*, bool& accept) { accept = true; };
    WatchedStream out;
    vrl::Persistence(t).SaveToStreamViaFormat(out, &format);
    t.OnSaveRecord = nullptr;
    EXPECT_LE(out.largest, std::max<int64_t>(format.BufferSize(), kLargestBlob));
    return StreamBytes(out);
  }

  static TvrlMemTable* table_;
};

TvrlMemTable* SplitSave::table_ = nullptr;

TEST_F(SplitSave, WritesWhatOneThreadWrites) {
  struct Case {
    const char* name;
    void (*set)(TvrlMemTable&, TvrlBinaryStreamFormat&);
  };
  const Case cases[] = {
      {"in row order", [](TvrlMemTable&, TvrlBinaryStreamFormat&) {}},
      {"through an index", [](TvrlMemTable& t, TvrlBinaryStreamFormat&) { t.SetIndexFieldNames("DNO"); }},
      {"changed records only", [](TvrlMemTable&, TvrlBinaryStreamFormat& f) { f.sfData = {}; }},
      {"a larger buffer", [](TvrlMemTable&, TvrlBinaryStreamFormat& f) { f.SetBufferSize(100000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TvrlBinaryStreamFormat format;
    c.set(*table_, format);
    const Bytes split = Save(format, false);
    const Bytes single = Save(format, true);
    EXPECT_GT(split.size(), 100000u);
    EXPECT_TRUE(split == single) << "the images part at byte "
                                 << (std::mismatch(split.begin(), split.end(), single.begin(), single.end()).first - split.begin());
    table_->SetIndexFieldNames("");
  }
}

// A stream that gives out at any point, early, in the middle or near the end, raises its error
// once both threads have stopped; the table is untouched and saves whole afterwards.
TEST_F(SplitSave, AFailingStreamStopsBothThreads) {
  TvrlBinaryStreamFormat format;
  const Bytes whole = Save(format, false);
  for (const size_t budget : {size_t{100}, size_t{20000}, whole.size() / 3, whole.size() / 2 + 12345, whole.size() - 10}) {
    SCOPED_TRACE(testing::Message() << "fails after " << budget << " of " << whole.size() << " bytes");
    FailingStream out;
    out.Arm(static_cast<int64_t>(budget));
    EXPECT_THROW(vrl::Persistence(*table_).SaveToStreamViaFormat(out, &format), rtl::EWriteError);
    EXPECT_LE(out.Size(), static_cast<int64_t>(budget));
  }
  EXPECT_EQ(table_->RecordCount(), kRows);
  EXPECT_TRUE(Save(format, false) == whole);
}

// Saved to a file, whose stream writes each turn straight from its slot, the table gives the
// bytes one thread writes; a disk that runs out of room anywhere raises, and the file saved
// before stays as it was.
TEST_F(SplitSave, AFileGetsTheBytesOneThreadWrites) {
  rtl_test::TempDir dir;
  const std::string path = dir.File("split.bin");
  TvrlBinaryStreamFormat format;
  const Bytes single = Save(format, true);
  const std::string image(single.begin(), single.end());
  vrl::Persistence(*table_).SaveToFileViaFormat(path, &format);
  EXPECT_TRUE(rtl_test::TempDir::Read(path) == image);
  for (const size_t room : {size_t{100}, single.size() / 3, single.size() / 2 + 12345, single.size() - 10}) {
    SCOPED_TRACE(testing::Message() << "room for " << room << " of " << single.size() << " bytes");
    const FileSizeLimit limit(room);
    ASSERT_TRUE(limit.Set());
    EXPECT_THROW(vrl::Persistence(*table_).SaveToFileViaFormat(path, &format), rtl::EWriteError);
  }
  EXPECT_TRUE(rtl_test::TempDir::Read(path) == image);
}

}  // namespace
