// Costs of the record store and the in-memory table's row path: storing records with slot
// reuse, and appending and scanning rows under the fast and balanced layouts.
#include <benchmark/benchmark.h>

#include <string>

#include "memtable/memtable.h"

namespace {

using namespace vrl;

void definePhraseTable(TvrlMemTable& t) {
  t.FieldDefs().Add("DTYPE", db::ftString, 20);
  t.FieldDefs().Add("DNO", db::ftString, 10);
  t.FieldDefs().Add("PHRASE", db::ftString, 30);
  t.FieldDefs().Add("PICT1", db::ftGraphic);
}

// Append a batch, delete every other record, append again into the freed slots.
void BM_StoreAppendDeleteReuse(benchmark::State& state) {
  TvrlMemTable t;
  definePhraseTable(t);
  t.CreateTable();
  TvrlCommon& s = t.Common();
  const int n = static_cast<int>(state.range(0));
  std::vector<PvrlRecord> records(static_cast<size_t>(n));
  for (auto _ : state) {
    for (auto& r : records) {
      r = s.InternalAllocRecord();
      s.AppendRecord(r);
    }
    for (int i = 0; i < n; i += 2) {
      s.DeleteRecord(records[static_cast<size_t>(i)]);
      s.InternalFreeRecord(records[static_cast<size_t>(i)], true, true);
    }
    for (int i = 0; i < n; i += 2) s.AppendRecord(s.InternalAllocRecord());
    s.ClearRecords();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StoreAppendDeleteReuse)->Arg(1000)->Arg(100000);

// Append rows through the dataset framework, then read every row's text back.
void BM_TableAppendAndScan(benchmark::State& state) {
  const auto mode = static_cast<TvrlPerformance>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  for (auto _ : state) {
    TvrlMemTable t;
    t.SetPerformance(mode);
    definePhraseTable(t);
    t.Open();
    db::TField* type = t.FieldByName("DTYPE");
    db::TField* phrase = t.FieldByName("PHRASE");
    for (int i = 0; i < n; ++i) {
      t.Append();
      type->SetAsString("J");
      phrase->SetAsString("phrase number " + std::to_string(i));
      t.Post();
    }
    size_t total = 0;
    for (t.First(); !t.Eof(); t.Next()) total += phrase->AsString().size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TableAppendAndScan)
    ->Args({static_cast<int>(TvrlPerformance::mtpfFast), 10000})
    ->Args({static_cast<int>(TvrlPerformance::mtpfBalanced), 10000})
    ->Args({static_cast<int>(TvrlPerformance::mtpfSmall), 10000});

}  // namespace
