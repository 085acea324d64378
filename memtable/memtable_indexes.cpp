// TvrlCustomMemTable: the table's operations on its indexes: adding and deleting them with their
// definitions, keeping the set in line with IndexDefs, switching the current index by object, name
// or field names, and sorting.
#include "memtable/guards.h"
#include "memtable/index_order.h"
#include "memtable/memtable.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

// ---- Adding and deleting ------------------------------------------------------------------------

TvrlIndex* TvrlCustomMemTable::AddIndexWithDef(const std::string& name, const std::string& fields,
                                               TvrlMemTableCompareOptions options, TUpdateStatusSet updateStatus,
                                               bool filtered, const std::string& filter,
                                               TFilterOptions filterOptions, TvrlOnFilterIndex filterFunc) {
  // Index sets change under the store lock: other tables' posts maintain them.
  TvrlStoreLock lock(Common());
  IndexDefs().Add(name, fields, CompareOptionsToIndexOptions(options));
  IndexDefs().SetUpdated(true);
  // A definition whose index cannot be made or built goes again, and the set follows; the order
  // the table was on stays.
  TvrlOnFailure undo([&] {
    if (const int k = IndexDefs().IndexOf(name); k >= 0) IndexDefs().Delete(k);
    UpdateIndexesKeepingOrder(*this);
  });
  auto index = std::make_unique<TvrlIndex>(FEngine.Indexes().RowOrderIndex(), name, &FEngine, fields, options,
                                           TvrlIndexType::mtitSorted);
  index->SetUpdateStatus(updateStatus);
  if (filtered) {
    index->SetIsFiltered(true);
    std::unique_ptr<TvrlExprParser> parser;
    FEngine.CreateFilterParser(parser, filter, filterOptions);
    index->SetFilterParser(std::move(parser));
    index->SetFilterFunc(std::move(filterFunc));
  }
  TvrlIndex* added = FEngine.Indexes().AddIndex(std::move(index));
  UpdateIndexesKeepingOrder(*this);
  return added;
}

TvrlIndex* TvrlCustomMemTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                                        TUpdateStatusSet updateStatus) {
  return AddIndexWithDef(name, fields, IndexOptionsToCompareOptions(options), updateStatus, false, {}, {}, {});
}

TvrlIndex* TvrlCustomMemTable::AddIndex2(const std::string& name, const std::string& fields,
                                         TvrlMemTableCompareOptions options, TUpdateStatusSet updateStatus) {
  return AddIndexWithDef(name, fields, options, updateStatus, false, {}, {}, {});
}

TvrlIndex* TvrlCustomMemTable::AddFilteredIndex(const std::string& name, const std::string& fields,
                                                TIndexOptions options, TUpdateStatusSet updateStatus,
                                                const std::string& filter, TFilterOptions filterOptions,
                                                TvrlOnFilterIndex filterFunc) {
  return AddIndexWithDef(name, fields, IndexOptionsToCompareOptions(options), updateStatus, true, filter,
                         filterOptions, std::move(filterFunc));
}

TvrlIndex* TvrlCustomMemTable::AddFilteredIndex2(const std::string& name, const std::string& fields,
                                                 TvrlMemTableCompareOptions options, TUpdateStatusSet updateStatus,
                                                 const std::string& filter, TFilterOptions filterOptions,
                                                 TvrlOnFilterIndex filterFunc) {
  return AddIndexWithDef(name, fields, options, updateStatus, true, filter, filterOptions, std::move(filterFunc));
}

void TvrlCustomMemTable::DeleteIndex(const std::string& name) {
  TvrlStoreLock lock(Common());
  if (const int k = IndexDefs().IndexOf(name); k >= 0) IndexDefs().Delete(k);
  UpdateIndexes();
  IndexDefs().SetUpdated(true);
}

void TvrlCustomMemTable::SetIndexDefs(const TIndexDefs& value) { IndexDefs().Assign(value); }

void TvrlCustomMemTable::CreateIndexes() {
  TvrlStoreLock lock(Common());
  FEngine.Indexes().Clear();
  for (const auto& def : IndexDefs()) FEngine.Indexes().Add(*def);
}

void TvrlCustomMemTable::DestroyIndexes() {
  TvrlStoreLock lock(Common());
  FEngine.Indexes().Clear();
}

TField* TvrlCustomMemTable::IndexFields(int i) const {
  if (!FEngine.CurIndex() || i < 0 || i >= FEngine.CurIndex()->IndexFieldList().Count()) return nullptr;
  return FEngine.CurIndex()->IndexFieldList().Fields[static_cast<size_t>(i)];
}

void TvrlCustomMemTable::UpdateIndexes() {
  TvrlStoreLock lock(Common());
  TvrlIndex* const rowOrder = FEngine.Indexes().RowOrderIndex();
  bool currentChanged = false;
  for (int i = FEngine.Indexes().Count() - 1; i >= 0; --i) {
    if (i >= FEngine.Indexes().Count()) continue;   // dependants of an index removed before went with it
    TvrlIndex* idx = FEngine.Indexes().Items(i);
    if (idx == rowOrder || idx == FSortIndex || IndexDefs().Find(idx->Name())) continue;
    const bool wasCurrent = FEngine.CurIndex() && FEngine.CurIndex()->IsDependingOn(idx);
    FEngine.Indexes().DeleteIndex(idx);
    if (wasCurrent) {
      FEngine.Cursor().SetIndex(rowOrder);
      FIndexFieldNames.clear();
      currentChanged = true;
    }
  }
  for (const auto& def : IndexDefs()) {
    if (FEngine.Indexes().Get(def->Name())) continue;
    FEngine.Indexes().AddIndex(std::make_unique<TvrlIndex>(rowOrder, def->Name(), &FEngine, def->Fields(),
                                                   IndexOptionsToCompareOptions(def->Options()),
                                                   TvrlIndexType::mtitSorted));
  }
  std::vector<TvrlIndex*> all;
  for (int i = 0; i < FEngine.Indexes().Count(); ++i) all.push_back(FEngine.Indexes().Items(i));
  for (TvrlIndex* idx : all) {
    if (!idx->IsDirty()) continue;
    if (idx == FEngine.CurIndex()) currentChanged = true;
    idx->Rebuild();
  }
  if (currentChanged) {
    FEngine.TakeIndexList();
    ResyncCursor();
  }
}

// Re-reads the buffers around the record the cursor stands on, in the current index.
void TvrlCustomMemTable::ResyncCursor() {
  if (!Active() || State() != TDataSetState::dsBrowse) return;
  UpdateCursorPos();
  Resync({});
}

void TvrlCustomMemTable::NotifyIndexRemoved(TvrlIndex* index) {
  FServices.ForEach([index](TvrlTableService& s) { s.IndexRemoved(index); });
  TvrlIndex* rowOrder = FEngine.IndexesSlot() ? FEngine.Indexes().RowOrderIndex() : nullptr;
  if (index == rowOrder) {
    FEngine.Cursor().SetIndex(nullptr);
  } else if (FEngine.CurIndex() && FEngine.CurIndex()->IsDependingOn(index)) {
    FEngine.Cursor().SetIndex(index->Base() ? index->Base() : rowOrder);
    if (FEngine.CurIndex()) {
      FEngine.TakeIndexList();
      try {
        ResyncCursor();
      } catch (...) {
        // Destroying an index goes on; the next navigation meets the problem again.
      }
    }
  }
  for (TvrlIndex** i : {&FSortIndex})
    if (*i == index) *i = nullptr;
}

// ---- What the indexes ask of the table -------------------------------------------------------------

bool TvrlCustomMemTable::IndexScopeAccepts(TvrlIndex& index, PvrlRecord record) {
  // Handlers read the record under test through field objects.
  TvrlRecordScope scope(*this, record, TDataSetState::dsFilter);
  bool accept = true;
  if (const TvrlOnFilterIndex& own = index.FilterFunc()) own(this, &index, accept);
  if (accept && OnFilterIndex) OnFilterIndex(this, &index, accept);
  if (accept && index.FilterParser()) accept = index.FilterParser()->Evaluate(record);
  return accept;
}

// ---- Switching ---------------------------------------------------------------------------------------

void TvrlCustomMemTable::SwitchToIndex(TvrlIndex* index) {
  TvrlStoreLock lock(Common());
  TvrlIndex* target = index ? index : FEngine.Indexes().RowOrderIndex();
  if (target == FEngine.CurIndex()) return;
  // A switch that fails half-way leaves no consistent cursor: the table closes.
  TvrlOnFailure close([this] {
    if (Active()) Close();
  });
  intptr_t recordID = -1;
  if (Active()) {
    CheckBrowseMode();
    if (PvrlRecord active = AsRecord(GetStateBuffer())) recordID = active->RecordID;
    if (FEngine.CurIndex()) UpdateCursorPos();
  }
  // The row-order index is kept current by every change while another index is in use;
  // reloading it would put the rows back into slot order and lose inserts and moves.
  if (!target->IsOrdered() && !(target->IsRowOrder() && !target->IsDirty())) target->Rebuild();
  const bool rowOrder = target == FEngine.Indexes().RowOrderIndex();
  FIndexFieldNames = rowOrder ? std::string() : target->IndexFields();
  FIndexName = rowOrder ? std::string() : target->Name();
  FEngine.Cursor().SetIndex(target);
  FEngine.TakeIndexList();
  FEngine.Cursor().SetPosition(std::min(FEngine.Cursor().Position(), target->Count() - 1));
  if (Active() && FEngine.Cursor().Position() >= 0) {
    intptr_t at = -1;
    if (recordID >= 0) target->SearchRecordID(recordID, at);
    if (at < 0 || !FEngine.FilterRecord(target->Reference(at), false)) {
      FEngine.CursorBeforeFirst();
      FEngine.CursorStepForward(false);
    } else {
      FEngine.Cursor().SetPosition(at);
    }
  }
  if (Active()) {
    CursorPosChanged();
    Resync({});
  }
}

void TvrlCustomMemTable::SetIndexFieldNames(const std::string& value) {
  if (!Active()) {
    FIndexFieldNames = value;
    return;
  }
  TvrlStoreLock lock(Common());
  // A change of index ends a range and a detail relation (the services' hook): the range index
  // lists only the rows between its bounds, so neither may a new index be built on it nor may
  // the search by field text below pick it.
  FServices.ForEach([](TvrlTableService& s) { s.IndexChanging(); });
  if (rtl::Trim(value).empty()) {
    SwitchToIndex(nullptr);
    FIndexFieldNames.clear();
    return;
  }
  TvrlIndex* idx = FEngine.Indexes().GetByFieldNames(value);
  if (!idx) {
    idx = FEngine.Indexes().AddIndex(std::make_unique<TvrlIndex>(FEngine.CurIndex(), kDefaultIndexName, &FEngine, value,
                                                         TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted));
    idx->Rebuild();
  }
  SwitchToIndex(idx);
}

void TvrlCustomMemTable::SetIndexName(const std::string& value) {
  if (!Active()) {
    FIndexName = value;
    return;
  }
  if (value.empty()) {
    SwitchToIndex(nullptr);
    return;
  }
  if (TvrlIndex* idx = FEngine.Indexes().Get(value)) SwitchToIndex(idx);
}

// ---- Sorting -----------------------------------------------------------------------------------------

void TvrlCustomMemTable::SortDefault() { Sort(FSortOptions); }

void TvrlCustomMemTable::Sort(TvrlMemTableCompareOptions options) { SortOnFields(FSortFieldNames, options, false); }

void TvrlCustomMemTable::SortOn(const std::string& fieldNames, TvrlMemTableCompareOptions options) {
  SortOnFields(fieldNames, options, true);
}

void TvrlCustomMemTable::SortOnFields(const std::string& fieldNames, TvrlMemTableCompareOptions options,
                                      bool remember) {
  if (!Active()) return;
  TvrlStoreLock lock(Common());
  {
    // However the sort ends, the table is left on an index.
    TvrlOnExit onAnIndex([this] {
      if (!FEngine.CurIndex()) SwitchToIndex(nullptr);
    });
    CheckBrowseMode();
    if (remember) {
      FSortedOn = fieldNames;
      FEngine.Cursor().SetIndex(nullptr);
    }
    if (FSortIndex) FEngine.Indexes().DeleteIndex(FSortIndex);
    FSortIndex = nullptr;
    if (!rtl::Trim(fieldNames).empty()) {
      // A sort stays within a detail restriction.
      TvrlIndex* detail = FEngine.Indexes().Get(kDetailIndexName);
      TvrlIndex* base = detail ? detail : FEngine.Indexes().RowOrderIndex();
      FSortIndex = FEngine.Indexes().AddIndex(
          std::make_unique<TvrlIndex>(base, kSortIndexName, &FEngine, fieldNames, options, TvrlIndexType::mtitSorted));
      FSortIndex->Rebuild();
    }
    SwitchToIndex(FSortIndex);
  }
}

}  // namespace vrl
