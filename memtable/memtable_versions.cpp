// TvrlCustomMemTable: what a check point or a delete under versioning needs of every table of the
// store. The version operations themselves (accessors, check points, transactions, undo) are the
// versions service's (memtable/versions.h); making a version is the engine's SaveRecordVersion;
// the history lives in the store (TvrlCommon, store_versions.cpp).
#include "memtable/memtable.h"

namespace vrl {

void TvrlCustomMemTable::UpdateStoreFilteredState() {
  for (int i = 0; i < FEngine.Common().AttachMaxCount(); ++i)
    if (TvrlCustomMemTable* t = FEngine.Common().AttachedTables(i))
      if (t->Active()) t->UpdateFilteredState();
}

}  // namespace vrl
