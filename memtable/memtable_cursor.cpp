// TvrlCustomMemTable: record buffers, the cursor over the current index and bookmarks. The
// cursor skips the records the record filter rejects.
#include <algorithm>
#include <cstring>

#include "db/dbconsts.h"
#include "memtable/memtable.h"
#include "rtl/format.h"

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

TvrlRecordHandle TvrlCustomMemTable::EntryHandle(PvrlRecord buffer) const {
  const uint8_t* entry = BookmarkEntry(buffer);
  return {ReadUnaligned<intptr_t>(entry), ReadUnaligned<int32_t>(entry + kBookmarkEntryUniqueOffset)};
}

// ---- The cursor ------------------------------------------------------------------------------------------

void TvrlCustomMemTable::CursorBeforeFirst() { FCursor.BeforeFirst(); }

void TvrlCustomMemTable::CursorAfterLast() { FCursor.AfterLast(); }

bool TvrlCustomMemTable::CursorStepForward(bool forceUseFilter) {
  return FCursor.StepForward(forceUseFilter || FRecordFilter.Active(),
                             [&](PvrlRecord r) { return FilterRecord(r, forceUseFilter); });
}

bool TvrlCustomMemTable::CursorStepBackward(bool forceUseFilter) {
  return FCursor.StepBackward(forceUseFilter || FRecordFilter.Active(),
                              [&](PvrlRecord r) { return FilterRecord(r, forceUseFilter); });
}

void TvrlCustomMemTable::InternalFirst() { CursorBeforeFirst(); }

void TvrlCustomMemTable::InternalLast() {
  TvrlStoreLock lock(*FCommon);   // other tables' posts change the index's length
  FCursor.Index()->Update();
  CursorAfterLast();
}

void TvrlCustomMemTable::fetchRecord(PvrlRecord buffer, intptr_t position) {
  PvrlRecord stored = FCursor.Index()->Reference(position);
  FCommon->ReleaseVarLengths(buffer);
  FCommon->CopyRecordData(stored, buffer);
  buffer->Flag = 0;   // a buffer never owns versions
  buffer->RecordNo = position;
  // The entry names the stored record by its handle (slot, unique id): a bookmark made from it is
  // checked against the store in constant time, and never followed to freed memory.
  uint8_t* entry = BookmarkEntry(buffer);
  const TvrlRecordHandle handle = HandleOf(stored);
  WriteUnaligned<intptr_t>(entry, handle.Slot);
  entry[kBookmarkEntryFlagOffset] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
  WriteUnaligned<int32_t>(entry + kBookmarkEntryUniqueOffset, handle.UniqueID);
}

TGetResult TvrlCustomMemTable::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  TvrlStoreLock lock(*FCommon);
  FCursor.Index()->Update();
  TGetResult result = TGetResult::grOK;
  switch (mode) {
    case TGetMode::gmNext:
      if (!CursorStepForward(false)) result = TGetResult::grEOF;
      break;
    case TGetMode::gmPrior:
      if (!CursorStepBackward(false)) result = TGetResult::grBOF;
      break;
    case TGetMode::gmCurrent:
      if (FCursor.Position() < 0 || FCursor.Position() >= FCursor.Index()->Count() ||
          (FRecordFilter.Active() && !FilterRecord(FCursor.Index()->Reference(FCursor.Position()), false)))
        result = TGetResult::grError;
      break;
  }
  if (result == TGetResult::grOK) {
    fetchRecord(AsRecord(buffer), FCursor.Position());
    if (FRecalcOnFetch) GetCalcFields(buffer);
  } else if (result == TGetResult::grError && doCheck) {
    DatabaseError(db::msg::RecordNotFound, this);
  }
  return result;
}

void TvrlCustomMemTable::InternalSetToRecord(TRecordBuffer buffer) {
  if (!buffer || !FCursor.Index()) return;
  TvrlStoreLock lock(*FCommon);
  PvrlRecord r = AsRecord(buffer);
  PvrlRecord stored = FCommon->Resolve(EntryHandle(r));
  if (!stored) return;
  // The fetch position is a hint; the record itself decides (an index may have moved on).
  if (r->RecordNo >= 0 && r->RecordNo < FCursor.Index()->Count() && FCursor.Index()->Reference(r->RecordNo) == stored) {
    FCursor.SetPosition(r->RecordNo);
    return;
  }
  intptr_t at = -1;
  FCursor.Index()->SearchRecord(r, at, true, false);
  if (at >= 0 && FCursor.Index()->Reference(at) == stored) FCursor.SetPosition(at);
}

int TvrlCustomMemTable::RecordCount() {
  CheckActive();
  TvrlStoreLock lock(*FCommon);
  FCursor.Index()->Update();
  if (!FRecordFilter.Active()) return static_cast<int>(FCursor.Index()->Count());
  int n = 0;
  for (intptr_t i = 0; i < FCursor.Index()->Count(); ++i)
    if (FilterRecord(FCursor.Index()->Reference(i), false)) ++n;
  return n;
}

int TvrlCustomMemTable::RecNo() {
  if (!Active() || ActiveRecord() >= FilledBufferCount()) return -1;
  PvrlRecord r = AsRecord(ActiveBuffer());
  return r && r->RecordNo >= 0 ? static_cast<int>(r->RecordNo) + 1 : -1;
}

void TvrlCustomMemTable::SetRecNo(int value) {
  CheckActive();
  const int current = RecNo();
  intptr_t count;
  {
    TvrlStoreLock lock(*FCommon);
    count = FCursor.Index()->Count();
  }
  if (value != current && value > 0 && value <= count) MoveBy(value - current);
}

void TvrlCustomMemTable::GotoCurrent(TvrlCustomMemTable* other) {
  if (!other || !other->Active() || other->FilledBufferCount() == 0 || !other->ActiveBuffer()) return;
  CheckBrowseMode();
  intptr_t at = -1;
  {
    TvrlStoreLock lock(*FCommon);
    FCursor.Index()->Update();
    // The other table's row by its handle: its buffer may be stale, its slot since taken by
    // another row. A table on another store has no row of this one's.
    PvrlRecord stored =
        other->FCommon == FCommon ? other->BufferStoredRecord(AsRecord(other->ActiveBuffer())) : nullptr;
    if (stored) FCursor.Index()->SearchRecordID(stored->RecordID, at);
    if (at < 0 || at >= FCursor.Index()->Count() || FCursor.Index()->Reference(at) != stored ||
        !FilterRecord(stored, false))
      throw rtl::Exception(msg::RecordNotFound);
  }
  // Positioned directly: moving by a difference of record numbers would count the records a
  // filter hides and overshoot.
  DoBeforeScroll();
  FCursor.SetPosition(at);
  Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
  DoAfterScroll();
}

void TvrlCustomMemTable::SetBlockReadSize(int value) {
  if (value == BlockReadSize()) return;
  if (value > 0 || value < -1) {
    TDataSet::SetBlockReadSize(value);
    return;
  }
  TDataSet::SetBlockReadSize(0);
  if (!Active()) return;
  CursorPosChanged();
  Resync({});
}

void TvrlCustomMemTable::ClearCalcFields(TRecordBuffer buffer) {
  if (!buffer) return;
  {
    TvrlStoreLock lock(*FCommon);
    if (CalcFieldsSize() > 0) std::memset(AsRecord(buffer)->Data + FCommon->StartCalculated(), 0, CalcFieldsSize());
  }
  TDataSet::ClearCalcFields(buffer);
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
    FCursor.Index()->Update();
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

PvrlRecord TvrlCustomMemTable::BookmarkRecord(const TBookmark& bookmark) const {
  if (!Active() || bookmark.size() != static_cast<size_t>(kTableBookmarkSize)) return nullptr;
  if (ReadUnaligned<int32_t>(bookmark.data() + kReferenceSize) != static_cast<int32_t>(FCommon->DataID()))
    return nullptr;
  PvrlRecord r = FCommon->Resolve({ReadUnaligned<intptr_t>(bookmark.data()),
                                   ReadUnaligned<int32_t>(bookmark.data() + kReferenceSize + 4)});
  return r && r->UpdateStatus != TUpdateStatus::usDeleted ? r : nullptr;
}

bool TvrlCustomMemTable::BookmarkValid(const TBookmark& bookmark) {
  TvrlStoreLock lock(*FCommon);
  return BookmarkRecord(bookmark) != nullptr;
}

int TvrlCustomMemTable::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  TvrlStoreLock lock(*FCommon);
  PvrlRecord r1 = BookmarkRecord(a);
  PvrlRecord r2 = BookmarkRecord(b);
  if (!r1 || !r2) return 2;
  intptr_t d;
  if (FCursor.Index()->IsRowOrder()) {
    d = r1->RecordID - r2->RecordID;
  } else {
    d = FCursor.Index()->CompareIndexKeys(FCursor.Index()->IndexFieldList(), r1, r2, true, true, false, false);
    if (d == 0) d = r1->RecordNo - r2->RecordNo;
    if (d == 0) d = r1->RecordID - r2->RecordID;
  }
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

void TvrlCustomMemTable::InternalGotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) throw EMemTableError(rtl::Format(msg::BookmarkNotFound, {-200}));
  TvrlStoreLock lock(*FCommon);
  PvrlRecord r = BookmarkRecord(bookmark);
  if (!r) return;   // an outdated bookmark leaves the cursor where it is
  FCursor.Index()->Update();
  intptr_t at = -1;
  FCursor.Index()->SearchRecord(r, at, true, true);
  if (at >= 0 && at < FCursor.Index()->Count()) FCursor.SetPosition(at);
}

}  // namespace vrl
