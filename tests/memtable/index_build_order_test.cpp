// An index built by the sort keys of its leading text field over rows in every state a table
// holds them: loaded rows no cursor placed (kept in store order, before the placed ones), rows
// placed by an edit, deleted rows whose slots new rows took. Equal keys are where the build's
// tie order shows, so the keys repeat a lot. The order must be the index's own comparison with
// its tie break, whatever the options, and a build that runs out of memory at any of its growth
// points leaves the table as it was and nothing allocated behind.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "check_invariants.h"
#include "memtable/alloc_faults.h"
#include "memtable/copying.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/record_pool.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCompareOption;

struct BuildCase {
  const char* name;
  const char* fields;
  TvrlMemTableCompareOptions options;
};
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

const BuildCase kCases[] = {
    {"Locale", "K", {}},
    {"LocaleDescending", "K", {CO::mtcoDescending}},
    {"LocaleNullFirst", "K", {CO::mtcoNullFirst}},
    {"Ordinal", "K", {CO::mtcoIgnoreLocale}},
    {"OrdinalDescendingNullFirst", "K", {CO::mtcoIgnoreLocale, CO::mtcoDescending, CO::mtcoNullFirst}},
    {"OrdinalCaseInsensitive", "K", {CO::mtcoIgnoreLocale, CO::mtcoCaseInsensitive}},
    {"TwoFields", "K;V", {CO::mtcoIgnoreLocale}},
};

// Four keys (one of them null, two equal but for case, one a chunk and more long) over `rows` rows.
const char* KeyFor(int i) {
  static const char* kKeys[] = {"", "pear", "Pear", "abcdefghabcdefgh tail"};
  return kKeys[(i * 7 + i / 5) % 4];
}

class IndexBuildOrder : public ::testing::TestWithParam<BuildCase> {
protected:
  void SetUp() override {
    for (TvrlMemTable* table : {&source, &t}) {
      table->FieldDefs().Add("K", db::ftString, 30);
      table->FieldDefs().Add("V", db::ftInteger);
      table->Open();
    }
  }

  void setRow(TvrlMemTable& table, int i) {
    const std::string k = KeyFor(i);
    if (k.empty()) table.FieldByName("K")->Clear();
    else table.FieldByName("K")->SetAsString(k);
    table.FieldByName("V")->SetAsInteger(i % 3);
  }

  // The rows loaded (no cursor places them), every third edited through the cursor (which places
  // it), every seventh deleted and new rows appended into the freed slots.
  void fill(int rows) {
    for (int i = 0; i < rows; ++i) {
      source.Append();
      setRow(source, i);
      source.Post();
    }
    vrl::Copying(t).LoadFromDataSet(&source, {}, "");
    int n = 0;
    for (t.First(); !t.Eof(); ++n) {
      if (n % 7 == 3) {
        t.Delete();
        continue;
      }
      if (n % 3 == 1) {
        t.Edit();
        t.FieldByName("V")->SetAsInteger(n % 3 + 10);
        t.Post();
      }
      t.Next();
    }
    for (int i = 0; i < rows / 10; ++i) {
      t.Append();
      setRow(t, rows + i);
      t.Post();
    }
  }

  // The index holds every row once, each pair of neighbours in the order its comparison gives with
  // the tie break; the rows that tie on their keys were placed and unplaced ones alike.
  void expectOrdered(const char* name) {
    TvrlIndex* idx = t.Engine().Indexes().Get(name);
    ASSERT_NE(idx, nullptr);
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
    const TvrlRecordList& refs = idx->References();
    ASSERT_EQ(static_cast<int>(refs.size()), t.RecordCount());
    ASSERT_EQ(std::set<PvrlRecord>(refs.begin(), refs.end()).size(), refs.size());
    int placed = 0;
    for (PvrlRecord r : refs) placed += r->RecordNo >= 0;
    ASSERT_GT(placed, 0);
    ASSERT_LT(placed, static_cast<int>(refs.size()));
    for (size_t i = 1; i < refs.size(); ++i)
      ASSERT_LE(idx->CompareIndexKeys(idx->IndexFieldList(), refs[i - 1], refs[i], false, true, false, false), 0)
          << "position " << i;
  }

  TvrlMemTable source;
  TvrlMemTable t;
};

TEST_P(IndexBuildOrder, TiesFollowTheStoreOrderAcrossLoadedEditedAndNewRows) {
  const BuildCase& c = GetParam();
  fill(500);
  vrl::Indexing(t).AddIndex2("I", c.fields, c.options);
  ASSERT_NO_FATAL_FAILURE(expectOrdered("I"));
}

TEST_P(IndexBuildOrder, ABuildThatRunsOutOfMemoryLeavesTheTableAsItWas) {
  const BuildCase& c = GetParam();
  fill(200);
  const int rows = t.RecordCount();
  const int defs = t.IndexDefs().Count();
  const size_t blocks = TvrlRecordPools::LiveBlocks();
  int failures = 0;
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 200) << "the build never got through";
    FailAllocationAt(k);
    try {
      vrl::Indexing(t).AddIndex2("I", c.fields, c.options);
    } catch (const rtl::EOutOfMemory&) {
      FailAllocationAt(0);
      ++failures;
      SCOPED_TRACE("fault " + std::to_string(k));
      ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
      ASSERT_EQ(t.RecordCount(), rows);
      ASSERT_EQ(t.IndexDefs().Count(), defs);
      ASSERT_EQ(t.Engine().Indexes().Get("I"), nullptr);
      ASSERT_EQ(TvrlRecordPools::LiveBlocks(), blocks);
      continue;
    }
    FailAllocationAt(0);
    break;
  }
  // The reference list, the entries, the keys and the prefixes at least.
  EXPECT_GE(failures, 4);
  ASSERT_NO_FATAL_FAILURE(expectOrdered("I"));
}

INSTANTIATE_TEST_SUITE_P(Options, IndexBuildOrder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

}  // namespace
