// Copies between an in-memory table and a server table, and the delta handler that applies a
// table's changes to the server by key: all or nothing, with every way it can fail.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "memtable/copying.h"
#include "memtable/memtable.h"
#include "memtable/versions.h"
#include "pg/datasets.h"
#include "pg/delta.h"
#include "pg_cluster.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCopyTableOption;
using pgtest::PgTest;

// Fixture for the copy tests. Each test gets a server table of 300 rows under its own name, which
// `source` reads over `conn`, while set-up, checks and clean-up go over the second connection. A
// check through Outside() therefore sees only what `conn` has committed.
class PgCopyTest : public PgTest {
protected:
  void SetUp() override {
    PgTest::SetUp();
    // A fatal failure in the base set-up returns from that function only, so it has to be asked
    // for here. Going on regardless would run statements on a connection that may still be null.
    if (HasFatalFailure()) return;
    name = pgtest::OwnName();
    // The name is the same in every run, so a run that broke off may have left its table behind.
    Outside("DROP TABLE IF EXISTS " + name);
    Outside("CREATE TABLE " + name +
            " (id int4 PRIMARY KEY, dtype text, dno text, phrase text, num float8, pict bytea, amount numeric(12,4))");
    // Row 10, for example, gets 'E' (10 is no multiple of 3), 'D10', the phrase "phrase 10 'q'",
    // 10/7 and the amount 12.5. Its pict is hex a, padded to 0000000a with 00 added, so five
    // bytes: 0, 0, 0, 10, 0. Row 11 has a null there, as 11 is no multiple of 5.
    Outside("INSERT INTO " + name +
            " SELECT g, CASE WHEN g % 3 = 0 THEN 'J' ELSE 'E' END, 'D' || g, 'phrase ' || g || ' ''q''', g / 7.0, "
            "CASE WHEN g % 5 = 0 THEN decode(lpad(to_hex(g), 8, '0') || '00', 'hex') END, g * 1.25 FROM generate_series(1, 300) g");
    source.SetConnection(&conn);
    source.SetTableName(name);
  }
  void TearDown() override {
    // Closed before the drop: a read still open on `conn` would keep a lock on the table, and DROP
    // TABLE on the other connection would wait for it.
    source.Close();
    // `other` is null when set-up stopped before connecting. The drop has to come before the base
    // TearDown, which ends this connection.
    if (other) Outside("DROP TABLE IF EXISTS " + name);
    PgTest::TearDown();
  }
  // Every row of the server table as text, in key order.
  std::string digest() { return Outside("SELECT coalesce(md5(string_agg(r::text, '|' ORDER BY id)), '') FROM " + name + " r"); }
  // The in-memory table filled with the server table's structure and rows.
  void load(TvrlMemTable& t) { Copying(t).LoadFromDataSet(&source, {CO::mtcpoStructure}, ""); }

  std::string name;
  // As a member of the derived class it is destroyed before `conn`, which it points to.
  pg::TPGTable source;
};

TEST_F(PgCopyTest, ATableIsCopiedIntoMemoryAndBackExactly) {
  TvrlMemTable t;
  source.SetUniDirectional(true);
  load(t);
  EXPECT_EQ(t.RecordCount(), 300);
  EXPECT_EQ(t.LoadCount(), 300);
  ASSERT_TRUE(t.Locate("id", 10, {}));
  EXPECT_EQ(t.FieldByName("phrase")->AsString(), "phrase 10 'q'");
  // Compared exactly: float8 and double divide 10 by 7 to the same bits, so a copy that loses even
  // the last one shows here.
  EXPECT_EQ(t.FieldByName("num")->AsFloat(), 10 / 7.0);
  EXPECT_EQ(t.FieldByName("pict")->AsBytes(), (std::vector<uint8_t>{0, 0, 0, 0x0a, 0}));
  ASSERT_TRUE(t.Locate("id", 11, {}));
  EXPECT_TRUE(t.FieldByName("pict")->IsNull());

  // Saved into an empty table of the same shape, every value arrives as it was.
  const std::string before = digest();
  // LIKE ... INCLUDING ALL repeats the column types too, so numeric(12,4) prints its four decimals
  // in both tables and the two digests can be compared.
  Outside("CREATE TABLE " + name + "_copy (LIKE " + name + " INCLUDING ALL)");
  pg::TPGTable dest;
  dest.SetConnection(&conn);
  dest.SetTableName(name + "_copy");
  conn.StartTransaction();
  Copying(t).SaveToDataSet(&dest, {}, "");
  // Until this commit the other connection would count no rows in the copy.
  conn.Commit();
  EXPECT_EQ(t.SaveCount(), 300);
  EXPECT_EQ(Outside("SELECT coalesce(md5(string_agg(r::text, '|' ORDER BY id)), '') FROM " + name + "_copy r"), before);
  dest.Close();
  // TearDown drops only `name`, so the copy is dropped here, after its dataset is closed.
  Outside("DROP TABLE " + name + "_copy");
}

// Changes are made in memory only, then matched to the server rows by id: an id the server has is
// edited, one it lacks is appended. Rows 42, 43 and 310 stand for the changed, the untouched and
// the new.
TEST_F(PgCopyTest, UpdateToDataSetEditsAndAppendsByKeyInBatches) {
  TvrlMemTable t;
  load(t);
  for (t.First(); !t.Eof(); t.Next()) {
    if (t.FieldByName("id")->AsInteger() % 2) continue;
    t.Edit();
    t.FieldByName("phrase")->SetAsString("even " + t.FieldByName("id")->AsString());
    t.Post();
  }
  // Values go in column order, with null for pict. These twenty ids are beyond the server's 300,
  // so they can only be appended.
  for (int i = 301; i <= 320; ++i) t.AppendRecord({i, "N", "D", "new", 0.5, rtl::Variant::Null(), 1});
  // 300 existing and 20 new rows at 100 a batch make four batches. A round trip for each row would
  // go far past the limit of 12 checked below.
  conn.SetBatchSize(100);
  conn.StartTransaction();
  const int64_t before = conn.RoundTrips();
  Copying(t).UpdateToDataSet(&source, "id", {TvrlMemTableUpdateFlag::mtufEdit, TvrlMemTableUpdateFlag::mtufAppend}, "");
  conn.Commit();
  // Open (describe, key, read), prepare two statements, four batches, commit.
  EXPECT_LE(conn.RoundTrips() - before, 12);
  EXPECT_EQ(Outside("SELECT count(*) FROM " + name), "320");
  EXPECT_EQ(Outside("SELECT phrase FROM " + name + " WHERE id = 42"), "even 42");
  EXPECT_EQ(Outside("SELECT phrase FROM " + name + " WHERE id = 43"), "phrase 43 'q'");
  EXPECT_EQ(Outside("SELECT phrase FROM " + name + " WHERE id = 310"), "new");
}

// ---- The delta handler -------------------------------------------------------------------------

class PgDeltaTest : public PgCopyTest {
protected:
  // The order matters: versioning is switched on before the load, and the check point after it
  // makes the 300 loaded rows the starting state. Only what change() does later counts as a change
  // to apply.
  void SetUp() override {
    PgCopyTest::SetUp();
    if (HasFatalFailure()) return;
    t.SetEnableVersioning(true);
    t.SetVersioningMode(TvrlVersioningMode::mtvmAllSinceCheckPoint);
    load(t);
    Versions(t).CheckPoint(false, false);
    handler.SetConnection(&conn);
    handler.SetTableName(name);
    DeltaLink(t).SetDeltaHandler(&handler);
  }
  // Edits rows 1..30, deletes 31..35 and inserts 1001..1010.
  void change() {
    // 30 edits, 5 deletes and 10 inserts are the 45 changes the tests count on. The failure cases
    // below pick their rows from these ranges.
    for (int id = 1; id <= 35; ++id) {
      ASSERT_TRUE(t.Locate("id", id, {}));
      if (id <= 30) {
        t.Edit();
        t.FieldByName("phrase")->SetAsString("changed " + std::to_string(id));
        t.FieldByName("amount")->SetAsString("-0.5");
        t.Post();
      } else {
        t.Delete();
      }
    }
    for (int id = 1001; id <= 1010; ++id) t.AppendRecord({id, "N", "X", "inserted", 1.5, rtl::Variant::Null(), 2});
  }

  TvrlMemTable t;
  pg::TPGDeltaHandler handler;
};

TEST_F(PgDeltaTest, TheChangesReachTheServerInOneTransactionAndFewRoundTrips) {
  change();
  // 45 changes at 20 a batch go out as 20, 20 and 5.
  conn.SetBatchSize(20);
  const int64_t before = conn.RoundTrips();
  EXPECT_EQ(handler.Apply(), 45);
  EXPECT_EQ(handler.Inserted(), 10);
  EXPECT_EQ(handler.Updated(), 30);
  EXPECT_EQ(handler.Deleted(), 5);
  // Describe, key, begin, three prepares, three batches, commit: per batch, not per row.
  EXPECT_LE(conn.RoundTrips() - before, 12);
  EXPECT_EQ(Outside("SELECT count(*) FROM " + name), "305");
  // The phrase "changed 7" and the amount run together; -0.5 comes back as -0.5000 because the
  // column is numeric(12,4).
  EXPECT_EQ(Outside("SELECT phrase || amount FROM " + name + " WHERE id = 7"), "changed 7-0.5000");
  EXPECT_EQ(Outside("SELECT count(*) FROM " + name + " WHERE id BETWEEN 31 AND 35"), "0");
  EXPECT_EQ(Outside("SELECT count(*) FROM " + name + " WHERE phrase = 'inserted'"), "10");
  // Applied again, the first changed row is no longer found as it was; after a check point
  // there is nothing left to apply.
  EXPECT_THROW(handler.Apply(), pg::EPGRowChanged);
  // Still 300 - 5 + 10 rows: the refused second Apply() added and removed nothing.
  EXPECT_EQ(Outside("SELECT count(*) FROM " + name), "305");
  Versions(t).CheckPoint(false, false);
  EXPECT_EQ(handler.Apply(), 0);
}

// Declared ahead because BadCase holds a function taking this class, while the class in turn is
// parameterised by BadCase.
class PgDeltaFailureTest;

struct BadCase {
  // Also the last part of the test's name, so only letters, digits and underscores will do.
  const char* what;
  // Breaks the setting before Apply; gets the test.
  std::function<void(PgDeltaFailureTest&)> breakIt;
  const char* message;   // part of the error's text
};

// The using lines make the fixture's protected members public, since the breakIt functions are not
// members and could not reach them otherwise.
class PgDeltaFailureTest : public PgDeltaTest, public ::testing::WithParamInterface<BadCase> {
public:
  using PgDeltaTest::cluster;
  using PgDeltaTest::conn;
  using PgDeltaTest::handler;
  using PgDeltaTest::name;
  using PgDeltaTest::Outside;
  using PgDeltaTest::t;
  // Takes the settings that cannot connect, so that `conn` keeps its good ones.
  pg::TPGConnection elsewhere;
};

TEST_P(PgDeltaFailureTest, NothingChangesOnTheServer) {
  change();
  GetParam().breakIt(*this);
  // Taken after breakIt, because some cases change the server table themselves. It is read over
  // the outside connection, so it works even when `conn` has been cut off.
  const std::string before = digest();
  try {
    handler.Apply();
    FAIL() << "applied";
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  EXPECT_EQ(digest(), before);
  // A failed Apply() must not leave its transaction open, or later statements on `conn` would run
  // inside it.
  EXPECT_FALSE(conn.InTransaction());
}

// Has the server end the session of `conn` at the first flush. With 10 changes a batch and 45 in
// all, most of the work is still to come at that point.
void terminateAfterFirstBatch(PgDeltaFailureTest& test) {
  test.conn.SetBatchSize(10);
  // Read while the connection is open, as the callback needs the number of this very server
  // process.
  const std::string pid = std::to_string(PQbackendPID(test.conn.Handle()));
  int batches = 0;
  // The counter is captured by value and lives in the stored callback, hence `mutable`. Only the
  // first call ends the session; later ones just count.
  test.conn.OnFlush = [&test, pid, batches](pg::TPGConnection&, int) mutable {
    if (++batches == 1) test.Outside("SELECT pg_terminate_backend(" + pid + ")");
  };
}

// The cases that touch rows each collide with one change of change(): 25 is edited, 33 deleted and
// 1005 inserted there. The other cases spoil the connection, the table name or the key field.
INSTANTIATE_TEST_SUITE_P(
    Cases, PgDeltaFailureTest,
    ::testing::Values(
        BadCase{"unreachable",
                [](PgDeltaFailureTest& x) {
                  // libpq takes a host starting with a slash as a socket folder, so this fails at
                  // once without any network.
                  x.elsewhere.SetParam("Server", "/nonexistent-vrl-socket-folder");
                  x.handler.SetConnection(&x.elsewhere);
                },
                "Cannot connect to host=/nonexistent-vrl-socket-folder"},
        BadCase{"wrong_password",
                [](PgDeltaFailureTest& x) {
                  pgtest::Configure(x.elsewhere, *x.cluster);
                  // Replaces the main role set by Configure(), which is let in without a password
                  // and so could not fail on one.
                  x.elsewhere.SetParam("User_Name", x.cluster->passwordUser);
                  x.elsewhere.SetParam("Password", "not-the-password");
                  x.handler.SetConnection(&x.elsewhere);
                },
                "password authentication failed"},
        BadCase{"missing_table", [](PgDeltaFailureTest& x) { x.handler.SetTableName(x.name + "_none"); }, "does not exist"},
        BadCase{"missing_key_field", [](PgDeltaFailureTest& x) { x.handler.SetKeyFields("serial_no"); },
                "The key field \"serial_no\" is missing"},
        BadCase{"row_changed_underneath",
                [](PgDeltaFailureTest& x) { x.Outside("UPDATE " + x.name + " SET num = -1 WHERE id = 25"); },
                "\"id\" = 25 was changed or deleted by another user"},
        BadCase{"row_deleted_underneath",
                [](PgDeltaFailureTest& x) { x.Outside("DELETE FROM " + x.name + " WHERE id = 33"); },
                "\"id\" = 33 was changed or deleted by another user"},
        BadCase{"constraint_refused",
                [](PgDeltaFailureTest& x) { x.Outside("INSERT INTO " + x.name + " (id) VALUES (1005)"); },
                "duplicate key value"},
        BadCase{"connection_lost_half_way", terminateAfterFirstBatch, "lost"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(PgDeltaTest, ATableWithoutVersionsOrHandlerWithoutTableIsRefused) {
  TvrlMemTable plain;
  load(plain);
  pg::TPGDeltaHandler h;
  h.SetConnection(&conn);
  h.SetTableName(name);
  // The handler is not linked to any table yet.
  EXPECT_THROW(h.Apply(), EMemTableError);
  DeltaLink(plain).SetDeltaHandler(&h);
  // Now it is linked, but `plain` never had versioning enabled, so there are no recorded changes
  // to send.
  EXPECT_THROW(h.Apply(), rtl::EDatabaseError);
}

}  // namespace
