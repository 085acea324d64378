#pragma once
// TvrlRowOrder: moving and copying rows within the row-order index of an open table, by 1-based
// record number. The record work is the engine's (TvrlTableEngine::MoveRecord / CopyRecord, with
// explicit positions); this service adds what needs the dataset around it: the table must be
// active, and MoveCurRecord starts from the active record's RecNo.
//
// Ownership and lifetime: one per table, in the table's service set (RowOrder(table)); it lives
// as long as the table and holds no state of its own.
// Locking: each operation takes the store lock for its run (through the engine).
// Errors: CopyRecord raises EMemTableDupKey for a copy that duplicates a unique key (nothing
// changed); what storing the copy raises passes on.
#include <cstdint>

#include "memtable/service.h"

namespace vrl {

class TvrlCustomMemTable;

class TvrlRowOrder final : public TvrlTableService {
public:
  explicit TvrlRowOrder(TvrlCustomMemTable& table);

  // False, nothing changed, when the table is inactive, a sorted index is current or a number is
  // out of range (source == destination too). CopyRecord's destination -1 appends, 0 and 1 put
  // the copy first; the copy gets a new auto-increment number and must pass the unique indexes.
  bool MoveRecord(intptr_t source, intptr_t destination);
  bool CopyRecord(intptr_t source, intptr_t destination);
  // Moves the active record (RecNo) to `destination`.
  bool MoveCurRecord(intptr_t destination);

private:
  TvrlCustomMemTable& table_;
};

// The table's row-order service (made on first use, lives as long as the table).
TvrlRowOrder& RowOrder(TvrlCustomMemTable& table);

}  // namespace vrl
