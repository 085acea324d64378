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
  TvrlStoreLock lock(*FCommon);
  IndexDefs().Add(name, fields, CompareOptionsToIndexOptions(options));
  IndexDefs().SetUpdated(true);
  // A definition whose index cannot be made or built goes again, and the set follows; the order
  // the table was on stays.
  TvrlOnFailure undo([&] {
    if (const int k = IndexDefs().IndexOf(name); k >= 0) IndexDefs().Delete(k);
    UpdateIndexesKeepingOrder(*this);
  });
  auto index = std::make_unique<TvrlIndex>(FIndexes->RowOrderIndex(), name, this, fields, options,
                                           TvrlIndexType::mtitSorted);
  index->SetUpdateStatus(updateStatus);
  if (filtered) {
    index->SetIsFiltered(true);
    std::unique_ptr<TvrlExprParser> parser;
    CreateFilterParser(parser, filter, filterOptions);
    index->SetFilterParser(std::move(parser));
    index->SetFilterFunc(std::move(filterFunc));
  }
  TvrlIndex* added = FIndexes->AddIndex(std::move(index));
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
  TvrlStoreLock lock(*FCommon);
  if (const int k = IndexDefs().IndexOf(name); k >= 0) IndexDefs().Delete(k);
  UpdateIndexes();
  IndexDefs().SetUpdated(true);
}

void TvrlCustomMemTable::SetIndexDefs(const TIndexDefs& value) { IndexDefs().Assign(value); }

void TvrlCustomMemTable::CreateIndexes() {
  TvrlStoreLock lock(*FCommon);
  FIndexes->Clear();
  for (const auto& def : IndexDefs()) FIndexes->Add(*def);
}

void TvrlCustomMemTable::DestroyIndexes() {
  TvrlStoreLock lock(*FCommon);
  FIndexes->Clear();
}

TField* TvrlCustomMemTable::IndexFields(int i) const {
  if (!FCursor.Index() || i < 0 || i >= FCursor.Index()->IndexFieldList().Count()) return nullptr;
  return FCursor.Index()->IndexFieldList().Fields[static_cast<size_t>(i)];
}

void TvrlCustomMemTable::UpdateIndexes() {
  TvrlStoreLock lock(*FCommon);
  TvrlIndex* const rowOrder = FIndexes->RowOrderIndex();
  bool currentChanged = false;
  for (int i = FIndexes->Count() - 1; i >= 0; --i) {
    if (i >= FIndexes->Count()) continue;   // dependants of an index removed before went with it
    TvrlIndex* idx = FIndexes->Items(i);
    if (idx == rowOrder || idx == FSortIndex || IndexDefs().Find(idx->Name())) continue;
    const bool wasCurrent = FCursor.Index() && FCursor.Index()->IsDependingOn(idx);
    FIndexes->DeleteIndex(idx);
    if (wasCurrent) {
      FCursor.SetIndex(rowOrder);
      FIndexFieldNames.clear();
      currentChanged = true;
    }
  }
  for (const auto& def : IndexDefs()) {
    if (FIndexes->Get(def->Name())) continue;
    FIndexes->AddIndex(std::make_unique<TvrlIndex>(rowOrder, def->Name(), this, def->Fields(),
                                                   IndexOptionsToCompareOptions(def->Options()),
                                                   TvrlIndexType::mtitSorted));
  }
  std::vector<TvrlIndex*> all;
  for (int i = 0; i < FIndexes->Count(); ++i) all.push_back(FIndexes->Items(i));
  for (TvrlIndex* idx : all) {
    if (!idx->IsDirty()) continue;
    if (idx == FCursor.Index()) currentChanged = true;
    idx->Rebuild();
  }
  if (currentChanged) {
    if (FCursor.Index()) FCursor.Index()->IndexFieldList().AssignTo(FIndexList);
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
  TvrlIndex* rowOrder = FIndexes ? FIndexes->RowOrderIndex() : nullptr;
  if (index == rowOrder) {
    FCursor.SetIndex(nullptr);
  } else if (FCursor.Index() && FCursor.Index()->IsDependingOn(index)) {
    FCursor.SetIndex(index->Base() ? index->Base() : rowOrder);
    if (FCursor.Index()) {
      FCursor.Index()->IndexFieldList().AssignTo(FIndexList);
      try {
        ResyncCursor();
      } catch (...) {
        // Destroying an index goes on; the next navigation meets the problem again.
      }
    }
  }
  for (TvrlIndex** i : {&FSortIndex, &FGroupIndex})
    if (*i == index) *i = nullptr;
}

// ---- What the indexes ask of the table -------------------------------------------------------------

bool TvrlCustomMemTable::IndexesHoldRecords() const { return FIsOpen || Active(); }

bool TvrlCustomMemTable::IndexAccepts(TvrlIndex& index, PvrlRecord record) {
  // Handlers read the record under test through field objects.
  TvrlRecordScope scope(*this, record, TDataSetState::dsFilter);
  bool accept = true;
  if (const TvrlOnFilterIndex& own = index.FilterFunc()) own(this, &index, accept);
  if (accept && OnFilterIndex) OnFilterIndex(this, &index, accept);
  if (accept && index.FilterParser()) accept = index.FilterParser()->Evaluate(record);
  return accept;
}

void TvrlCustomMemTable::IndexReloaded(TvrlIndex* index) {
  if (index == FCursor.Index()) FCursor.ClampToIndex();
}

// ---- Switching ---------------------------------------------------------------------------------------

void TvrlCustomMemTable::SwitchToIndex(TvrlIndex* index) {
  TvrlStoreLock lock(*FCommon);
  TvrlIndex* target = index ? index : FIndexes->RowOrderIndex();
  if (target == FCursor.Index()) return;
  // A switch that fails half-way leaves no consistent cursor: the table closes.
  TvrlOnFailure close([this] {
    if (Active()) Close();
  });
  intptr_t recordID = -1;
  if (Active()) {
    CheckBrowseMode();
    if (PvrlRecord active = AsRecord(GetStateBuffer())) recordID = active->RecordID;
    if (FCursor.Index()) UpdateCursorPos();
  }
  // The row-order index is kept current by every change while another index is in use;
  // reloading it would put the rows back into slot order and lose inserts and moves.
  if (!target->IsOrdered() && !(target->IsRowOrder() && !target->IsDirty())) target->Rebuild();
  const bool rowOrder = target == FIndexes->RowOrderIndex();
  FIndexFieldNames = rowOrder ? std::string() : target->IndexFields();
  FIndexName = rowOrder ? std::string() : target->Name();
  FCursor.SetIndex(target);
  target->IndexFieldList().AssignTo(FIndexList);
  FCursor.SetPosition(std::min(FCursor.Position(), target->Count() - 1));
  if (Active() && FCursor.Position() >= 0) {
    intptr_t at = -1;
    if (recordID >= 0) target->SearchRecordID(recordID, at);
    if (at < 0 || !FilterRecord(target->Reference(at), false)) {
      CursorBeforeFirst();
      CursorStepForward(false);
    } else {
      FCursor.SetPosition(at);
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
  TvrlStoreLock lock(*FCommon);
  // A change of index ends a range and a detail relation (the services' hook): the range index
  // lists only the rows between its bounds, so neither may a new index be built on it nor may
  // the search by field text below pick it.
  FServices.ForEach([](TvrlTableService& s) { s.IndexChanging(); });
  if (rtl::Trim(value).empty()) {
    SwitchToIndex(nullptr);
    FIndexFieldNames.clear();
    return;
  }
  TvrlIndex* idx = FIndexes->GetByFieldNames(value);
  if (!idx) {
    idx = FIndexes->AddIndex(std::make_unique<TvrlIndex>(FCursor.Index(), kDefaultIndexName, this, value,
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
  if (TvrlIndex* idx = FIndexes->Get(value)) SwitchToIndex(idx);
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
  TvrlStoreLock lock(*FCommon);
  {
    // However the sort ends, the table is left on an index.
    TvrlOnExit onAnIndex([this] {
      if (!FCursor.Index()) SwitchToIndex(nullptr);
    });
    CheckBrowseMode();
    if (remember) {
      FSortedOn = fieldNames;
      FCursor.SetIndex(nullptr);
    }
    if (FSortIndex) FIndexes->DeleteIndex(FSortIndex);
    FSortIndex = nullptr;
    if (!rtl::Trim(fieldNames).empty()) {
      // A sort stays within a detail restriction.
      TvrlIndex* detail = FIndexes->Get(kDetailIndexName);
      TvrlIndex* base = detail ? detail : FIndexes->RowOrderIndex();
      FSortIndex = FIndexes->AddIndex(
          std::make_unique<TvrlIndex>(base, kSortIndexName, this, fieldNames, options, TvrlIndexType::mtitSorted));
      FSortIndex->Rebuild();
    }
    SwitchToIndex(FSortIndex);
  }
}

}  // namespace vrl
