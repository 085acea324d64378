// The bytes of saved files, pinned: tables of several shapes (blobs, nulls, wide strings, many
// rows crossing the buffer, the split-save and split-load sizes) saved to a file give the very
// image they gave when these checks were written (its length and hash), and that image loads
// back into the same rows, which save again to the same bytes. A change to the save or load
// path that moves a single byte, or loads a byte differently, fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../rtl/temp_dir.h"
#include "format_support.h"
#include "formats/binaryload.h"
#include "formats/binarysave.h"
#include "memtable/persistence.h"
#include "memtable/record_pool.h"
#include "memtable/versions.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using namespace fmttest;

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// Every value of the table in row order, nulls told apart, blobs by their bytes.
std::vector<std::string> Rows(TvrlMemTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (db::TField* f : t.Fields()) {
      row += f->IsNull() ? std::string("<null>") : f->AsString();
      row += '\x1F';
    }
    out.push_back(std::move(row));
  }
  return out;
}

struct Shape {
  const char* name;
  std::function<void(TvrlMemTable&)> define;
  intptr_t rows;
  std::function<void(TvrlMemTable&, intptr_t)> fill;   // sets row i's values between Append and Post
  size_t bytes;    // of the image when pinned
  uint64_t hash;   // of the image when pinned
  bool splitSave;  // saved on two threads
  bool splitLoad;  // loaded on two threads
};

const char* const kWords[] = {"amber", "\xC3\x89" "chelle", "n\xC3\xA9v\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "kelp"};

void definePhrases(TvrlMemTable& t) {
  t.FieldDefs().Add("DTYPE", db::ftString, 20);
  t.FieldDefs().Add("DNO", db::ftString, 10);
  t.FieldDefs().Add("PHRASE", db::ftString, 30);
  t.FieldDefs().Add("NUM", db::ftFloat);
  t.FieldDefs().Add("PICT1", db::ftBlob);
}

void fillPhrases(TvrlMemTable& t, intptr_t i) {
  t.FieldByName("DTYPE")->SetAsString(std::string(1, static_cast<char>('A' + i % 26)));
  t.FieldByName("DNO")->SetAsString(std::to_string((i * 7919) % 1000003));
  if (i % 13) t.FieldByName("PHRASE")->SetAsString(std::string(kWords[i % 6]) + " " + kWords[(i / 6) % 6]);
  t.FieldByName("NUM")->SetAsFloat(static_cast<double>(i) / 7);
  if (i % 100 == 0) t.FieldByName("PICT1")->SetAsBytes(Bytes(64, static_cast<uint8_t>(i)));
}

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"a few rows, every value null", definePhrases, 3, [](TvrlMemTable&, intptr_t) {}, 265, 0x79e237ac9ae58005ULL, false, false},
      {"phrases across the buffer, one thread", definePhrases, 2000, fillPhrases, 92218, 0x88d2f88ff75425ccULL, false, false},
      {"phrases past the split save and load sizes", definePhrases,
       binary_save::kSplitSaveRecords * 4, fillPhrases, 9197216, 0xd12224cd798fc575ULL, true, true},
      {"wide strings and integers",
       [](TvrlMemTable& t) {
         t.FieldDefs().Add("W", db::ftWideString, 12);
         t.FieldDefs().Add("N", db::ftInteger);
         t.FieldDefs().Add("B", db::ftBoolean);
       },
       5000,
       [](TvrlMemTable& t, intptr_t i) {
         if (i % 5) t.FieldByName("W")->SetAsString(std::string(kWords[i % 6]) + std::to_string(i % 97));
         if (i % 3) t.FieldByName("N")->SetAsInteger(static_cast<int32_t>(i * 2654435761u));
         t.FieldByName("B")->SetAsBoolean(i % 2 == 0);
       },
       100394, 0x86b811f3c354adc0ULL, false, false},
      {"blobs larger than the buffer and a turn",
       [](TvrlMemTable& t) {
         t.FieldDefs().Add("K", db::ftString, 8);
         t.FieldDefs().Add("P", db::ftBlob);
       },
       binary_save::kSplitSaveRecords + 17,
       [](TvrlMemTable& t, intptr_t i) {
         t.FieldByName("K")->SetAsString(std::to_string(i));
         if (i % 9973 == 0) {
           Bytes picture(binary_save::kSplitTurnBytes + 4321 + static_cast<size_t>(i % 7));
           for (size_t k = 0; k < picture.size(); ++k) picture[k] = static_cast<uint8_t>(k * 31 + static_cast<size_t>(i));
           t.FieldByName("P")->SetAsBytes(picture);
         } else if (i % 4 == 0) {
           t.FieldByName("P")->SetAsBytes(Bytes(static_cast<size_t>(i % 300) + 1, static_cast<uint8_t>(i)));
         }
       },
       5703822, 0x402ac8362b198556ULL, true, false},
  };
  return shapes;
}

class SavedImagePin : public testing::Test {
protected:
  static void SetUpTestSuite() { checks_ = InvariantChecksEnabled(); }
  void SetUp() override {
    // Checking the store after each of some 150,000 appends would take minutes in a debug build.
    SetInvariantChecksEnabled(false);
  }
  void TearDown() override { SetInvariantChecksEnabled(checks_); }
  static bool checks_;

  static void Build(TvrlMemTable& t, const Shape& s) {
    s.define(t);
    t.Open();
    for (intptr_t i = 0; i < s.rows; ++i) {
      t.Append();
      s.fill(t, i);
      t.Post();
    }
  }
};

bool SavedImagePin::checks_ = true;

TEST_F(SavedImagePin, FilesKeepTheirBytesAndLoadBackTheSameRows) {
  rtl_test::TempDir dir;
  TvrlBinaryStreamFormat format;
  const std::string path = dir.File("pinned.bin");
  for (const Shape& s : Shapes()) {
    SCOPED_TRACE(s.name);
    const size_t live = TvrlRecordPools::LiveBlocks();
    std::vector<std::string> rows;
    {
      TvrlMemTable t;
      Build(t, s);
      Persistence(t).SaveToFileViaFormat(path, &format);
      rows = Rows(t);
    }
    const std::string image = rtl_test::TempDir::Read(path);
    // The shapes keep reaching the two-thread ways they are meant for.
    EXPECT_EQ(s.rows >= binary_save::kSplitSaveRecords, s.splitSave);
    EXPECT_EQ(static_cast<int64_t>(image.size()) > kSplitLoadBytes, s.splitLoad);
    EXPECT_EQ(image.size(), s.bytes);
    EXPECT_EQ(Fnv1a(image), s.hash);
    {
      TvrlMemTable loaded;
      Persistence(loaded).LoadFromFileViaFormat(path, &format);
      EXPECT_EQ(loaded.RecordCount(), s.rows);
      EXPECT_TRUE(Rows(loaded) == rows);
      const std::string again = dir.File("again.bin");
      Persistence(loaded).SaveToFileViaFormat(again, &format);
      EXPECT_TRUE(rtl_test::TempDir::Read(again) == image);
    }
    EXPECT_EQ(TvrlRecordPools::LiveBlocks(), live);
  }
}

}  // namespace
