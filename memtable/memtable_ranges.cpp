// TvrlCustomMemTable: ranges (SetRangeStart/End, EditRangeStart/End, ApplyRange, CancelRange,
// SetRange), deleting visible rows and ranges, and making a derived index current.
//
// A range is an index of its own, "__MT__RANGE_", built on the current index over the same
// fields and holding private copies of the start and end keys (TvrlIndex::SetRangeStartKey):
// when the base is ordered by those fields, loading it costs two binary searches and the rows in
// between (an exact range over a descending field passes over the whole base). Its rows keep the
// base's order; ignoring null key fields only decides which rows it holds. Cancelling destroys
// it, and the current index falls back to its base.
#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

void TvrlCustomMemTable::SetRangeStart() { EnterKey(1, true, true); }

void TvrlCustomMemTable::SetRangeEnd() { EnterKey(2, true, true); }

void TvrlCustomMemTable::EditRangeStart() { EnterKey(1, false, true); }

void TvrlCustomMemTable::EditRangeEnd() { EnterKey(2, false, true); }

bool TvrlCustomMemTable::RangeActive() const {
  return FRangeIndex && FCursor.Index() == FRangeIndex;
}

void TvrlCustomMemTable::SwitchToDerivedIndex(TvrlIndex* index) {
  const std::string names = FIndexFieldNames, name = FIndexName;
  TvrlOnExit keepNames([&] {
    FIndexFieldNames = names;
    FIndexName = name;
  });
  SwitchToIndex(index);
}

void TvrlCustomMemTable::DestroyRangeIndex() {
  if (!FRangeIndex) return;
  TvrlStoreLock lock(*FCommon);
  const std::string names = FIndexFieldNames, name = FIndexName;
  FIndexes->DeleteIndex(FRangeIndex);   // the cursor falls back to the base (NotifyIndexRemoved)
  FIndexFieldNames = names;
  FIndexName = name;
}

std::unique_ptr<TvrlIndex> TvrlCustomMemTable::NewRangeIndex(const std::string& fields) {
  // A range over no field would silently bound nothing: the caller meant a key it did not name.
  if (rtl::Trim(fields).empty()) throw EMemTableError(msg::NoFields);
  TvrlMemTableCompareOptions options{TvrlMemTableCompareOption::mtcoIgnoreNullKey};
  if (FExactRange) options.Include(TvrlMemTableCompareOption::mtcoExactRange);
  return std::make_unique<TvrlIndex>(FCursor.Index(), kRangeIndexName, this, fields, options,
                                     TvrlIndexType::mtitSorted);
}

void TvrlCustomMemTable::InstallRangeIndex(std::unique_ptr<TvrlIndex> index, int start, int end) {
  {
    TvrlStoreLock lock(*FCommon);
    index->SetRangeStartKey(PrepareKeyBuffer(start, false));
    index->SetRangeEndKey(PrepareKeyBuffer(end, false));
    index->Rebuild();
    FRangeIndex = FIndexes->AddIndex(std::move(index));
  }
  SwitchToDerivedIndex(FRangeIndex);
}

void TvrlCustomMemTable::ApplyRange() {
  CheckBrowseMode();
  if (FRangeIndex) {
    DestroyRangeIndex();
    First();
  }
  InstallRangeIndex(NewRangeIndex(FIndexFieldNames), 1, 2);
}

void TvrlCustomMemTable::CancelRange() {
  if (!FRangeIndex) return;
  CheckBrowseMode();
  intptr_t recordID = -1;
  if (Active() && FilledBufferCount() > 0)
    if (PvrlRecord active = AsRecord(ActiveBuffer())) recordID = active->RecordID;
  DestroyRangeIndex();
  if (!Active()) return;
  First();
  if (recordID < 0) return;
  intptr_t at = -1;
  {
    TvrlStoreLock lock(*FCommon);
    FCursor.Index()->SearchRecordID(recordID, at);
    if (at < 0 || !FilterRecord(FCursor.Index()->Reference(at), false)) return;
    FCursor.SetPosition(at);
  }
  Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
}

void TvrlCustomMemTable::SetRange(const std::vector<rtl::Variant>& startValues,
                                  const std::vector<rtl::Variant>& endValues) {
  CheckBrowseMode();
  DestroyRangeIndex();
  {
    TvrlStoreLock lock(*FCommon);
    TakeIndexList();
    const int count = FIndexList.PrimaryCount();
    for (auto [n, values] : {std::pair{1, &startValues}, std::pair{2, &endValues}}) {
      PvrlRecord key = PrepareKeyBuffer(n, true);
      for (int i = 0; i < count; ++i)
        if (static_cast<size_t>(i) < values->size()) PopulateField(key, FIndexList.Fields[i], (*values)[i]);
    }
  }
  ApplyRange();
}

void TvrlCustomMemTable::SetRange(const std::string& fields, const std::vector<rtl::Variant>& startValues,
                                  const std::vector<rtl::Variant>& endValues) {
  CheckBrowseMode();
  DestroyRangeIndex();
  std::unique_ptr<TvrlIndex> index = NewRangeIndex(fields);
  {
    TvrlStoreLock lock(*FCommon);
    const TvrlFieldList& list = index->IndexFieldList();
    PvrlRecord start = PrepareKeyBuffer(1, true);
    PvrlRecord end = PrepareKeyBuffer(2, true);
    for (int i = 0; i < list.PrimaryCount(); ++i) {
      const size_t k = static_cast<size_t>(i);
      PopulateField(start, list.Fields[k], k < startValues.size() ? startValues[k] : rtl::Variant::Null());
      PopulateField(end, list.Fields[k], k < endValues.size() ? endValues[k] : rtl::Variant::Null());
    }
  }
  InstallRangeIndex(std::move(index), 1, 2);
}

intptr_t TvrlCustomMemTable::DeleteRecords() {
  CheckActive();
  intptr_t deleted = 0;
  First();
  while (!Eof()) {
    Delete();
    ++deleted;
  }
  return deleted;
}

intptr_t TvrlCustomMemTable::DeleteRange(const std::string& fields, const std::vector<rtl::Variant>& startValues,
                                         const std::vector<rtl::Variant>& endValues) {
  SetRange(fields, startValues, endValues);
  TvrlOnExit cancel([this] { CancelRange(); });
  return DeleteRecords();
}

}  // namespace vrl
