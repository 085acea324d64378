// TvrlCustomMemTable: derived indexes (a range, a detail restriction) made current and destroyed
// without becoming the table's IndexName / IndexFieldNames.
#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

void TvrlCustomMemTable::SwitchToDerivedIndex(TvrlIndex* index) {
  const std::string names = FIndexFieldNames, name = FIndexName;
  TvrlOnExit keepNames([&] {
    FIndexFieldNames = names;
    FIndexName = name;
  });
  SwitchToIndex(index);
}

void TvrlCustomMemTable::DeleteDerivedIndex(TvrlIndex* index) {
  if (!index) return;
  TvrlStoreLock lock(FEngine.Common());
  const std::string names = FIndexFieldNames, name = FIndexName;
  FEngine.Indexes().DeleteIndex(index);   // the cursor falls back to the base (NotifyIndexRemoved)
  FIndexFieldNames = names;
  FIndexName = name;
}

}  // namespace vrl
