// The table-file command line end to end: a SQLite table with text in several scripts, pictures
// with zero bytes and NULLs goes into a table file, is described and dumped, and comes back into
// another SQLite table unchanged; bad files and command lines get a message and a non-zero status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "sqlite/connection.h"
#include "sqlite/datasets.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;

using vrltabletest::Result;
using vrltabletest::RunTool;

// Drives the table-file tool over a small SQLite database that is rebuilt for each test in a
// directory of its own. Every test first runs from-sqlite to turn that database into t.vrl, and
// asserts its success because the later steps read that file. The first two tests call the tool
// in-process through RunTool and compare status, output and error text; the last starts the built
// executable through the shell, so that its real streams and exit status are covered too.
class VrlTable : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    // Within one process TearDown empties the place, so CREATE TABLE below doesn't meet a table
    // left by an earlier test.
    dir = fs::temp_directory_path() / ("vrltable_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fd::TFDConnection c;
    c.Params().Add("DriverID=SQLite");
    c.Params().Add("Database=" + path("source.db"));
    c.Open();
    c.ExecSQL("CREATE TABLE [PHRASE] ([DTYPE] TEXT, [DNO] TEXT, [PHRASE] TEXT, [PICT1] BLOB)");
    // The text mixes multi-byte UTF-8 with a comma and quotes, which the dump has to escape. The
    // blob starts with a zero byte, so code treating it as a C string would lose all of it.
    c.ExecSQL("INSERT INTO [PHRASE] VALUES ('J', '0000001', '\xE4\xBD\xA0\xE5\xA5\xBD, \"world\"', x'00FF0001')");
    c.ExecSQL("INSERT INTO [PHRASE] VALUES ('K', '0000002', NULL, NULL)");
    c.ExecSQL("INSERT INTO [PHRASE] VALUES ('L', '0000003', 'plain', x'89504E47')");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }

  fs::path dir;
};

TEST_F(VrlTable, CopiesASqliteTableIntoAFileAndBackByteForByte) {
  ASSERT_EQ(RunTool({"from-sqlite", path("source.db"), "PHRASE", path("t.vrl")}).status, 0);

  const Result info = RunTool({"info", path("t.vrl")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("version 500\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("fields 4\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  PICT1 "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("rows 3\n"), std::string::npos) << info.out;

  const Result dump = RunTool({"dump", path("t.vrl")});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // A field with a comma or quote is wrapped in quotes and its inner quotes are doubled; blobs
  // come out as base64, so the four bytes 00 FF 00 01 become AP8AAQ==. Row K ends in two bare
  // commas because both its NULLs print as nothing.
  EXPECT_EQ(dump.out,
            "DTYPE,DNO,PHRASE,PICT1\n"
            "J,0000001,\"\xE4\xBD\xA0\xE5\xA5\xBD, \"\"world\"\"\",AP8AAQ==\n"
            "K,0000002,,\n"
            "L,0000003,plain,iVBORw==\n");

  // The space in the new table's name makes the copy fail unless the name is quoted in the SQL.
  ASSERT_EQ(RunTool({"to-sqlite", path("t.vrl"), path("back.db"), "PHRASE 2"}).status, 0);
  fd::TFDConnection c;
  c.Params().Add("DriverID=SQLite");
  c.Params().Add("Database=" + path("back.db"));
  c.Open();
  fd::TFDTable back;
  back.SetConnection(&c);
  back.SetTableName("PHRASE 2");
  back.Open();
  ASSERT_EQ(back.RecordCount(), 3);
  back.First();
  EXPECT_EQ(back.FieldByName("PHRASE")->AsString(), "\xE4\xBD\xA0\xE5\xA5\xBD, \"world\"");
  EXPECT_EQ(back.FieldByName("PICT1")->AsBytes(), (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0x01}));
  back.Next();
  EXPECT_TRUE(back.FieldByName("PHRASE")->IsNull());
  EXPECT_TRUE(back.FieldByName("PICT1")->IsNull());
}

TEST_F(VrlTable, BadInputGetsAMessageAndANonZeroStatus) {
  {
    // The inner block closes the stream, which flushes the bytes to disk before the tool reads
    // them.
    std::ofstream junk(path("junk.vrl"), std::ios::binary);
    junk << "not a table file at all";
  }
  ASSERT_EQ(RunTool({"from-sqlite", path("source.db"), "PHRASE", path("t.vrl")}).status, 0);
  std::string image;
  {
    std::ifstream in(path("t.vrl"), std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  {
    std::ofstream cut(path("cut.vrl"), std::ios::binary);
    // Half of a good file: it begins as a real table does, unlike junk.vrl, and the data runs out
    // partway.
    cut << image.substr(0, image.size() / 2);
  }
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 is for a command line that can't be understood, 1 for a well-formed command that
  // fails while running.
  const Case cases[] = {
      {{}, 2},
      {{"info"}, 2},
      {{"frobnicate", "x"}, 2},
      {{"info", path("missing.vrl")}, 1},
      {{"dump", path("junk.vrl")}, 1},
      {{"dump", path("cut.vrl")}, 1},
      {{"from-sqlite", path("missing.db"), "PHRASE", path("x.vrl")}, 1},
      {{"from-sqlite", path("source.db"), "NO SUCH TABLE", path("x.vrl")}, 1},
      {{"to-sqlite", path("t.vrl"), path("source.db"), "PHRASE"}, 1},   // the table exists already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.err.empty());
    // No case expects 0, so output must be empty each time: even the dump of the cut file may not
    // print rows before it fails.
    EXPECT_TRUE(r.out.empty() || c.status == 0);
  }
  // SQLite by default creates a database file that isn't there, so a failed from-sqlite could
  // otherwise leave an empty one behind.
  EXPECT_FALSE(fs::exists(path("missing.db")));
}

TEST_F(VrlTable, TheProgramDumpsToStandardOutputAndFailsWithStatusOne) {
  ASSERT_EQ(RunTool({"from-sqlite", path("source.db"), "PHRASE", path("t.vrl")}).status, 0);
  const std::string exe = VRLTABLE_EXE;
  const std::string out = path("out.txt"), err = path("err.txt");
  ASSERT_EQ(std::system((exe + " dump '" + path("t.vrl") + "' >'" + out + "' 2>'" + err + "'").c_str()), 0);
  std::ifstream dumped(out);
  std::string header;
  std::getline(dumped, header);
  EXPECT_EQ(header, "DTYPE,DNO,PHRASE,PICT1");
  // std::system returns a wait status, not the exit code, hence the WIFEXITED and WEXITSTATUS
  // decoding below. The redirections truncate out.txt and err.txt, so err.txt then holds this
  // run's message alone.
  const int status = std::system((exe + " info '" + path("missing.vrl") + "' >'" + out + "' 2>'" + err + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream message(err);
  std::string line;
  std::getline(message, line);
  EXPECT_EQ(line, "vrltable: no such table file: " + path("missing.vrl"));
}

}  // namespace
