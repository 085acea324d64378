// The in-memory table through the dataset API: appending a million rows, a full scan reading
// every field, and Locate on an indexed key.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "memtable/memtable.h"

namespace {

using namespace vrl;

constexpr int kRows = 1000000;

void define(TvrlMemTable& t) {
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 20);
  t.FieldDefs().Add("AMOUNT", db::ftFloat);
}

void fill(TvrlMemTable& t, int rows) {
  for (int i = 0; i < rows; ++i) t.AppendRecord({i, "name" + std::to_string(i % 9973), i * 0.5});
}

// Each iteration appends a million rows to a fresh table (AppendRecord: new-record hooks,
// uniqueness check, store and index maintenance).
void BM_AppendMillionRows(benchmark::State& state) {
  for (auto _ : state) {
    TvrlMemTable t;
    define(t);
    t.Open();
    t.DisableControls();
    fill(t, kRows);
    benchmark::DoNotOptimize(t.Common().RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AppendMillionRows)->Unit(benchmark::kMillisecond);

struct Shared {
  TvrlMemTable table;
  Shared() {
    define(table);
    table.Open();
    table.DisableControls();
    fill(table, kRows);
  }
};

Shared& shared() {
  static Shared s;
  return s;
}

// First .. Eof, reading every field of every row.
void BM_FullScanReadingEveryField(benchmark::State& state) {
  TvrlMemTable& t = shared().table;
  db::TField* id = t.FieldByName("ID");
  db::TField* name = t.FieldByName("NAME");
  db::TField* amount = t.FieldByName("AMOUNT");
  for (auto _ : state) {
    int64_t sum = 0;
    size_t chars = 0;
    double total = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      sum += id->AsInteger();
      chars += name->AsString().size();
      total += amount->AsFloat();
    }
    benchmark::DoNotOptimize(sum + static_cast<int64_t>(chars) + static_cast<int64_t>(total));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FullScanReadingEveryField)->Unit(benchmark::kMillisecond);

// 10,000 Locate calls on ID with a sorted index on ID current.
void BM_Locate10000OnIndexedKey(benchmark::State& state) {
  TvrlMemTable& t = shared().table;
  t.SetIndexFieldNames("ID");
  std::mt19937 rng(7);
  std::vector<int> keys(10000);
  for (int& k : keys) k = static_cast<int>(rng() % kRows);
  for (auto _ : state) {
    int found = 0;
    for (int k : keys) found += t.Locate("ID", k, {}) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
  t.SetIndexFieldNames("");
}
BENCHMARK(BM_Locate10000OnIndexedKey)->Unit(benchmark::kMillisecond);

}  // namespace
