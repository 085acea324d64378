// TvrlCustomMemTable: derived indexes (a range, a detail restriction) made current and destroyed
// without becoming the table's IndexName / IndexFieldNames, and the copy of the current index's
// field list that key searches read.
#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

void TvrlCustomMemTable::TakeIndexList() {
  if (FCursor.Index()) FCursor.Index()->IndexFieldList().AssignTo(FIndexList);
}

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
  TvrlStoreLock lock(*FCommon);
  const std::string names = FEngine.IndexFieldNames(), name = FEngine.IndexName();
  FIndexes->DeleteIndex(index);   // the cursor falls back to the base (EngineIndexRemoved)
  FEngine.SetIndexFieldNames(names);
  FEngine.SetIndexName(name);
}

}  // namespace vrl
