#pragma once
// TvrlIndexing: a table's index operations. Adding and deleting indexes together with their
// definitions (IndexDefs), keeping the index set in line with the definitions, reading the
// current index's fields, and sorting through the sort index.
//
// The sort index is an index of its own, "__MT__SORT_", built on the row-order index (or within
// the detail restriction while there is one) and made current; a new sort replaces it. Sort and
// SortDefault use the table's SortFields / SortOptions; SortOn remembers its fields (SortedOn).
//
// Ownership and lifetime: one per table, in the table's service set (Indexing(table)); it lives
// as long as the table. The indexes it adds and the sort index belong to the table's index set;
// this service only names the sort index, and forgets it when the set destroys it (IndexRemoved).
// Locking: every operation that changes the set takes the store lock for its run.
// Errors: index creation and rebuild errors pass on (unknown field, duplicate key ...); an index
// that cannot be added leaves no definition behind.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/dataset.h"
#include "memtable/index.h"
#include "memtable/service.h"
#include "memtable/vrlMemTypes.h"

namespace vrl {

class TvrlCustomMemTable;

class TvrlIndexing final : public TvrlTableService {
public:
  explicit TvrlIndexing(TvrlCustomMemTable& table);

  // Adds an index definition and a sorted index over `fields` (on the row-order index), then
  // brings the set in line with the definitions, keeping the order IndexFieldNames or IndexName
  // chose (index_order.h). Any failure removes the definition again and passes on.
  TvrlIndex* AddIndex(const std::string& name, const std::string& fields, db::TIndexOptions options,
                      TUpdateStatusSet updateStatus = kDefaultIndexStatuses);
  TvrlIndex* AddIndex2(const std::string& name, const std::string& fields, TvrlMemTableCompareOptions options,
                       TUpdateStatusSet updateStatus = kDefaultIndexStatuses);
  // As AddIndex, for an index that lists only the records `filter` (trimmed; empty: none) and
  // `filterFunc` (unset: none) accept.
  TvrlIndex* AddFilteredIndex(const std::string& name, const std::string& fields, db::TIndexOptions options,
                              TUpdateStatusSet updateStatus, const std::string& filter,
                              db::TFilterOptions filterOptions, TvrlOnFilterIndex filterFunc);
  TvrlIndex* AddFilteredIndex2(const std::string& name, const std::string& fields,
                               TvrlMemTableCompareOptions options, TUpdateStatusSet updateStatus,
                               const std::string& filter, db::TFilterOptions filterOptions,
                               TvrlOnFilterIndex filterFunc);
  // Removes the definition `name` (if any) and brings the set in line (UpdateIndexes).
  void DeleteIndex(const std::string& name);
  // Removes indexes no definition names (but the row-order and sort indexes), creates the missing
  // ones, rebuilds the dirty ones (a deferred one waits for its first reader still). A current
  // index that goes leaves the table on the row order.
  // With `build` off the dirty ones (the new ones among them) are left for the caller to build:
  // a load that rebuilds every index once it ends builds each of them once.
  void UpdateIndexes(bool build = true);
  // Replaces the whole set by one index per definition (and the row-order index).
  void CreateIndexes();
  // Empties the set but for the row-order index.
  void DestroyIndexes();
  TvrlIndex* GetIndexByName(std::string_view name) const;
  // The fields of the current index: how many, and field i (null outside the list).
  int IndexFieldCount() const;
  db::TField* IndexFields(int i) const;
  // Sorts on SortFields with SortOptions (SortDefault) or `options` (Sort): the sort index over
  // those fields becomes current; blank fields drop the sort index and leave the row order.
  // Nothing happens on a closed table.
  void SortDefault();
  void Sort(TvrlMemTableCompareOptions options);
  // As Sort over `fieldNames`, which SortedOn remembers.
  void SortOn(const std::string& fieldNames, TvrlMemTableCompareOptions options);
  const std::string& SortedOn() const { return sortedOn_; }
  // The sort index while there is one (current or not), else null.
  TvrlIndex* SortIndex() const { return sortIndex_; }
  // Destroys the sort index (if any): the table is about to share another store.
  void DeleteSortIndex();
  // The sort index, when there is one, is the table's index "__MT__DEFSORT_" built on the row-order
  // or the detail index. Raises EMemTableInvariantError otherwise; debug builds check it after
  // each sort index is added.
  void CheckInvariants() const;
  // Where the record the table last posted went in the current index (0-based), or -1.
  intptr_t ReposRecNo() const;

private:
  void IndexRemoved(TvrlIndex* index) override;
  TvrlIndex* AddIndexWithDef(const std::string& name, const std::string& fields, TvrlMemTableCompareOptions options,
                             TUpdateStatusSet updateStatus, bool filtered, const std::string& filter,
                             db::TFilterOptions filterOptions, TvrlOnFilterIndex filterFunc);
  // `remember`: SortOn's fields, which also make the sort start from the row order.
  void SortOnFields(const std::string& fieldNames, TvrlMemTableCompareOptions options, bool remember);

  TvrlCustomMemTable& table_;
  TvrlIndex* sortIndex_ = nullptr;
  std::string sortedOn_;
};

// The table's indexing service (made on first use, lives as long as the table).
TvrlIndexing& Indexing(TvrlCustomMemTable& table);

}  // namespace vrl
