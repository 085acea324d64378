// TvrlRanges: ranges (SetRangeStart/End, EditRangeStart/End, ApplyRange, CancelRange, SetRange),
// deleting visible rows and ranges.
//
// When the base is ordered by the range's fields, loading the range index costs two binary
// searches and the rows in between (an exact range over a descending field passes over the whole
// base). Its rows keep the base's order; ignoring null key fields only decides which rows it
// holds.
#include "memtable/ranges.h"

#include "memtable/guards.h"
#include "memtable/keysearch.h"
#include "memtable/memtable.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

TvrlRanges& Ranges(TvrlCustomMemTable& table) { return table.Services().Get<TvrlRanges>(); }

TvrlRanges::TvrlRanges(TvrlCustomMemTable& table) : table_(table) {}

// Clearing the name here is what lets DestroyRangeIndex leave rangeIndex_ alone: the pointer goes
// null however the index is destroyed, and the removal of any other index changes nothing.
void TvrlRanges::IndexRemoved(TvrlIndex* index) {
  if (index == rangeIndex_) rangeIndex_ = nullptr;
}

void TvrlRanges::SetRangeStart() { KeySearch(table_).EnterKey(1, true, true); }

void TvrlRanges::SetRangeEnd() { KeySearch(table_).EnterKey(2, true, true); }

void TvrlRanges::EditRangeStart() { KeySearch(table_).EnterKey(1, false, true); }

void TvrlRanges::EditRangeEnd() { KeySearch(table_).EnterKey(2, false, true); }

void TvrlRanges::CheckInvariants() const {
  // Having no range is a valid state. Otherwise the lookup goes by name, so a pointer that no
  // longer matches the set's entry is caught.
  if (!rangeIndex_) return;
  if (table_.Engine().Indexes().Get(kRangeIndexName) != rangeIndex_)
    throw EMemTableInvariantError("The range index is not the table's index " + std::string(kRangeIndexName));
  if (!rangeIndex_->Base()) throw EMemTableInvariantError("The range index has no base to fall back to");
}

bool TvrlRanges::RangeActive() const { return rangeIndex_ && table_.Engine().CurIndex() == rangeIndex_; }

void TvrlRanges::DestroyRangeIndex() {
  if (!rangeIndex_) return;
  table_.Engine().DeleteDerivedIndex(rangeIndex_);   // the cursor falls back to the base; IndexRemoved forgets it
}

std::unique_ptr<TvrlIndex> TvrlRanges::NewRangeIndex(const std::string& fields) {
  // A range over no field would silently bound nothing: the caller meant a key it did not name.
  if (rtl::Trim(fields).empty()) throw EMemTableError(msg::NoFields);
  TvrlMemTableCompareOptions options{TvrlMemTableCompareOption::mtcoIgnoreNullKey};
  if (exactRange_) options.Include(TvrlMemTableCompareOption::mtcoExactRange);
  // The current index becomes the base, so callers destroy an existing range first; otherwise the
  // new range would be built on the old one and see only its rows.
  return std::make_unique<TvrlIndex>(table_.Engine().CurIndex(), kRangeIndexName, &table_.Engine(), fields, options,
                                     TvrlIndexType::mtitSorted);
}

void TvrlRanges::InstallRangeIndex(std::unique_ptr<TvrlIndex> index, int start, int end) {
  {
    TvrlStoreLock lock(table_.Common());
    TvrlKeySearch& keys = KeySearch(table_);
    index->SetRangeStartKey(keys.PrepareKeyBuffer(start, false));
    index->SetRangeEndKey(keys.PrepareKeyBuffer(end, false));
    // Both bounds must be in place before the rebuild picks the rows. Until AddIndex takes it
    // over, the index is owned here, so an exception frees it and leaves rangeIndex_ null.
    index->Rebuild();
    rangeIndex_ = table_.Engine().Indexes().AddIndex(std::move(index));
  }
#ifndef NDEBUG
  CheckInvariants();
#endif
  table_.SwitchToDerivedIndex(rangeIndex_);
}

void TvrlRanges::ApplyRange() {
  // Runs before the old range is touched, so if it raises, that range stays in place.
  table_.CheckBrowseMode();
  if (rangeIndex_) {
    DestroyRangeIndex();
    table_.First();
  }
  InstallRangeIndex(NewRangeIndex(table_.Engine().IndexFieldNames()), 1, 2);
}

void TvrlRanges::CancelRange() {
  if (!rangeIndex_) return;
  table_.CheckBrowseMode();
  // The row is remembered by its ID because positions differ between indexes: the row at position
  // 2 of the range may be at position 57 of the base. -1 means there is no row to return to.
  intptr_t recordID = -1;
  if (table_.Active() && table_.FilledBufferCount() > 0)
    if (PvrlRecord active = reinterpret_cast<PvrlRecord>(table_.ActiveBuffer())) recordID = active->RecordID;
  DestroyRangeIndex();
  if (!table_.Active()) return;
  // First gives the cursor a valid place in the base, which is where it stays if the row cannot be
  // found again below.
  table_.First();
  if (recordID < 0) return;
  intptr_t at = -1;
  {
    TvrlStoreLock lock(table_.Common());
    TvrlIndex* index = table_.Engine().CurIndex();
    index->SearchRecordID(recordID, at);
    // A row that is missing from the base or hidden by the filter is not returned to.
    if (at < 0 || !table_.Engine().FilterRecord(index->Reference(at), false)) return;
    table_.Engine().Cursor().SetPosition(at);
  }
  table_.Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
}

void TvrlRanges::SetRange(const std::vector<rtl::Variant>& startValues, const std::vector<rtl::Variant>& endValues) {
  table_.CheckBrowseMode();
  DestroyRangeIndex();
  {
    TvrlStoreLock lock(table_.Common());
    // Taken after the range is destroyed, so the fields are those of the index the new range will
    // be built on.
    table_.Engine().TakeIndexList();
    const TvrlFieldList& list = table_.Engine().IndexList();
    const int count = list.PrimaryCount();
    TvrlKeySearch& keys = KeySearch(table_);
    for (auto [n, values] : {std::pair{1, &startValues}, std::pair{2, &endValues}}) {
      PvrlRecord key = keys.PrepareKeyBuffer(n, true);
      // Values pair with fields by position and surplus values are ignored. A value that does not
      // convert raises here, when the old range is already gone, and leaves the table without one.
      for (int i = 0; i < count; ++i)
        if (static_cast<size_t>(i) < values->size()) table_.Engine().PopulateField(key, list.Fields[i], (*values)[i]);
    }
  }
  ApplyRange();
}

void TvrlRanges::SetRange(const std::string& fields, const std::vector<rtl::Variant>& startValues,
                          const std::vector<rtl::Variant>& endValues) {
  table_.CheckBrowseMode();
  DestroyRangeIndex();
  // Built before the key buffers are touched, because its own field list says which fields to
  // fill.
  std::unique_ptr<TvrlIndex> index = NewRangeIndex(fields);
  {
    TvrlStoreLock lock(table_.Common());
    const TvrlFieldList& list = index->IndexFieldList();
    TvrlKeySearch& keys = KeySearch(table_);
    PvrlRecord start = keys.PrepareKeyBuffer(1, true);
    PvrlRecord end = keys.PrepareKeyBuffer(2, true);
    for (int i = 0; i < list.PrimaryCount(); ++i) {
      const size_t k = static_cast<size_t>(i);
      // Padding with null leaves that side of the field open: for fields A and B, start {5} and
      // end {5, 9} bound A on both sides but B only from above.
      table_.Engine().PopulateField(start, list.Fields[k],
                                    k < startValues.size() ? startValues[k] : rtl::Variant::Null());
      table_.Engine().PopulateField(end, list.Fields[k], k < endValues.size() ? endValues[k] : rtl::Variant::Null());
    }
  }
  // ApplyRange is bypassed because it would take the fields from IndexFieldNames.
  InstallRangeIndex(std::move(index), 1, 2);
}

intptr_t TvrlRanges::DeleteRecords() {
  table_.CheckActive();
  intptr_t deleted = 0;
  table_.First();
  // There is no Next in the loop: Delete itself moves the cursor to the following row, so a Next
  // would skip rows.
  while (!table_.Eof()) {
    table_.Delete();
    ++deleted;
  }
  return deleted;
}

intptr_t TvrlRanges::DeleteRange(const std::string& fields, const std::vector<rtl::Variant>& startValues,
                                 const std::vector<rtl::Variant>& endValues) {
  SetRange(fields, startValues, endValues);
  // Set up only once SetRange has succeeded; it runs after DeleteRecords has produced the count,
  // or when that raises.
  TvrlOnExit cancel([this] { CancelRange(); });
  return DeleteRecords();
}

}  // namespace vrl
