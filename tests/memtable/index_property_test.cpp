// Property: whatever sequence of appends, inserts, edits and deletes goes through the table, every
// maintained index lists exactly the records of its scope, in the order a fresh sort gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>

#include "check_invariants.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCompareOption;

// Puts one open table with seven indexes over three fields through random changes made with the
// ordinary dataset calls. step makes a single change and sometimes switches the current index;
// checkIndexes then works out each index's scope from the stored records and sorts it afresh for
// comparison. The fixed seed repeats the same sequence on a given standard library, so the step
// number in a failure trace is enough to reach the failure again.
class IndexProperty : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("K", db::ftString, 3);
    t.FieldDefs().Add("M", db::ftInteger);
    t.FieldDefs().Add("V", db::ftInteger);
    t.Open();
    vrl::Indexing(t).AddIndex2("IK", "K", {});
    vrl::Indexing(t).AddIndex2("IMK", "M;K", {CO::mtcoDescending});
    vrl::Indexing(t).AddIndex2("IKCI", "K;V", {CO::mtcoCaseInsensitive, CO::mtcoNullFirst});
    vrl::Indexing(t).AddIndex2("IKD", "K", {CO::mtcoDescending});
    // The filter reads a non-key field.
    vrl::Indexing(t).AddFilteredIndex2("FV", "K", {}, kDefaultIndexStatuses, "V > 50", {}, {});
    // Ordinal orders, built from the key bytes themselves when rebuilt.
    vrl::Indexing(t).AddIndex2("IKO", "K", {CO::mtcoIgnoreLocale});
    vrl::Indexing(t).AddIndex2("IKOCI", "K", {CO::mtcoIgnoreLocale, CO::mtcoCaseInsensitive, CO::mtcoDescending});
  }

  std::optional<int> intOf(PvrlRecord r, const char* field) {
    // A slot starts with its presence byte and the value follows at offset 1, so the integer may
    // be unaligned and is copied out with memcpy.
    const uint8_t* slot = t.Common().GetFieldPointer(r, t.FieldByName(field));
    if (slot[0] != kPresenceValue) return std::nullopt;
    int v;
    std::memcpy(&v, slot + 1, 4);
    return v;
  }

  void setRandomValues() {
    // The bracket (0x5B) lies between Z (0x5A) and a (0x61), so its place among the letters
    // depends on how case is folded. pick(10) below must match the length of this list.
    static const char* kKeys[] = {"a", "b", "B", "c", "ab", "", "\xC3\xA9", "Z", "[", "A"};
    const std::string k = kKeys[pick(10)];
    if (k.empty()) t.FieldByName("K")->Clear();
    else t.FieldByName("K")->SetAsString(k);
    // M is null one time in six and otherwise 0 to 3, so ties are common and the K part of IMK has
    // to decide.
    if (pick(6) == 0) t.FieldByName("M")->Clear();
    else t.FieldByName("M")->SetAsInteger(pick(4));
    // Of the values 0 to 100, the 50 above 50 pass FV's filter, so about half the records are in
    // its scope.
    t.FieldByName("V")->SetAsInteger(pick(101));
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  void gotoRandomRow() {
    t.First();
    // max keeps pick's argument at 1 or more: the current index can be empty when step inserts,
    // and pick(1) is 0.
    t.MoveBy(pick(std::max(t.RecordCount(), 1)));
  }

  void step() {
    const int count = t.RecordCount();
    // Below 5 rows the table can only grow (cases 0 and 1), above 60 it is edited or deleted from
    // (3 and 4). The count is that of the current index, so under FV the store may hold more.
    switch (count < 5 ? pick(2) : count > 60 ? 3 + pick(2) : pick(5)) {
      case 0:
        t.Append();
        setRandomValues();
        t.Post();
        break;
      case 1:
        gotoRandomRow();
        t.Insert();
        setRandomValues();
        t.Post();
        break;
      case 2:
      case 3:
        gotoRandomRow();
        t.Edit();
        // Moving V from 40 to 80 leaves FV's key K alone, yet the record must enter that index.
        if (pick(3) == 0) t.FieldByName("V")->SetAsInteger(pick(101));   // often only a non-key field
        else setRandomValues();
        t.Post();
        break;
      default:
        gotoRandomRow();
        t.Delete();
        break;
    }
    if (pick(10) == 0) {
      static const char* kNames[] = {"", "IK", "IMK", "IKCI", "FV", "IKO", "IKOCI"};
      t.SetIndexName(kNames[pick(7)]);
    }
  }

  void checkIndexes() {
    std::vector<PvrlRecord> stored;
    for (intptr_t i = 0; i < t.Common().RecordCount(); ++i)
      if (PvrlRecord r = t.Common().Records(i)) stored.push_back(r);
    for (int n = 0; n < t.Engine().Indexes().Count(); ++n) {
      TvrlIndex* idx = t.Engine().Indexes().Items(n);
      SCOPED_TRACE(idx->Name());
      // A dirty index may still list records that are gone, so this comes before its list is read.
      ASSERT_FALSE(idx->IsDirty());
      std::vector<PvrlRecord> scope;
      for (PvrlRecord r : stored) {
        const std::optional<int> v = intOf(r, "V");
        // A null V counts as outside the filter.
        if (idx->Name() != "FV" || (v && *v > 50)) scope.push_back(r);
      }
      const TvrlRecordList& refs = idx->References();
      ASSERT_EQ(std::set<PvrlRecord>(refs.begin(), refs.end()), std::set<PvrlRecord>(scope.begin(), scope.end()));
      // The sets hide a record listed twice; the sizes do not.
      ASSERT_EQ(refs.size(), scope.size());
      if (idx->IsRowOrder()) continue;
      const TvrlFieldList& list = idx->IndexFieldList();
      // The second flag, the tie-break, is off, so records with equal keys compare as 0.
      auto cmp = [&](PvrlRecord a, PvrlRecord b) { return idx->CompareIndexKeys(list, a, b, true, false, false, false); };
      std::stable_sort(scope.begin(), scope.end(), [&](PvrlRecord a, PvrlRecord b) { return cmp(a, b) < 0; });
      // Keys are compared instead of pointers, since two records with key "a" may stand in either
      // order.
      for (size_t i = 0; i < refs.size(); ++i) ASSERT_EQ(cmp(refs[i], scope[i]), 0) << "position " << i;
    }
    ASSERT_EQ(t.RecordCount(), static_cast<int>(t.Engine().CurIndex()->Count()));
  }

  TvrlMemTable t;
  std::mt19937 rng{20261216};
};

TEST_F(IndexProperty, MaintainedIndexesEqualAFreshSortAfterEveryStep) {
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    step();
    // An ASSERT inside a helper only returns from that helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
    ASSERT_NO_FATAL_FAILURE(checkIndexes());
  }
}

TEST_F(IndexProperty, RebuildGivesTheSameOrderAsMaintenance) {
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    step();
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  }
  // These are copies, because the rebuild refills the lists they are taken from.
  std::vector<TvrlRecordList> maintained;
  for (int n = 0; n < t.Engine().Indexes().Count(); ++n)
    maintained.push_back(t.Engine().Indexes().Items(n)->References());
  {
    TvrlStoreLock lock(t.Common());
    t.Engine().Indexes().MarkAllDirty();
  }
  vrl::Indexing(t).UpdateIndexes();
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  for (int n = 1; n < t.Engine().Indexes().Count(); ++n) {
    TvrlIndex* idx = t.Engine().Indexes().Items(n);
    SCOPED_TRACE(idx->Name());
    // Equal sizes are asserted first, which keeps the reads from the copied list below in range.
    ASSERT_EQ(idx->Count(), static_cast<intptr_t>(maintained[static_cast<size_t>(n)].size()));
    for (intptr_t i = 0; i < idx->Count(); ++i)
      ASSERT_EQ(idx->CompareIndexKeys(idx->IndexFieldList(), idx->Reference(i),
                                      maintained[static_cast<size_t>(n)][static_cast<size_t>(i)], true, false, false,
                                      false),
                0);
  }
}

}  // namespace
