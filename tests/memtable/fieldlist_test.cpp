// Field lists: building from "Name;Age:DN" texts, and the list operations.
#include <gtest/gtest.h>

#include "memtable/fieldlist.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using O = TvrlifoOption;

// Checks the list that turns texts such as "Name;Age:DN" into fields with options, against an open
// table of three fields. Build looks each name up in the table and fills parallel arrays, where
// one index gives an entry's field, options, number and data offset. It also sets the primary
// count, which later tells the named entries from order fields added behind them. The remaining
// tests merge, compare and change lists made this way.
class FieldListTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("Name", db::ftString, 20);
    t.FieldDefs().Add("Age", db::ftInteger);
    t.FieldDefs().Add("Born", db::ftDateTime);
    t.Open();
  }
  db::TField* field(const char* name) { return t.FieldByName(name); }
  TvrlMemTable t;
};

TEST_F(FieldListTest, BuildReadsNamesAndOptionLetters) {
  TvrlFieldList l;
  l.Build(&t, "Name;Age:DN");
  ASSERT_EQ(l.Count(), 2);
  EXPECT_EQ(l.PrimaryCount(), 2);
  EXPECT_EQ(l.Fields[0], field("Name"));
  EXPECT_EQ(l.Fields[1], field("Age"));
  EXPECT_TRUE(l.Options[0].Empty());
  EXPECT_EQ(l.Options[1], (TvrlifoOptions{O::mtifoDescending, O::mtifoIgnoreNull}));
  EXPECT_EQ(l.FieldNo[1], field("Age")->FieldNo());
  EXPECT_EQ(l.FieldOfs[1], t.Common().GetFieldDataOffset(field("Age")));
  // The text form carries the names only; the option letters are not written back.
  EXPECT_EQ(l.GetAsString(), "Name;Age");
  EXPECT_EQ(l.DataSet(), &t);
}

TEST_F(FieldListTest, OptionTexts) {
  struct Case { const char* text; TvrlifoOptions expected; };
  // Letters combine in either case and any order; a repeated C counts once and the X adds nothing.
  // A known word is taken whole, so DATE does not set descending through its D. N standing alone
  // also sets mtifoExtract, which it does not do beside D. After a word, a second colon may add N,
  // while an X there is ignored.
  const Case cases[] = {
      {"Age:N", {O::mtifoExtract, O::mtifoIgnoreNull}},
      {"Age:dn", {O::mtifoDescending, O::mtifoIgnoreNull}},
      {"Age:ND", {O::mtifoDescending, O::mtifoIgnoreNull}},
      {"Age:CCQPLSKIWX", {O::mtifoCaseInsensitive, O::mtifoNullFirst, O::mtifoPartial, O::mtifoIgnoreLocale,
                          O::mtifoIgnoreNonSpace, O::mtifoIgnoreKanatype, O::mtifoIgnoreSymbols, O::mtifoIgnoreWidth}},
      {"Age:sum", {O::mtifoAggregate, O::mtifoAggSum}},
      {"Age:STDDEV", {O::mtifoAggregate, O::mtifoAggStdDev}},
      {"Age:USR2", {O::mtifoAggregate, O::mtifoAggUsr2}},
      {"Born:DATE", {O::mtifoExtract, O::mtifoAsDate}},
      {"Born:datetime:n", {O::mtifoExtract, O::mtifoAsDateTime, O::mtifoIgnoreNull}},
      {"Born:TIME:X", {O::mtifoExtract, O::mtifoAsTime}},
      {"Age:", {}},
  };
  for (const Case& c : cases) {
    TvrlFieldList l;
    l.Build(&t, c.text);
    ASSERT_EQ(l.Count(), 1) << c.text;
    EXPECT_EQ(l.Options[0], c.expected) << c.text;
  }
}

TEST_F(FieldListTest, AggregateNamingReplacesTheFieldName) {
  // The table is closed while the definition is added, and reopening it creates the Age_SUM field
  // that Build has to find.
  t.Close();
  t.FieldDefs().Add("Age_SUM", db::ftFloat);
  t.Open();
  TvrlFieldList l;
  // With true as the last argument the name looked up is Age_SUM, made from the field name and the
  // aggregate word, instead of Age.
  l.Build(&t, "Age:SUM", true);
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l.Fields[0], field("Age_SUM"));
  // Two aggregates are set here, and the sum decides the name.
  EXPECT_EQ(GetAggregateFieldName("X", {O::mtifoAggregate, O::mtifoAggMax, O::mtifoAggSum}), "X_SUM");
  EXPECT_EQ(GetAggregateFieldName("X", {O::mtifoExtract}), "X");
  // Lower-case "max" finds no option here, although Build accepts "Age:sum".
  EXPECT_TRUE(GetAggregateFieldOption("max").Empty());
}

TEST_F(FieldListTest, UnknownAndUnindexableFieldsAreRefused) {
  TvrlFieldList l;
  EXPECT_THROW(l.Build(&t, "Name;Nope"), rtl::EDatabaseError);
  EXPECT_EQ(l.Count(), 1);   // what came before the failing name stays
  // Changing the kind of the live field is enough to make Build refuse it; it is put back at the
  // end of the test.
  field("Age")->SetFieldKind(db::TFieldKind::fkAggregate);
  try {
    l.Build(&t, "Age");
    FAIL() << "aggregate field accepted";
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Can't index on field Age");
  }
  field("Age")->SetFieldKind(db::TFieldKind::fkData);
}

TEST_F(FieldListTest, GrowsPastTwentyEntries) {
  TvrlFieldList l;
  // Add returns the index of the new entry and accepts the same field repeatedly.
  for (int i = 0; i < 45; ++i) EXPECT_EQ(l.Add(&t, field(i % 2 ? "Age" : "Name"), {}), i);
  EXPECT_EQ(l.Count(), 45);
  EXPECT_EQ(l.Fields.size(), l.Options.size());
  // The array size is room, not use: it starts at 20 and may exceed Count, so loops must stop at
  // Count. Clear brings it back to 20.
  EXPECT_GE(l.Fields.size(), 45u);
  EXPECT_EQ(l.PrimaryCount(), 0);   // Add alone names no primary entries
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Fields.size(), 20u);
}

TEST_F(FieldListTest, LookupOperations) {
  TvrlFieldList l;
  l.Build(&t, "Name:C;Age:D");
  EXPECT_EQ(l.IndexOf(field("Age")), 1);
  EXPECT_EQ(l.IndexOf(field("Born")), -1);
  EXPECT_EQ(l.FindField("Age"), field("Age"));
  EXPECT_EQ(l.FindField("age"), nullptr);   // exact name only
  l.ClearOptions();
  EXPECT_TRUE(l.Options[0].Empty());
  EXPECT_TRUE(l.Options[1].Empty());
}

TEST_F(FieldListTest, AssignMergeAndAdditionalOrderFields) {
  TvrlFieldList a, b;
  a.Build(&t, "Name:C;Age");
  // Set only to show that AssignTo copies the entries and the primary count but leaves the locate
  // options behind.
  a.LocateOptions = {db::TLocateOption::loPartialKey};
  a.AssignTo(b);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(b.PrimaryCount(), 2);
  EXPECT_TRUE(b.LocateOptions.Empty());

  TvrlFieldList d;
  d.Build(&t, "Name:D;Age:N;Born");
  // Merging adds to what the target has: Name held D and gains C. Age keeps its own options
  // because the source has none for it, and Born, absent from the source, stays empty.
  a.MergeOptionsTo(d);
  EXPECT_EQ(d.Options[0], (TvrlifoOptions{O::mtifoDescending, O::mtifoCaseInsensitive}));
  EXPECT_EQ(d.Options[1], (TvrlifoOptions{O::mtifoExtract, O::mtifoIgnoreNull}));
  EXPECT_TRUE(d.Options[2].Empty());

  TvrlFieldList order;
  order.Build(&t, "Born:D;Name");
  // Name is already in the list and is not added twice. Born goes behind the primary entries with
  // its D, so Count becomes 3 while the primary count stays 2.
  a.DefineAdditionalOrderFields(&t, order);
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(a.PrimaryCount(), 2);
  EXPECT_EQ(a.Fields[2], field("Born"));
  EXPECT_EQ(a.Options[2], TvrlifoOptions{O::mtifoDescending});
}

TEST_F(FieldListTest, SetOptionsSetsAndClears) {
  TvrlFieldList l;
  l.Build(&t, "Name:C;Age:C;Born");
  // The option is set on the named fields and removed from the others: Born gains it, Name keeps
  // it and Age loses it.
  l.SetOptions(&t, O::mtifoCaseInsensitive, "Born;Name");
  EXPECT_TRUE(l.Options[0].Contains(O::mtifoCaseInsensitive));
  EXPECT_FALSE(l.Options[1].Contains(O::mtifoCaseInsensitive));
  EXPECT_TRUE(l.Options[2].Contains(O::mtifoCaseInsensitive));
}

TEST_F(FieldListTest, IsEqualToAndStartsWith) {
  TvrlFieldList longer, shorter, other, caseless, extended;
  longer.Build(&t, "Name;Age;Born");
  shorter.Build(&t, "Name;Age");
  other.Build(&t, "Age;Name");
  caseless.Build(&t, "Name:C;Age");
  extended.Build(&t, "Name");
  TvrlFieldList order;
  order.Build(&t, "Age;Born");
  extended.DefineAdditionalOrderFields(&t, order);   // Name | Age;Born, primary count 1

  // Both comparisons must give the same answers to these checks, so they run through one member
  // pointer.
  for (bool (TvrlFieldList::*op)(const TvrlFieldList&, bool, bool) const :
       {&TvrlFieldList::IsEqualTo, &TvrlFieldList::StartsWith}) {
    // Only the argument's entries have to match, in order, from the front. A longer list thus
    // equals a shorter one, but not the reverse.
    EXPECT_TRUE((longer.*op)(shorter, false, false));
    EXPECT_FALSE((shorter.*op)(longer, false, false));
    EXPECT_FALSE((shorter.*op)(other, false, false));
    EXPECT_TRUE((shorter.*op)(caseless, false, false));
    // The first flag makes options count, so Name:C no longer matches Name.
    EXPECT_FALSE((shorter.*op)(caseless, true, false));
    EXPECT_FALSE((shorter.*op)(extended, false, false));
    // The second flag limits the comparison to the argument's primary entries. Here that is Name
    // alone; without it the three entries of extended are too many for a list of two.
    EXPECT_TRUE((shorter.*op)(extended, false, true));
  }
}

}  // namespace
