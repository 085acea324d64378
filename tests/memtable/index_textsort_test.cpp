// An index built over existing rows sorts by the sort keys of its leading text field, several key
// bytes at a time. Whatever the keys (long shared beginnings, equal keys, keys that are the start
// of others, nulls) and options, the order must be the one the index's own comparison gives.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "check_invariants.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCompareOption;

struct SortCase {
  const char* name;
  const char* fields;
  TvrlMemTableCompareOptions options;
};

// Keys that share beginnings of 0 to 40 bytes, end inside and on the edges of eight-byte chunks,
// repeat, differ only in case, and are sometimes null (the empty text).
std::string RandomKey(std::mt19937& rng) {
  static const char* kStems[] = {"", "abcdefg", "abcdefgh", "abcdefghABCDEFGH", "abcdefghabcdefgh12345678",
                                 "abcdefghabcdefgh12345678zz", "Zebra crossing at the corner"};
  static const char* kTails[] = {"", "a", "A", "b", " ", "~", "ab", "abcdefgh", "\xC3\xA9"};
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  return std::string(kStems[pick(7)]) + kTails[pick(9)];
}

class IndexTextSort : public ::testing::TestWithParam<SortCase> {
protected:
  void SetUp() override {
    t.FieldDefs().Add("K", db::ftString, 60);
    t.FieldDefs().Add("V", db::ftInteger);
    t.Open();
  }
  void setRandomKey() {
    const std::string k = RandomKey(rng);
    if (k.empty()) t.FieldByName("K")->Clear();
    else t.FieldByName("K")->SetAsString(k);
  }
  void appendRows(int n) {
    for (int i = 0; i < n; ++i) {
      t.Append();
      setRandomKey();
      t.FieldByName("V")->SetAsInteger(static_cast<int>(rng() % 5));
      t.Post();
    }
  }

  TvrlMemTable t;
  std::mt19937 rng{7};
};

TEST_P(IndexTextSort, OrderEqualsTheIndexComparison) {
  const SortCase& c = GetParam();
  appendRows(600);
  vrl::Indexing(t).AddIndex2("I", c.fields, c.options);
  TvrlIndex* idx = t.Engine().Indexes().Get("I");
  ASSERT_NE(idx, nullptr);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  const TvrlRecordList& refs = idx->References();
  ASSERT_EQ(refs.size(), 600u);
  ASSERT_EQ(std::set<PvrlRecord>(refs.begin(), refs.end()).size(), 600u);
  for (size_t i = 1; i < refs.size(); ++i)
    ASSERT_LE(idx->CompareIndexKeys(idx->IndexFieldList(), refs[i - 1], refs[i], false, true, false, false), 0)
        << "position " << i;
}

// Searches on the index settle most steps on the kept key prefixes; after edits, inserts and
// deletes they must find what a walk over the rows finds.
TEST_P(IndexTextSort, LocateOnTheIndexFindsWhatAWalkFinds) {
  const SortCase& c = GetParam();
  appendRows(200);
  vrl::Indexing(t).AddIndex2("I", c.fields, c.options);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    t.SetIndexName("");
    for (int i = 0; i < 30; ++i) {
      t.First();
      t.MoveBy(static_cast<int>(rng() % static_cast<unsigned>(t.RecordCount())));
      if (i % 5 == 4) {
        t.Delete();
        continue;
      }
      if (i % 5 == 0) t.Insert();
      else t.Edit();
      setRandomKey();
      t.Post();
    }
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
    std::mt19937 keys(round);
    for (int i = 0; i < 60; ++i) {
      const std::string k = RandomKey(keys);
      if (k.empty()) continue;
      SCOPED_TRACE(k);
      t.SetIndexName("");
      const bool walked = t.Locate("K", rtl::Variant(k), {});
      t.SetIndexName("I");
      const bool searched = t.Locate("K", rtl::Variant(k), {});
      ASSERT_EQ(searched, walked);
      if (searched) {
        ASSERT_EQ(t.FieldByName("K")->AsString(), k);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, IndexTextSort,
    ::testing::Values(SortCase{"Locale", "K", {}}, SortCase{"LocaleDescending", "K", {CO::mtcoDescending}},
                      SortCase{"LocaleNullFirst", "K", {CO::mtcoNullFirst}},
                      SortCase{"LocaleCaseInsensitive", "K", {CO::mtcoCaseInsensitive}},
                      SortCase{"Ordinal", "K", {CO::mtcoIgnoreLocale}},
                      SortCase{"OrdinalDescendingNullFirst", "K",
                               {CO::mtcoIgnoreLocale, CO::mtcoDescending, CO::mtcoNullFirst}},
                      SortCase{"OrdinalCaseInsensitive", "K", {CO::mtcoIgnoreLocale, CO::mtcoCaseInsensitive}},
                      SortCase{"TwoFields", "K;V", {CO::mtcoIgnoreLocale}},
                      SortCase{"TwoFieldsDescending", "K;V", {CO::mtcoDescending}}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

}  // namespace
