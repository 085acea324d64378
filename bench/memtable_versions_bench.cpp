// Costs of record versions: editing every row of a large table inside a transaction
// with versioning on (mtvmAllSinceCheckPoint: one prior version per posted change), committing
// that, then editing every row again and rolling it back; and the memory one kept version takes.
//
// Each benchmark runs once (the table is large); the phases are reported as counters in seconds:
//   edit_unversioned_s  Edit, write one field, Post for every row, versioning off
//   edit_s        the same with versioning on, each post making a prior version
//   commit_s      Commit: every record one level down, every index rebuilt, the table refreshed
//   edit2_s       the same edit pass again, in a new transaction
//   rollback_s    Rollback: every record back to its prior version, indexes rebuilt
//   checkpoint_s  CheckPoint: every chain freed
// and the memory of the first edit pass:
//   bytes_per_version   what one version takes: its record pool block plus its share of the
//                       heap growth (var-length blocks, from glibc's mallinfo2)
//   record_block_bytes  the record block (header and data block, rounded to the pool's alignment)
//   heap_bytes_per_version  the heap growth per version (the record pools map their chunks from
//                       the system, so this is the var-length blocks and their allocator overhead)
//   blocks_per_version  record pool blocks handed out per version (1: one copy per change)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/record_pool.h"
#include "memtable/versions.h"

namespace {

using namespace vrl;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void definePhraseTable(TvrlMemTable& t) {
  t.FieldDefs().Add("DTYPE", db::ftString, 20);
  t.FieldDefs().Add("DNO", db::ftInteger);
  t.FieldDefs().Add("PHRASE", db::ftString, 100);
  t.FieldDefs().Add("PICT1", db::ftGraphic);
}

void editEveryRow(TvrlMemTable& t, db::TField* field, const std::string& prefix) {
  int i = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    t.Edit();
    field->SetAsString(prefix + std::to_string(i++));
    t.Post();
  }
}

// Arguments: rows, performance mode (mtpfFast keeps PHRASE inline; mtpfSmall puts it in a
// var-length block, which every version copies).
void BM_VersionedEditCommitRollback(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto mode = static_cast<TvrlPerformance>(state.range(1));
  for (auto _ : state) {
    TvrlMemTable t;
    definePhraseTable(t);
    t.SetPerformance(mode);
    t.Open();
    vrl::Indexing(t).AddIndex("BYDNO", "DNO", {});
    db::TField* type = t.FieldByName("DTYPE");
    db::TField* no = t.FieldByName("DNO");
    db::TField* phrase = t.FieldByName("PHRASE");
    for (int i = 0; i < n; ++i) {
      t.Append();
      type->SetAsString(i % 3 ? "J" : "K");
      no->SetAsInteger(i);
      phrase->SetAsString("phrase number " + std::to_string(i));
      t.Post();
    }
    auto at = Clock::now();
    editEveryRow(t, phrase, "plain phrase ");   // the same pass without versions, for comparison
    state.counters["edit_unversioned_s"] = seconds(at);
    t.SetVersioningMode(TvrlVersioningMode::mtvmAllSinceCheckPoint);
    t.SetEnableVersioning(true);

    Versions(t).StartTransaction();
    const size_t heapBefore = heapInUse();
    const size_t blocksBefore = TvrlRecordPools::LiveBlocks();
    at = Clock::now();
    editEveryRow(t, phrase, "edited phrase ");
    state.counters["edit_s"] = seconds(at);
    const double heapPerVersion = (static_cast<double>(heapInUse()) - static_cast<double>(heapBefore)) / n;
    const double blocksPerVersion = static_cast<double>(TvrlRecordPools::LiveBlocks() - blocksBefore) / n;
    const size_t align = alignof(std::max_align_t);
    const size_t block = (static_cast<size_t>(t.Common().TotalRecordSize()) + align - 1) / align * align;
    state.counters["heap_bytes_per_version"] = heapPerVersion;
    state.counters["blocks_per_version"] = blocksPerVersion;
    state.counters["record_block_bytes"] = static_cast<double>(block);
    state.counters["bytes_per_version"] = blocksPerVersion * static_cast<double>(block) + heapPerVersion;

    at = Clock::now();
    Versions(t).Commit();
    state.counters["commit_s"] = seconds(at);

    Versions(t).StartTransaction();
    at = Clock::now();
    editEveryRow(t, phrase, "again ");
    state.counters["edit2_s"] = seconds(at);
    at = Clock::now();
    Versions(t).Rollback();
    state.counters["rollback_s"] = seconds(at);

    at = Clock::now();
    Versions(t).CheckPoint(false, false);
    state.counters["checkpoint_s"] = seconds(at);
    t.First();
    if (phrase->AsString() != "edited phrase 0") state.SkipWithError("the rollback lost the committed edit");
    t.Close();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VersionedEditCommitRollback)
    ->Args({1000000, static_cast<int>(TvrlPerformance::mtpfFast)})
    ->Args({1000000, static_cast<int>(TvrlPerformance::mtpfSmall)})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Deleting half the rows under versioning (each delete keeps the record and makes a version),
// then a check point, whose pass frees the deleted records and their versions. Arguments: rows.
void BM_CheckPointAfterDeletes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TvrlMemTable t;
    definePhraseTable(t);
    t.Open();
    vrl::Indexing(t).AddIndex("BYDNO", "DNO", {});
    db::TField* no = t.FieldByName("DNO");
    db::TField* phrase = t.FieldByName("PHRASE");
    for (int i = 0; i < n; ++i) {
      t.Append();
      no->SetAsInteger(i);
      phrase->SetAsString("phrase number " + std::to_string(i));
      t.Post();
    }
    t.SetEnableVersioning(true);
    auto at = Clock::now();
    // From the end: each delete takes one reference out of every index, and from the end that
    // moves nothing behind it (the cost under test is the versions, not the index vectors).
    for (int i = 0; i < n / 2; ++i) {
      t.Last();
      t.Delete();
    }
    state.counters["delete_s"] = seconds(at);
    at = Clock::now();
    Versions(t).CheckPoint(false, false);
    state.counters["checkpoint_s"] = seconds(at);
    state.counters["rows_left"] = t.RecordCount();
    t.Close();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CheckPointAfterDeletes)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
