/*
 * Tells a copy which source rows to read when both datasets are tables on one store. The
 * constructor notes the store's next id under its lock; Meet holds each row's id against it and
 * marks the id as met.
 */
#include "memtable/copy_source_rows.h"

#include "memtable/memtable.h"

namespace vrl {

TvrlCopySourceRows::TvrlCopySourceRows(db::TDataSet& source, db::TDataSet& destination) {
  const auto* from = dynamic_cast<const TvrlCustomMemTable*>(&source);
  const auto* to = dynamic_cast<const TvrlCustomMemTable*>(&destination);
  if (!from || !to || &from->Common() != &to->Common()) return;
  shared_ = from;
  TvrlStoreLock lock(from->Common());
  firstAdded_ = from->Common().UniqueRecordID();
}

bool TvrlCopySourceRows::Meet() {
  if (!shared_) return true;
  const PvrlRecord row = shared_->GetActiveRecord();
  if (!row) return true;
  const intptr_t id = row->UniqueRecordID;
  if (id < 0 || id >= firstAdded_) return false;
  // The range test has passed, so firstAdded_ is at least 1; at 5, ids 0 to 4 fit.
  if (met_.empty()) met_.resize(static_cast<size_t>(firstAdded_));
  if (met_[static_cast<size_t>(id)]) return false;
  met_[static_cast<size_t>(id)] = true;
  return true;
}

}  // namespace vrl
