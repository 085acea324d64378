#pragma once
// TvrlRanges: a table's ranges. SetRangeStart/End, EditRangeStart/End, ApplyRange, CancelRange,
// SetRange, DeleteRange, and the range index.
//
// A range is an index of its own, "__MT__RANGE_", built on the current index over the same
// fields and holding private copies of the start and end keys (TvrlIndex::SetRangeStartKey);
// the keys are entered in the key search service's buffers 1 (start) and 2 (end). Cancelling
// destroys the index, and the current index falls back to its base.
//
// Ownership and lifetime: one per table, in the table's service set (Ranges(table)); it lives as
// long as the table. The range index belongs to the table's index set; this service only names
// it, and forgets it when the set destroys it (IndexRemoved). Locking: every operation takes the
// store lock for its run. Errors: index creation errors pass on (unknown field ...).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memtable/index.h"
#include "memtable/service.h"
#include "rtl/variant.h"

namespace vrl {

class TvrlCustomMemTable;

class TvrlRanges final : public TvrlTableService {
public:
  explicit TvrlRanges(TvrlCustomMemTable& table);

  // Enter the start or end key of the range (cleared / kept); the table is in dsSetKey.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  // Shows only the rows of the current index between the entered start and end keys (inclusive;
  // a null key field bounds nothing; with ExactRange each key field is held to its own bounds,
  // ascending whatever the index's direction) through the index "__MT__RANGE_" built on the
  // current index over IndexFieldNames, in the current index's order.
  void ApplyRange();
  // Removes the range; the cursor stays on the row it was on (or the first row).
  void CancelRange();
  // Sets and applies a range over the current index's fields (missing values null).
  void SetRange(const std::vector<rtl::Variant>& startValues, const std::vector<rtl::Variant>& endValues);
  // Sets and applies a range over the named fields, IndexFieldNames playing no part.
  void SetRange(const std::string& fields, const std::vector<rtl::Variant>& startValues,
                const std::vector<rtl::Variant>& endValues);
  // Deletes every visible row; returns how many.
  intptr_t DeleteRecords();
  // Deletes the rows of the range over `fields`; the range is cancelled afterwards, also on failure.
  intptr_t DeleteRange(const std::string& fields, const std::vector<rtl::Variant>& startValues,
                       const std::vector<rtl::Variant>& endValues);
  // True exactly while the range index is the current index.
  bool RangeActive() const;
  // The range index while there is one (current or not), else null.
  TvrlIndex* RangeIndex() const { return rangeIndex_; }
  // Whether a range holds each key field to its own bounds (see ApplyRange).
  bool ExactRange() const { return exactRange_; }
  void SetExactRange(bool v) { exactRange_ = v; }
  // The range index, when there is one, is the table's index "__MT__RANGE_" and has a base to
  // fall back to. Raises EMemTableInvariantError otherwise; debug builds check it after each
  // range is installed.
  void CheckInvariants() const;

private:
  void IndexRemoved(TvrlIndex* index) override;
  // A change of index ends a range, also one left behind by an earlier switch: the range index
  // lists only the rows between its bounds, so neither may a new index be built on it nor may
  // the table's search by field text pick it.
  void IndexChanging() override { CancelRange(); }
  // A range index over `fields` on the current index (options of ApplyRange), not yet added.
  std::unique_ptr<TvrlIndex> NewRangeIndex(const std::string& fields);
  // Gives `index` its bounds from key buffers `start`/`end`, rebuilds it, adds it to the set as
  // the range index and switches to it.
  void InstallRangeIndex(std::unique_ptr<TvrlIndex> index, int start, int end);
  void DestroyRangeIndex();

  TvrlCustomMemTable& table_;
  TvrlIndex* rangeIndex_ = nullptr;
  bool exactRange_ = false;
};

// The table's range service (made on first use, lives as long as the table).
TvrlRanges& Ranges(TvrlCustomMemTable& table);

}  // namespace vrl
