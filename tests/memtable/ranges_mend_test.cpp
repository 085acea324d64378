// Ranges against their base: a range shows exactly the base's rows that lie within its bounds,
// in the base's order, and rows posted later go where the base puts them. With ExactRange each
// key field is held to its own bounds, whatever the index's direction.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "memtable/memtable.h"
#include "memtable/ranges.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

struct Row {
  std::optional<int> a;
  std::optional<std::string> b;
};

std::string show(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) {
    if (!out.empty()) out += ' ';
    out += (r.a ? std::to_string(*r.a) : "null") + "/" + (r.b ? *r.b : "null");
  }
  return out;
}

V value(const std::optional<int>& v) { return v ? V(*v) : V::Null(); }
V value(const std::optional<std::string>& v) { return v ? V(*v) : V::Null(); }

class RangeMendTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("A", db::ftInteger);
    t.FieldDefs().Add("B", db::ftString, 10);
    t.Open();
  }
  void add(const Row& r) {
    t.Append();
    if (r.a) t.FieldByName("A")->SetAsInteger(*r.a);
    if (r.b) t.FieldByName("B")->SetAsString(*r.b);
    t.Post();
  }
  std::vector<Row> rows() {
    std::vector<Row> out;
    for (t.First(); !t.Eof(); t.Next()) {
      Row r;
      if (!t.FieldByName("A")->IsNull()) r.a = t.FieldByName("A")->AsInteger();
      if (!t.FieldByName("B")->IsNull()) r.b = t.FieldByName("B")->AsString();
      out.push_back(r);
    }
    return out;
  }
  // The rows the current index shows without a range, kept where `inRange` accepts them.
  std::vector<Row> baseRows(const std::function<bool(const Row&)>& inRange) {
    std::vector<Row> out;
    for (const Row& r : rows())
      if (inRange(r)) out.push_back(r);
    return out;
  }
  TvrlMemTable t;
};

// Each field against its own bounds. A null stands where the field's nulls sort, its direction
// aside: after every value (it fails an upper bound) or, with nulls first, before them (it fails
// a lower bound).
template <typename T>
bool within(const std::optional<T>& v, const std::optional<T>& lo, const std::optional<T>& hi,
            bool nullsFirst = false) {
  if (!v) return nullsFirst ? !lo : !hi;
  return (!lo || *v >= *lo) && (!hi || *v <= *hi);
}

const std::vector<Row> kRows = {
    {1, "bb"}, {2, "a"}, {2, "bb"}, {2, "c"}, {2, "z"}, {3, "a"}, {3, "cc"}, {3, "d"}, {4, "c"},
    {5, "b"},  {6, "q"}, {7, "b"},  {8, "cc"}, {9, "a"}, {std::nullopt, "b"}, {3, std::nullopt},
};

// Bounds per field, given as rows: `lo` holds each field's lower bound, `hi` its upper one.
struct Bounds {
  Row lo, hi;
  // The start and end values in the order of the index's fields.
  std::vector<V> start(bool aFirst) const { return order(lo, aFirst); }
  std::vector<V> end(bool aFirst) const { return order(hi, aFirst); }
  bool holds(const Row& r, bool aNullsFirst) const {
    return within(r.a, lo.a, hi.a, aNullsFirst) && within(r.b, lo.b, hi.b);
  }
  static std::vector<V> order(const Row& r, bool aFirst) {
    return aFirst ? std::vector<V>{value(r.a), value(r.b)} : std::vector<V>{value(r.b), value(r.a)};
  }
};

TEST_F(RangeMendTest, AnExactRangeHoldsEachFieldToItsOwnBounds) {
  struct Case {
    const char* fields;
    Bounds bounds;
  } cases[] = {
      {"A;B", {{2, "bb"}, {3, "cc"}}},
      {"A;B", {{2, "b"}, {8, "c"}}},            // bounds no row holds
      {"A:D", {{3, {}}, {8, {}}}},
      {"A:D;B", {{2, "bb"}, {8, "cc"}}},
      {"A;B:D", {{2, "b"}, {3, "cc"}}},
      {"A:D;B:D", {{3, "b"}, {7, "d"}}},
      {"A;B", {{2, "bb"}, {{}, "cc"}}},         // no upper bound on A
      {"A;B", {{{}, "b"}, {3, {}}}},            // none below on A, none above on B
      {"B;A", {{2, "bb"}, {3, "cc"}}},
      {"B:D;A", {{2, "a"}, {8, "c"}}},
      {"A:Q;B", {{2, "bb"}, {8, "cc"}}},        // nulls first: they fail the lower bound instead
  };
  for (const Row& r : kRows) add(r);
  vrl::Ranges(t).SetExactRange(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    t.SetIndexFieldNames(c.fields);
    const bool aFirst = c.fields[0] == 'A';
    const bool nullsFirst = std::string(c.fields).find(":Q") != std::string::npos;
    auto expected = baseRows([&](const Row& r) { return c.bounds.holds(r, nullsFirst); });
    vrl::Ranges(t).SetRange(c.bounds.start(aFirst), c.bounds.end(aFirst));
    EXPECT_EQ(show(rows()), show(expected));
    EXPECT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
    vrl::Ranges(t).CancelRange();
  }
}

// The range's rows in the base's order, nulls where the base puts them, also for rows posted
// while the range is current. Where a case is not exact, its bounds hold one field each, so that
// the key order and the field-by-field reading agree on which rows are in.
TEST_F(RangeMendTest, ARangeKeepsItsBasesOrderOfNullKeys) {
  struct Case {
    const char* fields;
    bool exact;
    Bounds bounds;
  } cases[] = {
      {"A;B", false, {{{}, {}}, {{}, {}}}},     // unbounded
      {"A;B", true, {{{}, {}}, {{}, {}}}},
      {"A;B", false, {{4, {}}, {{}, {}}}},      // a lower bound lets nulls through
      {"A;B", true, {{{}, "b"}, {{}, {}}}},
      {"A;B", false, {{{}, "b"}, {{}, "q"}}},   // bounds B only: rows of every A
      {"A:D;B", false, {{{}, {}}, {{}, {}}}},
      {"A:Q;B", false, {{{}, {}}, {{}, {}}}},
      {"B;A", false, {{{}, {}}, {{}, {}}}},
      {"B:D;A:D", true, {{{}, {}}, {{}, {}}}},
  };
  const std::vector<Row> later = {{std::nullopt, "a"}, {5, "a"}, {std::nullopt, std::nullopt}, {4, "d"},
                                  {std::nullopt, "c"}, {7, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + (c.exact ? " exact" : ""));
    t.Close();
    t.Open();
    for (const Row& r : {Row{4, "c"}, Row{5, "b"}, Row{std::nullopt, "b"}, Row{4, "e"}, Row{6, "a"}, Row{5, "b"},
                         Row{std::nullopt, "z"}, Row{2, "q"}})
      add(r);
    t.SetIndexFieldNames(c.fields);
    vrl::Ranges(t).SetExactRange(c.exact);
    const bool aFirst = c.fields[0] == 'A';
    const bool nullsFirst = std::string(c.fields).find(":Q") != std::string::npos;
    auto inRange = [&](const Row& r) { return c.bounds.holds(r, nullsFirst); };
    auto expected = baseRows(inRange);
    vrl::Ranges(t).SetRange(c.bounds.start(aFirst), c.bounds.end(aFirst));
    EXPECT_EQ(show(rows()), show(expected));
    EXPECT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
    for (const Row& r : later) add(r);
    const std::vector<Row> shown = rows();
    EXPECT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
    vrl::Ranges(t).CancelRange();
    EXPECT_EQ(show(shown), show(baseRows(inRange)));
  }
}

// A range that misses a row of its base within its bounds shows less than it should, and the
// invariant check says which row is missing.
TEST_F(RangeMendTest, TheCheckReportsARowTheRangeMisses) {
  for (const Row& r : kRows) add(r);
  t.SetIndexFieldNames("A;B");
  vrl::Ranges(t).SetRange({V(2)}, {V(3)});
  ASSERT_TRUE(vrl::Ranges(t).RangeActive());
  EXPECT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  TvrlIndex& range = *t.Engine().CurIndex();
  const intptr_t slot = range.Reference(0)->RecordID;
  {
    TvrlStoreLock lock(t.Common());
    range.RemoveAt(0);   // behind the maintenance's back
  }
  std::string failure = "(passes)";
  try {
    range.CheckInvariants();
  } catch (const EMemTableInvariantError& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, "Index __MT__RANGE_ misses the record of slot " + std::to_string(slot) +
                         " of its base __MT__DEFAULT_");
  {
    TvrlStoreLock lock(t.Common());
    range.Rebuild();
  }
  EXPECT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

}  // namespace
