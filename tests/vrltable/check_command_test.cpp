// vrltable check: the file's table held to the store's and the indexes' rules, a report on
// standard output and the status saying whether the table is sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "formats/binaryformat.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "memtable/store.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;

using vrltabletest::Result;
using vrltabletest::RunTool;

class CheckCommand : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vrltable_check_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }

  fs::path dir;
};

TEST_F(CheckCommand, ASoundFileIsReportedSoundWithStatusZero) {
  vrl::TvrlMemTable t;
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 10);
  t.Open();
  vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  for (int i = 0; i < 4; ++i) t.AppendRecord({i + 1, std::string(1, static_cast<char>('d' - i))});
  t.First();
  t.Delete();   // a free slot in the file's table
  vrl::TvrlBinaryStreamFormat format;
  vrl::Persistence(t).SaveToFileViaFormat(path("t.vrl"), &format);

  const Result r = RunTool({"check", path("t.vrl")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("sound: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" slots, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" index(es) checked"), std::string::npos) << r.out;
}

TEST_F(CheckCommand, AFileThatCannotBeReadOrAWrongCommandLineIsAFailure) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* errStart;
  };
  fs::path garbage = dir / "garbage.vrl";
  {
    std::FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a table file at all", f);
    std::fclose(f);
  }
  const Case cases[] = {
      {{"check", path("missing.vrl")}, 1, "vrltable: no such table file: "},
      {{"check", garbage.string()}, 1, "vrltable: "},
      {{"check"}, 2, "usage: vrltable"},
      {{"check", "a", "b"}, 2, "usage: vrltable"},
  };
  const bool checks = vrl::InvariantChecksEnabled();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no file)");
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("vrltable check FILE\n"), std::string::npos) << r.err;
    }
  }
  // The load inside check runs without the debug build's own checks; they come back after it,
  // also after a load that failed.
  EXPECT_EQ(vrl::InvariantChecksEnabled(), checks);
}

}  // namespace
