// TvrlMasterDetail: master/detail through the framework's master data link (MasterSource,
// MasterFields, DetailFields, the detail index, the master's values in new rows), and the link's
// own rule for which master row changes count.
//
// The detail index "__MT__DETAIL_" is built once per relation on the current index and re-ranged
// on each master row change: the service's key record takes the master's values and becomes both
// bounds. Where the current index is not in the order of the detail fields, an index over them on
// the row-order index ("__MT__DETAILKEY_", unless the table has one such already) lets each
// re-range find the rows by binary search instead of a pass over every row; it goes with the
// detail index.
#include "memtable/masterdetail.h"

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
    if (keys && keys->IsDirty() && table.Engine().EnableIndexes()) keys->Rebuild();
    return;
  }
  if (!detailIndex.Base()) return;
  detailIndex.Base()->Update();
  if (detailIndex.RangeSearchIndex()) return;
  TvrlIndex* keys = indexes.AddIndex(std::make_unique<TvrlIndex>(
      indexes.RowOrderIndex(), kDetailKeyIndexName, &table.Engine(), detailIndex.IndexFields(), TvrlMemTableCompareOptions{},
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

TvrlMasterDetail& MasterDetail(TvrlCustomMemTable& table) { return table.Services().Get<TvrlMasterDetail>(); }

TvrlMasterDetail::TvrlMasterDetail(TvrlCustomMemTable& table)
    : table_(table), link_(std::make_unique<TvrlMasterDataLink>(&table)) {
  link_->OnMasterChange = [this](db::TMasterDataLink*) { HandleMasterChange(); };
  link_->OnMasterDisable = [this](db::TMasterDataLink*) { HandleMasterDisable(); };
}

// The table destroys its services before its store: the key record goes back to the store.
TvrlMasterDetail::~TvrlMasterDetail() { FreeKeyRecord(); }

void TvrlMasterDetail::FreeKeyRecord() {
  if (keyRecord_) table_.Common().InternalFreeRecord(keyRecord_, true, false);
  keyRecord_ = nullptr;
}

void TvrlMasterDetail::TableOpening() {
  BuildDetailFieldList();
  relationChanged_ = true;
}

void TvrlMasterDetail::TableClosed() {
  detailIndexList_.Clear();
  FreeKeyRecord();
}

void TvrlMasterDetail::IndexRemoved(TvrlIndex* index) {
  if (index == detailIndex_) detailIndex_ = nullptr;
}

void TvrlMasterDetail::CheckInvariants() const {
  if (!detailIndex_) return;
  if (table_.Engine().Indexes().Get(kDetailIndexName) != detailIndex_)
    throw EMemTableInvariantError("The detail index is not the table's index " + std::string(kDetailIndexName));
  if (!keyRecord_) throw EMemTableInvariantError("The detail index has no key record to range on");
}

TDataSource* TvrlMasterDetail::MasterSource() const { return link_ ? link_->DataSource() : nullptr; }

void TvrlMasterDetail::SetMasterSource(TDataSource* value) {
  if (value == link_->DataSource()) return;
  if (value && table_.IsLinkedTo(value)) DatabaseError(db::msg::SelfReference, &table_);
  link_->SetDataSource(value);
  if (!table_.Active()) return;
  BuildDetailFieldList();
  HandleMasterChange();
}

const std::string& TvrlMasterDetail::MasterFields() const { return link_->FieldNames(); }

void TvrlMasterDetail::SetMasterFields(const std::string& value) {
  link_->SetFieldNames(value);
  if (table_.Active()) BuildDetailFieldList();
}

void TvrlMasterDetail::SetDetailFields(const std::string& value) {
  detailFieldNames_ = value;
  relationChanged_ = true;
  if (!table_.Active()) return;
  BuildDetailFieldList();
  HandleMasterChange();
}

void TvrlMasterDetail::BuildDetailFieldList() {
  if (detailFieldNames_.empty()) detailIndexList_.Clear();
  else detailIndexList_.Build(&table_, detailFieldNames_);
}

const TvrlFieldList& TvrlMasterDetail::DetailKeyList() const {
  return detailIndexList_.Count() > 0 ? detailIndexList_ : table_.Engine().IndexList();
}

bool TvrlMasterDetail::IsMasterDetailActive() const {
  return masterLinkUsed_ && link_ && link_->DataSource() && !link_->FieldNames().empty() &&
         (detailIndexList_.Count() > 0 || table_.Engine().IndexList().Count() > 0);
}

void TvrlMasterDetail::DropDetailIndex() {
  TvrlIndexes& indexes = table_.Engine().Indexes();
  if (!detailIndex_ && !indexes.Get(kDetailKeyIndexName)) return;
  {
    TvrlStoreLock lock(table_.Common());
    while (TvrlIndex* keys = indexes.Get(kDetailKeyIndexName)) table_.Engine().DeleteDerivedIndex(keys);
    table_.Engine().DeleteDerivedIndex(detailIndex_);
  }
  if (table_.Active()) table_.First();
}

void TvrlMasterDetail::HandleMasterChange() {
  if (!table_.Active() || !masterLinkUsed_ || !link_) return;
  const std::vector<TField*>& masterFields = link_->Fields();
  const TvrlFieldList& keys = DetailKeyList();
  if (masterFields.empty() || keys.PrimaryCount() == 0) {
    DropDetailIndex();
    return;
  }
  table_.CheckBrowseMode();
  // The master's values are read before this store's lock is taken: the master may be a table of
  // another store, whose lock its field reads take.
  std::vector<rtl::Variant> values(static_cast<size_t>(keys.PrimaryCount()));
  for (size_t k = 0; k < values.size() && k < masterFields.size(); ++k) values[k] = masterFields[k]->AsVariant();
  {
    TvrlStoreLock lock(table_.Common());
    if (!keyRecord_) keyRecord_ = table_.Common().InternalAllocRecord();
    // A key field without a master value stays unassigned: it takes no part in comparisons.
    for (size_t k = 0; k < values.size(); ++k) table_.Engine().PopulateField(keyRecord_, keys.Fields[k], values[k]);
  }
  ApplyDetailIndex();
  table_.First();
}

void TvrlMasterDetail::ApplyDetailIndex() {
  if (relationChanged_) DropDetailIndex();
  bool created = false;
  {
    TvrlStoreLock lock(table_.Common());
    TvrlIndexes& indexes = table_.Engine().Indexes();
    if (!detailIndex_) {
      const std::string fields = detailIndexList_.Count() > 0 ? detailFieldNames_ : table_.Engine().IndexFieldNames();
      auto detail = std::make_unique<TvrlIndex>(table_.Engine().CurIndex(), kDetailIndexName, &table_.Engine(), fields,
                                                TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted);
      // An index over the detail fields goes in before the detail index: searches by those
      // fields try the latest indexes first, and keep finding the detail index's rows.
      provideDetailKeyIndex(indexes, *detail, table_, true);
      detailIndex_ = indexes.AddIndex(std::move(detail));
      relationChanged_ = false;
      created = true;
    } else {
      provideDetailKeyIndex(indexes, *detailIndex_, table_, false);
    }
    detailIndex_->SetRangeStartKey(keyRecord_);
    detailIndex_->SetRangeEndKey(keyRecord_);
    detailIndex_->Rebuild();
    detailIndex_->RebuildDepending();
  }
#ifndef NDEBUG
  CheckInvariants();
#endif
  if (created) table_.SwitchToDerivedIndex(detailIndex_);
  else table_.ResyncCursor();
}

void TvrlMasterDetail::HandleMasterDisable() {
  table_.UpdateFilteredState();
  if (table_.Active()) table_.First();
}

void TvrlMasterDetail::NewRecord() {
  if (!IsMasterDetailActive()) return;
  const std::vector<TField*>& masterFields = link_->Fields();
  const TvrlFieldList& keys = DetailKeyList();
  const size_t m = std::min(masterFields.size(), static_cast<size_t>(keys.PrimaryCount()));
  for (size_t i = 0; i < m; ++i)
    if (TField* f = keys.Fields[i]) f->SetAsVariant(masterFields[i]->AsVariant());
}

}  // namespace vrl
