// TvrlCustomMemTable: what posting, deleting and packing need of record versions. The version
// operations themselves (accessors, check points, transactions, undo) are the versions service's
// (memtable/versions.h); the history lives in the store (TvrlCommon, store_versions.cpp).
#include "memtable/memtable.h"
#include "memtable/versions.h"

namespace vrl {

void TvrlCustomMemTable::UpdateStoreFilteredState() {
  for (int i = 0; i < FEngine.Common().AttachMaxCount(); ++i)
    if (TvrlCustomMemTable* t = FEngine.Common().AttachedTables(i))
      if (t->Active()) t->UpdateFilteredState();
}

void TvrlCustomMemTable::SaveRecordVersion(PvrlRecord stored, PvrlRecord buffer) {
  PvrlRecord version = FEngine.Common().SaveVersion(stored);
  // A post moves the buffer's header into the stored record: it must name the new chain.
  if (buffer) buffer->PrevRecordVersion = version;
}

void TvrlCustomMemTable::PackCheckPoint() {
  // Pending transactions are committed (one level, as Commit does) and the history dropped.
  TvrlVersions& versions = Versions(*this);
  versions.Commit();
  versions.CheckPoint(false, false);
}

}  // namespace vrl
