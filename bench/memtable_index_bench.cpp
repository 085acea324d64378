// Costs of the in-memory table's filter and indexes over a million records: evaluating the window's
// filter "DTYPE='J'" per record, counting through a filtered cursor, building a sorted index over
// string keys (beside a plain std::sort of the same keys), and binary searches in it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

constexpr int kRecords = 1000000;

void writeText(TvrlCommon& store, PvrlRecord r, db::TField* field, const std::string& text) {
  uint8_t* slot = store.GetFieldPointer(r, field);
  slot[0] = kPresenceValue;
  std::memcpy(slot + 1, text.c_str(), text.size() + 1);
}

std::string randomKey(std::mt19937& rng) {
  std::string s(8, ' ');
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

// One table of a million records (DTYPE alternating J/K/L, NAME a random 8-letter key), built
// once straight into the store and shared by the benchmarks.
struct Fixture {
  TvrlMemTable table;
  std::vector<std::string> names;
  Fixture() {
    table.FieldDefs().Add("DTYPE", db::ftString, 20);
    table.FieldDefs().Add("NAME", db::ftString, 20);
    table.Open();
    TvrlCommon& store = table.Common();
    db::TField* dtype = table.FieldByName("DTYPE");
    db::TField* name = table.FieldByName("NAME");
    std::mt19937 rng(42);
    static const char* kTypes[] = {"J", "K", "L"};
    names.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      PvrlRecord r = store.InternalAllocRecord();
      writeText(store, r, dtype, kTypes[i % 3]);
      names.push_back(randomKey(rng));
      writeText(store, r, name, names.back());
      store.AppendRecord(r);
    }
    table.Engine().Indexes().MarkAllDirty();
    vrl::Indexing(table).UpdateIndexes();
  }
  static Fixture& Get() {
    static Fixture f;
    return f;
  }
};

void BM_FilterEvaluateDtypeJ(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  TvrlExprParser parser(&f.table, "DTYPE='J'", {});
  const auto& refs = f.table.Engine().Indexes().RowOrderIndex()->References();
  for (auto _ : state) {
    int accepted = 0;
    for (PvrlRecord r : refs) accepted += f.table.Engine().EvaluateParserOnRecord(r, parser);
    benchmark::DoNotOptimize(accepted);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FilterEvaluateDtypeJ)->Unit(benchmark::kMillisecond);

// The whole record filter of the cursor: RecordCount of a filtered table walks every record.
void BM_FilteredRecordCount(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  f.table.SetFilterText("DTYPE='J'");
  f.table.SetFiltered(true);
  for (auto _ : state) benchmark::DoNotOptimize(f.table.RecordCount());
  f.table.SetFiltered(false);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FilteredRecordCount)->Unit(benchmark::kMillisecond);

void BM_SortedIndexBuild(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  TvrlIndex* idx = vrl::Indexing(f.table).AddIndex("BYNAME", "NAME", {});
  for (auto _ : state) {
    idx->MarkDirty();
    idx->Rebuild();
  }
  vrl::Indexing(f.table).DeleteIndex("BYNAME");
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SortedIndexBuild)->Unit(benchmark::kMillisecond);

// The same keys as std::string values sorted by std::sort (copying them in is not timed).
void BM_StdSortSameKeys(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  std::vector<std::string> keys;
  for (auto _ : state) {
    state.PauseTiming();
    keys = f.names;
    state.ResumeTiming();
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StdSortSameKeys)->Unit(benchmark::kMillisecond);

// std::sort of the record references with the index's own record comparison.
void BM_StdSortRecordsByIndexCompare(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  TvrlIndex* idx = vrl::Indexing(f.table).AddIndex("BYNAME", "NAME", {});
  std::vector<PvrlRecord> refs;
  for (auto _ : state) {
    state.PauseTiming();
    const TvrlRecordList& rowOrder = f.table.Engine().Indexes().RowOrderIndex()->References();
    refs.assign(rowOrder.begin(), rowOrder.end());
    state.ResumeTiming();
    std::sort(refs.begin(), refs.end(), [&](PvrlRecord a, PvrlRecord b) {
      return idx->CompareIndexKeys(idx->IndexFieldList(), a, b, false, true, false, false) < 0;
    });
    benchmark::DoNotOptimize(refs.data());
  }
  vrl::Indexing(f.table).DeleteIndex("BYNAME");
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StdSortRecordsByIndexCompare)->Unit(benchmark::kMillisecond);

void BM_BinarySearch(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  TvrlIndex* idx = vrl::Indexing(f.table).AddIndex("BYNAME", "NAME", {});
  TvrlCommon& store = f.table.Common();
  db::TField* name = f.table.FieldByName("NAME");
  std::vector<PvrlRecord> keys;
  std::mt19937 rng(7);
  for (int i = 0; i < 1024; ++i) {
    PvrlRecord k = store.InternalAllocRecord();
    // Half the keys exist, half do not.
    writeText(store, k, name, i % 2 ? f.names[rng() % f.names.size()] : randomKey(rng));
    keys.push_back(k);
  }
  size_t i = 0;
  for (auto _ : state) {
    intptr_t at = -1;
    bool found = false;
    idx->Search(nullptr, keys[i++ & 1023], TvrlSearchType::mtstFirst, true, false, at, found);
    benchmark::DoNotOptimize(at);
  }
  for (PvrlRecord k : keys) store.InternalFreeRecord(k, true, false);
  vrl::Indexing(f.table).DeleteIndex("BYNAME");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinarySearch);

}  // namespace
