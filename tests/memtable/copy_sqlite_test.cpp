// Copying between the in-memory table and the program's real SQLite datasets (sqlite/datasets.h)
// on a temporary phrase database: the window's load path, Chinese text,
// pictures with zero bytes, NULLs; saving rows into SQLite and updating SQLite rows by key.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "memtable/copying.h"
#include "memtable/memtable.h"
#include "sqlite/datasets.h"

namespace {

using namespace vrl;
namespace fs = std::filesystem;
using CO = TvrlMemTableCopyTableOption;
using UF = TvrlMemTableUpdateFlag;

// Column order matters: the insert in SetUp binds parameters 1 to 5 by position, and a structure
// copy is expected to yield these five fields.
const char* kCreate =
    "CREATE TABLE IF NOT EXISTS [PHRASE] ([DTYPE]        TEXT, [DNO]          TEXT, [PHRASE]       TEXT, "
    "[NUM]          FLOAT,[PICT1]        BLOB)";

struct Row {
  const char* dtype;
  const char* dno;
  const char* phrase;   // null: SQL NULL
  std::vector<uint8_t> pict;   // empty: SQL NULL
};

const std::vector<Row>& Rows() {
  // Built once and kept for the whole run, so the pointers handed to SQLite stay valid. Tests
  // address rows by index and count the three J rows, so adding or reordering entries changes
  // their expected results.
  static const std::vector<Row> rows = {
      {"J", "J0001", "你好，世界", {0x89, 'P', 'N', 'G', 0, 0, 0, 13, 0xFF, 0}},
      {"E", "E0001", "hello", {}},
      {"J", "J0002", nullptr, {0, 0, 0}},
      {"C", "C0001", "这是一个比三十个字节长得多的中文短语，会被截断", {1, 2, 3, 0, 255}},
      {"J", "J0003", "plain text that is longer than thirty bytes", {}},
  };
  return rows;
}

class CopySqliteTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate directories;
    // the directory is removed first in case an interrupted run left one of the same name.
    dir = fs::temp_directory_path() / ("copy_sqlite_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    conn.Params().Add("DriverID=SQLite");
    conn.Params().Add("StringFormat=Unicode");
    conn.SetParam("Database", (dir / "PHRASE.SDB").string());
    conn.ExecSQL(kCreate);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn.Handle(), "INSERT INTO PHRASE VALUES (?, ?, ?, ?, ?)", -1, &s, nullptr),
              SQLITE_OK);
    // NUM becomes the 1-based row number times 1.5, so the rows hold 1.5, 3.0, 4.5, 6.0 and 7.5.
    int n = 0;
    for (const Row& r : Rows()) {
      // SQLITE_STATIC makes SQLite keep the pointer without copying, so the bytes must outlive the
      // step; Rows() is static, so they do.
      sqlite3_bind_text(s, 1, r.dtype, -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 2, r.dno, -1, SQLITE_STATIC);
      if (r.phrase) sqlite3_bind_text(s, 3, r.phrase, -1, SQLITE_STATIC);
      else sqlite3_bind_null(s, 3);
      sqlite3_bind_double(s, 4, ++n * 1.5);
      if (r.pict.empty()) sqlite3_bind_null(s, 5);
      else sqlite3_bind_blob(s, 5, r.pict.data(), static_cast<int>(r.pict.size()), SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
      // A stepped statement must be reset before new values can be bound; clearing then sets the
      // parameters to NULL, so no value carries over from the previous row.
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
    sqlite3_finalize(s);
    table.SetConnection(&conn);
    table.SetTableName("PHRASE");
  }
  void TearDown() override {
    // The table closes before its connection, and both before the directory with the database file
    // is deleted.
    table.Close();
    conn.Close();
    fs::remove_all(dir);
  }
  // The window's in-memory table: DTYPE, DNO, PHRASE 8-bit strings of 20, 10, 30; PICT1 graphic.
  void defineWindowTable(TvrlMemTable& t) {
    t.FieldDefs().Add("DTYPE", db::ftString, 20);
    t.FieldDefs().Add("DNO", db::ftString, 10);
    t.FieldDefs().Add("PHRASE", db::ftString, 30);
    t.FieldDefs().Add("PICT1", db::ftGraphic);
  }
  // What SQLite holds, read with plain statements: DNO -> (PHRASE, PICT1), NULL as "<null>".
  std::vector<std::tuple<std::string, std::string, std::vector<uint8_t>>> sqliteRows() {
    std::vector<std::tuple<std::string, std::string, std::vector<uint8_t>>> out;
    sqlite3_stmt* s = nullptr;
    // Rowid order is insertion order here, so appended rows follow the five originals: rows[5] is
    // the first one added.
    EXPECT_EQ(sqlite3_prepare_v2(conn.Handle(), "SELECT DNO, PHRASE, PICT1 FROM PHRASE ORDER BY rowid", -1, &s, nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) {
      auto text = [&](int i) {
        // The text is fetched before its byte count, because sqlite3_column_text may convert the
        // value and the count must refer to the converted UTF-8.
        const unsigned char* p = sqlite3_column_text(s, i);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)))
                 : std::string("<null>");
      };
      // For NULL, SQLite returns a null pointer and zero bytes, so the range is empty; a NULL
      // picture and a zero-length one both come back as an empty vector.
      const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(s, 2));
      out.emplace_back(text(0), text(1), std::vector<uint8_t>(b, b + sqlite3_column_bytes(s, 2)));
    }
    sqlite3_finalize(s);
    return out;
  }

  fs::path dir;
  fd::TFDConnection conn;
  // Declared after conn, so it is destroyed first, while the connection it was given still exists.
  fd::TFDTable table;
};

// How a text is cut to a size: the first bytes up to the size, never half a character.
std::string cut(const std::string& s, size_t n) {
  // This return also guarantees that s[n] exists in the loop below, which steps back while s[n] is
  // a UTF-8 continuation byte. With 3-byte characters and n = 20, s[20] and s[19] are
  // continuations and s[18] starts a character, so 18 bytes remain.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

TEST_F(CopySqliteTest, TheWindowsLoadPathCopiesRowsTextAndPicturesExactly) {
  TvrlMemTable mem;
  defineWindowTable(mem);
  ASSERT_FALSE(table.Active());
  vrl::Copying(mem).LoadFromDataSet(&table, {CO::mtcpoWideStringUTF8}, "");
  EXPECT_FALSE(table.Active());   // closed again: it was closed before
  ASSERT_TRUE(mem.Active());
  EXPECT_EQ(mem.RecordCount(), static_cast<int>(Rows().size()));
  EXPECT_EQ(mem.LoadCount(), static_cast<int>(Rows().size()));
  EXPECT_TRUE(mem.LoadedCompletely());
  EXPECT_EQ(mem.RecNo(), 1);   // on the first row
  mem.First();
  for (const Row& r : Rows()) {
    SCOPED_TRACE(r.dno);
    EXPECT_EQ(mem.FieldByName("DTYPE")->AsString(), r.dtype);
    EXPECT_EQ(mem.FieldByName("DNO")->AsString(), r.dno);
    // The fourth row's 69 bytes are cut to exactly ten 3-byte characters and the fifth's ASCII
    // text after "than"; the first row's 15 bytes fit whole.
    if (r.phrase) EXPECT_EQ(mem.FieldByName("PHRASE")->AsString(), cut(r.phrase, 30));
    else EXPECT_TRUE(mem.FieldByName("PHRASE")->IsNull());
    EXPECT_LE(mem.FieldByName("PHRASE")->AsString().size(), 30u);
    if (r.pict.empty()) EXPECT_TRUE(mem.FieldByName("PICT1")->IsNull());
    else EXPECT_EQ(mem.FieldByName("PICT1")->AsBytes(), r.pict);
    mem.Next();
  }
  EXPECT_TRUE(mem.Eof());
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(mem));
  // The window filters the copy by DTYPE afterwards.
  mem.SetFilterText("DTYPE= 'J' ");
  mem.SetFiltered(true);
  EXPECT_EQ(mem.RecordCount(), 3);
}

// The field objects are created before the table opens and have the table as owner, so the test
// does not delete them. NUM gets none, and mem has no field for it either.
TEST_F(CopySqliteTest, LoadWithPersistentWideMemoFieldsAsTheWindowHasThem) {
  for (const char* n : {"DTYPE", "DNO", "PHRASE"}) {
    auto* f = new db::TWideMemoField(&table);
    f->SetFieldName(n);
    f->SetDataSet(&table);
  }
  auto* p = new db::TBlobField(&table);
  p->SetFieldName("PICT1");
  p->SetDataSet(&table);
  TvrlMemTable mem;
  defineWindowTable(mem);
  vrl::Copying(mem).LoadFromDataSet(&table, {CO::mtcpoWideStringUTF8}, "");
  EXPECT_EQ(mem.RecordCount(), 5);
  mem.First();
  EXPECT_EQ(mem.FieldByName("PHRASE")->AsString(), "你好，世界");
  EXPECT_EQ(mem.FieldByName("PICT1")->AsBytes(), Rows()[0].pict);
}

// mem starts without definitions and takes them from the source. The TEXT columns become wide
// memos without the 30-byte limit, so the long fourth phrase arrives whole.
TEST_F(CopySqliteTest, StructureCopyFromSqliteKeepsTextAndBytes) {
  TvrlMemTable mem;
  vrl::Copying(mem).LoadFromDataSet(&table, {CO::mtcpoStructure}, "");
  ASSERT_EQ(mem.FieldCount(), 5);
  EXPECT_EQ(mem.FieldByName("PHRASE")->DataType(), db::ftWideMemo);
  // Three steps from the first row lead to the fourth, whose NUM is 4 * 1.5 = 6.0.
  mem.First();
  mem.Next();
  mem.Next();
  mem.Next();
  EXPECT_EQ(mem.FieldByName("PHRASE")->AsString(), Rows()[3].phrase);   // a memo is not cut
  EXPECT_EQ(mem.FieldByName("PICT1")->AsBytes(), Rows()[3].pict);
  EXPECT_DOUBLE_EQ(mem.FieldByName("NUM")->AsFloat(), 6.0);
}

TEST_F(CopySqliteTest, SaveToDataSetAppendsRowsToTheSqliteTable) {
  TvrlMemTable mem;
  defineWindowTable(mem);
  mem.Open();
  mem.AppendRecord({"K", "K0001", "新的", rtl::Variant::Null()});
  mem.Append();
  mem.FieldByName("DTYPE")->SetAsString("K");
  // PHRASE is left unset for K0002, so SQLite must end up with NULL there, not an empty string;
  // sqliteRows shows the difference as "<null>".
  mem.FieldByName("DNO")->SetAsString("K0002");
  mem.FieldByName("PICT1")->SetAsBytes({0, 7, 0});
  mem.Post();
  vrl::Copying(mem).SaveToDataSet(&table, {CO::mtcpoWideStringUTF8}, "");
  EXPECT_EQ(mem.SaveCount(), 2);
  EXPECT_TRUE(mem.SavedCompletely());
  EXPECT_FALSE(table.Active());
  auto rows = sqliteRows();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[5], std::make_tuple(std::string("K0001"), std::string("新的"), std::vector<uint8_t>{}));
  EXPECT_EQ(rows[6], std::make_tuple(std::string("K0002"), std::string("<null>"), std::vector<uint8_t>{0, 7, 0}));
}

TEST_F(CopySqliteTest, UpdateToDataSetWritesBackIntoSqliteByKey) {
  TvrlMemTable mem;
  defineWindowTable(mem);
  vrl::Copying(mem).LoadFromDataSet(&table, {CO::mtcpoWideStringUTF8}, "");
  ASSERT_TRUE(mem.Locate("DNO", "E0001", {}));
  mem.Edit();
  mem.FieldByName("PHRASE")->SetAsString("再见");
  mem.FieldByName("PICT1")->SetAsBytes({9, 0, 9});
  mem.Post();
  mem.AppendRecord({"N", "N0001", "new row", rtl::Variant::Null()});
  // Edit only: the existing E0001 row changes in SQLite, N0001 is not added.
  vrl::Copying(mem).UpdateToDataSet(&table, "DNO", {UF::mtufEdit}, "");
  auto rows = sqliteRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1], std::make_tuple(std::string("E0001"), std::string("再见"), std::vector<uint8_t>{9, 0, 9}));
  // J0001's key exists on both sides, so the update covers this row too, although mem did not
  // change its values.
  EXPECT_EQ(std::get<2>(rows[0]), Rows()[0].pict);   // untouched picture bytes stay exact
  // Both flags: N0001 is appended.
  vrl::Copying(mem).UpdateToDataSet(&table, "DNO", "");
  rows = sqliteRows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(std::get<0>(rows[5]), "N0001");
  EXPECT_EQ(std::get<1>(rows[5]), "new row");
  EXPECT_FALSE(table.Active());
}

}  // namespace
