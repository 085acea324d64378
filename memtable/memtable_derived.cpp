// TvrlCustomMemTable: derived indexes (a range, a detail restriction) made current without
// becoming the table's IndexName / IndexFieldNames (the engine destroys them: DeleteDerivedIndex).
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

}  // namespace vrl
