// TvrlCustomMemTable: master/detail through the framework's master data link (MasterSource,
// MasterFields, DetailFields, the detail index, the master's values in new rows), and the link's
// own rule for which master row changes count.
//
// The detail index "__MT__DETAIL_" is built once per relation on the current index and re-ranged
// on each master row change: key buffer 3 takes the master's values and becomes both bounds.
// Where the current index is not in the order of the detail fields, an index over them on the
// row-order index ("__MT__DETAILKEY_", unless the table has one such already) lets each re-range
// find the rows by binary search instead of a pass over every row; it goes with the detail index.
#include <algorithm>

#include "db/dbconsts.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

namespace {

// Gives a detail index made now an index to find its ranges in by binary search where it has
// none, and keeps that only where it serves (not where the current index's own scope differs from
// the row order's, say). Afterwards it keeps that index current: maintenance switched off for a
// while leaves it dirty, and once indexes are kept again one rebuild serves every later move.
void provideDetailKeyIndex(TvrlIndexes& indexes, TvrlIndex& detailIndex, TvrlCustomMemTable& table, bool created) {
  if (!created) {
    TvrlIndex* keys = indexes.Get(kDetailKeyIndexName);
    if (keys && keys->IsDirty() && table.EnableIndexes()) keys->Rebuild();
    return;
  }
  if (!detailIndex.Base()) return;
  detailIndex.Base()->Update();
  if (detailIndex.RangeSearchIndex()) return;
  TvrlIndex* keys = indexes.AddIndex(std::make_unique<TvrlIndex>(
      indexes.RowOrderIndex(), kDetailKeyIndexName, &table, detailIndex.IndexFields(), TvrlMemTableCompareOptions{},
      TvrlIndexType::mtitSorted));
  TvrlOnFailure drop([&] { indexes.DeleteIndex(keys); });
  keys->Rebuild();
  if (detailIndex.RangeSearchIndex() != keys) indexes.DeleteIndex(keys);
}

}  // namespace

void TvrlMasterDataLink::RecordChanged(TField* field) {
  if (!OnMasterChange) return;
  TDataSet* master = DataSet();
  const TDataSetState state = master ? master->State() : TDataSetState::dsInactive;
  if (state == TDataSetState::dsSetKey) return;
  if (state == TDataSetState::dsEdit) {
    // An edit counts only where it changes a value the detail is keyed on.
    if (field && std::find(Fields().begin(), Fields().end(), field) != Fields().end() && DetailDataSet() &&
        DetailDataSet()->Active())
      OnMasterChange(this);
    return;
  }
  TMasterDataLink::RecordChanged(field);
}

TDataSource* TvrlCustomMemTable::MasterSource() const { return FMasterLink ? FMasterLink->DataSource() : nullptr; }

void TvrlCustomMemTable::SetMasterSource(TDataSource* value) {
  if (value == FMasterLink->DataSource()) return;
  if (value && IsLinkedTo(value)) DatabaseError(db::msg::SelfReference, this);
  FMasterLink->SetDataSource(value);
  if (!Active()) return;
  BuildDetailFieldList();
  HandleMasterChange();
}

const std::string& TvrlCustomMemTable::MasterFields() const { return FMasterLink->FieldNames(); }

void TvrlCustomMemTable::SetMasterFields(const std::string& value) {
  FMasterLink->SetFieldNames(value);
  if (Active()) BuildDetailFieldList();
}

void TvrlCustomMemTable::SetDetailFields(const std::string& value) {
  FDetailFieldNames = value;
  FMasterDetailRelationChanged = true;
  if (!Active()) return;
  BuildDetailFieldList();
  HandleMasterChange();
}

void TvrlCustomMemTable::BuildDetailFieldList() {
  if (FDetailFieldNames.empty()) FDetailIndexList.Clear();
  else FDetailIndexList.Build(this, FDetailFieldNames);
}

bool TvrlCustomMemTable::IsMasterDetailActive() const {
  return FMasterLinkUsed && FMasterLink->DataSource() && !FMasterLink->FieldNames().empty() &&
         (FDetailIndexList.Count() > 0 || FIndexList.Count() > 0);
}

void TvrlCustomMemTable::DropDetailIndex() {
  if (!FDetailIndex && !FIndexes->Get(kDetailKeyIndexName)) return;
  {
    TvrlStoreLock lock(*FCommon);
    const std::string names = FIndexFieldNames, name = FIndexName;
    while (TvrlIndex* keys = FIndexes->Get(kDetailKeyIndexName)) FIndexes->DeleteIndex(keys);
    FIndexes->DeleteIndex(FDetailIndex);
    FIndexFieldNames = names;
    FIndexName = name;
  }
  if (Active()) First();
}

void TvrlCustomMemTable::HandleMasterChange() {
  if (!Active() || !FMasterLinkUsed || !FMasterLink) return;
  const std::vector<TField*>& masterFields = FMasterLink->Fields();
  const TvrlFieldList& keys = DetailKeyList();
  if (masterFields.empty() || keys.PrimaryCount() == 0) {
    DropDetailIndex();
    return;
  }
  CheckBrowseMode();
  // The master's values are read before this store's lock is taken: the master may be a table of
  // another store, whose lock its field reads take.
  std::vector<rtl::Variant> values(static_cast<size_t>(keys.PrimaryCount()));
  for (size_t k = 0; k < values.size() && k < masterFields.size(); ++k) values[k] = masterFields[k]->AsVariant();
  {
    TvrlStoreLock lock(*FCommon);
    PvrlRecord key = FKeyBuffers[3] ? FKeyBuffers[3] : (FKeyBuffers[3] = FCommon->InternalAllocRecord());
    // A key field without a master value stays unassigned: it takes no part in comparisons.
    for (size_t k = 0; k < values.size(); ++k) PopulateField(key, keys.Fields[k], values[k]);
  }
  ApplyDetailIndex();
  First();
}

void TvrlCustomMemTable::ApplyDetailIndex() {
  if (FMasterDetailRelationChanged) DropDetailIndex();
  bool created = false;
  {
    TvrlStoreLock lock(*FCommon);
    if (!FDetailIndex) {
      const std::string fields = FDetailIndexList.Count() > 0 ? FDetailFieldNames : FIndexFieldNames;
      auto detail = std::make_unique<TvrlIndex>(FCursor.Index(), kDetailIndexName, this, fields,
                                                TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted);
      // An index over the detail fields goes in before the detail index: searches by those
      // fields try the latest indexes first, and keep finding the detail index's rows.
      provideDetailKeyIndex(*FIndexes, *detail, *this, true);
      FDetailIndex = FIndexes->AddIndex(std::move(detail));
      FMasterDetailRelationChanged = false;
      created = true;
    } else {
      provideDetailKeyIndex(*FIndexes, *FDetailIndex, *this, false);
    }
    FDetailIndex->SetRangeStartKey(FKeyBuffers[3]);
    FDetailIndex->SetRangeEndKey(FKeyBuffers[3]);
    FDetailIndex->Rebuild();
    FDetailIndex->RebuildDepending();
  }
  if (created) SwitchToDerivedIndex(FDetailIndex);
  else ResyncCursor();
}

void TvrlCustomMemTable::HandleMasterDisable() {
  UpdateFilteredState();
  if (Active()) First();
}

void TvrlCustomMemTable::ApplyDetailLinkValues() {
  if (!IsMasterDetailActive()) return;
  const std::vector<TField*>& masterFields = FMasterLink->Fields();
  const TvrlFieldList& keys = DetailKeyList();
  const size_t m = std::min(masterFields.size(), static_cast<size_t>(keys.PrimaryCount()));
  for (size_t i = 0; i < m; ++i)
    if (TField* f = keys.Fields[i]) f->SetAsVariant(masterFields[i]->AsVariant());
}

}  // namespace vrl
