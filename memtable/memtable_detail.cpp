// TvrlCustomMemTable: master/detail through the framework's master data link (MasterSource,
// MasterFields, DetailFields, the detail index, the master's values in new rows), and the link's
// own rule for which master row changes count.
//
// The detail index "__MT__DETAIL_" is built once per relation on the current index and re-ranged
// on each master row change: key buffer 3 takes the master's values and becomes both bounds.
#include <algorithm>

#include "db/dbconsts.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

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
  if (!FDetailIndex) return;
  {
    TvrlStoreLock lock(*FCommon);
    const std::string names = FIndexFieldNames, name = FIndexName;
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
      FDetailIndex = FIndexes->AddIndex(std::make_unique<TvrlIndex>(
          FCursor.Index(), kDetailIndexName, this, fields, TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted));
      FMasterDetailRelationChanged = false;
      created = true;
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
