// Master/detail at scale: a master of 10,000 rows drives a detail of 100,000 or 1,000,000 rows
// through a data source. Scrolling the master through every row re-ranges the detail each time;
// with the detail's current index on the key field, each re-range is a binary search in that
// index plus the new range's rows. Arguments: detail rows, detail rows per key, and whether the
// detail's current index is on the key field (1) or the detail stays in row order (0). With the
// rows per key fixed, the time per master row stays flat as the detail grows tenfold; the third
// case shows what the range's own rows cost; the last two, a detail in row order, which searches
// an index over the key field of its own and puts each range's rows back in row order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <memory>
#include <random>
#include <tuple>

#include "db/datasource.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

constexpr int kMasterRows = 10000;

struct Relation {
  TvrlMemTable master, detail;
  db::TDataSource source;
  Relation(int detailRows, int rowsPerKey, bool keyIndex) {
    SetInvariantChecksEnabled(false);   // a debug build would check the whole store after each post
    master.FieldDefs().Add("ID", db::ftInteger);
    master.Open();
    for (int i = 0; i < kMasterRows; ++i) master.AppendRecord({V(i)});
    detail.FieldDefs().Add("MASTERID", db::ftInteger);
    detail.FieldDefs().Add("AMOUNT", db::ftFloat);
    detail.Open();
    detail.DisableControls();
    std::mt19937 rng(7);
    // Keys 0 .. keys-1, each on about rowsPerKey rows; the master's IDs are the first 10,000 keys.
    const int keys = std::max(kMasterRows, detailRows / rowsPerKey);
    for (int i = 0; i < detailRows; ++i) detail.AppendRecord({V(static_cast<int>(rng() % keys)), V(i * 0.5)});
    if (keyIndex) detail.SetIndexFieldNames("MASTERID");   // sorted once, after the rows are in
    source.SetDataSet(&master);
    vrl::MasterDetail(detail).SetMasterFields("ID");
    vrl::MasterDetail(detail).SetDetailFields("MASTERID");
    vrl::MasterDetail(detail).SetMasterSource(&source);
  }
  ~Relation() { vrl::MasterDetail(detail).SetMasterSource(nullptr); }
};

Relation& relation(int detailRows, int rowsPerKey, bool keyIndex) {
  static std::tuple<int, int, bool> built{-1, -1, false};
  static std::unique_ptr<Relation> current;
  if (!current || built != std::tuple{detailRows, rowsPerKey, keyIndex}) {
    current.reset();   // one relation in memory at a time
    current = std::make_unique<Relation>(detailRows, rowsPerKey, keyIndex);
    built = {detailRows, rowsPerKey, keyIndex};
  }
  return *current;
}

// One iteration: First, then Next through all 10,000 master rows; each step re-ranges the detail
// and reads the first detail row's amount.
void BM_ScrollMasterThroughEveryRow(benchmark::State& state) {
  Relation& r = relation(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
  db::TField* amount = r.detail.FieldByName("AMOUNT");
  int64_t detailRowsSeen = 0;
  for (auto _ : state) {
    for (r.master.First(); !r.master.Eof(); r.master.Next()) {
      if (!r.detail.Eof()) benchmark::DoNotOptimize(amount->AsFloat());
      detailRowsSeen += r.detail.RecordCount();
    }
  }
  state.SetItemsProcessed(state.iterations() * kMasterRows);
  state.counters["detail_rows_per_master_row"] =
      static_cast<double>(detailRowsSeen) / static_cast<double>(state.iterations() * kMasterRows);
}
BENCHMARK(BM_ScrollMasterThroughEveryRow)
    ->Args({100000, 10, 1})
    ->Args({1000000, 10, 1})
    ->Args({1000000, 100, 1})
    ->Args({100000, 10, 0})
    ->Args({1000000, 10, 0})
    ->Unit(benchmark::kMillisecond);


}  // namespace
