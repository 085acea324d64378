// vrltable from-pg and to-pg: a server table copied into a table file and from it into a new
// server table comes back value for value, with its column types and primary key; what a file
// cannot keep exactly is refused by name; a bad server, password or table is one line on
// standard error that shows no password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pg_cluster.h"
#include "tests/vrltable/run_tool.h"

namespace {

namespace fs = std::filesystem;
using pgtest::PgTest;
using vrltabletest::Result;
using vrltabletest::RunTool;

// Fixture for running the vrltable tool against the server. Each test has a table name, a second
// name ending in _copy for what the tool creates, and a folder of its own for the table file. The
// tool opens its own connection from the string it is given, so the tables have to be set up and
// checked over the outside one.
class PgVrlTable : public PgTest {
protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    name = pgtest::OwnName();
    // The process id and the test's name keep runs side by side out of each other's files.
    dir = fs::temp_directory_path() / ("vrltable_pg_" + std::to_string(::getpid()) + "_" + name);
    fs::create_directories(dir);
    file = (dir / "t.vrl").string();
    // The copy must be absent too, because to-pg refuses a table that already exists.
    for (const char* s : {"", "_copy"}) Outside("DROP TABLE IF EXISTS " + name + s);
  }
  void TearDown() override {
    if (other)
      for (const char* s : {"", "_copy"}) Outside("DROP TABLE IF EXISTS " + name + s);
    fs::remove_all(dir);
    PgTest::TearDown();
  }
  std::string digest(const std::string& table) {
    // Ordered by the row's text and not by a key, so that it works for tables of any shape.
    return Outside("SELECT md5(string_agg(r::text, '|' ORDER BY r::text)) FROM " + table + " r");
  }
  // Each column's name, server type and place in the primary key.
  std::string shape(const std::string& table) {
    // Numbers below 1 belong to PostgreSQL's system columns, and a dropped column keeps its entry,
    // so both are left out. The left join keeps the columns of a table without a primary key.
    return Outside(
        "SELECT string_agg(a.attname || ' ' || format_type(a.atttypid, a.atttypmod) || ' ' || "
        "coalesce(array_position(i.indkey::int2[], a.attnum), 0), ', ' ORDER BY a.attnum) FROM pg_attribute a "
        "LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
        "WHERE a.attrelid = '" + table + "'::regclass AND a.attnum > 0 AND NOT a.attisdropped");
  }
  std::string conninfo() const { return pgtest::ConnInfo(*cluster); }

  std::string name, file;
  fs::path dir;
};

TEST_F(PgVrlTable, ATableComesBackValueForValue) {
  // The key names n before k, against the order of the columns, so a key rebuilt in column order
  // would show in shape().
  Outside("CREATE TABLE " + name +
          " (k text, n int4, b bool, s int2, big int8, money numeric(30,8), exact numeric(10,2), f4 real, f8 float8, "
          "t text, v varchar(12), by bytea, d date, tm time(3), ts timestamp(3), u uuid, PRIMARY KEY (n, k))");
  // The values sit at the edges: -9007199254740993 is one more than 2^53 in size and does not fit
  // a double, nor do the 28 digits of money. Dates run from year 1 to year 9999, and times go down
  // to the millisecond.
  Outside("INSERT INTO " + name + " VALUES "
          "('a', 1, true, -32768, 9223372036854775807, 12345678901234567890.12345678, 12.34, 3.25, 0.1, "
          "'', '', '', '0001-01-01', '23:59:59.999', '9999-12-31 23:59:59.999', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'),"
          "('b', 2, false, 0, -9007199254740993, 'NaN', -0.01, -0, -1e308, 'é ''quoted'' \\ text', 'x', '\\x00ff00', "
          "'2024-02-29', '00:00:00', '1970-01-01 00:00:00.001', NULL),"
          "('c', 3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  const Result in = RunTool({"from-pg", conninfo(), name, file});
  // Fatal on failure, because the second run needs the file this one writes.
  ASSERT_EQ(in.status, 0) << in.err;
  const Result out = RunTool({"to-pg", file, conninfo(), name + "_copy"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(digest(name + "_copy"), digest(name));
  EXPECT_EQ(shape(name + "_copy"), shape(name));
  // Empty values stay apart from NULL, NaN stays NaN (the digest would see it too; this says where).
  EXPECT_EQ(Outside("SELECT count(*) FILTER (WHERE t = '' AND v = '' AND by = '') || ' ' || "
                    "count(*) FILTER (WHERE money = 'NaN') || ' ' || count(*) FILTER (WHERE t IS NULL AND by IS NULL) FROM " +
                    name + "_copy"),
            "1 1 1");
  // The file reads like any other.
  const Result info = RunTool({"info", file});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("rows 3"), std::string::npos) << info.out;
}

TEST_F(PgVrlTable, ValuesAFileCannotKeepAreRefusedByColumn) {
  struct Case {
    const char* type;
    const char* value;
  };
  // Two values are finer than a millisecond, by one microsecond and by half a millisecond, and two
  // are infinite. Times of whole milliseconds pass in the test above.
  const Case cases[] = {{"timestamp", "2020-01-01 00:00:00.000001"}, {"timestamp", "infinity"},
                        {"date", "-infinity"},                        {"time", "12:00:00.0005"}};
  for (const Case& c : cases) {
    Outside("DROP TABLE IF EXISTS " + name);
    // Quoted, the column keeps its capital letter, and the error must name it in just that form.
    Outside("CREATE TABLE " + name + " (id int4, \"When\" " + c.type + ")");
    Outside("INSERT INTO " + name + " VALUES (1, NULL), (2, '" + c.value + "')");
    const Result r = RunTool({"from-pg", conninfo(), name, file});
    EXPECT_EQ(r.status, 1) << c.type << " " << c.value;
    EXPECT_NE(r.err.find("column \"When\""), std::string::npos) << r.err;
    // The first row, with its null, is acceptable and the second is refused, yet no file with only
    // part of the table may remain.
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(PgVrlTable, BadServersTablesAndPasswordsAreOneLineWithoutThePassword) {
  Outside("CREATE TABLE " + name + " (id int4 PRIMARY KEY)");
  Outside("INSERT INTO " + name + " VALUES (1)");
  // Writes a good file first, so that the to-pg cases below fail because of the server or the
  // table and not for want of input.
  ASSERT_EQ(RunTool({"from-pg", conninfo(), name, file}).status, 0);
  const std::string wrong = "host=" + cluster->host + " port=" + cluster->port + " dbname=" + cluster->dbname +
                            " user=" + cluster->passwordUser + " password=Not-The-Pw-77";
  struct Case {
    std::vector<std::string> args;
    const char* expect;
  };
  // In order: a password refused in both directions, a server that cannot be reached, a string
  // that cannot be parsed, a missing source table and a target that exists.
  const Case cases[] = {
      {{"from-pg", wrong, name, file}, "password authentication failed"},
      {{"to-pg", file, wrong, name + "_copy"}, "password authentication failed"},
      {{"from-pg", "host=/nonexistent-vrl password=Not-The-Pw-77", name, file}, "Cannot connect to host=/nonexistent-vrl"},
      {{"from-pg", "dbname=x password=Not-The-Pw-77 =broken", name, file}, "the connection string is not valid"},
      {{"from-pg", conninfo(), name + "_none", file}, "does not exist"},
      // The table exists already: nothing is created or added.
      {{"to-pg", file, conninfo(), name}, "already exists"},
  };
  for (const Case& c : cases) {
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Not-The-Pw-77"), std::string::npos) << r.err;
    // The cluster's real password is looked for as well, not only the wrong one given here.
    EXPECT_EQ(r.err.find(cluster->password), std::string::npos) << r.err;
  }
  // Still the one row: the refused to-pg did not add the file's row to the existing table.
  EXPECT_EQ(Outside("SELECT count(*) FROM " + name), "1");
  // to_regclass gives null for a name that does not exist, so the run with the wrong password
  // created no table.
  EXPECT_EQ(Outside("SELECT to_regclass('" + name + "_copy') IS NULL"), "t");
}

}  // namespace
