// Key searches on the in-memory table: Locate, Lookup and LookupByIndex.
#include <gtest/gtest.h>

#include "memtable/indexing.h"
#include "memtable/keysearch.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using LO = db::TLocateOption;

// Each test starts with five open rows and the cursor on the first, then runs a search and checks
// three things: the row the cursor is on, read through no(), the Found() flag, and any returned
// value. A successful Locate moves the cursor, while a failed one leaves it where it was. Lookup
// and LookupByIndex return values without moving, yet still set Found(). Upper and lower case J,
// and two phrases starting with "Ph", let the search options change which row wins.
class LocateTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("DTYPE", db::ftString, 20);
    t.FieldDefs().Add("DNO", db::ftInteger);
    t.FieldDefs().Add("PHRASE", db::ftString, 30);
    t.Open();
    const struct { const char* type; int no; const char* phrase; } rows[] = {
        {"K", 1, "Kanji"}, {"j", 2, "lower j"}, {"J", 3, "Phrase three"}, {"J", 4, "Other"}, {"K", 5, "Photo"}};
    for (const auto& r : rows) t.AppendRecord({r.type, r.no, r.phrase});
    // Tests that check the cursor has not moved count on this start, such as the ones ending with
    // no() still 1.
    t.First();
  }
  int no() { return t.FieldByName("DNO")->AsInteger(); }
  TvrlMemTable t;
};

TEST_F(LocateTest, LocateFindsTheFirstRowInRowOrder) {
  EXPECT_TRUE(t.Locate("DTYPE", "J", {}));
  EXPECT_TRUE(t.Found());
  EXPECT_EQ(no(), 3);
  // The position counts from 0, and asking for it leaves the cursor on DNO 3, as the last check
  // shows.
  EXPECT_EQ(vrl::KeySearch(t).LocateKeyPosition("DTYPE", "K", {}), 0);
  EXPECT_FALSE(t.Locate("DTYPE", "Z", {}));
  EXPECT_FALSE(t.Found());
  EXPECT_EQ(no(), 3);   // stays
}

TEST_F(LocateTest, CaseInsensitiveAndPartialKeys) {
  // Starting from the end shows that the search begins at the first row, not at the cursor.
  // Ignoring case, "J" meets the lower case j of DNO 2 before DNO 3.
  t.Last();
  EXPECT_TRUE(t.Locate("DTYPE", "J", {LO::loCaseInsensitive}));
  EXPECT_EQ(no(), 2);
  // "Ph" begins both "Phrase three" (DNO 3) and "Photo" (DNO 5); the earlier row wins.
  EXPECT_TRUE(t.Locate("PHRASE", "Ph", {LO::loPartialKey}));
  EXPECT_EQ(no(), 3);
  EXPECT_FALSE(t.Locate("PHRASE", "ph", {LO::loPartialKey}));
  EXPECT_TRUE(t.Locate("PHRASE", "ph", {LO::loPartialKey, LO::loCaseInsensitive}));
  EXPECT_EQ(no(), 3);
}

TEST_F(LocateTest, SeveralKeysAndSortedIndexes) {
  EXPECT_TRUE(t.Locate("DTYPE;DNO", rtl::VarArrayOf({"J", 4}), {}));
  EXPECT_EQ(no(), 4);
  // Descending order is 5, 4, 3, 2, 1, so the first K met is DNO 5 at RecNo 1, not DNO 1.
  t.SetIndexFieldNames("DNO:D");
  EXPECT_TRUE(t.Locate("DTYPE", "K", {}));
  EXPECT_EQ(no(), 5);
  EXPECT_EQ(t.RecNo(), 1);
  t.SetAutoAddIndexes(true);
  // The search on PHRASE must leave the current order alone: DNO 4 is still second in the
  // descending order.
  EXPECT_TRUE(t.Locate("PHRASE", "Other", {}));
  EXPECT_EQ(no(), 4);
  EXPECT_EQ(t.RecNo(), 2);
}

TEST_F(LocateTest, LocateHonoursTheFilter) {
  t.SetFilterText("DNO > 3");
  t.SetFiltered(true);
  // DNO 3 would match first, but the filter hides it.
  EXPECT_TRUE(t.Locate("DTYPE", "J", {}));
  EXPECT_EQ(no(), 4);
}

TEST_F(LocateTest, LookupReturnsValuesWithoutMoving) {
  t.Next();
  rtl::Variant v = t.Lookup("DNO", 3, "PHRASE;DTYPE");
  EXPECT_TRUE(t.Found());
  ASSERT_TRUE(v.IsArray());
  // Several result fields come back as an array in the order they were asked for; a single one, as
  // below, comes back as a plain value.
  EXPECT_EQ(v.GetElement({v.LowBound()}).AsString(), "Phrase three");
  EXPECT_EQ(v.GetElement({v.LowBound() + 1}).AsString(), "J");
  EXPECT_EQ(t.Lookup("DNO", 5, "PHRASE").AsString(), "Photo");
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_EQ(no(), 2);
  EXPECT_TRUE(t.Lookup("DNO", 42, "PHRASE").IsNull());
  EXPECT_FALSE(t.Found());
  EXPECT_EQ(t.Lookup("DTYPE", "k", "DNO", {LO::loCaseInsensitive}).AsInteger(), 1);
}

TEST_F(LocateTest, BadKeyValuesRaise) {
  struct Case { std::string fields; rtl::Variant values; std::string message; };
  const Case cases[] = {
      {"DTYPE;DNO", "J", "More fields than values"},
      {"", "J", "There must be at least one field"},
      {"DTYPE", rtl::Variant::VarArrayCreate({{0, 1}, {0, 1}}, rtl::varVariant),
       "Values variant array has invalid dimension count"},
  };
  for (const Case& c : cases) {
    try {
      t.Locate(c.fields, c.values, {});
      ADD_FAILURE() << c.message;
    } catch (const EMemTableError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_THROW(t.Locate("NOPE", "J", {}), rtl::Exception);
  // None of the refused searches moved the cursor.
  EXPECT_EQ(no(), 1);
}

TEST_F(LocateTest, LookupByIndexFindsTheIndexInAnyCase) {
  vrl::Indexing(t).AddIndex("ByType", "DTYPE;DNO", {db::TIndexOption::ixCaseInsensitive});
  // The key matches "J", 3 because the index ignores case; the row with the lower case j has DNO
  // 2.
  rtl::Variant v = vrl::KeySearch(t).LookupByIndex("BYTYPE", rtl::VarArrayOf({"j", 3}), "PHRASE", false);
  EXPECT_TRUE(t.Found());
  EXPECT_EQ(v.AsString(), "Phrase three");
  EXPECT_EQ(no(), 1);
  EXPECT_TRUE(vrl::KeySearch(t).LookupByIndex("bytype", rtl::VarArrayOf({"K", 9}), "PHRASE", false).IsNull());
  EXPECT_FALSE(t.Found());
  // Sets Found() to true, so that the unknown index name below can be seen to leave it as it was.
  t.Locate("DNO", 1, {});
  ASSERT_TRUE(t.Found());
  EXPECT_TRUE(vrl::KeySearch(t).LookupByIndex("missing", "J", "PHRASE", false).IsNull());
  EXPECT_TRUE(t.Found());   // untouched
  t.SetFilterText("DNO <> 3");
  t.SetFiltered(true);
  // The last argument decides whether the filter counts: with false the hidden DNO 3 is still
  // found, with true the same key gives Null.
  EXPECT_EQ(vrl::KeySearch(t).LookupByIndex("ByType", rtl::VarArrayOf({"J", 3}), "PHRASE", false).AsString(),
            "Phrase three");
  EXPECT_TRUE(t.Found());
  EXPECT_TRUE(vrl::KeySearch(t).LookupByIndex("ByType", rtl::VarArrayOf({"J", 3}), "PHRASE", true).IsNull());
  EXPECT_FALSE(t.Found());
}

}  // namespace

namespace {

// Repeated searches reuse the key list of the last one: it must follow the options, survive a
// reopen (new field objects) and a change of the table's fields, never naming a field that went.
TEST_F(LocateTest, RepeatedSearchesFollowOptionsAndNewFieldObjects) {
  // The second round starts after a search with other fields and options, so a key list kept from
  // it would show here.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(t.Locate("DTYPE", "k", {}));
    EXPECT_TRUE(t.Locate("DTYPE", "k", {LO::loCaseInsensitive}));
    EXPECT_EQ(no(), 1);
    EXPECT_TRUE(t.Locate("PHRASE", "Ph", {LO::loPartialKey}));
    EXPECT_EQ(no(), 3);
    // Same field and value as the partial search just before: a partial flag left over would
    // wrongly match "Phrase three".
    EXPECT_FALSE(t.Locate("PHRASE", "Ph", {}));
  }
  t.Close();   // the rows go, and the field objects are made again at the next open
  t.Open();
  EXPECT_FALSE(t.Locate("DTYPE", "J", {}));
  t.AppendRecord({"Q", 6, "new"});
  EXPECT_TRUE(t.Locate("DTYPE", "Q", {}));
  EXPECT_EQ(no(), 6);
  EXPECT_EQ(t.Lookup("DTYPE", "Q", "DNO").AsInteger(), 6);
}

}  // namespace
