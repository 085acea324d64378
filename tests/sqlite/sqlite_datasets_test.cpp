/*
 * Runs tables and queries against a real SQLite file and checks which fields, rows and errors they
 * give. The fixture builds a four-row PHRASE table through its connection before each test. A test
 * then attaches a dataset to that connection, may give it persistent fields, and opens it. Fields
 * must be in place before the open, because that is when they are matched to columns by name.
 * Closing the connection also closes a dataset that is open on it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "rtl/exceptions.h"
#include "sqlite/datasets.h"

using namespace fd;
namespace fs = std::filesystem;

namespace {

const char* kCreate =
    "CREATE TABLE IF NOT EXISTS [PHRASE] ([DTYPE]        TEXT, [DNO]          TEXT, [PHRASE]       TEXT, "
    "[NUM]          FLOAT,[PICT1]        BLOB)";

// The folder name joins the process id and the test name, so tests running side by side in several
// processes do not share a database file.
struct SqliteFixture : ::testing::Test {
  fs::path dir;
  TFDConnection conn;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("sqlite_ds_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    conn.Params().Add("DriverID=SQLite");
    conn.Params().Add("StringFormat=Unicode");
    conn.SetParam("Database", (dir / "p.sdb").string());
    conn.ExecSQL(kCreate);
    // The rows differ where the tests need it: two have DTYPE 'J', one has a lower-case 'j' to
    // expose a comparison that ignores case, J0002 has a NULL phrase, and J0001 alone has a
    // picture.
    conn.ExecSQL("INSERT INTO PHRASE VALUES ('J','J0001','你好',1.5,x'0102'),('E','E0001','hello',2,NULL),"
                 "('J','J0002',NULL,3,NULL),('j','J0003','lower',4,NULL)");
  }
  void TearDown() override {
    conn.Close();
    fs::remove_all(dir);
  }
};

// Walks the whole dataset from its first row, so the rows come in dataset order and the cursor is
// left at the end.
std::vector<std::string> Dnos(db::TDataSet& ds) {
  std::vector<std::string> out;
  ds.First();
  while (!ds.Eof()) { out.push_back(ds.FieldByName("DNO")->AsString()); ds.Next(); }
  return out;
}

// NUM gets no field here, which lets a test tell reading by fields from reading every column.
void AddPersistentFields(db::TDataSet& ds) {
  for (const char* n : {"DTYPE", "DNO", "PHRASE"}) {
    auto* f = new db::TWideMemoField(&ds);
    f->SetFieldName(n);
    f->SetDataSet(&ds);
  }
  auto* p = new db::TBlobField(&ds);
  p->SetFieldName("PICT1");
  p->SetDataSet(&ds);
}

}  // namespace

TEST_F(SqliteFixture, TableReadsItsPersistentFieldsOnly) {
  TFDTable t;
  t.SetConnection(&conn);
  t.SetTableName("PHRASE");
  AddPersistentFields(t);
  t.Open();
  EXPECT_EQ(t.FieldCount(), 4);   // NUM has no field and is not read
  EXPECT_EQ(t.RecordCount(), 4);
  EXPECT_EQ(t.FieldByName("PHRASE")->AsString(), "你好");
  EXPECT_EQ(t.FieldByName("PICT1")->AsBytes(), (std::vector<uint8_t>{1, 2}));
  // The second row, E0001, has no picture, and the third, J0002, has no phrase; a NULL must read
  // back as null in both field kinds.
  t.Next();
  EXPECT_TRUE(t.FieldByName("PICT1")->IsNull());
  t.Next();
  EXPECT_TRUE(t.FieldByName("PHRASE")->IsNull());
}

TEST_F(SqliteFixture, TableClientFilterKeepsJRows) {
  TFDTable t;
  t.SetConnection(&conn);
  t.SetTableName("PHRASE");
  AddPersistentFields(t);
  // Filter text alone hides nothing; it takes effect with SetFiltered(true). The text is replaced
  // after the open, so the filter in force is the later one, with its odd spacing.
  t.SetFilterText("DTYPE='J'");
  t.Open();
  t.SetFilterText("DTYPE= 'J' ");
  t.SetFiltered(true);
  EXPECT_EQ(Dnos(t), (std::vector<std::string>{"J0001", "J0002"}));
  t.SetFiltered(false);
  EXPECT_EQ(Dnos(t).size(), 4u);
}

TEST_F(SqliteFixture, QueryWithDoubleQuotedJSelectsTheJRows) {
  TFDQuery q;
  q.SetConnection(&conn);
  AddPersistentFields(q);
  // SQLite reads a double-quoted word that matches no column as a string literal, where its build
  // allows that, so "J" here compares as the text J.
  q.SetSQL("select * from PHRASE where DTYPE=\"J\" ");
  q.Open();
  EXPECT_EQ(Dnos(q), (std::vector<std::string>{"J0001", "J0002"}));
}

TEST_F(SqliteFixture, QueryWithoutPersistentFieldsTypesColumnsByDeclaration) {
  TFDQuery q;
  q.SetConnection(&conn);
  q.SetSQL("select * from PHRASE");
  q.Open();
  ASSERT_EQ(q.FieldCount(), 5);
  EXPECT_EQ(q.FieldByName("DTYPE")->DataType(), db::ftWideMemo);
  EXPECT_EQ(q.FieldByName("NUM")->DataType(), db::ftFloat);
  EXPECT_EQ(q.FieldByName("PICT1")->DataType(), db::ftBlob);
  EXPECT_DOUBLE_EQ(q.FieldByName("NUM")->AsFloat(), 1.5);
}

TEST_F(SqliteFixture, ErrorsCarrySqliteMessages) {
  TFDQuery q;
  q.SetConnection(&conn);
  q.SetSQL("select * from NOPE");
  try {
    q.Open();
    FAIL();
  } catch (const rtl::EDatabaseError& e) {
    // The check looks for SQLite's text inside the message, so other words may stand around it.
    EXPECT_NE(std::string(e.what()).find("no such table: NOPE"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(q.Active());
  EXPECT_THROW(conn.ExecSQL("CREATE TABLE"), rtl::EDatabaseError);
  TFDConnection missing;
  // SQLite can create a database file but not the folders above it, so this open has to fail.
  missing.SetParam("Database", (dir / "no/such/folder/x.sdb").string());
  EXPECT_THROW(missing.Open(), rtl::EDatabaseError);
}

TEST_F(SqliteFixture, TableNameIsQuotedNotPasted) {
  // A quote inside the name is doubled and the whole is wrapped in quotes: a"b becomes "a""b".
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
  TFDTable t;
  t.SetConnection(&conn);
  // Quoted as one identifier, this text names a single table that does not exist, so the open
  // fails and the DROP never runs as a statement.
  t.SetTableName("PHRASE; DROP TABLE PHRASE");
  EXPECT_THROW(t.Open(), rtl::EDatabaseError);
  TFDQuery q;
  q.SetConnection(&conn);
  q.SetSQL("select count(*) as N from PHRASE");
  q.Open();
  EXPECT_EQ(q.FieldByName("N")->AsInteger(), 4);   // the table is still there
}

TEST_F(SqliteFixture, ConnectCreatesTheFileAndDisconnectClosesDatasets) {
  TFDConnection c2;
  c2.SetParam("Database", (dir / "new.sdb").string());
  EXPECT_FALSE(fs::exists(dir / "new.sdb"));
  c2.Open();
  EXPECT_TRUE(c2.Connected());
  EXPECT_TRUE(fs::exists(dir / "new.sdb"));
  TFDTable t;
  t.SetConnection(&conn);
  t.SetTableName("PHRASE");
  t.Open();
  conn.Close();
  EXPECT_FALSE(t.Active());
}

// A persistent field without a column is named at open, for a table and a query alike; the
// dataset stays closed and opens once the field is gone.
TEST_F(SqliteFixture, PersistentFieldWithoutAColumnIsReportedByName) {
  conn.ExecSQL("CREATE TABLE NODNO (DTYPE TEXT, PHRASE TEXT, PICT1 BLOB)");
  conn.ExecSQL("INSERT INTO NODNO VALUES ('J', 'x', NULL)");
  TFDTable t;
  t.SetName("FDTable1");
  t.SetConnection(&conn);
  t.SetTableName("NODNO");
  TFDQuery q;
  q.SetConnection(&conn);
  q.SetSQL("select * from NODNO");
  for (db::TDataSet* ds : std::initializer_list<db::TDataSet*>{&t, &q}) {
    AddPersistentFields(*ds);
    try {
      ds->Open();
      ADD_FAILURE() << "opened without DNO";
    } catch (const rtl::EDatabaseError& e) {
      // The dataset's name and a colon lead the message when it has a name; the query was given
      // none, so its message starts at "Field".
      EXPECT_EQ(std::string(e.what()), std::string(ds == &t ? "FDTable1: " : "") + "Field 'DNO' not found");
    }
    EXPECT_FALSE(ds->Active());
    // With DNO gone, the three fields left (DTYPE, PHRASE, PICT1) each have a column in NODNO, so
    // the same dataset can open.
    delete ds->FindField("DNO");
    ds->Open();
    EXPECT_EQ(ds->RecordCount(), 1);
  }
}
