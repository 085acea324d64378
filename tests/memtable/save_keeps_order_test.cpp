// A save lifts a range or a master/detail restriction for its duration and puts it back
// afterwards. Putting it back must not make the range's own field list the table's
// IndexFieldNames: the user's order is what IndexFieldNames and IndexName say, and operations that
// restore that order (a load from another dataset, an added index) read them.
#include <gtest/gtest.h>

#include <vector>

#include "check_invariants.h"
#include "formats/binaryformat.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "memtable/ranges.h"
#include "rtl/streams.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

std::vector<int> ids(db::TDataSet& ds) {
  std::vector<int> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("ID")->AsInteger());
  return out;
}

TEST(SaveKeepsOrder, ARangeOnOtherFieldsLeavesTheNamesOfTheUsersOrderAfterASave) {
  TvrlMemTable t;
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 10);
  t.FieldDefs().Add("VAL", db::ftInteger);
  t.Open();
  t.AppendRecord({1, "b", 5});
  t.AppendRecord({2, "a", 7});
  t.AppendRecord({3, "a", 5});
  t.AppendRecord({4, "c", 1});
  t.SetIndexFieldNames("NAME;VAL");
  vrl::Ranges(t).SetRange("VAL", {V(5)}, {V(7)});
  ASSERT_EQ(ids(t), (std::vector<int>{3, 1, 2}));

  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream image;
  vrl::Persistence(t).SaveToStreamViaFormat(image, &format);
  EXPECT_TRUE(vrl::Ranges(t).RangeActive());
  EXPECT_EQ(ids(t), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(t.IndexFieldNames(), "NAME;VAL");
  EXPECT_EQ(t.IndexName(), "__MT__DEFAULT_");

  vrl::Ranges(t).CancelRange();
  vrl::Indexing(t).AddIndex("BYVAL", "VAL", {});
  EXPECT_EQ(t.IndexFieldNames(), "NAME;VAL");
  EXPECT_EQ(ids(t), (std::vector<int>{3, 2, 1, 4}));
  memtest::CheckTableInvariants(t);
}

}  // namespace
