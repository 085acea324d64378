// Reading rows out of the in-memory table: Extract into string lists and GetRows into
// two-dimensional variant arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "memtable/grouping.h"
#include "memtable/memtable.h"
#include "rtl/datetime.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

// Five rows with nulls spread over PHRASE (rows 2 and 5), QTY (row 3) and NUM (row 2), so that
// dropping a null row and printing a null value give different results. DNO numbers the rows and
// tells the tests which row was read.
class ExtractTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("DTYPE", db::ftString, 5);
    t.FieldDefs().Add("DNO", db::ftString, 10);
    t.FieldDefs().Add("PHRASE", db::ftString, 30);
    t.FieldDefs().Add("QTY", db::ftInteger);
    t.FieldDefs().Add("NUM", db::ftFloat);
    t.Open();
    t.AppendRecord({"J", "001", "one", 1, 1.5});
    t.AppendRecord({"E", "002", V::Null(), 2, V::Null()});
    t.AppendRecord({"J", "003", "three", V::Null(), 3.25});
    t.AppendRecord({"C", "004", "four", 4, 4.0});
    t.AppendRecord({"J", "005", V::Null(), 5, 5.0});
    // Appending leaves the cursor on the last row; the tests start from the first.
    t.First();
  }
  static std::vector<std::string> lines(const rtl::TStrings& l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
    return out;
  }
  TvrlMemTable t;
};

TEST_F(ExtractTest, FormatLinesForVisibleRowsOnly) {
  rtl::TStringList l;
  EXPECT_EQ(Grouping(t).Extract("DTYPE;DNO", l, "%s-%s", false), 5);
  EXPECT_EQ(lines(l).front(), "J-001");
  // The text alone hides nothing; SetFiltered puts it into effect. Rows 1, 3 and 5 have DTYPE J,
  // so the count falls from 5 to 3.
  t.SetFilterText("DTYPE = 'J'");
  t.SetFiltered(true);
  EXPECT_EQ(Grouping(t).Extract("DTYPE;DNO", l, "%s-%s", false), 3);
  EXPECT_EQ(lines(l), (std::vector<std::string>{"J-001", "J-003", "J-005"}));
}

TEST_F(ExtractTest, ArgumentFormsAndNulls) {
  struct Case { const char* fields; const char* format; std::vector<std::string> expected; };
  // The suffix :N drops a row whose field is null. Without it a null prints as empty text for %s,
  // 0 for %d and not-a-number for %.2f. An empty format joins the values with single spaces and
  // keeps the place of a null, so row 3 gives "J  3.25" with two spaces.
  const Case cases[] = {
      {"PHRASE:N", "[%s]", {"[one]", "[three]", "[four]"}},
      {"PHRASE", "[%s]", {"[one]", "[]", "[three]", "[four]", "[]"}},
      {"QTY", "%d", {"1", "2", "0", "4", "5"}},
      {"NUM", "%.2f", {"1.50", "NAN", "3.25", "4.00", "5.00"}},
      {"DNO;QTY", "%s=%d", {"001=1", "002=2", "003=0", "004=4", "005=5"}},
      {"DNO;PHRASE:N", "", {"001 one", "003 three", "004 four"}},
      {"DTYPE;QTY;NUM", "", {"J 1 1.5", "E 2 ", "J  3.25", "C 4 4", "J 5 5"}},
  };
  for (const Case& c : cases) {
    rtl::TStringList l;
    Grouping(t).Extract(c.fields, l, c.format, false);
    std::vector<std::string> got = lines(l);
    // The letter case of a printed not-a-number can vary, so the result is upper-cased before it
    // is compared with "NAN"; digits are unaffected.
    if (std::string(c.format) == "%.2f")
      for (std::string& s : got)
        for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(got, c.expected) << c.fields << " " << c.format;
  }
}

TEST_F(ExtractTest, DatesByTheTablesFormatSettings) {
  // A table of its own, because the fixture's has no date field.
  TvrlMemTable d;
  d.FieldDefs().Add("WHEN", db::ftDateTime);
  d.Open();
  rtl::TFormatSettings fs = d.FormatSettings();
  fs.ShortDateFormat = "yyyy-mm-dd";
  fs.DateSeparator = '-';
  fs.LongTimeFormat = "hh:nn";
  fs.TimeSeparator = ':';
  d.SetFormatSettings(fs);
  d.AppendRecord({V::FromDateTime(rtl::EncodeDate(2024, 3, 9) + rtl::EncodeTime(14, 5, 0, 0))});
  d.AppendRecord({V::Null()});
  struct Case { const char* fields; std::vector<std::string> expected; };
  // The suffix after the field name picks the part of the value to print, and a second suffix can
  // follow it: WHEN:DATE:N prints the date and drops the null row, leaving one line instead of
  // two.
  const Case cases[] = {{"WHEN:DATE", {"2024-03-09", ""}},
                        {"WHEN:TIME", {"14:05", ""}},
                        {"WHEN:DATETIME", {"2024-03-09 14:05", ""}},
                        {"WHEN:DATE:N", {"2024-03-09"}}};
  for (const Case& c : cases) {
    rtl::TStringList l;
    Grouping(d).Extract(c.fields, l, "%s", false);
    EXPECT_EQ(lines(l), c.expected) << c.fields;
  }
}

TEST_F(ExtractTest, FirstFieldAsObject) {
  // With true as the last argument the first field goes into the line's object and the format gets
  // the remaining ones. The single %s therefore meets DNO, not the integer QTY.
  auto l = Grouping(t).Extract("QTY;DNO", "<%s>", true);
  ASSERT_EQ(l->Count(), 5);
  EXPECT_EQ((*l)[0], "<001>");
  std::vector<V> objects;
  for (int i = 0; i < l->Count(); ++i) {
    // Ownership is taken before the cast, so the object is freed even when the type check below
    // ends the test.
    std::unique_ptr<rtl::TObject> owned(l->Objects(i));   // the caller owns them
    auto* o = dynamic_cast<TvrlVariantObject*>(owned.get());
    ASSERT_NE(o, nullptr);
    objects.push_back(o->Value);
  }
  EXPECT_EQ(objects[0].AsInteger(), 1);
  // Row 3 has no QTY: its object carries a null, not the 0 that %d would print.
  EXPECT_TRUE(objects[2].IsNull());
  // Only the object field: with a format no line has text to show.
  rtl::TStringList none;
  EXPECT_EQ(Grouping(t).Extract("QTY", none, "%s", true), 0);
}

TEST_F(ExtractTest, UnsupportedTypeAndBadInput) {
  TvrlMemTable b;
  b.FieldDefs().Add("ID", db::ftInteger);
  b.FieldDefs().Add("RAW", db::ftBytes, 4);
  b.Open();
  b.AppendRecord({1, V::FromBytes(std::vector<uint8_t>{1, 2, 3, 4})});
  b.AppendRecord({2, V::FromBytes(std::vector<uint8_t>{5, 6, 7, 8})});
  rtl::TStringList l;
  // A try block instead of EXPECT_THROW, because the message is checked too; ADD_FAILURE catches
  // the case where nothing is raised.
  try {
    Grouping(b).Extract("ID;RAW", l, "%d %s", false);
    ADD_FAILURE();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(std::string(e.what()), "Unsupported field type in Extract: " + std::to_string(int(db::ftBytes)));
  }
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.UpdateCount(), 0);   // the update ended also on failure
  // An unknown field name raises the database layer's error, whereas the empty field list further
  // down is no error and gives no lines.
  EXPECT_THROW(Grouping(t).Extract("NOPE", l, "", false), rtl::EDatabaseError);
  EXPECT_THROW(Grouping(t).Extract("QTY", l, "%s", false), rtl::EConvertError);   // %s meets an integer
  EXPECT_EQ(Grouping(t).Extract("", l, "%s", false), 0);
  t.Close();
  l.Add("old");
  EXPECT_EQ(Grouping(t).Extract("QTY", l, "%d", false), 0);   // closed: an empty list
}

TEST_F(ExtractTest, GetRowsReadsBlocksOfRows) {
  // The arguments are the number of rows, the start and the fields. A start of 1 is the first row,
  // while the array counts from 0 with the field first and the row second: element {1, 1} is DNO
  // of the second row.
  const V two = Grouping(t).GetRows(2, 1, V());
  EXPECT_EQ(two.DimCount(), 2);
  EXPECT_EQ(two.HighBound(1), 4);   // five fields
  EXPECT_EQ(two.HighBound(2), 1);   // two rows
  EXPECT_EQ(two.GetElement({1, 1}).AsString(), "002");
  EXPECT_TRUE(two.GetElement({2, 1}).IsNull());
  EXPECT_EQ(t.FieldByName("DNO")->AsString(), "003");   // the cursor moved on

  EXPECT_EQ(Grouping(t).GetRows(10, 1, V()).HighBound(2), 4);   // only five
  // The call before has read to the end, yet all five rows come back: left out, the start means
  // the first row, unlike the empty variant used below.
  EXPECT_EQ(Grouping(t).GetRows().HighBound(2), 4);
  // A high bound of -1 means that the row dimension is empty; asking for no rows is not an error.
  EXPECT_EQ(Grouping(t).GetRows(0, 1, V()).HighBound(2), -1);
  // Two rows are asked for from row 5, but one is left, so the row dimension shrinks to what was
  // read. A single field still gives a two-dimensional array.
  const V last = Grouping(t).GetRows(5, 2, "DNO");
  EXPECT_EQ(last.HighBound(1), 0);
  EXPECT_EQ(last.HighBound(2), 0);
  EXPECT_EQ(last.GetElement({0, 0}).AsString(), "005");
  // From the current row when Start is empty; at the end there is none.
  EXPECT_EQ(Grouping(t).GetRows(3, V(), "DNO").HighBound(2), -1);
  // From the second row four are left, hence the high bound of 3.
  t.First();
  t.Next();
  EXPECT_EQ(Grouping(t).GetRows(TvrlGrouping::kGetRowsAll, V(), "DNO").HighBound(2), 3);
}

TEST_F(ExtractTest, GetRowsFieldChoices) {
  struct Case { V fields; std::vector<std::string> firstRow; };
  // Fields can be given by name, by number counted from 1, or as an array of either. The array's
  // order decides the order of the result: {4, 1} gives QTY before DTYPE.
  const Case cases[] = {
      {V("PHRASE"), {"one"}},
      {V(2), {"001"}},   // field number 2: DNO
      {V::VarArrayOf({"QTY", "DTYPE"}), {"1", "J"}},
      {V::VarArrayOf({4, 1}), {"1", "J"}},
  };
  for (const Case& c : cases) {
    const V rows = Grouping(t).GetRows(1, 1, c.fields);
    std::vector<std::string> got;
    for (int f = 0; f <= rows.HighBound(1); ++f) got.push_back(rows.GetElement({f, 0}).AsString());
    EXPECT_EQ(got, c.firstRow);
  }
  // A bad name and a bad number fail with different exception types.
  EXPECT_THROW(Grouping(t).GetRows(1, 1, "NOPE"), rtl::EDatabaseError);
  EXPECT_THROW(Grouping(t).GetRows(1, 1, 99), EMemTableError);
}

TEST_F(ExtractTest, GetRowsFromABookmarkAndFromOneItCannotReach) {
  t.First();
  t.Next();
  t.Next();
  // The bookmark is taken on row 003 and turned into a variant, the form in which GetRows accepts
  // it as a start.
  const V mark = TvrlGrouping::BookmarkToVariant(t.GetBookmark());
  t.First();
  EXPECT_EQ(Grouping(t).GetRows(1, mark, "DNO").GetElement({0, 0}).AsString(), "003");
  t.First();
  // Deleted row: its bookmark is not reachable, reading starts where the cursor is.
  t.Next();
  t.Next();
  // This removes the row that the bookmark names, so the same variant that worked above can no
  // longer be found.
  t.Delete();
  t.First();
  EXPECT_EQ(Grouping(t).GetRows(1, mark, "DNO").GetElement({0, 0}).AsString(), "001");
  // GetRows moves the cursor, so it is put back before each call; otherwise the fallback to the
  // current row would not give 001. Three arbitrary bytes and row number 7, with four rows left,
  // fall back in the same way.
  t.First();
  EXPECT_EQ(Grouping(t).GetRows(1, V::FromBytes(std::vector<uint8_t>{1, 2, 3}), "DNO").GetElement({0, 0}).AsString(), "001");
  t.First();
  EXPECT_EQ(Grouping(t).GetRows(1, 7, "DNO").GetElement({0, 0}).AsString(), "001");
}

// With no rows the field dimension keeps its size, one field here, and just the row dimension is
// empty.
TEST(ExtractEmpty, GetRowsOnAnEmptyTable) {
  TvrlMemTable t;
  t.FieldDefs().Add("A", db::ftInteger);
  t.Open();
  const V rows = Grouping(t).GetRows();
  EXPECT_EQ(rows.HighBound(2), -1);
  EXPECT_EQ(rows.HighBound(1), 0);
}

}  // namespace
