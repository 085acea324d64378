// TFDTable writes posts and deletes through to the database by rowid; with CachedUpdates the
// changes stay in the dataset's own rows.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "sqlite/datasets.h"

namespace {

using namespace fd;
namespace fs = std::filesystem;

// Gives each test an open connection and a table component on T, left closed so that a test can
// set options before opening it. Changes go in through the dataset and are checked through rows(),
// which queries the database directly, so a change that stayed in memory cannot pass for a written
// one.
class WriteThroughTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("write_through_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    conn.Params().Add("DriverID=SQLite");
    conn.Params().Add("StringFormat=Unicode");
    conn.SetParam("Database", (dir / "w.sdb").string());
    conn.ExecSQL("CREATE TABLE T (K TEXT, N INTEGER, B BLOB)");
    // Rowids with gaps and a negative one: the dataset must use them, not row positions.
    conn.ExecSQL("INSERT INTO T (rowid, K, N, B) VALUES (-5, 'a', 1, x'00'), (10, 'b', 2, NULL), (11, 'c', 3, x'0100')");
    table.SetConnection(&conn);
    table.SetTableName("T");
  }
  void TearDown() override {
    // The dataset closes before its connection, and both before the folder holding the file is
    // removed.
    table.Close();
    conn.Close();
    fs::remove_all(dir);
  }
  // "rowid:K:N:hex(B)" of every database row in rowid order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    // hex() of NULL gives an empty string, the same as for an empty blob, so the CASE spells NULL
    // out. The order by rowid keeps the result independent of the order of writes.
    sqlite3_prepare_v2(conn.Handle(), "SELECT rowid, K, N, CASE WHEN B IS NULL THEN 'NULL' ELSE hex(B) END FROM T ORDER BY rowid", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string r = std::to_string(sqlite3_column_int64(s, 0));
      for (int i = 1; i < 4; ++i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        r += ":" + (t ? std::string(reinterpret_cast<const char*>(t)) : std::string("NULL"));
      }
      out.push_back(r);
    }
    sqlite3_finalize(s);
    return out;
  }

  fs::path dir;
  TFDConnection conn;
  TFDTable table;
};

TEST_F(WriteThroughTest, EditsInsertsAndDeletesReachTheDatabase) {
  table.Open();
  table.First();   // rowid -5
  table.Edit();
  table.FieldByName("K")->SetAsString("A");
  table.FieldByName("B")->Clear();
  table.Post();
  table.Next();    // rowid 10
  table.Delete();
  table.Append();
  table.FieldByName("K")->SetAsString("新");
  table.FieldByName("N")->SetAsInteger(7);
  table.FieldByName("B")->SetAsBytes({0, 255});
  table.Post();
  table.Edit();    // the appended row, by the rowid the insert gave it
  table.FieldByName("N")->SetAsInteger(8);
  table.Post();
  // Row -5 has its new K and a cleared blob, and row 10 is gone. SQLite gives a new row the
  // largest rowid plus one, here 11 + 1 = 12, and the second post changed N from 7 to 8 in that
  // same row instead of adding another.
  EXPECT_EQ(rows(), (std::vector<std::string>{"-5:A:1:NULL", "11:c:3:0100", "12:新:8:00FF"}));
  EXPECT_EQ(table.RecordCount(), 3);
  // Reopened, the dataset reads what the database holds.
  table.Close();
  table.Open();
  // The appended row has the highest rowid and is expected last after the reopen.
  table.Last();
  EXPECT_EQ(table.FieldByName("K")->AsString(), "新");
  EXPECT_EQ(table.FieldByName("B")->AsBytes(), (std::vector<uint8_t>{0, 255}));
}

TEST_F(WriteThroughTest, ARefusedWriteLeavesTheRowsAsTheyWere) {
  // The trigger aborts an insert whose K is 'z', which makes the database refuse a post that the
  // dataset itself would accept.
  conn.ExecSQL("CREATE TRIGGER NO_Z BEFORE INSERT ON T WHEN NEW.K = 'z' BEGIN SELECT RAISE(ABORT, 'no z'); END");
  table.Open();
  table.Append();
  table.FieldByName("K")->SetAsString("z");
  EXPECT_THROW(table.Post(), rtl::EDatabaseError);
  // Cancel drops the pending row after the failed post, so the dataset is back to its three rows
  // and matches the database.
  table.Cancel();
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(WriteThroughTest, CachedUpdatesKeepChangesInTheDataSet) {
  // Set before the open, so the whole session works on cached rows.
  table.SetCachedUpdates(true);
  table.Open();
  table.First();
  table.Edit();
  table.FieldByName("K")->SetAsString("changed");
  table.Post();
  table.Append();
  table.Post();
  EXPECT_EQ(table.RecordCount(), 4);
  // The dataset now counts four rows, while the database still has 'a' in row -5 and no fourth
  // row.
  EXPECT_EQ(rows(), (std::vector<std::string>{"-5:a:1:00", "10:b:2:NULL", "11:c:3:0100"}));
}

// AppendRecord and InsertRecord store a whole row in one call, past Post: the row must still reach
// the database, and a refused one must be stored nowhere.
TEST_F(WriteThroughTest, AppendedAndInsertedRecordsReachTheDatabase) {
  table.Open();
  table.AppendRecord({rtl::Variant(std::string("d")), rtl::Variant(4), rtl::Variant()});
  table.First();
  table.InsertRecord({rtl::Variant(std::string("e")), rtl::Variant()});
  EXPECT_EQ(rows(), (std::vector<std::string>{"-5:a:1:00", "10:b:2:NULL", "11:c:3:0100", "12:d:4:NULL", "13:e:NULL:NULL"}));
  // The inserted row knows the rowid the database gave it.
  table.Edit();
  table.FieldByName("N")->SetAsInteger(9);
  table.Post();
  EXPECT_EQ(rows().back(), "13:e:9:NULL");
  table.Close();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(WriteThroughTest, ARefusedAppendRecordAddsNoRowAnywhere) {
  conn.ExecSQL("CREATE TRIGGER NO_Z BEFORE INSERT ON T WHEN NEW.K = 'z' BEGIN SELECT RAISE(ABORT, 'no z'); END");
  table.Open();
  EXPECT_THROW(table.AppendRecord({rtl::Variant(std::string("z")), rtl::Variant(1)}), rtl::EDatabaseError);
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(rows().size(), 3u);
}

}  // namespace
