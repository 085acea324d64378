// Key searches (SetKey/GotoKey, FindKey, FindNearest, GotoNearest) and ranges (SetRange on the
// current index and on named fields, ApplyRange, CancelRange, ExactRange, DeleteRange).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "check_invariants.h"
#include "memtable/indexing.h"
#include "memtable/keysearch.h"
#include "memtable/memtable.h"
#include "memtable/ranges.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

class KeysTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 20);
    t.FieldDefs().Add("AGE", db::ftInteger);
    t.Open();
  }
  void add(int id, const std::string& name, int age) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("NAME")->SetAsString(name);
    t.FieldByName("AGE")->SetAsInteger(age);
    t.Post();
  }
  void addPeople() {
    add(1, "Smith", 30);
    add(2, "Brown", 40);
    add(3, "Smith", 20);
    add(4, "Jones", 50);
    add(5, "Adams", 30);
  }
  int id() { return t.FieldByName("ID")->AsInteger(); }
  std::vector<int> ids() {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(id());
    return out;
  }
  TvrlMemTable t;
};

TEST_F(KeysTest, GotoKeyFindsTheFirstEqualRowOrStays) {
  addPeople();
  t.SetIndexFieldNames("NAME");
  t.First();
  vrl::KeySearch(t).SetKey();
  EXPECT_EQ(t.State(), db::TDataSetState::dsSetKey);
  t.FieldByName("NAME")->SetAsString("Smith");
  EXPECT_TRUE(vrl::KeySearch(t).GotoKey());
  EXPECT_TRUE(t.Found());
  EXPECT_EQ(t.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(id(), 1);   // first of the two in index order (ties keep row order)
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Smith");   // the row, not the key
  vrl::KeySearch(t).SetKey();
  t.FieldByName("NAME")->SetAsString("Miller");
  EXPECT_FALSE(vrl::KeySearch(t).GotoKey());
  EXPECT_FALSE(t.Found());
  EXPECT_EQ(id(), 1);   // the cursor stayed
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

TEST_F(KeysTest, EditKeyKeepsTheKeyAndSetKeyClearsIt) {
  add(1, "a", 1);
  add(2, "a", 2);
  add(3, "b", 1);
  t.SetIndexFieldNames("NAME;AGE");
  vrl::KeySearch(t).SetKey();
  t.FieldByName("NAME")->SetAsString("a");
  t.FieldByName("AGE")->SetAsInteger(2);
  t.Post();   // leaves the key state, key kept
  vrl::KeySearch(t).EditKey();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "a");   // reads come from the key too
  t.FieldByName("AGE")->SetAsInteger(1);
  EXPECT_TRUE(vrl::KeySearch(t).GotoKey());
  EXPECT_EQ(id(), 1);
  vrl::KeySearch(t).SetKey();
  EXPECT_TRUE(t.FieldByName("NAME")->IsNull());
  t.Cancel();
}

TEST_F(KeysTest, GotoKeyWithoutAKeyReturnsFalse) {
  addPeople();
  t.SetIndexFieldNames("NAME");
  t.Last();
  EXPECT_FALSE(vrl::KeySearch(t).GotoKey());
  EXPECT_FALSE(vrl::KeySearch(t).GotoNearest());
  EXPECT_EQ(id(), 3);   // last in NAME order (ties keep row order): stays there
}

TEST_F(KeysTest, FindKeyUsesAsManyValuesAsTheIndexHasFields) {
  addPeople();
  t.SetIndexFieldNames("NAME;AGE");
  // Three values on a two-field index: the third is ignored.
  EXPECT_TRUE(vrl::KeySearch(t).FindKey({V("Smith"), V(20), V(999)}));
  EXPECT_EQ(id(), 3);
  // One value: AGE stays null, and a null key field does not match a row's value.
  EXPECT_FALSE(vrl::KeySearch(t).FindKey({V("Smith")}));
  EXPECT_EQ(id(), 3);
}

TEST_F(KeysTest, FindKeyNeedsIndexFieldNames) {
  addPeople();
  t.First();
  try {
    vrl::KeySearch(t).FindKey({V(1)});
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "There must be at least one field");
  }
  EXPECT_EQ(t.State(), db::TDataSetState::dsBrowse);
}

TEST_F(KeysTest, FindNearestGoesToTheLastEqualOrTheFirstAbove) {
  add(1, "b", 0);
  add(2, "d", 0);
  add(3, "d", 0);
  add(4, "f", 0);
  t.SetIndexFieldNames("NAME");
  struct Case { const char* key; bool moved; int id; } cases[] = {
      {"c", true, 2},   // between b and d: the first d
      {"d", true, 3},   // equal to several: the last of them
      {"a", true, 1},   // below all
      {"g", false, 1},  // above all: no row, the cursor stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(vrl::KeySearch(t).FindNearest({V(c.key)}), c.moved);
    EXPECT_EQ(id(), c.id);
  }
}

TEST_F(KeysTest, SetRangeOnOneKeyShowsItsRowsAndCancelKeepsTheRow) {
  addPeople();
  t.SetIndexFieldNames("NAME");
  vrl::Ranges(t).SetRange({V("Smith")}, {V("Smith")});
  EXPECT_TRUE(vrl::Ranges(t).RangeActive());
  EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
  EXPECT_EQ(t.RecordCount(), 2);
  t.Last();
  vrl::Ranges(t).CancelRange();
  EXPECT_FALSE(vrl::Ranges(t).RangeActive());
  EXPECT_EQ(id(), 3);   // the row that was current
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_EQ(t.IndexFieldNames(), "NAME");
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

// A range lists only some rows: a later IndexFieldNames must order every row, whether the range
// is still current or was left by a switch to another index.
TEST_F(KeysTest, IndexFieldNamesEndsARange) {
  vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  struct Case { const char* name; bool switchAway; const char* fields; std::vector<int> ids; } cases[] = {
      {"range current, same fields", false, "AGE", {3, 1, 5, 2, 4}},
      {"range current, other fields", false, "ID", {1, 2, 3, 4, 5}},
      {"range left behind, same fields", true, "AGE", {3, 1, 5, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.Close();   // no index left from the case before
    t.Open();
    addPeople();
    t.SetIndexFieldNames("NAME");
    vrl::Ranges(t).SetRange("AGE", {V(30)}, {V(40)});
    ASSERT_EQ(t.RecordCount(), 3);
    if (c.switchAway) {
      t.SetIndexName("BYNAME");
      EXPECT_FALSE(vrl::Ranges(t).RangeActive());
    }
    t.SetIndexFieldNames(c.fields);
    EXPECT_FALSE(vrl::Ranges(t).RangeActive());
    EXPECT_EQ(t.IndexFieldNames(), c.fields);
    EXPECT_EQ(t.RecordCount(), 5);
    std::vector<int> got = ids();
    if (std::string(c.fields) == "AGE") std::sort(got.begin() + 1, got.begin() + 3);   // two rows of age 30
    EXPECT_EQ(got, c.ids);
    vrl::Ranges(t).CancelRange();   // nothing left to cancel: the order stays
    EXPECT_EQ(t.IndexFieldNames(), c.fields);
    EXPECT_EQ(t.RecordCount(), 5);
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  }
}

TEST_F(KeysTest, RangeBoundsAreInclusiveAndOpenWhereNull) {
  addPeople();
  t.SetIndexFieldNames("AGE");
  struct Case { V start, end; std::vector<int> ids; } cases[] = {
      {V(30), V(40), {1, 5, 2}},
      {V(21), V(29), {}},
      {V(25), V(45), {1, 5, 2}},   // bounds no row holds
      {V(51), V(60), {}},
      {V::Null(), V(30), {3, 1, 5}},   // a null start bounds nothing
      {V(40), V::Null(), {2, 4}},
  };
  for (const Case& c : cases) {
    vrl::Ranges(t).SetRange({c.start}, {c.end});
    EXPECT_EQ(ids(), c.ids);
  }
}

TEST_F(KeysTest, RowsWithANullKeyStayOutOfRanges) {
  addPeople();
  add(6, "Null", 0);
  t.Edit();
  t.FieldByName("AGE")->Clear();
  t.Post();
  t.SetIndexFieldNames("AGE");
  for (bool exact : {false, true}) {
    vrl::Ranges(t).SetExactRange(exact);
    vrl::Ranges(t).SetRange({V::Null()}, {V(20)});
    EXPECT_EQ(ids(), (std::vector<int>{3}));
    vrl::Ranges(t).SetRange({V(30)}, {V(30)});
    std::vector<int> got = ids();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{1, 5}));
  }
}

TEST_F(KeysTest, RangeStartEndEnteredThroughFields) {
  addPeople();
  t.SetIndexFieldNames("ID");
  vrl::Ranges(t).SetRangeStart();
  t.FieldByName("ID")->SetAsInteger(2);
  vrl::Ranges(t).SetRangeEnd();
  t.FieldByName("ID")->SetAsInteger(3);
  vrl::Ranges(t).ApplyRange();
  EXPECT_EQ(ids(), (std::vector<int>{2, 3}));
  vrl::Ranges(t).EditRangeEnd();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
  t.FieldByName("ID")->SetAsInteger(4);
  vrl::Ranges(t).ApplyRange();   // replaces the range
  EXPECT_EQ(ids(), (std::vector<int>{2, 3, 4}));
  // Rows posted later follow the range.
  add(10, "Zed", 1);
  add(3, "Also", 1);
  EXPECT_EQ(ids(), (std::vector<int>{2, 3, 3, 4}));
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

TEST_F(KeysTest, SetRangeOnNamedFieldsIgnoresIndexFieldNames) {
  addPeople();
  vrl::Ranges(t).SetRange("NAME;AGE", {V("Smith"), V(25)}, {V("Smith"), V(35)});
  EXPECT_EQ(ids(), (std::vector<int>{1}));
  EXPECT_EQ(t.IndexFieldNames(), "");
  vrl::Ranges(t).CancelRange();
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(KeysTest, RangeOnAnUnknownFieldFailsAndLeavesTheTable) {
  addPeople();
  EXPECT_THROW(vrl::Ranges(t).SetRange("NOPE", {V(1)}, {V(2)}), rtl::EDatabaseError);
  EXPECT_FALSE(vrl::Ranges(t).RangeActive());
  EXPECT_EQ(t.RecordCount(), 5);
  t.SetIndexFieldNames("");
  EXPECT_THROW(vrl::Ranges(t).SetRange({V(1)}, {V(2)}), rtl::EDatabaseError);   // no fields to range over
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(KeysTest, DeleteRangeRemovesExactlyTheRangeAndCancelsIt) {
  addPeople();
  EXPECT_EQ(vrl::Ranges(t).DeleteRange("AGE", {V(30)}, {V(40)}), 3);
  EXPECT_FALSE(vrl::Ranges(t).RangeActive());
  EXPECT_EQ(ids(), (std::vector<int>{3, 4}));
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

// Against a plain model: random rows, random ranges, random key searches; every step checked.
TEST_F(KeysTest, RandomRangesAndSearchesAgreeWithAModel) {
  std::mt19937 rng(17);
  std::vector<std::pair<int, int>> rows;   // id, age
  for (int i = 0; i < 300; ++i) {
    const int age = static_cast<int>(rng() % 50);
    add(i, "n", age);
    rows.push_back({i, age});
  }
  t.SetIndexFieldNames("AGE");
  for (int step = 0; step < 60; ++step) {
    const int a = static_cast<int>(rng() % 55), b = static_cast<int>(rng() % 55);
    const int lo = std::min(a, b), hi = std::max(a, b);
    if (step % 3 == 0) {
      // Change the data under the range: a row moves in or out.
      const size_t k = rng() % rows.size();
      vrl::Ranges(t).CancelRange();
      ASSERT_TRUE(t.Locate("ID", V(rows[k].first), {}));
      t.Edit();
      rows[k].second = static_cast<int>(rng() % 50);
      t.FieldByName("AGE")->SetAsInteger(rows[k].second);
      t.Post();
    }
    vrl::Ranges(t).SetRange({V(lo)}, {V(hi)});
    std::vector<std::pair<int, int>> expected;
    for (auto r : rows)
      if (r.second >= lo && r.second <= hi) expected.push_back({r.second, r.first});
    std::sort(expected.begin(), expected.end());
    std::vector<std::pair<int, int>> got;
    for (t.First(); !t.Eof(); t.Next()) got.push_back({t.FieldByName("AGE")->AsInteger(), id()});
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, expected) << "range " << lo << ".." << hi;
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
    // A key search inside the range finds a row with that key exactly when the model has one.
    const int key = lo + static_cast<int>(rng() % (hi - lo + 1));
    const bool any = std::any_of(expected.begin(), expected.end(), [&](auto e) { return e.first == key; });
    EXPECT_EQ(vrl::KeySearch(t).FindKey({V(key)}), any);
    if (any) {
      EXPECT_EQ(t.FieldByName("AGE")->AsInteger(), key);
    }
  }
}

}  // namespace
