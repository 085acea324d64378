// TvrlCustomMemTable: record buffers, the cursor over the current index, bookmarks, and storing
// records (post, add, delete). The cursor skips the records the record filter rejects.
#include <algorithm>

#include "db/dbconsts.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

// ---- Record buffers ----------------------------------------------------------------------------------

TRecordBuffer TvrlCustomMemTable::AllocRecordBuffer() {
  return reinterpret_cast<TRecordBuffer>(FCommon->InternalAllocRecord());
}

void TvrlCustomMemTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  // A buffer in browse mode holds no blocks; one that is still editing may, and they must go too.
  FCommon->InternalFreeRecord(AsRecord(buffer), true, false);
  buffer = nullptr;
}

void TvrlCustomMemTable::InternalInitRecord(TRecordBuffer buffer) {
  PvrlRecord r = AsRecord(buffer);
  FCommon->ReleaseVarLengths(r);
  FCommon->ResetRecord(r);
}

uint8_t* TvrlCustomMemTable::BookmarkEntry(PvrlRecord record) const {
  return record->Data + FCommon->StartBookmarks() + FTableID * kBookmarkEntrySize;
}

PvrlRecord TvrlCustomMemTable::EntryRecord(PvrlRecord buffer) const {
  return ReadUnaligned<PvrlRecord>(BookmarkEntry(buffer));
}

// ---- The cursor ------------------------------------------------------------------------------------------

void TvrlCustomMemTable::CursorBeforeFirst() { FRecNo = -1; }

void TvrlCustomMemTable::CursorAfterLast() { FRecNo = FCurIndex->Count(); }

bool TvrlCustomMemTable::CursorStepForward(bool forceUseFilter) {
  const intptr_t count = FCurIndex->Count();
  if (!forceUseFilter && !FIsFiltered) {
    if (FRecNo < count - 1) {
      ++FRecNo;
      return true;
    }
    return false;
  }
  for (intptr_t i = std::max<intptr_t>(FRecNo + 1, 0); i < count; ++i) {
    if (FilterRecord(FCurIndex->Reference(i), forceUseFilter)) {
      FRecNo = i;
      return true;
    }
  }
  return false;
}

bool TvrlCustomMemTable::CursorStepBackward(bool forceUseFilter) {
  FRecNo = std::min(FRecNo, FCurIndex->Count());
  if (!forceUseFilter && !FIsFiltered) {
    if (FRecNo > 0) {
      --FRecNo;
      return true;
    }
    return false;
  }
  while (FRecNo > 0) {
    --FRecNo;
    if (FilterRecord(FCurIndex->Reference(FRecNo), forceUseFilter)) return true;
  }
  return false;
}

void TvrlCustomMemTable::InternalFirst() { CursorBeforeFirst(); }

void TvrlCustomMemTable::InternalLast() {
  FCurIndex->Update();
  CursorAfterLast();
}

void TvrlCustomMemTable::fetchRecord(PvrlRecord buffer, intptr_t position) {
  PvrlRecord stored = FCurIndex->Reference(position);
  FCommon->ReleaseVarLengths(buffer);
  FCommon->CopyRecordData(stored, buffer);
  buffer->Flag = 0;   // a buffer never owns versions
  buffer->RecordNo = position;
  uint8_t* entry = BookmarkEntry(buffer);
  WriteUnaligned(entry, stored);
  entry[kBookmarkEntryFlagOffset] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
  WriteUnaligned<int32_t>(entry + kBookmarkEntryUniqueOffset, static_cast<int32_t>(stored->UniqueRecordID));
}

TGetResult TvrlCustomMemTable::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  TvrlStoreLock lock(*FCommon);
  FCurIndex->Update();
  TGetResult result = TGetResult::grOK;
  switch (mode) {
    case TGetMode::gmNext:
      if (!CursorStepForward(false)) result = TGetResult::grEOF;
      break;
    case TGetMode::gmPrior:
      if (!CursorStepBackward(false)) result = TGetResult::grBOF;
      break;
    case TGetMode::gmCurrent:
      if (FRecNo < 0 || FRecNo >= FCurIndex->Count() ||
          (FIsFiltered && !FilterRecord(FCurIndex->Reference(FRecNo), false)))
        result = TGetResult::grError;
      break;
  }
  if (result == TGetResult::grOK) {
    fetchRecord(AsRecord(buffer), FRecNo);
    if (FRecalcOnFetch) GetCalcFields(buffer);
  } else if (result == TGetResult::grError && doCheck) {
    DatabaseError(db::msg::RecordNotFound, this);
  }
  return result;
}

void TvrlCustomMemTable::InternalSetToRecord(TRecordBuffer buffer) {
  if (!buffer || !FCurIndex) return;
  TvrlStoreLock lock(*FCommon);
  PvrlRecord r = AsRecord(buffer);
  PvrlRecord stored = EntryRecord(r);
  // The fetch position is a hint; the record itself decides (an index may have moved on).
  if (r->RecordNo >= 0 && r->RecordNo < FCurIndex->Count() && FCurIndex->Reference(r->RecordNo) == stored) {
    FRecNo = r->RecordNo;
    return;
  }
  if (!stored || r->RecordID < 0) return;
  intptr_t at = -1;
  FCurIndex->SearchRecord(r, at, true, false);
  if (at >= 0 && FCurIndex->Reference(at) == stored) FRecNo = at;
}

int TvrlCustomMemTable::RecordCount() {
  CheckActive();
  TvrlStoreLock lock(*FCommon);
  FCurIndex->Update();
  if (!FIsFiltered) return static_cast<int>(FCurIndex->Count());
  int n = 0;
  for (intptr_t i = 0; i < FCurIndex->Count(); ++i)
    if (FilterRecord(FCurIndex->Reference(i), false)) ++n;
  return n;
}

int TvrlCustomMemTable::RecNo() {
  if (!Active() || State() == TDataSetState::dsInsert || FilledBufferCount() == 0) return -1;
  PvrlRecord r = AsRecord(ActiveBuffer());
  return r && r->RecordNo >= 0 ? static_cast<int>(r->RecordNo) + 1 : -1;
}

bool TvrlCustomMemTable::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  bool found;
  {
    TvrlStoreLock lock(*FCommon);
    FCurIndex->Update();
    if (goForward) {
      if (restart) CursorBeforeFirst();
      found = CursorStepForward(true);
    } else {
      if (restart) CursorAfterLast();
      found = CursorStepBackward(true);
    }
  }
  if (found) {
    Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
    SetFound(true);
    DoAfterScroll();
  }
  return found;
}

// ---- Bookmarks ---------------------------------------------------------------------------------------------

TBookmarkFlag TvrlCustomMemTable::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(BookmarkEntry(AsRecord(buffer))[kBookmarkEntryFlagOffset]);
}

void TvrlCustomMemTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  BookmarkEntry(AsRecord(buffer))[kBookmarkEntryFlagOffset] = static_cast<uint8_t>(flag);
}

void TvrlCustomMemTable::GetBookmarkData(TRecordBuffer buffer, TBookmark& data) {
  const uint8_t* entry = BookmarkEntry(AsRecord(buffer));
  data.assign(static_cast<size_t>(kTableBookmarkSize), 0);
  std::memcpy(data.data(), entry, kReferenceSize);
  WriteUnaligned<int32_t>(data.data() + kReferenceSize, static_cast<int32_t>(FCommon->DataID()));
  std::memcpy(data.data() + kReferenceSize + 4, entry + kBookmarkEntryUniqueOffset, 4);
}

void TvrlCustomMemTable::SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) {
  uint8_t* entry = BookmarkEntry(AsRecord(buffer));
  if (data.size() < static_cast<size_t>(kTableBookmarkSize)) {
    std::memset(entry, 0, kReferenceSize);
    return;
  }
  std::memcpy(entry, data.data(), kReferenceSize);
  std::memcpy(entry + kBookmarkEntryUniqueOffset, data.data() + kReferenceSize + 4, 4);
}

PvrlRecord TvrlCustomMemTable::FindStoredRecord(PvrlRecord candidate, intptr_t uniqueRecordID, intptr_t slotHint) const {
  if (!candidate) return nullptr;
  // Compared by address first: only a record found in the store's own list is ever read.
  const TvrlCommon& store = *FCommon;
  const intptr_t n = store.RecordCount();
  auto sameRecord = [&](PvrlRecord r) {
    return static_cast<int32_t>(r->UniqueRecordID) == static_cast<int32_t>(uniqueRecordID) ? r : nullptr;
  };
  if (slotHint >= 0 && slotHint < n && store.Records(slotHint) == candidate) return sameRecord(candidate);
  for (intptr_t i = 0; i < n; ++i) {
    PvrlRecord r = store.Records(i);
    if (r == candidate) return sameRecord(r);
  }
  return nullptr;
}

bool TvrlCustomMemTable::BookmarkValid(const TBookmark& bookmark) {
  if (!Active() || bookmark.size() != static_cast<size_t>(kTableBookmarkSize)) return false;
  TvrlStoreLock lock(*FCommon);
  if (ReadUnaligned<int32_t>(bookmark.data() + kReferenceSize) != static_cast<int32_t>(FCommon->DataID())) return false;
  PvrlRecord r = FindStoredRecord(ReadUnaligned<PvrlRecord>(bookmark.data()),
                                  ReadUnaligned<int32_t>(bookmark.data() + kReferenceSize + 4));
  return r && FCurIndex->IndexOfRecord(r) >= 0;
}

void TvrlCustomMemTable::InternalGotoBookmark(const TBookmark& bookmark) {
  TvrlStoreLock lock(*FCommon);
  if (!BookmarkValid(bookmark)) DatabaseError(db::msg::BookmarkNotFound, this);
  FRecNo = FCurIndex->IndexOfRecord(ReadUnaligned<PvrlRecord>(bookmark.data()));
}

// ---- Storing records ---------------------------------------------------------------------------------------------

void TvrlCustomMemTable::postNewRecord(PvrlRecord buffer, bool append) {
  FIndexes->CheckRecordUniqueness(buffer, nullptr);
  PvrlRecord record = FCommon->InternalAllocRecord();
  FCommon->MoveIntoRecord(buffer, record);   // the buffer's own blocks now belong to the record
  record->RecordID = -1;
  record->UniqueRecordID = -1;
  record->PrevRecordVersion = nullptr;
  // Insert before the cursor's record (its 1-based number); append (or an empty table) at the end.
  const intptr_t recordNumber = append || FRecNo < 0 || FRecNo >= FCurIndex->Count() ? -1 : FRecNo + 1;
  auto place = [&] {
    FCommon->SetIsDataModified(true);
    FCommon->ReflectToIndexes(this, append ? TvrlIndexUpdateHow::mtiuhAppend : TvrlIndexUpdateHow::mtiuhInsert,
                              nullptr, record, recordNumber, false);
    if (FReposRecNo >= 0) FRecNo = FReposRecNo;
  };
  try {
    FCommon->AppendRecord(record);
  } catch (const EMemTableFatalError&) {
    place();   // the record is stored; only the counter ran out
    throw;
  } catch (...) {
    FCommon->InternalFreeRecord(record, true, false);
    throw;
  }
  place();
}

void TvrlCustomMemTable::InternalPost() {
  TvrlStoreLock lock(*FCommon);
  PvrlRecord buffer = AsRecord(ActiveBuffer());
  if (State() == TDataSetState::dsEdit) {
    PvrlRecord stored = FindStoredRecord(EntryRecord(buffer),
                                         ReadUnaligned<int32_t>(BookmarkEntry(buffer) + kBookmarkEntryUniqueOffset),
                                         buffer->RecordID);
    if (!stored) DatabaseError(db::msg::RecordNotFound, this);
    FIndexes->CheckRecordUniqueness(buffer, stored);
    FCommon->SetIsDataModified(true);
    // The indexes find the record by its old values and place it by the new ones; then the new
    // values move in.
    FCommon->ReflectToIndexes(this, TvrlIndexUpdateHow::mtiuhEdit, stored, buffer, FRecNo, false);
    const uint8_t flag = stored->Flag;
    FCommon->MoveIntoRecord(buffer, stored);
    stored->Flag = flag;
    if (FReposRecNo >= 0) stored->RecordNo = FReposRecNo;
    return;
  }
  postNewRecord(buffer, GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfEOF);
}

void TvrlCustomMemTable::InternalAddRecord(TRecordBuffer buffer, bool append) {
  TvrlStoreLock lock(*FCommon);
  postNewRecord(AsRecord(buffer), append);
}

void TvrlCustomMemTable::InternalDelete() {
  TvrlStoreLock lock(*FCommon);
  PvrlRecord buffer = AsRecord(ActiveBuffer());
  PvrlRecord stored = FindStoredRecord(EntryRecord(buffer),
                                       ReadUnaligned<int32_t>(BookmarkEntry(buffer) + kBookmarkEntryUniqueOffset),
                                       buffer->RecordID);
  if (!stored) DatabaseError(db::msg::RecordNotFound, this);
  FCommon->ReflectToIndexes(this, TvrlIndexUpdateHow::mtiuhDelete, stored, nullptr, FRecNo, false);
  FCommon->DeleteRecord(stored);
  FCommon->InternalFreeRecord(stored, true, true);
  FCommon->SetIsDataModified(true);
  if (FRecNo > FCurIndex->Count()) FRecNo = FCurIndex->Count();
}

void TvrlCustomMemTable::InternalCancel() {
  if (TRecordBuffer b = ActiveBuffer()) FCommon->ReleaseVarLengths(AsRecord(b));
}

}  // namespace vrl
