// TvrlCustomMemTable: the key buffers and the key searches (SetKey, EditKey, GotoKey,
// GotoNearest, FindKey, FindNearest).
//
// The key record is the table's own: while the table is in dsSetKey, field writes land in the key
// buffer the last SetKey/EditKey/SetRange... chose (GetActiveRecord answers FKeyRecord), so a
// search reads the key straight from a record of the store's layout, like any other record.
#include <algorithm>

#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

PvrlRecord TvrlCustomMemTable::PrepareKeyBuffer(int n, bool clear) {
  PvrlRecord& buffer = FKeyBuffers[n];
  if (!buffer) {
    buffer = FCommon->InternalAllocRecord();   // comes cleared
  } else if (clear) {
    FCommon->ReleaseVarLengths(buffer);
    FCommon->ResetRecord(buffer);
  }
  FKeyRecord = buffer;
  return buffer;
}

void TvrlCustomMemTable::TakeIndexList() {
  if (FCursor.Index()) FCursor.Index()->IndexFieldList().AssignTo(FIndexList);
}

void TvrlCustomMemTable::EnterKey(int n, bool clear, bool takeIndexList) {
  CheckBrowseMode();
  {
    TvrlStoreLock lock(*FCommon);
    if (takeIndexList) TakeIndexList();
    PrepareKeyBuffer(n, clear);
  }
  SetState(TDataSetState::dsSetKey);
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TvrlCustomMemTable::SetKey() { EnterKey(0, true, false); }

void TvrlCustomMemTable::EditKey() { EnterKey(0, false, false); }

bool TvrlCustomMemTable::GotoKeyBy(TvrlSearchType searchType, bool ownFields) {
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) CheckBrowseMode();
  CheckActive();
  if (!FKeyBuffers[0]) {
    if (State() == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
    return false;
  }
  SetState(TDataSetState::dsBrowse);
  CursorPosChanged();
  bool moved = false;
  TvrlOnExit found([&] { SetFound(moved); });
  TvrlControlsDisabled controls(*this);
  intptr_t at = -1;
  {
    TvrlStoreLock lock(*FCommon);
    FKeyRecord = FKeyBuffers[0];
    bool equal = false;
    FCursor.Index()->Search(ownFields ? nullptr : &FIndexList, FKeyRecord, searchType, true, true, at, equal);
    moved = searchType == TvrlSearchType::mtstFirst ? equal && at >= 0 : at >= 0 && at < FCursor.Index()->Count();
    if (moved) FCursor.SetPosition(at);
  }
  if (moved) {
    Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
    DoAfterScroll();
  }
  return moved;
}

bool TvrlCustomMemTable::GotoKey() { return GotoKeyBy(TvrlSearchType::mtstFirst, true); }

bool TvrlCustomMemTable::GotoNearest() { return GotoKeyBy(TvrlSearchType::mtstNearestAfter, false); }

bool TvrlCustomMemTable::FindKeyBy(const std::vector<rtl::Variant>& keyValues, bool nearest) {
  CheckBrowseMode();
  if (!nearest && FIndexFieldNames.empty()) throw EMemTableError(msg::NoFields);
  {
    TvrlStoreLock lock(*FCommon);
    PvrlRecord key = PrepareKeyBuffer(0, true);
    TakeIndexList();
    const size_t n = std::min(keyValues.size(), static_cast<size_t>(FIndexList.PrimaryCount()));
    for (size_t i = 0; i < n; ++i) PopulateField(key, FIndexList.Fields[i], keyValues[i]);
  }
  return nearest ? GotoNearest() : GotoKey();
}

bool TvrlCustomMemTable::FindKey(const std::vector<rtl::Variant>& keyValues) { return FindKeyBy(keyValues, false); }

bool TvrlCustomMemTable::FindNearest(const std::vector<rtl::Variant>& keyValues) {
  return FindKeyBy(keyValues, true);
}

}  // namespace vrl
