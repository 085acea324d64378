// Large images loaded on two threads: the table ends up as one thread leaves it (values, statuses,
// record ids), also where the helper starts at no record, meets a record it cannot decode in place,
// or runs into the end of a cut image, and the stream is left where the image ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "format_support.h"
#include "formats/binaryload.h"
#include "memtable/persistence.h"
#include "memtable/record_pool.h"
#include "memtable/versions.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using namespace fmttest;

// A memory stream that cannot be read at a position: the load stays on one thread.
class OneThreadStream : public rtl::TMemoryStream {
public:
  bool PrepareReadAt() override { return false; }
};

// A memory stream that counts its reads at a position: a helper has read it when there are any.
class CountingStream : public rtl::TMemoryStream {
public:
  bool PrepareReadAt() override { return true; }
  int64_t ReadAt(int64_t position, void* buffer, int64_t count) const override {
    reads.fetch_add(1, std::memory_order_relaxed);
    return rtl::TMemoryStream::ReadAt(position, buffer, count);
  }
  mutable std::atomic<int> reads{0};
};

void defineTable(TvrlMemTable& t) {
  t.FieldDefs().Add("DNO", db::ftString, 12);
  t.FieldDefs().Add("PHRASE", db::ftString, 30);
  t.FieldDefs().Add("NUM", db::ftFloat);
  t.FieldDefs().Add("PICT", db::ftBlob);
}

void addRow(TvrlMemTable& t, const std::string& no, const char* phrase, double num, const Bytes& picture) {
  t.Append();
  t.FieldByName("DNO")->SetAsString(no);
  if (phrase) t.FieldByName("PHRASE")->SetAsString(phrase);
  t.FieldByName("NUM")->SetAsFloat(num);
  if (!picture.empty()) t.FieldByName("PICT")->SetAsBytes(picture);
  t.Post();
}

// Everything a load decides about a table: each stored record's ids, status and values, the
// deleted count, and the load's error.
struct Outcome {
  std::string error;
  std::string records;
  int64_t position = -1;   // of the stream after the load
};

std::string describe(TvrlMemTable& t) {
  std::string out = "deleted " + std::to_string(t.Common().DeletedCount()) + "\n";
  const TvrlCommon& store = t.Common();
  for (intptr_t i = 0; i < store.RecordCount(); ++i) {
    const TvrlRecord* r = store.Records(i);
    if (!r) {
      out += "-\n";
      continue;
    }
    out += std::to_string(r->RecordID) + " " + std::to_string(r->UniqueRecordID) + " " +
           std::to_string(static_cast<int>(r->UpdateStatus)) + " " + std::to_string(r->Flag) + " " +
           std::to_string(r->PrevRecordVersion != nullptr) + "\n";
  }
  t.First();
  while (!t.Eof()) {
    for (const char* name : {"DNO", "PHRASE", "NUM", "PICT"}) {
      db::TField* f = t.FieldByName(name);
      out += f->IsNull() ? std::string("null") : f->AsString();
      out += '|';
    }
    out += '\n';
    t.Next();
  }
  return out;
}

// Loads `image` (followed by `trailing` bytes of something else) into a table prepared by
// `prepare`, on two threads where the load can or on one.
template <typename Prepare>
Outcome load(const Bytes& image, bool split, Prepare&& prepare, size_t trailing = 0) {
  OneThreadStream one;
  CountingStream counting;
  rtl::TMemoryStream& s = split ? static_cast<rtl::TMemoryStream&>(counting) : one;
  s.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
  const Bytes tail(trailing, 0x5A);
  if (trailing) s.WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
  s.SetPosition(0);
  Outcome outcome;
  TvrlMemTable t;
  prepare(t);
  TvrlBinaryStreamFormat format;
  try {
    vrl::Persistence(t).LoadFromStreamViaFormat(s, &format);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  outcome.position = s.Position();
  if (split) {
    EXPECT_GT(counting.reads.load(), 0) << "no helper read the image";
  }
  if (t.Active()) {
    t.Common().CheckInvariants();
    outcome.records = describe(t);
  }
  return outcome;
}

void expectSame(const Outcome& split, const Outcome& single) {
  EXPECT_EQ(split.error, single.error);
  EXPECT_EQ(split.position, single.position);
  EXPECT_TRUE(split.records == single.records)
      << "the tables part at character "
      << (std::mismatch(split.records.begin(), split.records.end(), single.records.begin(), single.records.end()).first -
          split.records.begin())
      << " of " << single.records.size();
}

class SplitLoad : public testing::Test {
protected:
  static constexpr intptr_t kRows = 36000;

  static void SetUpTestSuite() {
    const bool checks = InvariantChecksEnabled();
    SetInvariantChecksEnabled(false);
    TvrlMemTable t;
    defineTable(t);
    t.SetEnableVersioning(true);
    t.Open();
    const char* words[] = {"amber", "\xC3\x89" "chelle", "n\xC3\xA9v\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "kelp", "bad\xE9"};
    Bytes picture(400);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 31);
    for (intptr_t i = 0; i < kRows; ++i) {
      const std::string phrase = std::string(words[i % 7]) + " " + words[(i / 7) % 7];
      addRow(t, std::to_string((i * 7919) % kRows), i % 11 ? phrase.c_str() : nullptr, static_cast<double>(i) / 3,
             i % 13 ? Bytes(picture.begin(), picture.begin() + 150 + i % 250) : Bytes());
    }
    TvrlBinaryStreamFormat format;
    image_ = new Bytes(saved(t, format));
    // Some records deleted and one changed since a check point, saved with their versions: the
    // changed one cannot be decoded in place, and lies in the helper's half.
    Versions(t).CheckPoint(true, false);
    for (intptr_t i = 5; i < kRows; i += 1001) {
      t.SetRecNo(static_cast<int>(i));
      t.Delete();
    }
    t.SetRecNo(static_cast<int>(kRows * 3 / 4));
    t.Edit();
    t.FieldByName("NUM")->SetAsFloat(-1);
    t.Post();
    format.sfDeltas = {TvrlStreamFlagDeltas::sfSaveDeltas};
    versions_ = new Bytes(saved(t, format));
    SetInvariantChecksEnabled(checks);
  }
  static void TearDownTestSuite() {
    delete image_;
    delete versions_;
  }
  void SetUp() override { SetInvariantChecksEnabled(false); }
  void TearDown() override { SetInvariantChecksEnabled(true); }

  static Bytes saved(TvrlMemTable& t, TvrlBinaryStreamFormat& format) {
    rtl::TMemoryStream s;
    vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
    return StreamBytes(s);
  }

  static Bytes* image_;
  static Bytes* versions_;
};

Bytes* SplitLoad::image_ = nullptr;
Bytes* SplitLoad::versions_ = nullptr;

TEST_F(SplitLoad, LoadsWhatOneThreadLoads) {
  ASSERT_GT(static_cast<int64_t>(image_->size()), kSplitLoadBytes + (int64_t{1} << 20));
  auto fresh = [](TvrlMemTable&) {};
  // A table with records, two of whose slots are free: the loaded records fill those first.
  auto withFreeSlots = [](TvrlMemTable& t) {
    defineTable(t);
    t.Open();
    for (int i = 0; i < 10; ++i) addRow(t, "old" + std::to_string(i), "old", i, {});
    for (int recNo : {7, 3}) {
      t.SetRecNo(recNo);
      t.Delete();
    }
  };
  struct Case {
    const char* name;
    const Bytes* image;
    size_t cut;        // bytes taken off the end
    size_t trailing;   // bytes of something else after the image
    bool freeSlots;
  };
  const Case cases[] = {
      {"whole", image_, 0, 0, false},
      {"followed by other bytes", image_, 0, 1000, false},
      {"a record with versions in the second half", versions_, 0, 0, false},
      {"cut in the second half", image_, image_->size() / 5, 0, false},
      {"cut inside the last record", image_, 3, 0, false},
      {"into a table with free slots", image_, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image(c.image->begin(), c.image->end() - static_cast<std::ptrdiff_t>(c.cut));
    const Outcome split = c.freeSlots ? load(image, true, withFreeSlots, c.trailing) : load(image, true, fresh, c.trailing);
    const Outcome single = c.freeSlots ? load(image, false, withFreeSlots, c.trailing) : load(image, false, fresh, c.trailing);
    expectSame(split, single);
    EXPECT_EQ(split.error.empty(), c.cut == 0);
  }
}

// Blobs full of records of the same layout: the helper starts at the middle of the image, inside
// one of them, and takes a place there for a record's start. This thread passes that place
// without stopping on it, and the helper's records are dropped: the table is what one thread
// loads, and no record or blob block is left behind.
TEST_F(SplitLoad, AHelperThatStartsInsideAValueIsOverruled) {
  Bytes decoy;
  {
    TvrlMemTable small;
    defineTable(small);
    small.Open();
    for (int i = 0; i < 3000; ++i) addRow(small, std::to_string(i), "decoy", i, i % 3 ? Bytes{1, 2, 3} : Bytes{});
    TvrlBinaryStreamFormat format;
    decoy = saved(small, format);
  }
  Bytes image;
  {
    TvrlMemTable t;
    defineTable(t);
    t.Open();
    Bytes picture;
    while (picture.size() < 400000) picture.insert(picture.end(), decoy.begin(), decoy.end());
    for (int i = 0; i < 25; ++i) addRow(t, std::to_string(i), "real", i, picture);
    TvrlBinaryStreamFormat format;
    image = saved(t, format);
  }
  ASSERT_GT(static_cast<int64_t>(image.size()), kSplitLoadBytes);
  const size_t live = TvrlRecordPools::LiveBlocks();
  auto fresh = [](TvrlMemTable&) {};
  expectSame(load(image, true, fresh), load(image, false, fresh));
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), live);
}

}  // namespace
