// Values that a SQLite table holds come back from a table file exactly: an empty text or blob is
// not NULL, every 64-bit integer keeps its last digit, and an INTEGER PRIMARY KEY stays the key
// (the rowid) of the table the file is copied into.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "sqlite/connection.h"
#include "sqlite/datasets.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;

using vrltabletest::Result;
using vrltabletest::RunTool;

class ExactValues : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vrltable_exact_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }

  static void Exec(const std::string& db, const std::vector<std::string>& statements) {
    fd::TFDConnection c;
    c.Params().Add("DriverID=SQLite");
    c.Params().Add("Database=" + db);
    c.Open();
    for (const std::string& s : statements) c.ExecSQL(s);
  }
  // Each row of `select` as its columns' texts joined by '|' (the query quotes what it needs).
  static std::vector<std::string> Rows(const std::string& db, const std::string& select) {
    fd::TFDConnection c;
    c.Params().Add("DriverID=SQLite");
    c.Params().Add("Database=" + db);
    c.Open();
    fd::TFDQuery q;
    q.SetConnection(&c);
    q.SetSQL(select);
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) row += (i ? "|" : "") + q.Fields()[i]->AsString();
      rows.push_back(row);
    }
    return rows;
  }
  // from-sqlite, then to-sqlite into a new database; both must succeed.
  std::string RoundTrip(const std::string& table) {
    const Result in = RunTool({"from-sqlite", path("source.db"), table, path("t.vrl")});
    EXPECT_EQ(in.status, 0) << in.err;
    const Result out = RunTool({"to-sqlite", path("t.vrl"), path("back.db"), table});
    EXPECT_EQ(out.status, 0) << out.err;
    return path("back.db");
  }

  fs::path dir;
};

// Each value as SQLite's own literal, with its storage class.
constexpr const char* kValues = "SELECT quote(S), typeof(S), quote(B), typeof(B), quote(N), typeof(N) FROM T ORDER BY rowid";

TEST_F(ExactValues, EmptyTextsAndBlobsAreNotNull) {
  Exec(path("source.db"), {"CREATE TABLE T (S TEXT, B BLOB, N INTEGER)",
                           "INSERT INTO T VALUES ('', x'', 1)",
                           "INSERT INTO T VALUES (NULL, NULL, NULL)",
                           "INSERT INTO T VALUES ('words', x'00FF', 2)",
                           // longer than a value kept in the record itself
                           "INSERT INTO T VALUES ('a text of more than twelve bytes', x'00112233445566778899AABBCCDDEEFF00', 3)"});
  const std::vector<std::string> before = Rows(path("source.db"), kValues);
  ASSERT_EQ(before.front(), "''|text|X''|blob|1|integer");
  EXPECT_EQ(Rows(RoundTrip("T"), kValues), before);

  // The dump tells an empty value ("") from a NULL (nothing).
  const Result dump = RunTool({"dump", path("t.vrl")});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out.substr(0, dump.out.find("words")), "S,B,N\n\"\",\"\",1\n,,\n");
}

TEST_F(ExactValues, SixtyFourBitIntegersKeepEveryDigit) {
  Exec(path("source.db"), {"CREATE TABLE T (S TEXT, B BLOB, N INTEGER)",
                           "INSERT INTO T VALUES ('a', x'01', 9007199254740993)",
                           "INSERT INTO T VALUES ('b', x'02', -9223372036854775808)",
                           "INSERT INTO T VALUES ('c', x'03', 9223372036854775807)",
                           "INSERT INTO T VALUES ('d', x'04', NULL)",
                           "INSERT INTO T VALUES ('e', x'05', -9007199254740993)"});
  const std::vector<std::string> before = Rows(path("source.db"), kValues);
  ASSERT_EQ(before.front(), "'a'|text|X'01'|blob|9007199254740993|integer");
  EXPECT_EQ(Rows(RoundTrip("T"), kValues), before);

  const Result dump = RunTool({"dump", path("t.vrl")});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find(",9007199254740993\n"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find(",-9223372036854775808\n"), std::string::npos) << dump.out;
}

TEST_F(ExactValues, AnIntegerPrimaryKeyStaysTheKey) {
  Exec(path("source.db"), {"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT)",
                           "INSERT INTO T VALUES (9007199254740993, 'big')",
                           "INSERT INTO T VALUES (5, 'five')"});
  const std::string back = RoundTrip("T");
  // The key is the rowid again: same values, and a duplicate is refused.
  EXPECT_EQ(Rows(back, "SELECT rowid AS R, ID, NAME FROM T ORDER BY rowid"),
            (std::vector<std::string>{"5|5|five", "9007199254740993|9007199254740993|big"}));
  EXPECT_EQ(Rows(back, "SELECT name, pk FROM pragma_table_info('T') ORDER BY cid"),
            (std::vector<std::string>{"ID|1", "NAME|0"}));
  EXPECT_ANY_THROW(Exec(back, {"INSERT INTO T VALUES (5, 'again')"}));
}

TEST_F(ExactValues, ACompositeKeyStaysTheKey) {
  Exec(path("source.db"), {"CREATE TABLE T (A TEXT, B INTEGER, C REAL, PRIMARY KEY (B, A))",
                           "INSERT INTO T VALUES ('x', 1, 0.5)"});
  EXPECT_EQ(Rows(RoundTrip("T"), "SELECT name, pk FROM pragma_table_info('T') ORDER BY cid"),
            (std::vector<std::string>{"A|2", "B|1", "C|0"}));
}

// A column whose values no field type would keep as they are is refused by name, and no file is
// written.
TEST_F(ExactValues, ValuesNoFieldKeepsAreRefusedWithTheColumnsName) {
  struct Case {
    const char* column;
    const char* value;
  };
  const Case cases[] = {
      {"N INTEGER", "'not a number'"},
      {"N INTEGER", "1.5"},
      {"N REAL", "'text'"},
      {"N NUMERIC", "9007199254740993"},
      {"N TEXT", "'' ), ('a' || char(0) || 'b'"},   // an empty text and one with a zero byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.value);
    fs::remove(path("source.db"));
    Exec(path("source.db"), {std::string("CREATE TABLE T (") + c.column + ")",
                             std::string("INSERT INTO T VALUES (") + c.value + ")"});
    const Result r = RunTool({"from-sqlite", path("source.db"), "T", path("refused.vrl")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("column \"N\" "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("refused.vrl")));
  }
}

}  // namespace
