/*
 * Runs the store's CheckInvariants and then that of each index that is not dirty, turning every
 * invariant exception into a report entry, so that one broken part does not keep the later ones
 * from being checked.
 */
#include "memtable/integrity.h"

#include "memtable/errors.h"
#include "memtable/index.h"
#include "memtable/memtable.h"
#include "memtable/store.h"

namespace vrl {

namespace {
template <typename F>
void collect(TvrlIntegrityReport& report, F&& check) {
  try {
    check();
  } catch (const EMemTableInvariantError& e) {
    // Ok is only ever lowered, so a later part that passes cannot hide an earlier problem.
    report.Ok = false;
    report.Problems.emplace_back(e.what());
  }
}
}  // namespace

TvrlIntegrityReport IntegrityCheck(const TvrlCustomMemTable& table) {
  TvrlIntegrityReport report;
  TvrlCommon& store = table.Common();
  report.Slots = store.RecordCount();
  collect(report, [&] { store.CheckInvariants(); });
  const TvrlIndexes& indexes = table.Engine().Indexes();
  for (int i = 0; i < indexes.Count(); ++i) {
    const TvrlIndex* index = indexes.Items(i);
    if (index->IsDirty()) {
      ++report.DirtyIndexes;
      continue;
    }
    ++report.IndexesChecked;
    collect(report, [&] { index->CheckInvariants(); });
  }
  return report;
}

}  // namespace vrl
