// TvrlCustomMemTable: switching the current index by object, name or field names, what the table
// does when an index goes, and the scope test the indexes ask of it (the index operations are the
// indexing service's, memtable/indexing.h).
#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

void TvrlCustomMemTable::SetIndexDefs(const TIndexDefs& value) { IndexDefs().Assign(value); }

// Re-reads the buffers around the record the cursor stands on, in the current index.
void TvrlCustomMemTable::ResyncCursor() {
  if (!Active() || State() != TDataSetState::dsBrowse) return;
  UpdateCursorPos();
  Resync({});
}

void TvrlCustomMemTable::EngineIndexRemoved(TvrlIndex* index) {
  FServices.ForEach([index](TvrlTableService& s) { s.IndexRemoved(index); });
  TvrlIndex* rowOrder = FEngine.HasIndexes() ? FEngine.Indexes().RowOrderIndex() : nullptr;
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
  TvrlStoreLock lock(FEngine.Common());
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
  FEngine.SelectIndex(target, Active(), recordID);
  FEngine.TakeIndexList();
  if (Active()) {
    CursorPosChanged();
    Resync({});
  }
}

void TvrlCustomMemTable::SetIndexFieldNames(const std::string& value) {
  if (!Active()) {
    FEngine.SetIndexFieldNames(value);
    return;
  }
  TvrlStoreLock lock(FEngine.Common());
  // A change of index ends a range and a detail relation (the services' hook): the range index
  // lists only the rows between its bounds, so neither may a new index be built on it nor may
  // the search by field text below pick it.
  FServices.ForEach([](TvrlTableService& s) { s.IndexChanging(); });
  if (rtl::Trim(value).empty()) {
    SwitchToIndex(nullptr);
    FEngine.SetIndexFieldNames({});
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
    FEngine.SetIndexName(value);
    return;
  }
  if (value.empty()) {
    SwitchToIndex(nullptr);
    return;
  }
  if (TvrlIndex* idx = FEngine.Indexes().Get(value)) SwitchToIndex(idx);
}

}  // namespace vrl
