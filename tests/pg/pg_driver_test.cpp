// The PostgreSQL datasets against a real server: every column type read and written back, posts
// and deletes by primary key (one by one, and in batches inside a transaction), values bound and
// names quoted, and the password kept out of every message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/fields.h"
#include "pg/datasets.h"
#include "pg_cluster.h"
#include "rtl/bcd.h"
#include "rtl/datetime.h"

namespace {

using pg::TPGTable;
using pgtest::PgTest;

// Reads the field's raw decimal and prints that, because a double holds only some 15 to 17 digits
// and would spoil the 24-digit value tested below.
std::string bcdText(db::TField* f) {
  rtl::TBcd b{};
  EXPECT_TRUE(f->GetData(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&b), sizeof b)));
  return rtl::BcdToStr(b);
}

// Fixture for the dataset tests. It only makes sure that no table of the test's name exists; each
// test creates the shape it needs over the outside connection and then calls openTable(). What
// `table` does over `conn` is checked from outside, so on the server and not in the dataset's own
// copy.
class PgDriverTest : public PgTest {
protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    name = pgtest::OwnName();
    // OwnName() yields only lower-case letters, digits and underscores, so the quoted name here
    // and the bare one in the tests' SQL mean the same table.
    Outside("DROP TABLE IF EXISTS " + pg::QuoteIdent(name));
  }
  void TearDown() override {
    // Closed before the drop, which would otherwise wait for a read still open on `conn`.
    table.Close();
    if (other) Outside("DROP TABLE IF EXISTS " + pg::QuoteIdent(name));
    PgTest::TearDown();
  }
  // The server table must exist by now, and settings that affect opening, such as
  // SetUniDirectional() or StringFormat, must be made before. It may be called again after a
  // Close().
  void openTable() {
    table.SetConnection(&conn);
    table.SetTableName(name);
    table.Open();
  }
  std::string name;
  TPGTable table;
};

// Shared by the reading and the writing test. The order of the columns counts: the expected row
// text in the writing test lists its values in this order.
constexpr const char* kAllTypes =
    "(id int4 PRIMARY KEY, b bool, s int2, i int4, l int8, f4 real, f8 float8, n numeric(24,6), t text, "
    "v varchar(10), c char(3), d date, tm time, ts timestamp, by bytea, u uuid)";

TEST_F(PgDriverTest, EveryColumnTypeIsReadAsItsField) {
  Outside("CREATE TABLE " + name + kAllTypes);
  // Row 1 goes to the limits: the smallest int2, the largest int4 and int8, and a numeric that
  // fills all 24 digits. Row 2 is null in every column but the key.
  Outside("INSERT INTO " + name +
          " VALUES (1, true, -32768, 2147483647, 9223372036854775807, 1.5, 0.1, -123456789012345678.123456, "
          "'é text', 'var', 'ab', '2024-02-29', '13:14:15.678', '1999-12-31 23:59:58.125', '\\x00ff41', "
          "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
          "NULL, NULL, NULL, NULL, NULL)");
  openTable();
  struct Case {
    const char* field;
    db::TFieldType type;
  };
  // text, varchar, char and uuid all arrive as memo fields. The key column is left out, so the
  // same list serves for the null check on row 2.
  const Case cases[] = {{"b", db::ftBoolean}, {"s", db::ftSmallint}, {"i", db::ftInteger}, {"l", db::ftLargeint},
                        {"f4", db::ftSingle}, {"f8", db::ftFloat},   {"n", db::ftFMTBcd},   {"t", db::ftMemo},
                        {"v", db::ftMemo},    {"c", db::ftMemo},     {"d", db::ftDate},     {"tm", db::ftTime},
                        {"ts", db::ftDateTime}, {"by", db::ftBlob},  {"u", db::ftMemo}};
  for (const Case& c : cases) EXPECT_EQ(table.FieldByName(c.field)->DataType(), c.type) << c.field;
  ASSERT_EQ(table.RecordCount(), 2);
  ASSERT_TRUE(table.Locate("id", 1, {}));
  EXPECT_TRUE(table.FieldByName("b")->AsBoolean());
  EXPECT_EQ(table.FieldByName("s")->AsInteger(), -32768);
  EXPECT_EQ(table.FieldByName("i")->AsInteger(), 2147483647);
  EXPECT_EQ(table.FieldByName("l")->AsLargeInt(), INT64_MAX);
  // 1.5 has an exact binary form, so nothing is lost on the way from four bytes to eight. 0.1 has
  // none, but float8 and the C++ literal round it to the same double.
  EXPECT_EQ(table.FieldByName("f4")->AsFloat(), 1.5);
  EXPECT_EQ(table.FieldByName("f8")->AsFloat(), 0.1);
  EXPECT_EQ(bcdText(table.FieldByName("n")), "-123456789012345678.123456");
  EXPECT_EQ(table.FieldByName("t")->AsString(), "é text");
  EXPECT_EQ(table.FieldByName("v")->AsString(), "var");
  // char(3) pads 'ab' with a blank, and the blank is kept.
  EXPECT_EQ(table.FieldByName("c")->AsString(), "ab ");
  EXPECT_EQ(table.FieldByName("d")->AsDateTime(), rtl::EncodeDate(2024, 2, 29));
  EXPECT_EQ(table.FieldByName("tm")->AsDateTime(), rtl::EncodeTime(13, 14, 15, 678));
  // Day and time of day share one double here, so a difference in its last bits is allowed. The
  // plain date and the plain time above must match exactly.
  EXPECT_DOUBLE_EQ(table.FieldByName("ts")->AsDateTime(), rtl::EncodeDateTime(1999, 12, 31, 23, 59, 58, 125));
  EXPECT_EQ(table.FieldByName("by")->AsBytes(), (std::vector<uint8_t>{0x00, 0xff, 0x41}));
  EXPECT_EQ(table.FieldByName("u")->AsString(), "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
  ASSERT_TRUE(table.Locate("id", 2, {}));
  for (const Case& c : cases) EXPECT_TRUE(table.FieldByName(c.field)->IsNull()) << c.field;
}

TEST_F(PgDriverTest, EveryColumnTypeIsWrittenBackExactly) {
  Outside("CREATE TABLE " + name + kAllTypes);
  Outside("INSERT INTO " + name + " (id) VALUES (1)");
  openTable();
  // An edit of the existing row and an appended row carry the same values.
  auto fill = [&] {
    table.FieldByName("b")->SetAsBoolean(true);
    table.FieldByName("s")->SetAsInteger(-7);
    // Written as a subtraction because 2147483648 does not fit an int, so its negative cannot be
    // written as an int literal.
    table.FieldByName("i")->SetAsInteger(-2147483647 - 1);
    table.FieldByName("l")->SetAsLargeInt(INT64_MIN);
    table.FieldByName("f4")->SetAsFloat(0.25);
    table.FieldByName("f8")->SetAsFloat(1.0 / 3.0);
    table.FieldByName("n")->SetAsString("98765.4321");
    // Both kinds of quote and a line break, which would do harm if the value were pasted into the
    // statement.
    table.FieldByName("t")->SetAsString("it's \"quoted\"\n");
    table.FieldByName("v")->SetAsString("ü");
    table.FieldByName("c")->SetAsString("xyz");
    // Before 2000-01-01, the day PostgreSQL counts from, so the stored day number is negative.
    table.FieldByName("d")->SetAsDateTime(rtl::EncodeDate(1900, 1, 1));
    table.FieldByName("tm")->SetAsDateTime(rtl::EncodeTime(0, 0, 1, 1));
    // One second past the end of 32-bit Unix time, with milliseconds that must survive.
    table.FieldByName("ts")->SetAsDateTime(rtl::EncodeDateTime(2038, 1, 19, 3, 14, 8, 999));
    // The zero bytes show that the length of the value counts and not the first zero.
    table.FieldByName("by")->SetAsBytes({0, 1, 0, 2});
    table.FieldByName("u")->SetAsString("00000000-0000-0000-0000-000000000001");
  };
  // The table holds a single row, so that is the current one after opening.
  table.Edit();
  fill();
  table.Post();
  table.Append();
  table.FieldByName("id")->SetAsInteger(2);
  fill();
  table.Post();
  // PostgreSQL's text form of a whole row: values with quotes, blanks or backslashes are put in
  // double quotes, and quotes and backslashes inside are doubled. So \x00010002 appears with two
  // backslashes, and 98765.4321 gets six decimals from numeric(24,6).
  const std::string expected =
      "(1,t,-7,-2147483648,-9223372036854775808,0.25,0.3333333333333333,98765.432100,\"it's \"\"quoted\"\"\n\",ü,xyz,"
      "1900-01-01,00:00:01.001,\"2038-01-19 03:14:08.999\",\"\\\\x00010002\",00000000-0000-0000-0000-000000000001)";
  EXPECT_EQ(Outside("SELECT r::text FROM " + name + " r WHERE id = 1"), expected);
  std::string second = expected;
  // Character 0 is the opening bracket and character 1 the id, the only difference between the two
  // rows.
  second[1] = '2';
  EXPECT_EQ(Outside("SELECT r::text FROM " + name + " r WHERE id = 2"), second);
  // A null written is SQL NULL.
  table.Edit();
  table.FieldByName("t")->Clear();
  table.FieldByName("by")->Clear();
  table.Post();
  // The appended row 2 is still the current one, so only it was cleared; row 1 keeps its values,
  // hence one.
  EXPECT_EQ(Outside("SELECT count(*) FROM " + name + " WHERE t IS NULL AND by IS NULL"), "1");
}

TEST_F(PgDriverTest, PostsAndDeletesGoToTheRowOfTheirKey) {
  Outside("CREATE TABLE " + name + " (k text, n int4, val text, PRIMARY KEY (k, n))");
  Outside("INSERT INTO " + name + " VALUES ('a', 1, 'one'), ('a', 2, 'two'), ('b', 1, 'three')");
  openTable();
  // Read from the server's primary key, as the test never names the fields.
  EXPECT_EQ(table.KeyFields(), (std::vector<std::string>{"k", "n"}));
  ASSERT_TRUE(table.Locate("val", "two", {}));
  table.Edit();
  // The update has to look for the row under its old key ('a', 2) while writing the new one ('a',
  // 5).
  table.FieldByName("n")->SetAsInteger(5);   // the key itself changes
  table.FieldByName("val")->SetAsString("TWO");
  table.Post();
  table.Edit();   // and the row is found by its new key afterwards
  table.FieldByName("val")->SetAsString("Two");
  table.Post();
  ASSERT_TRUE(table.Locate("val", "one", {}));
  table.Delete();
  // Key parts and value run together, so ('a', 5, 'Two') reads a5Two.
  auto rows = [&] { return Outside("SELECT string_agg(k || n || val, ',' ORDER BY k, n) FROM " + name); };
  EXPECT_EQ(rows(), "a5Two,b1three");
  // Someone else deletes a row: changing it here is refused and the copy keeps its values.
  Outside("DELETE FROM " + name + " WHERE k = 'b'");
  // Locate searches the rows already read, so it still finds the one the server has lost.
  ASSERT_TRUE(table.Locate("val", "three", {}));
  table.Edit();
  table.FieldByName("val")->SetAsString("gone");
  EXPECT_THROW(table.Post(), pg::EPGRowChanged);
  // Gives up the edit that the refused Post left unfinished, which brings back the value from
  // before.
  table.Cancel();
  EXPECT_EQ(table.FieldByName("val")->AsString(), "three");
  EXPECT_THROW(table.Delete(), pg::EPGRowChanged);
}

TEST_F(PgDriverTest, ATransactionSendsItsChangesInBatchesAndRollsBackWhole) {
  Outside("CREATE TABLE " + name + " (id int4 PRIMARY KEY, val text)");
  openTable();
  conn.SetBatchSize(100);
  conn.StartTransaction();
  const int64_t before = conn.RoundTrips();
  // At 100 a batch the 250 rows make two full batches and one of 50, which has to go out by the
  // time of the commit.
  for (int i = 1; i <= 250; ++i) table.AppendRecord({i, "v" + std::to_string(i)});
  conn.Commit();
  // Prepare, three batches, commit: not one round trip per row.
  EXPECT_LE(conn.RoundTrips() - before, 6);
  EXPECT_EQ(Outside("SELECT count(*) FROM " + name), "250");

  conn.StartTransaction();
  // No Next() in the loop: each Delete makes the following row the current one, and the loop ends
  // when none is left.
  for (table.First(); !table.Eof();) table.Delete();
  conn.Rollback();
  // The deletes are undone on the server, those already sent as well as those still waiting.
  EXPECT_EQ(Outside("SELECT count(*) FROM " + name), "250");
}

// The id is left unset, so the serial column supplies it. Post has to bring it back into the row,
// or the edit that follows would have no key to find the row by.
TEST_F(PgDriverTest, AServerKeyComesBackIntoTheRow) {
  Outside("CREATE TABLE " + name + " (id serial PRIMARY KEY, val text)");
  openTable();
  table.Append();
  table.FieldByName("val")->SetAsString("first");
  table.Post();
  EXPECT_EQ(table.FieldByName("id")->AsInteger(), 1);
  table.Edit();
  table.FieldByName("val")->SetAsString("changed");
  table.Post();
  EXPECT_EQ(Outside("SELECT val FROM " + name + " WHERE id = 1"), "changed");
}

TEST_F(PgDriverTest, ValuesAreBoundAndNamesQuoted) {
  // Blank, double quote and semicolon in one name: unquoted, it would end the statement early.
  const std::string odd = name + " we\"ird; DROP";
  Outside("DROP TABLE IF EXISTS " + pg::QuoteIdent(odd));
  Outside("CREATE TABLE " + pg::QuoteIdent(odd) + " (\"k'ey\" text PRIMARY KEY, \"Va l\" text)");
  pg::TPGTable t;
  t.SetConnection(&conn);
  t.SetTableName(odd);
  t.Open();
  // Used as a key, so it must also work where the later update and delete look for their row, not
  // only in the insert.
  const std::string hostile = "x'); DROP TABLE " + name + "; --\"";
  t.AppendRecord({hostile, "$1 ? %s \\"});
  // Reopened so that the values compared below come from the server and not from the rows in
  // memory.
  t.Close();
  t.Open();
  ASSERT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("k'ey")->AsString(), hostile);
  EXPECT_EQ(t.FieldByName("Va l")->AsString(), "$1 ? %s \\");
  t.Edit();
  t.FieldByName("Va l")->SetAsString("'");
  t.Post();
  t.Delete();
  EXPECT_EQ(Outside("SELECT count(*) FROM " + pg::QuoteIdent(odd)), "0");
  t.Close();
  // TearDown knows only `name`, so this second table is dropped here.
  Outside("DROP TABLE " + pg::QuoteIdent(odd));
}

TEST_F(PgDriverTest, AConstraintTheServerRefusesLeavesTheCopyAsItWas) {
  Outside("CREATE TABLE " + name + " (id int4 PRIMARY KEY, n int4 CHECK (n > 0))");
  Outside("INSERT INTO " + name + " VALUES (1, 1)");
  openTable();
  table.Edit();
  // Breaks CHECK (n > 0), which only the server knows about; the refusal comes from Post and not
  // from setting the value.
  table.FieldByName("n")->SetAsInteger(-1);
  EXPECT_THROW(table.Post(), pg::EPGConstraintError);
  table.Cancel();
  EXPECT_EQ(table.FieldByName("n")->AsInteger(), 1);
  table.Append();
  table.FieldByName("id")->SetAsInteger(1);   // a duplicate key
  table.FieldByName("n")->SetAsInteger(2);
  EXPECT_THROW(table.Post(), pg::EPGConstraintError);
  table.Cancel();
  // The refused row is gone after Cancel and only the original one is left.
  EXPECT_EQ(table.RecordCount(), 1);
}

TEST_F(PgDriverTest, AUnidirectionalReadHoldsTheConnectionUntilItEnds) {
  Outside("CREATE TABLE " + name + " (id int4 PRIMARY KEY)");
  Outside("INSERT INTO " + name + " SELECT generate_series(1, 500)");
  // Has to be set before opening, as it decides how the result is fetched.
  table.SetUniDirectional(true);
  openTable();
  int n = 0;
  for (; !table.Eof() && n < 10; table.Next()) ++n;
  // Only 10 of the 500 rows are read, so the result still occupies the connection and another
  // statement is refused with an error.
  EXPECT_THROW(conn.ExecSQL("SELECT 1"), rtl::EDatabaseError);
  // The refused statement must not disturb the read: 10 rows before and 490 now make 500.
  for (; !table.Eof(); table.Next()) ++n;
  EXPECT_EQ(n, 500);
  EXPECT_EQ(conn.ExecSQL("SELECT 1"), 1);
  // Closing in the middle of a read frees the connection too.
  table.Close();
  table.Open();
  table.Next();
  table.Close();
  EXPECT_EQ(conn.ExecSQL("SELECT 1"), 1);
}

TEST_F(PgDriverTest, AResultIsReadInOneRoundTripWhateverItsSize) {
  Outside("CREATE TABLE " + name + " (id int4 PRIMARY KEY, t text)");
  // Counts the round trips of one opening, rows included, and closes the table so that it can be
  // opened again for the next count.
  auto tripsToOpen = [&] {
    const int64_t before = conn.RoundTrips();
    openTable();
    const int64_t trips = conn.RoundTrips() - before;
    table.Close();
    return trips;
  };
  Outside("INSERT INTO " + name + " SELECT g, 'row ' || g FROM generate_series(1, 3) g");
  const int64_t few = tripsToOpen();
  Outside("INSERT INTO " + name + " SELECT g, 'row ' || g FROM generate_series(4, 5000) g");
  // 5000 rows cost exactly as many round trips as 3, so the rows do not arrive in portions that
  // are each asked for.
  EXPECT_EQ(tripsToOpen(), few);
  EXPECT_LE(few, 4);   // describe (prepare, describe), the key, the rows
}

TEST_F(PgDriverTest, UnicodeStringsReadTextAsWideMemosAndWriteItBack) {
  Outside("CREATE TABLE " + name + " (id int4 PRIMARY KEY, t text)");
  Outside("INSERT INTO " + name + " VALUES (1, 'zürich 北京')");
  // Set before opening because it decides the field's type: the same text column is an ordinary
  // memo field in the tests without it. Each test has its own `conn`, so the setting does not
  // reach the others.
  conn.SetParam("StringFormat", "Unicode");
  openTable();
  ASSERT_EQ(table.FieldByName("t")->DataType(), db::ftWideMemo);
  EXPECT_EQ(table.FieldByName("t")->AsString(), "zürich 北京");
  table.Edit();
  table.FieldByName("t")->SetAsString("ünïcode ✓");
  table.Post();
  EXPECT_EQ(Outside("SELECT t FROM " + name), "ünïcode ✓");
}

TEST_F(PgDriverTest, AQueryTakesItsValuesAsBoundParameters) {
  Outside("CREATE TABLE " + name + " (id int4 PRIMARY KEY, t text, f float8, b bytea)");
  Outside("INSERT INTO " + name + " VALUES (1, 'it''s', 0.1, '\\x00'), (2, 'x'' OR ''1''=''1', 0.2, NULL), (3, 'c', 0.3, NULL)");
  pg::TPGQuery q;
  q.SetConnection(&conn);
  // A comparison with null is never true, so a parameter given as null picks no row, and each case
  // finds its rows through its other values alone.
  q.SetSQL("SELECT id FROM " + name + " WHERE t = $1 OR f = $2 OR b = $3 OR id = $4 ORDER BY id");
  struct Case {
    std::vector<rtl::Variant> values;
    const char* ids;
  };
  // In the second case the text equals that of row 2 and 0.3 belongs to row 3, giving "23". Pasted
  // into the statement, the same text would have turned into a condition that holds for every row.
  const Case cases[] = {
      {{"it's", rtl::Variant::Null(), rtl::Variant::Null(), rtl::Variant::Null()}, "1"},
      {{"x' OR '1'='1", 0.3, rtl::Variant::Null(), rtl::Variant::Null()}, "23"},
      {{"none", rtl::Variant::Null(), rtl::Variant::FromBytes(std::vector<uint8_t>{0}), rtl::Variant::Null()}, "1"},
      {{"none", rtl::Variant::Null(), rtl::Variant::Null(), "3"}, "3"},   // a text taken as the number it is compared with
  };
  for (const Case& c : cases) {
    // One query object serves all cases: new values go in while it is closed, and the next Open
    // runs with them.
    q.SetParamValues(c.values);
    q.Open();
    std::string ids;
    for (; !q.Eof(); q.Next()) ids += q.FieldByName("id")->AsString();
    q.Close();
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(PgDriverTest, AQueryReadsItsResultAndAMissingTableIsNamed) {
  pg::TPGQuery q;
  q.SetConnection(&conn);
  // The interval has no case among the column types tested above; it is expected to read as its
  // text.
  q.SetSQL("SELECT 1::int8 AS one, 'a'::text AS a, interval '1 day' AS iv");
  q.Open();
  EXPECT_EQ(q.FieldByName("one")->AsLargeInt(), 1);
  EXPECT_EQ(q.FieldByName("iv")->AsString(), "1 day");
  q.Close();
  table.SetConnection(&conn);
  // With blanks in it, the name reaches the server whole only when quoted, and the error has to
  // show it whole.
  table.SetTableName("no such table");
  try {
    table.Open();
    FAIL() << "opened a missing table";
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos) << e.what();
  }
}

// ---- Connecting ------------------------------------------------------------------------------

struct ConnectCase {
  // Also the last part of the test's name, so letters, digits and underscores only.
  const char* what;
  bool useConnectionString;
  bool wrongPassword;
  bool expectConnected;
};

// Adds nothing of its own: it joins the fixture, which supplies `cluster`, with the parameter.
class PgConnectTest : public PgTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(PgConnectTest, ThePasswordIsInNoMessage) {
  const ConnectCase& c = GetParam();
  // Kept at hand, so that the test can search each text for the very password it used.
  const std::string secret = c.wrongPassword ? "Wr0ng-Secret-xyz" : cluster->password;
  pg::TPGConnection p;
  if (c.useConnectionString) {
    p.SetParam("ConnectionString", "host=" + cluster->host + " port=" + cluster->port + " dbname=" + cluster->dbname +
                                       " user=" + cluster->passwordUser + " password=" + secret);
  } else {
    pgtest::Configure(p, *cluster);
    // Replaces the main role, which is let in without a password, by the one that needs it.
    p.SetParam("User_Name", cluster->passwordUser);
    p.SetParam("Password", secret);
  }
  std::string message;
  try {
    // One of the two calls throws in every case: Open with the wrong password, the statement on a
    // missing table with the right one. So there is always a message to search.
    p.Open();
    // Connected: a failing statement's message holds no password either.
    p.ExecSQL("SELECT * FROM no_table_here");
  } catch (const rtl::EDatabaseError& e) {
    message = e.what();
  }
  // A statement that fails does not close the connection, so the cases with the right password
  // still count as connected.
  EXPECT_EQ(p.Connected(), c.expectConnected) << message;
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(message.find(secret), std::string::npos) << message;
  EXPECT_EQ(p.Describe().find(secret), std::string::npos);
  if (!c.expectConnected) {
    // Leaving out the password must not make the message useless: it still says who tried to
    // connect and why that failed.
    EXPECT_NE(message.find("user=" + cluster->passwordUser), std::string::npos) << message;
    EXPECT_NE(message.find("password authentication failed"), std::string::npos) << message;
  }
}

// Both ways of giving the settings, each with the right and the wrong password.
INSTANTIATE_TEST_SUITE_P(Cases, PgConnectTest,
                         ::testing::Values(ConnectCase{"params_right", false, false, true},
                                           ConnectCase{"params_wrong", false, true, false},
                                           ConnectCase{"string_right", true, false, true},
                                           ConnectCase{"string_wrong", true, true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// Uses no fixture, as none of these strings leads to a server.
TEST(PgConnect, BadConnectionsSayWhatFailedWithoutTheirSecrets) {
  struct Case {
    const char* connectionString;
    const char* expect;
  };
  // The first string is well formed but leads nowhere, and the message repeats it up to the user,
  // without the password. The other two cannot be parsed: "port" has no value and %zz is no
  // percent escape.
  const Case cases[] = {
      {"host=/nonexistent-vrl-folder port=5999 dbname=x user=u password=S3cretA", "Cannot connect to host=/nonexistent-vrl-folder port=5999 dbname=x user=u"},
      {"host=/tmp password=S3cretA port", "the connection string is not valid"},
      {"postgresql://u:S3cretA@%zz/db", "the connection string is not valid"},
  };
  for (const Case& c : cases) {
    // A new connection for each string, so that no setting is carried over from the case before.
    pg::TPGConnection p;
    p.SetParam("ConnectionString", c.connectionString);
    try {
      p.Open();
      ADD_FAILURE() << "connected: " << c.connectionString;
    } catch (const rtl::EDatabaseError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(c.expect), std::string::npos) << m;
      EXPECT_EQ(m.find("S3cretA"), std::string::npos) << m;
    }
    EXPECT_FALSE(p.Connected());
  }
}

}  // namespace
