// Grouping, distinct rows and aggregates of the in-memory table: GroupBy, Distinct, Aggregate,
// Reset, the group index, null handling, filters, user aggregates and the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "memtable/grouping.h"
#include "memtable/indexing.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

// The seven rows are shared by the tests that group t. Their types are mixed in store order, so
// grouping has to bring equal ones together, and both C rows have a null NUM. Totals to check
// against: QTY is 11 for C, 8 for E and 9 for J, 28 in all; NUM adds up to 26 over five non-null
// values.
class GroupTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("DTYPE", db::ftString, 5);
    t.FieldDefs().Add("DNO", db::ftString, 10);
    t.FieldDefs().Add("NUM", db::ftFloat);
    t.FieldDefs().Add("QTY", db::ftInteger);
    t.Open();
    const struct { const char* type; const char* no; double num; int qty; bool numNull; } rows[] = {
        {"J", "J001", 2, 1, false}, {"E", "E001", 10, 2, false}, {"J", "J002", 4, 3, false},
        {"C", "C001", 0, 4, true},  {"J", "J003", 9, 5, false},  {"E", "E002", 1, 6, false},
        {"C", "C002", 0, 7, true}};
    // The 0 stored as num in the C rows is only a filler. numNull replaces it with a real null,
    // since a 0 would count as a value in COUNT, MIN and AVG.
    for (const auto& r : rows) t.AppendRecord({r.type, r.no, r.numNull ? V::Null() : V(r.num), r.qty});
    t.First();
  }
  // Every row of `d` as text cells "a|b|c", in the table's order.
  static std::vector<std::string> rowsOf(TvrlCustomMemTable& d) {
    // Walks the cursor of d from the first row to Eof and leaves it there, so a caller that needs
    // a current row afterwards must position it again.
    std::vector<std::string> out;
    for (d.First(); !d.Eof(); d.Next()) {
      std::string line;
      // Null is spelled out as "null" so that an expected row can tell it from an empty string.
      for (int i = 0; i < d.FieldCount(); ++i) line += (i ? "|" : "") + (d.Fields()[i]->IsNull() ? "null" : d.Fields()[i]->AsString());
      out.push_back(line);
    }
    return out;
  }
  static std::vector<std::string> namesOf(TvrlCustomMemTable& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.FieldCount(); ++i) out.push_back(d.Fields()[i]->FieldName());
    return out;
  }
  TvrlMemTable t;
};

TEST_F(GroupTest, DistinctGivesOneRowPerValueInAscendingOrder) {
  auto d = Grouping(t).Distinct("DTYPE");
  EXPECT_EQ(namesOf(*d), (std::vector<std::string>{"DTYPE"}));
  EXPECT_EQ(rowsOf(*d), (std::vector<std::string>{"C", "E", "J"}));
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

TEST_F(GroupTest, CountGroupsAndAddsTheGroupField) {
  TvrlMemTable d;
  // DTYPE is missing from the aggregate list on purpose. The destination still gets it, placed
  // before the aggregate column.
  Grouping(t).GroupBy(&d, "DTYPE", "DNO:COUNT");
  EXPECT_EQ(namesOf(d), (std::vector<std::string>{"DTYPE", "DNO_COUNT"}));
  EXPECT_EQ(d.FieldByName("DNO_COUNT")->DataType(), db::ftInteger);
  EXPECT_EQ(rowsOf(d), (std::vector<std::string>{"C|2", "E|2", "J|3"}));
}

TEST_F(GroupTest, EveryFunctionPerGroup) {
  TvrlMemTable d;
  // DTYPE is listed here and must appear only once in the destination. Worked row for J: NUM 2, 4
  // and 9 give sum 15, min 2, max 9, average 5 and count 3, while QTY 1, 3 and 5 give 9.
  Grouping(t).GroupBy(&d, "DTYPE", "DTYPE;NUM:SUM;NUM:MIN;NUM:MAX;NUM:AVG;NUM:COUNT;QTY:SUM;DNO:MIN;DNO:MAX");
  EXPECT_EQ(namesOf(d), (std::vector<std::string>{"DTYPE", "NUM_SUM", "NUM_MIN", "NUM_MAX", "NUM_AVG", "NUM_COUNT",
                                                  "QTY_SUM", "DNO_MIN", "DNO_MAX"}));
  // The result type depends on the function as well as the source field: an average is a float,
  // while a sum over an integer field stays an integer.
  EXPECT_EQ(d.FieldByName("NUM_AVG")->DataType(), db::ftFloat);
  EXPECT_EQ(d.FieldByName("QTY_SUM")->DataType(), db::ftInteger);
  // C: NUM all null -> sum/min/max/avg empty, count 0.
  EXPECT_EQ(rowsOf(d), (std::vector<std::string>{"C|null|null|null|null|0|11|C001|C002",
                                                 "E|11|1|10|5.5|2|8|E001|E002",
                                                 "J|15|2|9|5|3|9|J001|J003"}));
}

TEST_F(GroupTest, StandardDeviationIsTheSampleOneAndZeroForOneValue) {
  TvrlMemTable s;
  s.FieldDefs().Add("G", db::ftInteger);
  s.FieldDefs().Add("X", db::ftFloat);
  s.Open();
  // The mean is 5 and the squared deviations add up to 32. Dividing by n - 1 = 7 gives a root of
  // about 2.138; dividing by n = 8 would give exactly 2, so the expected value tells the two
  // formulas apart.
  for (double x : {2, 4, 4, 4, 5, 5, 7, 9}) s.AppendRecord({1, x});
  s.AppendRecord({2, 42.0});
  // A group with no non-null value has a null deviation, unlike the group with the single value
  // 42, whose deviation is 0.
  s.AppendRecord({3, V::Null()});
  TvrlMemTable d;
  Grouping(s).GroupBy(&d, "G", "G;X:STDDEV");
  d.First();
  EXPECT_NEAR(d.FieldByName("X_STDDEV")->AsFloat(), 2.138089935, 1e-8);
  d.Next();
  EXPECT_EQ(d.FieldByName("X_STDDEV")->AsFloat(), 0.0);
  d.Next();
  EXPECT_TRUE(d.FieldByName("X_STDDEV")->IsNull());
}

TEST_F(GroupTest, AggregateOverAllRows) {
  // Nulls stay out of the divisor as well as the sum: 26 / 5 = 5.2, where dividing by all seven
  // rows would give about 3.71.
  EXPECT_EQ(Grouping(t).Aggregate("NUM:AVG").AsDouble(), 26.0 / 5);
  // One entry yields a plain value, while several yield a zero-based array with one element per
  // entry, in list order.
  const V both = Grouping(t).Aggregate("DNO:MIN;DNO:MAX");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.LowBound(), 0);
  EXPECT_EQ(both.HighBound(), 1);
  EXPECT_EQ(both.At(0).AsString(), "C001");
  EXPECT_EQ(both.At(1).AsString(), "J003");
  // The plain DTYPE entry still takes up an array position, so the results before it keep the
  // index they have in the list.
  const V mixed = Grouping(t).Aggregate("NUM:COUNT;QTY:SUM;DTYPE");
  EXPECT_EQ(mixed.At(0).AsInteger(), 5);
  EXPECT_EQ(mixed.At(1).AsDouble(), 28.0);
  EXPECT_TRUE(mixed.At(2).IsNull());   // a plain entry has no result
  EXPECT_TRUE(Grouping(t).Aggregate("").IsNull());
}

TEST_F(GroupTest, AverageOfTwoFourNineIsFive) {
  // Leaves NUM 2, 4 and 9, so the average is 15 / 3.
  t.SetFilterText("DTYPE = 'J'");
  t.SetFiltered(true);
  EXPECT_EQ(Grouping(t).Aggregate("NUM:AVG").AsDouble(), 5.0);
}

TEST_F(GroupTest, FilterNarrowsGroupingAndAggregates) {
  // Drops J001 and E001, whose QTY is 1 and 2. What remains is 4 + 7 for C, 6 for E and 3 + 5 for
  // J, five rows in all.
  t.SetFilterText("QTY > 2");
  t.SetFiltered(true);
  TvrlMemTable d;
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:COUNT;QTY:SUM");
  EXPECT_EQ(rowsOf(d), (std::vector<std::string>{"C|2|11", "E|1|6", "J|2|8"}));
  EXPECT_EQ(Grouping(t).Aggregate("QTY:COUNT").AsInteger(), 5);
}

TEST_F(GroupTest, EmptyTableAndEmptyGroupList) {
  TvrlMemTable d;
  Grouping(t).GroupBy(&d, "", "QTY:SUM;QTY:COUNT");   // no group fields: every row is one group
  EXPECT_EQ(rowsOf(d), (std::vector<std::string>{"28|7"}));
  t.EmptyTable();
  // The same destination is used again, so the count of 0 below also shows that the row of the
  // earlier grouping was cleared out.
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");
  EXPECT_EQ(d.RecordCount(), 0);
  // Over no rows a sum has no value and is null, while a count is a real 0.
  EXPECT_TRUE(Grouping(t).Aggregate("QTY:SUM").IsNull());
  EXPECT_EQ(Grouping(t).Aggregate("QTY:COUNT").AsInteger(), 0);
}

TEST_F(GroupTest, EngineWithNoAggregateEntriesPostsNothing) {
  TvrlMemTable d;
  d.FieldDefs().Add("DTYPE", db::ftString, 5);
  d.Open();
  // This overload takes field lists already built and a destination the test has opened itself.
  // With both aggregate lists empty, no row is posted and no group index is left on t, even though
  // a group field is given.
  TvrlFieldList group, none, destNone;
  group.Build(&t, "DTYPE");
  Grouping(t).GroupBy(&d, group, none, destNone);
  EXPECT_EQ(d.RecordCount(), 0);
  EXPECT_EQ(Grouping(t).GroupIndex(), nullptr);
}

TEST_F(GroupTest, ErrorsLeaveEverythingUsable) {
  TvrlMemTable d;
  struct Case { const char* group; const char* aggregates; const char* message; };
  const Case cases[] = {
      {"DTYPE", "DNO", "Field must be listed as group field or be covered by aggregate function."},
      {"DTYPE", "NOPE:SUM", "Field 'NOPE' not found"},
      {"NOPE", "QTY:SUM", "Field 'NOPE' not found"},
  };
  // All cases share d, so each failed call must leave the destination fit for the next one.
  for (const Case& c : cases) {
    try {
      Grouping(t).GroupBy(&d, c.group, c.aggregates);
      // Reached only when GroupBy did not throw; without it a missing error would pass unnoticed.
      ADD_FAILURE() << c.aggregates;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The source cannot be its own destination, and a null destination is refused with the same
  // exception type.
  EXPECT_THROW(Grouping(t).GroupBy(&t, "DTYPE", "QTY:SUM"), EMemTableError);
  EXPECT_THROW(Grouping(t).GroupBy(nullptr, "DTYPE", "QTY:SUM"), EMemTableError);
  EXPECT_THROW(Grouping(t).Aggregate("NOPE:SUM"), rtl::EDatabaseError);
  t.Close();
  EXPECT_THROW(Grouping(t).Aggregate("QTY:SUM"), rtl::EDatabaseError);
}

TEST_F(GroupTest, ConversionFailureMidWayKeepsPostedRowsAndNoHalfRow) {
  TvrlMemTable s;
  s.FieldDefs().Add("G", db::ftInteger);
  s.FieldDefs().Add("T", db::ftString, 10);
  s.Open();
  // Groups are handled in ascending order of G, so group 1 is complete and posted before the text
  // of group 2 fails to convert.
  s.AppendRecord({1, "5"});
  s.AppendRecord({2, "x"});   // not a number: SUM fails here
  TvrlMemTable d;
  EXPECT_THROW(Grouping(s).GroupBy(&d, "G", "T:SUM"), rtl::EConvertError);
  // Browse state shows that the row begun for group 2 was not left pending, and the count of 1
  // that the finished row stayed.
  EXPECT_EQ(d.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(d.RecordCount(), 1);
}

TEST_F(GroupTest, UserAggregatesCallTheDestinationHandler) {
  TvrlMemTable d;
  std::vector<std::pair<int, int>> calls;   // function, count
  // The handler sits on the service of the destination d although the grouping runs on t, and the
  // dataset passed to it is the source t.
  Grouping(d).OnUserAggregate = [&](db::TDataSet* ds, int fn, int count, double value, double& acc) {
    EXPECT_EQ(ds, &t);
    calls.emplace_back(fn, count);
    // A NaN accumulator is taken as 0, because adding to NaN would keep every later sum NaN. For C
    // the result is 4 * 4 + 7 * 7 = 65.
    acc = (std::isnan(acc) ? 0 : acc) + value * value;   // sum of squares
  };
  Grouping(t).GroupBy(&d, "DTYPE", "DTYPE;QTY:USR2");
  EXPECT_EQ(rowsOf(d), (std::vector<std::string>{"C|65", "E|40", "J|35"}));
  EXPECT_EQ(calls.size(), 7u);
  // The 2 comes from USR2, and the count of 0 shows that the handler gets the number of values
  // before the current one.
  EXPECT_EQ(calls.front(), (std::pair<int, int>{2, 0}));
  // Aggregate calls the table's own handler.
  int own = 0;
  // Aggregate has no destination, so this handler goes on t itself. It returns its own call
  // number, which ends at 7 after one call per row.
  Grouping(t).OnUserAggregate = [&](db::TDataSet*, int fn, int, double, double& acc) {
    EXPECT_EQ(fn, 3);
    acc = ++own;
  };
  EXPECT_EQ(Grouping(t).Aggregate("QTY:USR3").AsDouble(), 7.0);
}

TEST_F(GroupTest, GroupIndexIsMadeOnceAndBorrowedWhenOneFits) {
  TvrlMemTable d;
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");
  // The index belongs to the engine of t. The next grouping drops it, so this pointer must not be
  // used after that call.
  TvrlIndex* made = Grouping(t).GroupIndex();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Name(), kGroupIndexName);
  Grouping(t).GroupBy(&d, "DNO", "QTY:SUM");   // the earlier one is dropped
  EXPECT_EQ(t.Engine().Indexes().Get(kGroupIndexName), Grouping(t).GroupIndex());
  int groupIndexes = 0;
  // Counted by walking the whole list, since a lookup by name returns one index and would not
  // reveal a second with the same name.
  for (int i = 0; i < t.Engine().Indexes().Count(); ++i)
    groupIndexes += t.Engine().Indexes().Items(i)->Name() == kGroupIndexName;
  EXPECT_EQ(groupIndexes, 1);

  // With an index on DTYPE already defined, the next grouping can use it. The group index left
  // from DNO must go as well, and the rows must come out the same as with a made index.
  vrl::Indexing(t).AddIndex("BYTYPE", "DTYPE", {});
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");
  EXPECT_EQ(Grouping(t).GroupIndex(), nullptr);   // borrowed, not made
  EXPECT_EQ(t.Engine().Indexes().Get(kGroupIndexName), nullptr);
  EXPECT_EQ(rowsOf(d), (std::vector<std::string>{"C|11", "E|8", "J|9"}));
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

TEST_F(GroupTest, TheGroupIndexFollowsEditsUntilTheNextGrouping) {
  TvrlMemTable d;
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");
  // The group index is still in place at this point, so the append has to enter the row there too;
  // the invariant check covers that. "A" sorts before "C", so its group comes first.
  t.AppendRecord({"A", "A001", 1.0, 100});
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");
  EXPECT_EQ(rowsOf(d).front(), "A|100");
}

TEST_F(GroupTest, GroupingOnTwoFieldsWithNulls) {
  TvrlMemTable s;
  s.FieldDefs().Add("A", db::ftString, 5);
  s.FieldDefs().Add("B", db::ftInteger);
  s.Open();
  s.AppendRecord({"x", 1});
  s.AppendRecord({V::Null(), 1});
  s.AppendRecord({"x", V::Null()});
  s.AppendRecord({"x", 1});
  s.AppendRecord({V::Null(), 1});
  // B is both a group field and the counted field. The group with x and a null B therefore counts
  // 0 although it holds one row.
  auto d = Grouping(s).GroupBy("A;B", "A;B;B:COUNT");
  // A map keyed by the group values leaves the position of the null groups out of the check. Null
  // reads as empty text, so the key "/1" is the group with null A and B = 1.
  std::map<std::string, std::string> got;
  for (d->First(); !d->Eof(); d->Next())
    got[d->FieldByName("A")->AsString() + "/" + d->FieldByName("B")->AsString()] = d->FieldByName("B_COUNT")->AsString();
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"/1", "2"}, {"x/", "0"}, {"x/1", "2"}}));
}

TEST_F(GroupTest, ResetDropsTheDefinition) {
  TvrlMemTable master;
  master.FieldDefs().Add("DNO", db::ftString, 10);
  master.Open();
  db::TDataSource source;
  source.SetDataSet(&master);
  // An index, a master link and a filter are all put in place first, so that each check after
  // Reset has something that was really cleared.
  vrl::Indexing(t).AddIndex("BYNO", "DNO", {});
  t.SetIndexName("BYNO");
  vrl::MasterDetail(t).SetMasterFields("DNO");
  vrl::MasterDetail(t).SetMasterSource(&source);
  t.SetFilterText("QTY > 1");
  t.SetFiltered(true);
  Grouping(t).Reset();
  EXPECT_EQ(vrl::MasterDetail(t).MasterSource(), nullptr);
  EXPECT_EQ(vrl::MasterDetail(t).MasterFields(), "");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.FieldCount(), 0);
  EXPECT_EQ(t.FieldDefs().Count(), 0);
  EXPECT_EQ(t.IndexDefs().Count(), 0);
  EXPECT_FALSE(t.Filtered());
  // After a reset the table can be defined anew. The old filter refers to QTY, which no longer
  // exists, so it has to be off for this row to be counted.
  t.FieldDefs().Add("Z", db::ftInteger);
  t.Open();
  t.AppendRecord({1});
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST(GroupNames, AggregateWordsAndNames) {
  using O = TvrlifoOption;
  TvrlMemTable t;
  struct Case { const char* word; TvrlifoOptions options; const char* name; };
  const Case cases[] = {
      {"SUM", {O::mtifoAggregate, O::mtifoAggSum}, "F_SUM"},       {"MIN", {O::mtifoAggregate, O::mtifoAggMin}, "F_MIN"},
      {"MAX", {O::mtifoAggregate, O::mtifoAggMax}, "F_MAX"},       {"COUNT", {O::mtifoAggregate, O::mtifoAggCount}, "F_COUNT"},
      {"AVG", {O::mtifoAggregate, O::mtifoAggAvg}, "F_AVG"},       {"STDDEV", {O::mtifoAggregate, O::mtifoAggStdDev}, "F_STDDEV"},
      {"USR1", {O::mtifoAggregate, O::mtifoAggUsr1}, "F_USR1"},    {"USR2", {O::mtifoAggregate, O::mtifoAggUsr2}, "F_USR2"},
      {"USR3", {O::mtifoAggregate, O::mtifoAggUsr3}, "F_USR3"},    {"sum", {}, "F"},
      {"AVERAGE", {}, "F"},
  };
  // The words are case-sensitive: "sum" matches nothing, as does "AVERAGE", and both give an empty
  // option set, for which the field name comes back unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(GetAggregateFieldOption(c.word), c.options) << c.word;
    EXPECT_EQ(Grouping(t).GetAggregateFieldName("F", c.options), c.name) << c.word;
  }
  // The part after the colon adds to the extract options: N sets mtifoIgnoreNull. An unknown word
  // gives an empty set.
  EXPECT_EQ(GetExtractFieldOption("DATE:N"), (TvrlifoOptions{O::mtifoExtract, O::mtifoAsDate, O::mtifoIgnoreNull}));
  EXPECT_EQ(GetExtractFieldOption("X"), TvrlifoOptions{});
}

// A table that names its aggregate fields its own way: GroupBy follows it.
class PrefixNamingTable : public TvrlMemTable {
public:
  PrefixNamingTable() {
    Grouping(*this).OnGetAggregateFieldName = [](db::TDataSet*, const std::string& fieldName, TvrlifoOptions,
                                                 std::string& name) {
      // name arrives holding the default, such as QTY_SUM; cutting the field name and the
      // underscore leaves SUM, which gives SUM_OF_QTY. For a plain field the two names are equal
      // and the cut would start past the end, making substr throw, hence the test.
      if (name != fieldName) name = name.substr(fieldName.size() + 1) + "_OF_" + fieldName;
    };
  }
};

TEST_F(GroupTest, DerivedNamingReachesTheDestination) {
  PrefixNamingTable d;
  // The naming handler is taken from the destination d, not from t, on which GroupBy is called.
  // The plain group field DTYPE keeps its name.
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");
  EXPECT_EQ(namesOf(d), (std::vector<std::string>{"DTYPE", "SUM_OF_QTY"}));
  EXPECT_EQ(rowsOf(d), (std::vector<std::string>{"C|11", "E|8", "J|9"}));
}

}  // namespace
