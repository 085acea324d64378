// The copying service as a table's own object: its handler belongs to one table and stays for
// every later copy, and what one copy sets for its run does not outlast the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/rowset.h"
#include "memtable/copying.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCopyTableOption;

void defineRows(TvrlMemTable& t, int rows) {
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 20);
  t.Open();
  for (int i = 1; i <= rows; ++i) t.AppendRecord({i, "n" + std::to_string(i)});
  t.First();
}

TEST(CopyingService, TheSetupHandlerBelongsToItsTableAndStaysForLaterCopies) {
  TvrlMemTable source, a, b;
  defineRows(source, 2);
  EXPECT_EQ(&Copying(a), &Copying(a));
  std::vector<std::string> seen;
  Copying(a).OnSetupFieldProperties = [&](db::TDataSet* ds, db::TField* f) {
    EXPECT_EQ(ds, &a);
    seen.push_back(f->FieldName());
  };
  Copying(a).LoadFromDataSet(&source, {CO::mtcpoStructure, CO::mtcpoProperties}, "");
  EXPECT_EQ(seen, (std::vector<std::string>{"ID", "NAME"}));
  EXPECT_EQ(a.RecordCount(), 2);

  // Another table's copies do not reach a's handler.
  Copying(b).LoadFromDataSet(&source, {CO::mtcpoStructure, CO::mtcpoProperties}, "");
  EXPECT_EQ(seen.size(), 2u);
  // a's next copy still does.
  Copying(a).CopyFieldsProperties(&source, &a);
  EXPECT_EQ(seen.size(), 4u);
}

TEST(CopyingService, AFailedSaveLeavesLaterCopiesReportingAsLoads) {
  TvrlMemTable table, more;
  defineRows(table, 3);
  defineRows(more, 3);
  db::TRowsetDataSet refusing;
  refusing.FieldDefs().Add("ID", db::ftInteger);
  refusing.Open();
  refusing.BeforePost = [](db::TDataSet*) { throw rtl::Exception("refused"); };
  EXPECT_THROW(Copying(table).SaveToDataSet(&refusing, {}, ""), rtl::Exception);
  EXPECT_TRUE(table.SavedCompletely());
  EXPECT_FALSE(table.LoadedCompletely());

  // A copy into the table that stops at its count before the source's end: a load that is not
  // complete; the failed save's report stays as it was.
  more.First();
  EXPECT_EQ(Copying(table).CopyRecords(&more, &table, 1, false, "", false), 1);
  EXPECT_FALSE(table.LoadedCompletely());
  EXPECT_TRUE(table.SavedCompletely());
  EXPECT_EQ(table.RecordCount(), 4);
}

}  // namespace
