// The in-memory table beside a real SQLite table: the same generated rows grouped in both give the
// same answers, and a delta handler written here carries a random series of edits made with
// versioning on into SQLite, after which both hold the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "memtable/delta.h"
#include "memtable/grouping.h"
#include "memtable/memtable.h"
#include "memtable/versions.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

// ---- A little SQLite ------------------------------------------------------------------------------

struct DbCloser {
  // A connection cannot be closed by sqlite3_close while it has unfinalized statements. A Stmt
  // must therefore be destroyed before its Db, which holds here because statements are locals
  // declared after the connection or used while the fixture owns it.
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The handle is
// wrapped even after a failure, since sqlite3_open usually yields one that still has to be closed.
Db OpenMemoryDb() {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  return Db(db);
}

// A failed ASSERT ends only this function; the caller continues unless it checks for fatal
// failures itself.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << " in " << sql;
}

Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << " in " << sql;
  return Stmt(s);
}

// Parameters count from 1 here, while the columns read by Column() count from 0; hence the i + 1
// and k + 1 in the callers.
void Bind(sqlite3_stmt* s, int i, const V& v) {
  // Missing values are tested first, so the conversions below see only real values. Text is bound
  // with SQLITE_TRANSIENT, which makes SQLite copy it at once, so the string need not live until
  // the statement is stepped.
  if (v.IsMissing()) sqlite3_bind_null(s, i);
  else if (v.IsText()) sqlite3_bind_text(s, i, v.AsString().c_str(), -1, SQLITE_TRANSIENT);
  else if (v.IsOrdinal()) sqlite3_bind_int64(s, i, v.AsInt64());
  else sqlite3_bind_double(s, i, v.AsDouble());
}

// A column as a variant: null, integer, real or text.
V Column(sqlite3_stmt* s, int i) {
  // The type is asked before any value is read, because a converting read can make it undefined.
  // Text is copied into a string, as SQLite's pointer holds only until the next step or finalize.
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL: return V::Null();
    case SQLITE_INTEGER: return V(static_cast<int64_t>(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT: return V(sqlite3_column_double(s, i));
    default: return V(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))));
  }
}

// Numbers compared with a relative tolerance (the engines add in different orders), the rest exactly.
void ExpectSame(const V& ours, const V& theirs, const std::string& what) {
  // A null on one side only is a fatal mismatch; the return after it leaves the comparisons below
  // with two real values.
  ASSERT_EQ(ours.IsNull(), theirs.IsNull()) << what << ": ours " << (ours.IsNull() ? "null" : ours.AsString())
                                            << ", SQLite " << (theirs.IsNull() ? "null" : theirs.AsString());
  if (ours.IsNull()) return;
  // SQLite's value decides the kind of comparison. The tolerance is 1e-9 of its size but at least
  // 1e-9: a sum near 5,000,000 may differ by 0.005, an average of 0.2 by 0.000000001.
  if (theirs.IsNumeric()) {
    const double a = ours.AsDouble(), b = theirs.AsDouble();
    EXPECT_LE(std::fabs(a - b), 1e-9 * std::max(1.0, std::fabs(b))) << what << ": ours " << a << ", SQLite " << b;
  } else {
    EXPECT_EQ(ours.AsString(), theirs.AsString()) << what;
  }
}

// ---- Aggregates ----------------------------------------------------------------------------------------

// Rows with a text group (some null), a second small group, a unique text, a float and an
// integer, each sometimes null; the same rows go into both engines.
class GroupVersusSqliteTest : public ::testing::Test {
protected:
  static constexpr int kRows = 100000;

  // Checking every index after each of 100,000 appends and posts would make the debug build
  // quadratic: the checks run once at the end of each test instead.
  void SetUp() override {
    // The switch is not part of the fixture, so its former state is kept for TearDown to put back.
    checksWere = InvariantChecksEnabled();
    SetInvariantChecksEnabled(false);
    db = OpenMemoryDb();
    Exec(db.get(), "CREATE TABLE T (DTYPE TEXT, GRP INTEGER, DNO TEXT, NUM REAL, QTY INTEGER)");
    t.FieldDefs().Add("DTYPE", db::ftString, 10);
    t.FieldDefs().Add("GRP", db::ftInteger);
    t.FieldDefs().Add("DNO", db::ftString, 12);
    t.FieldDefs().Add("NUM", db::ftFloat);
    t.FieldDefs().Add("QTY", db::ftInteger);
    t.Open();
    // A fixed seed gives the same rows in each run, so a failure can be repeated.
    std::mt19937_64 rng(20261216);
    // "J" and "j" must stay separate groups, as SQLite compares text by bytes by default, and the
    // non-ASCII names must come through both engines unchanged.
    const char* kTypes[] = {"J", "E", "C", "K", "類", "Zeta", "alpha", "j", "Ω", "mid"};
    // One transaction spans all the inserts; otherwise each of them would be a transaction of its
    // own.
    Exec(db.get(), "BEGIN");
    Stmt ins = Prepare(db.get(), "INSERT INTO T VALUES (?, ?, ?, ?, ?)");
    t.DisableControls();
    for (int i = 0; i < kRows; ++i) {
      // One draw feeds all five columns through different shifts and remainders. GRP runs from 0
      // to 6, NUM from -5000 to about 9285.57 and QTY from -300 to 699. DNO has a million possible
      // values for 100,000 rows, so some may repeat.
      const uint64_t r = rng();
      const V dtype = r % 97 == 0 ? V::Null() : V(kTypes[r % 10]);
      const V grp = V(static_cast<int>((r >> 8) % 7));
      const V dno = V("D" + std::to_string((r >> 16) % 1000000));
      const V num = (r >> 40) % 13 == 0 ? V::Null() : V(static_cast<double>((r >> 20) % 100000) / 7.0 - 5000.0);
      const V qty = (r >> 44) % 11 == 0 ? V::Null() : V(static_cast<int>((r >> 24) % 1000) - 300);
      const V values[] = {dtype, grp, dno, num, qty};
      for (int k = 0; k < 5; ++k) Bind(ins.get(), k + 1, values[k]);
      ASSERT_EQ(sqlite3_step(ins.get()), SQLITE_DONE);
      // A stepped statement must be reset before its parameters can be bound again. Reset keeps
      // the old bindings, but the loop binds all five anew for each row.
      sqlite3_reset(ins.get());
      t.AppendRecord({dtype, grp, dno, num, qty});
    }
    t.EnableControls();
    Exec(db.get(), "COMMIT");
  }

  void TearDown() override {
    // Restored before the check, so that a failure below cannot leave the checks off for later
    // tests.
    SetInvariantChecksEnabled(checksWere);
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  }

  // The rows of a query, keyed by the text of the first `keyColumns` columns.
  std::map<std::string, std::vector<V>> query(const std::string& sql, int keyColumns) {
    // Key texts are joined with "|" and a null becomes "<null>", the same form as in rowsOf(), so
    // that both maps can be compared by key. A repeated key keeps only its last row, so the key
    // columns must identify a row. With keyColumns 0 the key is empty, which suits queries of one
    // row.
    std::map<std::string, std::vector<V>> out;
    Stmt s = Prepare(db.get(), sql);
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      std::string key;
      std::vector<V> row;
      for (int i = 0; i < sqlite3_column_count(s.get()); ++i) {
        const V v = Column(s.get(), i);
        if (i < keyColumns) key += (v.IsNull() ? "<null>" : v.AsString()) + "|";
        else row.push_back(v);
      }
      out[key] = row;
    }
    return out;
  }

  std::map<std::string, std::vector<V>> rowsOf(TvrlCustomMemTable& d, int keyColumns) {
    // Builds the same shape as query() from a table, walking it from the first row, so the table's
    // own filter and index decide what is seen.
    std::map<std::string, std::vector<V>> out;
    for (d.First(); !d.Eof(); d.Next()) {
      std::string key;
      std::vector<V> row;
      for (int i = 0; i < d.FieldCount(); ++i) {
        db::TField* f = d.Fields()[i];
        const V v = f->IsNull() ? V::Null() : f->Value();
        if (i < keyColumns) key += (v.IsNull() ? "<null>" : v.AsString()) + "|";
        else row.push_back(v);
      }
      out[key] = row;
    }
    return out;
  }

  void expectSameGroups(const std::map<std::string, std::vector<V>>& ours,
                        const std::map<std::string, std::vector<V>>& theirs) {
    // Equal sizes together with each SQLite key being found in ours mean that the two sets of
    // groups are the same.
    ASSERT_EQ(ours.size(), theirs.size());
    for (const auto& [key, row] : theirs) {
      auto it = ours.find(key);
      ASSERT_NE(it, ours.end()) << "group " << key;
      ASSERT_EQ(it->second.size(), row.size());
      for (size_t i = 0; i < row.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(ExpectSame(it->second[i], row[i], "group " + key + " column " + std::to_string(i)));
    }
  }

  Db db;
  TvrlMemTable t;
  bool checksWere = true;
};

TEST_F(GroupVersusSqliteTest, GroupedAggregatesAgree) {
  TvrlMemTable d;
  // The result columns follow this list, and they are compared by position with the SELECT below,
  // so both lists must change together.
  Grouping(t).GroupBy(&d, "DTYPE",
            "DTYPE;NUM:COUNT;NUM:SUM;NUM:MIN;NUM:MAX;NUM:AVG;NUM:STDDEV;QTY:SUM;QTY:MIN;QTY:MAX;QTY:COUNT;DNO:MIN;"
            "DNO:MAX;DNO:COUNT");
  // SQLite has no standard deviation of its own, so the query forms the sample variance from sums.
  // For the values 1 and 3 that is (10 - 4 * 4 / 2) / (2 - 1) = 2. One value gives 0, and a group
  // without values falls through the CASE to null.
  auto theirs = query(
      "SELECT DTYPE, COUNT(NUM), SUM(NUM), MIN(NUM), MAX(NUM), AVG(NUM), "
      "CASE WHEN COUNT(NUM) > 1 THEN (SUM(NUM * NUM) - SUM(NUM) * SUM(NUM) / COUNT(NUM)) / (COUNT(NUM) - 1) "
      "WHEN COUNT(NUM) = 1 THEN 0 END, "
      "SUM(QTY), MIN(QTY), MAX(QTY), COUNT(QTY), MIN(DNO), MAX(DNO), COUNT(DNO) FROM T GROUP BY DTYPE",
      1);
  // SQLite gives the variance: its square root is compared below, in a looser way.
  auto ours = rowsOf(d, 1);
  for (auto& [key, row] : theirs) {
    // The key is not part of the row, so index 5 is the sixth aggregate, the deviation. Where
    // SQLite has null the entry is left alone, and expectSameGroups() then requires null from the
    // table too.
    if (!row[5].IsNull()) {
      const double sd = std::sqrt(row[5].AsDouble());
      ASSERT_FALSE(ours[key][5].IsNull()) << key;
      EXPECT_NEAR(ours[key][5].AsDouble(), sd, 1e-6 * std::max(1.0, sd)) << key;
      // Already compared above, so our own value is put in to let the strict comparison of the
      // whole row pass over it.
      row[5] = ours[key][5];
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectSameGroups(ours, theirs));
}

TEST_F(GroupVersusSqliteTest, TwoGroupFieldsDistinctCountsAndWholeTableAggregates) {
  auto grouped = Grouping(t).GroupBy("DTYPE;GRP", "QTY:SUM;QTY:COUNT;NUM:AVG");
  ASSERT_NO_FATAL_FAILURE(expectSameGroups(
      rowsOf(*grouped, 2), query("SELECT DTYPE, GRP, SUM(QTY), COUNT(QTY), AVG(NUM) FROM T GROUP BY DTYPE, GRP", 2)));

  // Each count is taken over a SELECT DISTINCT, because COUNT(DISTINCT x) would leave out null.
  // Distinct() has to list null as a value of its own: for DTYPE that can make eleven rows from
  // ten texts.
  struct Case { const char* fields; const char* sql; };
  const Case cases[] = {
      {"DTYPE", "SELECT COUNT(*) FROM (SELECT DISTINCT DTYPE FROM T)"},
      {"DTYPE;GRP", "SELECT COUNT(*) FROM (SELECT DISTINCT DTYPE, GRP FROM T)"},
      {"DNO", "SELECT COUNT(*) FROM (SELECT DISTINCT DNO FROM T)"},
      {"QTY", "SELECT COUNT(*) FROM (SELECT DISTINCT QTY FROM T)"},
  };
  for (const Case& c : cases) {
    auto distinct = Grouping(t).Distinct(c.fields);
    const auto n = query(c.sql, 0).begin()->second[0].AsInt64();
    EXPECT_EQ(distinct->RecordCount(), n) << c.fields;
  }

  const V all = Grouping(t).Aggregate("NUM:SUM;NUM:MIN;NUM:MAX;NUM:AVG;QTY:COUNT;DNO:MAX");
  // The constant 0 serves as the key column that query() strips, which leaves the six aggregates
  // at positions 0 to 5, as in the result of Aggregate().
  const std::vector<V> theirs =
      query("SELECT 0, SUM(NUM), MIN(NUM), MAX(NUM), AVG(NUM), COUNT(QTY), MAX(DNO) FROM T", 1).begin()->second;
  for (int i = 0; i < 6; ++i) ASSERT_NO_FATAL_FAILURE(ExpectSame(all.At(i), theirs[static_cast<size_t>(i)], "Aggregate " + std::to_string(i)));

  // A filter narrows both the same way.
  t.SetFilterText("GRP = 3");
  // The filter is set on the source table, and GroupBy must see only the rows it passes, like the
  // WHERE of the query.
  t.SetFiltered(true);
  auto filtered = Grouping(t).GroupBy("DTYPE", "QTY:SUM");
  ASSERT_NO_FATAL_FAILURE(
      expectSameGroups(rowsOf(*filtered, 1), query("SELECT DTYPE, SUM(QTY) FROM T WHERE GRP = 3 GROUP BY DTYPE", 1)));
}

// ---- The delta handler applied to SQLite ----------------------------------------------------------------

// Applies each net change to table T of `db` with bound values; keys come from the original values.
class SqliteDeltaHandler : public TvrlCustomDeltaHandler {
public:
  // The connection is borrowed, so it must outlive the handler.
  explicit SqliteDeltaHandler(sqlite3* db) : db_(db) {}
  int inserts = 0, updates = 0, deletes = 0;

protected:
  // The parameters are left as they come; a failure is reported by the exception from step(), in
  // which case the counter is not raised either.
  void ResolveInsertedRecord(bool&, TUpdateStatus&) override {
    Stmt s = Prepare(db_, "INSERT INTO T (ID, NAME, NUM) VALUES (?, ?, ?)");
    for (int i = 0; i < 3; ++i) Bind(s.get(), i + 1, Values(i));
    step(s.get());
    ++inserts;
  }
  void ResolveModifiedRecord(bool&, TUpdateStatus&) override {
    // The row is found by its original ID because the edit may have changed the ID itself: for 5
    // changed to 41, SQLite still holds 5, and the statement sets 41 where ID is 5.
    Stmt s = Prepare(db_, "UPDATE T SET ID = ?, NAME = ?, NUM = ? WHERE ID = ?");
    for (int i = 0; i < 3; ++i) Bind(s.get(), i + 1, Values(i));
    Bind(s.get(), 4, OrigValuesByName("ID"));
    step(s.get());
    ++updates;
  }
  void ResolveDeletedRecord(bool&, TUpdateStatus&) override {
    // The original key is needed here as well: a row that got a new ID before it was deleted is
    // known to SQLite only by the old one.
    Stmt s = Prepare(db_, "DELETE FROM T WHERE ID = ?");
    Bind(s.get(), 1, OrigValuesByName("ID"));
    step(s.get());
    ++deletes;
  }

private:
  void step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) throw rtl::Exception(sqlite3_errmsg(db_));
    // An UPDATE or DELETE whose key matches nothing also ends with SQLITE_DONE, so only the number
    // of changed rows reveals a wrong key.
    if (sqlite3_changes(db_) != 1) throw rtl::Exception("expected one row changed in SQLite");
  }
  sqlite3* db_;
};

// Turns a row from either side into one text, so whole tables compare as lists. That works without
// a tolerance because the generated NUM values are multiples of 1/8, which a double holds exactly.
std::string RowText(const V& id, const V& name, const V& num) {
  auto text = [](const V& v) { return v.IsNull() ? std::string("<null>") : v.AsString(); };
  return text(id) + "|" + text(name) + "|" + text(num);
}

TEST(DeltaVersusSqlite, RandomEditsReachSqliteRowForRow) {
  for (TvrlVersioningMode mode : {TvrlVersioningMode::mtvm1SinceCheckPoint, TvrlVersioningMode::mtvmAllSinceCheckPoint}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Db db = OpenMemoryDb();
    Exec(db.get(), "CREATE TABLE T (ID INTEGER, NAME TEXT, NUM REAL)");
    TvrlMemTable t;
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 20);
    t.FieldDefs().Add("NUM", db::ftFloat);
    t.Open();
    std::mt19937 rng(static_cast<unsigned>(mode) + 7);
    int nextID = 1;   // keys are never reused, so an update's old key names one row at any time
    auto randomName = [&]() -> V { return rng() % 6 == 0 ? V::Null() : V("n" + std::to_string(rng() % 1000)); };
    auto randomNum = [&]() -> V { return rng() % 5 == 0 ? V::Null() : V(static_cast<double>(rng() % 10000) / 8.0); };
    for (int i = 0; i < 40; ++i) {
      // The random values are drawn once into an array, since the same ones must go to both sides.
      const V row[] = {V(nextID++), randomName(), randomNum()};
      t.AppendRecord({row[0], row[1], row[2]});
      Stmt s = Prepare(db.get(), "INSERT INTO T VALUES (?, ?, ?)");
      for (int k = 0; k < 3; ++k) Bind(s.get(), k + 1, row[k]);
      ASSERT_EQ(sqlite3_step(s.get()), SQLITE_DONE);
    }
    // Both sides now hold the same 40 rows. Changes count from this point, so that these rows do
    // not reach SQLite a second time as inserts.
    Versions(t).CheckPoint(false, false);
    t.SetVersioningMode(mode);
    t.SetEnableVersioning(true);
    SqliteDeltaHandler h(db.get());
    DeltaLink(t).SetDeltaHandler(&h);

    for (int round = 0; round < 3; ++round) {
      for (int step = 0; step < 150; ++step) {
        // Of ten values 0 to 2 append, 3 to 7 edit and 8 and 9 delete. An empty table is appended
        // to whatever the draw, which also keeps the remainder by visible below from dividing by
        // zero.
        const unsigned op = rng() % 10;
        const int visible = t.RecordCount();
        if (op < 3 || visible == 0) {
          t.AppendRecord({nextID++, randomName(), randomNum()});
        } else {
          t.First();
          // Moves by 0 to visible - 1 from the first row, so any visible row can be chosen and the
          // cursor does not run past the last.
          t.MoveBy(static_cast<int>(rng() % static_cast<unsigned>(visible)));
          if (op < 8) {
            t.Edit();
            // About a quarter of the edits change the key too, which is what puts the WHERE on the
            // original ID to the test.
            if (rng() % 4 == 0) t.FieldByName("ID")->SetAsInteger(nextID++);
            const V name = randomName(), num = randomNum();
            if (name.IsNull()) t.FieldByName("NAME")->Clear();
            else t.FieldByName("NAME")->SetValue(name);
            if (num.IsNull()) t.FieldByName("NUM")->Clear();
            else t.FieldByName("NUM")->SetValue(num);
            t.Post();
          } else {
            t.Delete();
          }
        }
        // Checked after each single edit, so a broken table is reported at the step that broke it.
        ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
      }
      h.Resolve();
      // Starts the next round from the state SQLite now has. Without it the next Resolve() could
      // send the same changes again, and a delete sent twice would find no row and throw.
      Versions(t).CheckPoint(false, false);

      std::vector<std::string> ours, theirs;
      // Sorted by ID to match the ORDER BY of the query, as the lists are compared position by
      // position; the order is taken off again before the next round of edits.
      t.SetIndexFieldNames("ID");
      for (t.First(); !t.Eof(); t.Next()) {
        auto value = [&](const char* n) { return t.FieldByName(n)->IsNull() ? V::Null() : t.FieldByName(n)->Value(); };
        ours.push_back(RowText(value("ID"), value("NAME"), value("NUM")));
      }
      t.SetIndexFieldNames("");
      Stmt s = Prepare(db.get(), "SELECT ID, NAME, NUM FROM T ORDER BY ID");
      while (sqlite3_step(s.get()) == SQLITE_ROW) theirs.push_back(RowText(Column(s.get(), 0), Column(s.get(), 1), Column(s.get(), 2)));
      ASSERT_EQ(ours, theirs) << "round " << round;
    }
    // Shows that each kind of change really occurred, so that the equal rows above were not
    // reached without one of the three methods.
    EXPECT_GT(h.inserts, 0);
    EXPECT_GT(h.updates, 0);
    EXPECT_GT(h.deletes, 0);
  }
}

}  // namespace
