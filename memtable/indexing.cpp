// TvrlIndexing: adding and deleting indexes with their definitions, keeping the set in line with
// IndexDefs, the current index's fields, and sorting.
#include "memtable/indexing.h"

#include "memtable/guards.h"
#include "memtable/index_order.h"
#include "memtable/memtable.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

TvrlIndexing& Indexing(TvrlCustomMemTable& table) { return table.Services().Get<TvrlIndexing>(); }

TvrlIndexing::TvrlIndexing(TvrlCustomMemTable& table) : table_(table) {}

// Only the address is compared, the index itself is not read. Without this reset, a set emptied by
// DestroyIndexes would leave sortIndex_ dangling, and the next DeleteSortIndex would hand it to
// the set again.
void TvrlIndexing::IndexRemoved(TvrlIndex* index) {
  if (index == sortIndex_) sortIndex_ = nullptr;
}

void TvrlIndexing::CheckInvariants() const {
  if (!sortIndex_) return;
  const TvrlIndexes& indexes = table_.Engine().Indexes();
  // The pointer is matched against the set before anything is read through it, so a stale
  // sortIndex_ raises here instead of being dereferenced by Base() below.
  if (indexes.Get(kSortIndexName) != sortIndex_)
    throw EMemTableInvariantError("The sort index is not the table's index " + std::string(kSortIndexName));
  const TvrlIndex* base = sortIndex_->Base();
  // The null test comes first: without a detail index Get returns null, and a missing base would
  // otherwise compare equal to it.
  if (!base || (base != indexes.RowOrderIndex() && base != indexes.Get(kDetailIndexName)))
    throw EMemTableInvariantError("The sort index is built on neither the row order nor the detail index");
}

// ---- Adding and deleting ------------------------------------------------------------------------

TvrlIndex* TvrlIndexing::AddIndexWithDef(const std::string& name, const std::string& fields,
                                         TvrlMemTableCompareOptions options, TUpdateStatusSet updateStatus,
                                         bool filtered, const std::string& filter, TFilterOptions filterOptions,
                                         TvrlOnFilterIndex filterFunc) {
  TvrlTableEngine& engine = table_.Engine();
  // Index sets change under the store lock: other tables' posts maintain them.
  TvrlStoreLock lock(engine.Common());
  TIndexDefs& defs = table_.IndexDefs();
  // The definition goes in before the index because UpdateIndexes drops an index that no
  // definition names. If Add itself throws, the undo below does not exist yet, so a definition
  // already present under that name is not deleted.
  defs.Add(name, fields, CompareOptionsToIndexOptions(options));
  defs.SetUpdated(true);
  // A definition whose index cannot be made or built goes again, and the set follows; the order
  // the table was on stays.
  TvrlOnFailure undo([&] {
    if (const int k = defs.IndexOf(name); k >= 0) defs.Delete(k);
    UpdateIndexesKeepingOrder(table_);
  });
  auto index = std::make_unique<TvrlIndex>(engine.Indexes().RowOrderIndex(), name, &engine, fields, options,
                                           TvrlIndexType::mtitSorted);
  // Statuses and filter are set while the index is still outside the set, so whatever builds it
  // later already works with them.
  index->SetUpdateStatus(updateStatus);
  if (filtered) {
    index->SetIsFiltered(true);
    std::unique_ptr<TvrlExprParser> parser;
    engine.CreateFilterParser(parser, filter, filterOptions);
    index->SetFilterParser(std::move(parser));
    index->SetFilterFunc(std::move(filterFunc));
  }
  // Should anything above throw, the unique_ptr destroys the index; from here on the set owns it
  // and `added` is a plain reference to it.
  TvrlIndex* added = engine.Indexes().AddIndex(std::move(index));
  UpdateIndexesKeepingOrder(table_);
  return added;
}

TvrlIndex* TvrlIndexing::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                                  TUpdateStatusSet updateStatus) {
  return AddIndexWithDef(name, fields, IndexOptionsToCompareOptions(options), updateStatus, false, {}, {}, {});
}

TvrlIndex* TvrlIndexing::AddIndex2(const std::string& name, const std::string& fields,
                                   TvrlMemTableCompareOptions options, TUpdateStatusSet updateStatus) {
  return AddIndexWithDef(name, fields, options, updateStatus, false, {}, {}, {});
}

// The index is marked as filtered even when `filter` is empty and `filterFunc` is unset.
TvrlIndex* TvrlIndexing::AddFilteredIndex(const std::string& name, const std::string& fields,
                                          TIndexOptions options, TUpdateStatusSet updateStatus,
                                          const std::string& filter, TFilterOptions filterOptions,
                                          TvrlOnFilterIndex filterFunc) {
  return AddIndexWithDef(name, fields, IndexOptionsToCompareOptions(options), updateStatus, true, filter,
                         filterOptions, std::move(filterFunc));
}

TvrlIndex* TvrlIndexing::AddFilteredIndex2(const std::string& name, const std::string& fields,
                                           TvrlMemTableCompareOptions options, TUpdateStatusSet updateStatus,
                                           const std::string& filter, TFilterOptions filterOptions,
                                           TvrlOnFilterIndex filterFunc) {
  return AddIndexWithDef(name, fields, options, updateStatus, true, filter, filterOptions, std::move(filterFunc));
}

void TvrlIndexing::DeleteIndex(const std::string& name) {
  TvrlStoreLock lock(table_.Engine().Common());
  // Removing the definition is what condemns the index: UpdateIndexes finds it unnamed and deletes
  // it. An unknown name skips this step, but the set is still brought in line. UpdateIndexes takes
  // the store lock a second time, so the lock must be re-entrant.
  if (const int k = table_.IndexDefs().IndexOf(name); k >= 0) table_.IndexDefs().Delete(k);
  UpdateIndexes();
  table_.IndexDefs().SetUpdated(true);
}

void TvrlIndexing::CreateIndexes() {
  TvrlTableEngine& engine = table_.Engine();
  TvrlStoreLock lock(engine.Common());
  engine.Indexes().Clear();
  for (const auto& def : table_.IndexDefs()) engine.Indexes().Add(*def);
}

void TvrlIndexing::DestroyIndexes() {
  TvrlStoreLock lock(table_.Engine().Common());
  table_.Engine().Indexes().Clear();
}

TvrlIndex* TvrlIndexing::GetIndexByName(std::string_view name) const { return table_.Engine().Indexes().Get(name); }

int TvrlIndexing::IndexFieldCount() const {
  const TvrlIndex* current = table_.Engine().CurIndex();
  return current ? current->IndexFieldList().Count() : 0;
}

TField* TvrlIndexing::IndexFields(int i) const {
  const TvrlIndex* current = table_.Engine().CurIndex();
  // The bound is the list's Count(), the same number IndexFieldCount reports: with two fields, 0
  // and 1 give a field, while -1 and 2 give null.
  if (!current || i < 0 || i >= current->IndexFieldList().Count()) return nullptr;
  return current->IndexFieldList().Fields[static_cast<size_t>(i)];
}

intptr_t TvrlIndexing::ReposRecNo() const { return table_.Engine().Cursor().Reposition(); }

// Works in three passes under one lock: delete the undefined, create the missing, rebuild the
// dirty. The cursor is resynced once at the end, and only if the current index was replaced or
// rebuilt.
void TvrlIndexing::UpdateIndexes(bool build) {
  TvrlTableEngine& engine = table_.Engine();
  TvrlStoreLock lock(engine.Common());
  TvrlIndexes& indexes = engine.Indexes();
  TvrlIndex* const rowOrder = indexes.RowOrderIndex();
  bool currentChanged = false;
  // Walks from the end so that a deletion does not shift the positions still to be visited.
  for (int i = indexes.Count() - 1; i >= 0; --i) {
    // For example, with four indexes, deleting item 3 may take two dependants along and leave one;
    // i = 2 and i = 1 are then skipped and i = 0 is still examined.
    if (i >= indexes.Count()) continue;   // dependants of an index removed before went with it
    TvrlIndex* idx = indexes.Items(i);
    if (idx == rowOrder || idx == sortIndex_ || table_.IndexDefs().Find(idx->Name())) continue;
    // Asked before the deletion, since idx cannot be used afterwards. The current index may be
    // lost without being idx itself, by being built on it.
    const bool wasCurrent = engine.CurIndex() && engine.CurIndex()->IsDependingOn(idx);
    indexes.DeleteIndex(idx);
    if (wasCurrent) {
      engine.Cursor().SetIndex(rowOrder);
      // The field names described the order that has just gone, so they are cleared along with it.
      engine.SetIndexFieldNames({});
      currentChanged = true;
    }
  }
  for (const auto& def : table_.IndexDefs()) {
    if (indexes.Get(def->Name())) continue;
    // An index made here gets just the definition's fields and options; AddIndexWithDef sets
    // update statuses and filter on the index, not on the definition.
    indexes.AddIndex(std::make_unique<TvrlIndex>(rowOrder, def->Name(), &engine, def->Fields(),
                                                 IndexOptionsToCompareOptions(def->Options()),
                                                 TvrlIndexType::mtitSorted));
  }
  std::vector<TvrlIndex*> all;
  for (int i = 0; i < indexes.Count(); ++i) all.push_back(indexes.Items(i));
  for (TvrlIndex* idx : all) {
    if (!build || !idx->IsDirty() || idx->IsBuildDeferred()) continue;
    // Rebuilding the current index can move rows under the cursor, so this counts as a change too.
    if (idx == engine.CurIndex()) currentChanged = true;
    idx->Rebuild();
  }
  if (currentChanged) {
    // The engine's copy of the current index's field list is refreshed before the cursor is
    // resynced.
    engine.TakeIndexList();
    table_.ResyncCursor();
  }
}

// ---- Sorting -----------------------------------------------------------------------------------------

void TvrlIndexing::SortDefault() { Sort(table_.Engine().SortOptions()); }

void TvrlIndexing::Sort(TvrlMemTableCompareOptions options) {
  SortOnFields(table_.Engine().SortFieldNames(), options, false);
}

void TvrlIndexing::SortOn(const std::string& fieldNames, TvrlMemTableCompareOptions options) {
  SortOnFields(fieldNames, options, true);
}

void TvrlIndexing::SortOnFields(const std::string& fieldNames, TvrlMemTableCompareOptions options, bool remember) {
  // Returns before anything is remembered, so SortOn on a closed table leaves SortedOn as it was.
  if (!table_.Active()) return;
  TvrlTableEngine& engine = table_.Engine();
  TvrlStoreLock lock(engine.Common());
  {
    // However the sort ends, the table is left on an index.
    TvrlOnExit onAnIndex([this, &engine] {
      // Runs at the end of the inner block, while the store lock is still held. It matters when a
      // step throws after the cursor was taken off its index or the old sort index was deleted.
      if (!engine.CurIndex()) table_.SwitchToIndex(nullptr);
    });
    // Comes before any change: if it throws, the old sort index and SortedOn are untouched.
    table_.CheckBrowseMode();
    if (remember) {
      sortedOn_ = fieldNames;
      engine.Cursor().SetIndex(nullptr);
    }
    // The old sort index goes first because the new one takes the same name. A sort that then
    // fails, say on an unknown field, does not bring it back.
    DeleteSortIndex();
    if (!rtl::Trim(fieldNames).empty()) {
      // A sort stays within a detail restriction.
      TvrlIndex* detail = engine.Indexes().Get(kDetailIndexName);
      TvrlIndex* base = detail ? detail : engine.Indexes().RowOrderIndex();
      // sortIndex_ is set before Rebuild, so if the build throws, the next sort still finds this
      // index and deletes it.
      sortIndex_ = engine.Indexes().AddIndex(
          std::make_unique<TvrlIndex>(base, kSortIndexName, &engine, fieldNames, options, TvrlIndexType::mtitSorted));
      sortIndex_->Rebuild();
#ifndef NDEBUG
      CheckInvariants();
#endif
    }
    // With blank field names sortIndex_ is null here, which puts the table on the row order.
    table_.SwitchToIndex(sortIndex_);
  }
}

// Chooses no new current index; SortOnFields does that after calling it.
void TvrlIndexing::DeleteSortIndex() {
  if (sortIndex_) table_.Engine().Indexes().DeleteIndex(sortIndex_);
  sortIndex_ = nullptr;
}

}  // namespace vrl
