#pragma once
// Keeping the order a user chose while a table's index set is brought in line with its
// definitions.
//
// UpdateIndexes removes every index no definition names, and the index IndexFieldNames makes
// ("__MT__DEFAULT_") has none; when it was the current index the table falls back to the row
// order and IndexFieldNames is cleared. Operations that update the set only as a step of their
// own work (adding an index, loading rows) must not take the user's order away with it.
namespace vrl {

class TvrlCustomMemTable;

// Indexing(table).UpdateIndexes(), after which an open table that lost its current index to the update is
// put back on the order IndexFieldNames (or, without one, IndexName) named before, on the row it
// stood on. Runs under the store lock. Throws what UpdateIndexes and the IndexFieldNames setter
// throw (a field that no longer exists, a failed rebuild); the set is then as UpdateIndexes left
// it.
void UpdateIndexesKeepingOrder(TvrlCustomMemTable& table);

}  // namespace vrl
