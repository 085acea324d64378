/*
 * Checks the generator of the sample phrase database: its schema, the spread of its rows, its
 * pictures, and how it treats an existing or unreachable target. Most tests let the generator
 * write a file into a folder of their own, then open that file with plain SQLite calls and query
 * it, so the result is judged without the project's dataset classes. The row maker is also called
 * directly to compare two results.
 */
#include "tools/phrasedb/sample.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class PhraseSample : public ::testing::Test {
protected:
  // The folder is cleared but not created: one test relies on the generator making it, and tests
  // that put a file there first create it themselves.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("phrase_sample_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Opens the file read-only, so a check can neither change it nor create a missing one. The handle
// is closed when the object goes out of scope, before TearDown removes the folder.
struct Db {
  explicit Db(const fs::path& p) {
    if (sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("open failed");
  }
  ~Db() { sqlite3_close(db); }
  // The first column of the first row of `sql` as text ("" when NULL).
  std::string Scalar(const char* sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
    std::string out;
    // The text belongs to the statement and is lost when it is finalized, so it is copied into a
    // string first.
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return out;
  }
  // The condition is pasted into the SQL as it stands; "1" is true for each row and so counts the
  // whole table.
  int Count(const std::string& where) {
    return std::stoi(Scalar(("select count(*) from PHRASE where " + where).c_str()));
  }
  sqlite3* db = nullptr;
};

}  // namespace

TEST_F(PhraseSample, WritesTheExactSchemaAndRealisticRows) {
  const fs::path path = dir_ / "nested" / "PHRASE.SDB";  // the folder does not exist yet
  tools::WritePhraseDatabase(path, false);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(fs::path(path) += ".part"));

  Db db(path);
  const std::string ddl =
      "CREATE TABLE IF NOT EXISTS [PHRASE] ([DTYPE]        TEXT, [DNO]          TEXT, [PHRASE]       "
      "TEXT, [NUM]          FLOAT,[PICT1]        BLOB)";
  EXPECT_EQ(std::string(tools::kPhraseTableDdl), ddl);
  // SQLite keeps the statement as given, minus "IF NOT EXISTS".
  EXPECT_EQ(db.Scalar("select sql from sqlite_master where type='table' and name='PHRASE'"),
            "CREATE TABLE [PHRASE] ([DTYPE]        TEXT, [DNO]          TEXT, [PHRASE]       TEXT, "
            "[NUM]          FLOAT,[PICT1]        BLOB)");
  // One entry in sqlite_master means the table stands alone, with no index, view or trigger beside
  // it.
  EXPECT_EQ(db.Scalar("select count(*) from sqlite_master"), "1");

  const int total = db.Count("1");
  EXPECT_GE(total, 200);
  EXPECT_LE(total, 500);
  const int j = db.Count("DTYPE = 'J'");
  EXPECT_GT(j, 20);
  EXPECT_LT(j, total / 2);
  EXPECT_GE(std::stoi(db.Scalar("select count(distinct DTYPE) from PHRASE")), 4);
  // SQLite sorts NULL first in ascending order, so without the null check this could return an
  // empty string instead of the lowest number.
  EXPECT_EQ(db.Scalar("select DNO from PHRASE where DTYPE='J' and DNO is not null order by DNO limit 1"), "J0001");

  EXPECT_GT(db.Count("PICT1 is null"), 0);
  EXPECT_GT(db.Count("PICT1 is not null"), total / 2);
  EXPECT_GT(db.Count("PHRASE is null"), 0);
  EXPECT_GT(db.Count("DNO is null"), 0);
  EXPECT_GT(db.Count("DTYPE is null"), 0);
  EXPECT_GT(db.Count("NUM is null"), 0);
  // A FLOAT column has REAL affinity, so even a whole number such as 2 is stored as 'real'.
  EXPECT_GT(db.Count("typeof(NUM) = 'real'"), total / 2);
  // Byte lengths across the limits of the in-memory table's fields (10, 20, 30).
  for (int limit : {10, 20, 30})
    EXPECT_GT(db.Count("length(cast(PHRASE as blob)) > " + std::to_string(limit)), 0) << limit;
  // length() of a text counts characters, while length() of a blob counts bytes. The cast matters
  // for Chinese: four characters of three UTF-8 bytes each are 12 bytes and pass a limit of 10,
  // though the character count is 4.
  EXPECT_GT(db.Count("length(cast(DNO as blob)) > 10"), 0);
  EXPECT_GT(db.Count("length(cast(DTYPE as blob)) > 20"), 0);
  EXPECT_GT(db.Count("PHRASE like '%學而時習之%'"), 0);  // Traditional Chinese text stored as UTF-8
  // The first pattern asks for at least one letter; the second rejects a phrase with any character
  // outside the range from space to tilde, which leaves printable ASCII.
  EXPECT_GT(db.Count("PHRASE glob '*[A-Za-z]*' and PHRASE not glob '*[^ -~]*'"), 0);  // plain English
}

TEST_F(PhraseSample, PicturesArePngsThatDecode) {
  const fs::path path = dir_ / "PHRASE.SDB";
  tools::WritePhraseDatabase(path, false);
  Db db(path);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.db, "select PICT1 from PHRASE where PICT1 is not null", -1, &s, nullptr),
            SQLITE_OK);
  int decoded = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    // The bytes belong to the statement and last until the next step, so each picture is decoded
    // within its own turn of the loop.
    const auto* bytes = static_cast<const uchar*>(sqlite3_column_blob(s, 0));
    QImage image = QImage::fromData(bytes, sqlite3_column_bytes(s, 0), "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(image.width(), 64);
    EXPECT_EQ(image.width(), image.height());
    ++decoded;
  }
  sqlite3_finalize(s);
  // The loop would also pass with no rows at all, so the count proves that pictures were really
  // decoded.
  EXPECT_GT(decoded, 100);
}

TEST_F(PhraseSample, KeepsAnExistingFileUnlessForced) {
  const fs::path path = dir_ / "PHRASE.SDB";
  fs::create_directories(dir_);
  // The temporary stream closes at the end of this statement, so all 14 bytes are on disk before
  // the generator looks at the file.
  std::ofstream(path) << "not a database";
  EXPECT_THROW(tools::WritePhraseDatabase(path, false), std::runtime_error);
  EXPECT_EQ(fs::file_size(path), 14u);

  // With force, the same path must end up as a readable database, although what stood there was
  // not one.
  tools::WritePhraseDatabase(path, true);
  Db db(path);
  EXPECT_GT(db.Count("1"), 200);
}

TEST_F(PhraseSample, ContentIsTheSameOnEveryRun) {
  const auto a = tools::MakePhraseRows(), b = tools::MakePhraseRows();
  // The sizes must match before the loop, which indexes both lists by the length of the first.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].dtype, b[i].dtype);
    EXPECT_EQ(a[i].dno, b[i].dno);
    EXPECT_EQ(a[i].phrase, b[i].phrase);
    EXPECT_EQ(a[i].num, b[i].num);
    EXPECT_EQ(a[i].pict1, b[i].pict1);
  }
}

TEST_F(PhraseSample, UnwritableTargetThrowsAndLeavesNothing) {
  fs::create_directories(dir_);
  const fs::path blocker = dir_ / "file";
  std::ofstream(blocker) << "x";
  // A path below a regular file: the folder cannot be made.
  EXPECT_THROW(tools::WritePhraseDatabase(blocker / "PHRASE.SDB", false), std::runtime_error);
  // The file in the way must still hold its single byte, so the failed attempt did not replace or
  // empty it.
  EXPECT_EQ(fs::file_size(blocker), 1u);
}
