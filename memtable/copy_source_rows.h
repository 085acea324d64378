#pragma once
// Which rows of a copy's source the copy reads: each row the source held when the copy began,
// once.
//
// When source and destination are in-memory tables of one record store, every row the copy posts
// into the destination is a row of the source as well: it enters the source's indexes while the
// source is being walked (at the end of the row order, or beside its original in a sorted index,
// where it can push the original under the source's cursor again). A walk that read such rows
// would copy them again, without end. Records are told apart by their UniqueRecordID: the store
// hands ids out in increasing order and never twice while its data lasts, so every record stored
// after the copy began has an id at or above the store's counter at that moment, and an original
// the walk meets a second time is known by its id too. Rows that other tables of the store add
// meanwhile are later than the copy's start and are left out as well.
//
// Between datasets of different stores every row is read as the walk meets it, at no cost.
// Borrowed references: both datasets outlive the object, which lives for one copy on the thread
// that runs it. Meet may throw rtl::EOutOfMemory (its record of met rows grows once).
#include <cstdint>
#include <vector>

namespace db {
class TDataSet;
}  // namespace db

namespace vrl {

class TvrlCustomMemTable;

class TvrlCopySourceRows {
public:
  TvrlCopySourceRows(db::TDataSet& source, db::TDataSet& destination);

  // Whether the copy reads the source's current row: a row the source held when the copy began
  // that the walk has not met before. The row counts as met from now on.
  bool Meet();

private:
  // The source, when it shares its store with the destination; otherwise null.
  const TvrlCustomMemTable* shared_ = nullptr;
  intptr_t firstAdded_ = 0;   // the store's next UniqueRecordID when the copy began
  std::vector<bool> met_;     // by UniqueRecordID, below firstAdded_; sized at the first Meet
};

}  // namespace vrl
