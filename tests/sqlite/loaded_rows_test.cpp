// Rows an SQLite dataset reads into memory: each stored value reads back as assigning the
// column's value to its field would have made it, and the stored rows stay right under edits,
// inserts, deletes, filters and bookmarks after the open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rtl/text.h"
#include "sqlite/datasets.h"

namespace {

using namespace fd;
namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Utf16Bytes(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

class LoadedRowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("loaded_rows_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    conn.Params().Add("DriverID=SQLite");
    conn.Params().Add("StringFormat=Unicode");
    conn.SetParam("Database", (dir / "r.sdb").string());
    conn.ExecSQL("CREATE TABLE T (ID INTEGER, W TEXT, M TEXT, B BLOB)");
    table.SetConnection(&conn);
    table.SetTableName("T");
    // W as a wide memo, M as a plain memo, B as a blob: the three ways a value is stored.
    AddField(new db::TLargeintField(&table), "ID");
    AddField(new db::TWideMemoField(&table), "W");
    AddField(new db::TMemoField(&table), "M");
    AddField(new db::TBlobField(&table), "B");
  }
  void TearDown() override {
    table.Close();
    conn.Close();
    fs::remove_all(dir);
  }
  void AddField(db::TField* f, const char* name) {
    f->SetFieldName(name);
    f->SetDataSet(&table);
  }
  db::TField* F(const char* name) { return table.FieldByName(name); }
  // Goes to the row whose ID is `id`, by a walk.
  void Go(int64_t id) {
    table.First();
    while (!table.Eof() && F("ID")->AsLargeInt() != id) table.Next();
    ASSERT_FALSE(table.Eof()) << "no row " << id;
  }

  fs::path dir;
  TFDConnection conn;
  TFDTable table;
};

TEST_F(LoadedRowsTest, ValuesReadBackAsTheirFieldsStoreThem) {
  const std::string big(300000, 'x');
  const std::string bigWide = std::string(100000, 'a') + "語";
  conn.ExecSQL("INSERT INTO T VALUES (1, NULL, NULL, NULL), (2, '', '', x''), "
               "(3, 'é中', 'é中', x'00FF0000'), (4, '" + bigWide + "', '" + big + "', zeroblob(70000)), "
               "(5, 42, 7, 'text'), (6, 'a' || char(0) || 'b', 'a' || char(0) || 'b', x'00')");
  struct Case {
    int64_t id;
    bool wNull, mNull, bNull;
    std::vector<uint8_t> w, m, b;
  };
  const std::vector<Case> cases = {
      {1, true, true, true, {}, {}, {}},
      // An empty text or blob is stored as no value, as one written through a blob stream.
      {2, true, true, true, {}, {}, {}},
      {3, false, false, false, Utf16Bytes(u"é中"), Bytes("é中"), {0, 255, 0, 0}},
      {4, false, false, false, Utf16Bytes(std::u16string(100000, u'a') + u"語"), Bytes(big), std::vector<uint8_t>(70000, 0)},
      // Values of another storage class go through the field's own conversion.
      {5, false, false, false, Utf16Bytes(u"42"), Bytes("7"), Bytes("text")},
      {6, false, false, false, Utf16Bytes(std::u16string(u"a\0b", 3)), Bytes(std::string("a\0b", 3)), {0}},
  };
  table.Open();
  ASSERT_EQ(table.RecordCount(), static_cast<int>(cases.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.id));
    Go(c.id);
    EXPECT_EQ(F("W")->IsNull(), c.wNull);
    EXPECT_EQ(F("M")->IsNull(), c.mNull);
    EXPECT_EQ(F("B")->IsNull(), c.bNull);
    EXPECT_EQ(F("W")->AsBytes(), c.w);
    EXPECT_EQ(F("M")->AsBytes(), c.m);
    EXPECT_EQ(F("B")->AsBytes(), c.b);
  }
  Go(3);
  EXPECT_EQ(F("W")->AsString(), "é中");
}

TEST_F(LoadedRowsTest, BlobFieldsMadeInAnotherOrderThanTheColumnsKeepTheirValues) {
  conn.ExecSQL("INSERT INTO T VALUES (1, 'w', 'mm', x'0B0B0B')");
  TFDQuery query;
  query.SetConnection(&conn);
  query.SetSQL("SELECT * FROM T");
  for (const char* name : {"B", "M", "W"}) {
    auto* f = name[0] == 'W' ? new db::TWideMemoField(&query) : name[0] == 'M' ? new db::TMemoField(&query) : new db::TBlobField(&query);
    f->SetFieldName(name);
    f->SetDataSet(&query);
  }
  query.Open();
  EXPECT_EQ(query.FieldByName("W")->AsString(), "w");
  EXPECT_EQ(query.FieldByName("M")->AsString(), "mm");
  EXPECT_EQ(query.FieldByName("B")->AsBytes(), (std::vector<uint8_t>{11, 11, 11}));
  query.Edit();
  query.FieldByName("M")->SetAsString("m");
  query.Post();
  EXPECT_EQ(query.FieldByName("W")->AsString(), "w");
  EXPECT_EQ(query.FieldByName("B")->AsBytes(), (std::vector<uint8_t>{11, 11, 11}));
}

TEST_F(LoadedRowsTest, EditsAfterTheOpenKeepTheOtherValuesAndRows) {
  conn.ExecSQL("INSERT INTO T VALUES (1, 'one', 'uno', x'01'), (2, 'two', NULL, x'0202'), (3, 'three', 'tres', NULL)");
  table.Open();
  // An edit of one blob keeps the row's other blobs.
  Go(2);
  table.Edit();
  F("W")->SetAsString("TWO");
  table.Post();
  EXPECT_EQ(F("W")->AsString(), "TWO");
  EXPECT_TRUE(F("M")->IsNull());
  EXPECT_EQ(F("B")->AsBytes(), (std::vector<uint8_t>{2, 2}));
  // Cleared, grown and set values.
  table.Edit();
  F("B")->Clear();
  F("M")->SetAsString(std::string(5000, 'm'));
  table.Post();
  // An inserted row before the first one copies nothing from the row it was inserted before.
  table.First();
  table.Insert();
  F("ID")->SetAsLargeInt(0);
  F("W")->SetAsString("zero");
  table.Post();
  const db::TBookmark zero = table.GetBookmark();
  Go(3);
  table.Delete();
  // Under a filter, a bookmark and the stored values still lead to the same rows.
  table.SetFilterText("W = 'one'");
  table.SetFiltered(true);
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(F("B")->AsBytes(), (std::vector<uint8_t>{1}));
  table.SetFiltered(false);
  table.GotoBookmark(zero);
  EXPECT_EQ(F("W")->AsString(), "zero");
  EXPECT_TRUE(F("M")->IsNull());
  EXPECT_TRUE(F("B")->IsNull());
  // The database got the same changes: reopened, the rows read back as they were left.
  table.Close();
  table.Open();
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next())
    rows.push_back(F("ID")->AsString() + ":" + F("W")->AsString() + ":" + std::to_string(F("M")->AsString().size()) +
                   ":" + std::to_string(F("B")->AsBytes().size()));
  EXPECT_EQ(rows, (std::vector<std::string>{"1:one:3:1", "2:TWO:5000:0", "0:zero:0:0"}));
}

}  // namespace

namespace {

// Each row's values as text, null apart from empty: ID, W, M, B.
std::vector<std::string> RowsOf(TFDTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (db::TField* f : t.Fields()) row += (f->IsNull() ? "<null>" : f->AsString()) + "|";
    out.push_back(row);
  }
  return out;
}

}  // namespace

TEST_F(LoadedRowsTest, AUnidirectionalReadGivesTheRowsAWholeReadGives) {
  conn.ExecSQL("BEGIN");
  for (int i = 1; i <= 700; ++i) {
    const std::string n = std::to_string(i);
    conn.ExecSQL("INSERT INTO T VALUES (" + n + ", " + (i % 7 ? "'語" + n + "é'" : "NULL") + ", " +
                 (i % 5 ? "'m" + n + "'" : "''") + ", " + (i % 3 ? "x'00" + std::string(i % 2 ? "FF" : "") + "'" : "NULL") +
                 ")");
  }
  conn.ExecSQL("COMMIT");
  struct Case {
    const char* filter;
    int recsMax;
  } cases[] = {{"", -1}, {"ID < 5 or ID > 650", -1}, {"", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    conn.FetchOptions().RecsMax = c.recsMax;
    table.SetFilterText(c.filter);
    table.SetFiltered(*c.filter != 0);
    table.SetUniDirectional(false);
    table.Open();
    const std::vector<std::string> whole = RowsOf(table);
    table.Close();
    table.SetUniDirectional(true);
    table.Open();
    EXPECT_EQ(RowsOf(table), whole);
    EXPECT_LT(table.RowCount(), 100);
    EXPECT_EQ(RowsOf(table), whole);   // read again from the start
    EXPECT_THROW(table.Edit(), rtl::EDatabaseError);
    table.Close();
    EXPECT_EQ(whole.size(), c.recsMax > 0 ? 100u : *c.filter ? 54u : 700u);
  }
  // Closing the connection under an unfinished read finalises its statement with the dataset.
  table.Open();
  table.MoveBy(300);
  conn.Close();
  EXPECT_FALSE(table.Active());
}

// Texts whose units all fit a byte are kept narrower inside the rows; every way of reading a
// wide memo still gives its UTF-16 bytes, also after edits that keep or replace the value.
TEST_F(LoadedRowsTest, WideTextsReadBackAsUtf16WhateverUnitsTheyHold) {
  const std::vector<std::u16string> texts = {u"", u"J", u"é", u"\u00FF\u00FF", u"\u0100", u"aé",
                                             u"é中", u"\U0001F600", u"a\U0001F600", std::u16string(u"a\0b", 3)};
  // The last text holds a NUL, which the SQL text spells as char(0).
  for (size_t i = 0; i + 1 < texts.size(); ++i)
    conn.ExecSQL("INSERT INTO T (ID, W) VALUES (" + std::to_string(i) + ", '" + rtl::Utf16ToUtf8(texts[i]) + "')");
  conn.ExecSQL("INSERT INTO T (ID, W) VALUES (" + std::to_string(texts.size() - 1) + ", 'a' || char(0) || 'b')");
  conn.ExecSQL("INSERT INTO T (ID, W) VALUES (100, NULL)");
  table.Open();
  const auto check = [&](const std::vector<std::u16string>& expected, const char* when) {
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(std::string(when) + " row " + std::to_string(i));
      Go(static_cast<int64_t>(i));
      std::span<const uint8_t> lent;
      ASSERT_TRUE(table.GetBlobBytes(F("W"), lent));
      EXPECT_EQ(std::vector<uint8_t>(lent.begin(), lent.end()), Utf16Bytes(expected[i]));
      EXPECT_EQ(F("W")->AsBytes(), Utf16Bytes(expected[i]));
      auto stream = table.CreateBlobStream(F("W"), db::TBlobStreamMode::bmRead);
      std::vector<uint8_t> streamed(static_cast<size_t>(stream->Size()));
      if (!streamed.empty()) stream->ReadBuffer(streamed.data(), stream->Size());
      EXPECT_EQ(streamed, Utf16Bytes(expected[i]));
      EXPECT_EQ(F("W")->AsString(), rtl::Utf16ToUtf8(expected[i]));
    }
    Go(100);
    EXPECT_TRUE(F("W")->IsNull());
  };
  check(texts, "loaded");
  // An edit of another field keeps each text; a new text takes the next row's.
  for (size_t i = 0; i < texts.size(); ++i) {
    Go(static_cast<int64_t>(i));
    table.Edit();
    F("M")->SetAsString("m");
    table.Post();
  }
  check(texts, "kept");
  std::vector<std::u16string> next(texts.begin() + 1, texts.end());
  next.push_back(texts.front());
  for (size_t i = 0; i < texts.size(); ++i) {
    Go(static_cast<int64_t>(i));
    table.Edit();
    F("W")->SetAsString(rtl::Utf16ToUtf8(next[i]));
    table.Post();
  }
  check(next, "replaced");
  table.SetFilterText("W = 'é'");
  table.SetFiltered(true);
  EXPECT_EQ(table.RecordCount(), 1);
}
