// TvrlCustomMemTable: derived indexes (a range, a detail restriction) made current and destroyed
// without becoming the table's IndexName / IndexFieldNames.
#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

void TvrlCustomMemTable::SwitchToDerivedIndex(TvrlIndex* index) {
  const std::string names = FEngine.IndexFieldNames(), name = FEngine.IndexName();
  TvrlOnExit keepNames([&] {
    FEngine.SetIndexFieldNames(names);
    FEngine.SetIndexName(name);
  });
  SwitchToIndex(index);
}

void TvrlCustomMemTable::DeleteDerivedIndex(TvrlIndex* index) {
  if (!index) return;
  TvrlStoreLock lock(FEngine.Common());
  const std::string names = FEngine.IndexFieldNames(), name = FEngine.IndexName();
  FEngine.Indexes().DeleteIndex(index);   // the cursor falls back to the base (NotifyIndexRemoved)
  FEngine.SetIndexFieldNames(names);
  FEngine.SetIndexName(name);
}

}  // namespace vrl
