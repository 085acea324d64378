// A blob stream whose bytes cannot reach the edit buffer when it is destroyed: the failure waits
// for the table's next post, which raises it, unless the same field is written again with
// success or the edit is cancelled first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memtable/blobstream.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using db::TBlobStreamMode;

class PendingBlobWrite : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("Pic", db::ftBlob);
    t.FieldDefs().Add("Doc", db::ftBlob);
    t.Open();
    t.Append();
    write("Pic", {1});
    t.Post();
    // Compression fails while `failing` is set: a flush at a stream's end cannot store the blob.
    t.OnCompressBlobStream = [this](db::TDataSet*, rtl::TStream& from, rtl::TStream& to) {
      if (failing) throw rtl::EWriteError("disk full");
      to.CopyFrom(from, 0);
    };
    t.OnDecompressBlobStream = [](db::TDataSet*, rtl::TStream& from, rtl::TStream& to) { to.CopyFrom(from, 0); };
  }
  void write(const char* field, const std::vector<uint8_t>& bytes) {
    auto s = t.CreateBlobStream(t.FieldByName(field), TBlobStreamMode::bmWrite);
    s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  std::vector<uint8_t> read(const char* field) {
    auto s = t.CreateBlobStream(t.FieldByName(field), TBlobStreamMode::bmRead);
    std::vector<uint8_t> out(static_cast<size_t>(s->Size()));
    if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
  }
  std::string postMessage() {
    try {
      t.Post();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  TvrlMemTable t;
  bool failing = false;
};

TEST_F(PendingBlobWrite, TheNextPostRaisesTheFailedFlushAndStoresNothing) {
  t.Edit();
  failing = true;
  EXPECT_NO_THROW(write("Pic", {7}));   // a destructor lets nothing out
  failing = false;
  EXPECT_EQ(postMessage(), "disk full");
  t.Cancel();
  EXPECT_EQ(read("Pic"), (std::vector<uint8_t>{1}));
  // Raised once: the failure does not outlive the post that raised it.
  t.Edit();
  EXPECT_EQ(postMessage(), "");
}

TEST_F(PendingBlobWrite, WhatDropsTheFailureBeforeThePost) {
  struct Case {
    const char* name;
    std::function<void()> after;   // runs after the failed flush, in edit state
    std::string post;                               // what the post then raises ("" for nothing)
    bool rewritten;                // whether the stored blob is the rewrite's {8} afterwards
  };
  const Case cases[] = {
      {"the same field written again", [this] { write("Pic", {8}); }, "", true},
      {"another field written", [this] { write("Doc", {9}); }, "disk full", false},
      {"a cancel and a new edit", [this] { t.Cancel(); t.Edit(); }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = read("Pic");
    t.Edit();
    failing = true;
    write("Pic", {7});
    failing = false;
    c.after();
    EXPECT_EQ(postMessage(), c.post);
    if (t.State() != db::TDataSetState::dsBrowse) t.Cancel();
    EXPECT_EQ(read("Pic"), c.rewritten ? std::vector<uint8_t>{8} : before);
  }
}

}  // namespace
