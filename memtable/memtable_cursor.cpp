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
  return reinterpret_cast<TRecordBuffer>(Common().InternalAllocRecord());
}

// Takes the pointer by reference and nulls it, so the caller is not left holding the address of a
// freed buffer.
void TvrlCustomMemTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  // A buffer in browse mode holds no blocks; one that is still editing may, and they must go too.
  Common().InternalFreeRecord(AsRecord(buffer), true, false);
  buffer = nullptr;
}

// The blocks go back before the reset, while the buffer's data still refers to them; resetting
// first could lose the only references to them.
void TvrlCustomMemTable::InternalInitRecord(TRecordBuffer buffer) {
  PvrlRecord r = AsRecord(buffer);
  Common().ReleaseVarLengths(r);
  Common().ResetRecord(r);
}

// ---- The engine's buffers, handles and steps (beside the fetch, which calls them per row) ----------

uint8_t* TvrlTableEngine::BookmarkEntry(PvrlRecord record) const {
  // Each table using the store has its own entry in a buffer, chosen by FTableID: with id 2 the
  // entry starts two entry sizes past StartBookmarks. Reading with another table's id would give
  // that table's row.
  return record->Data + FCommon->StartBookmarks() + FTableID * kBookmarkEntrySize;
}

TvrlRecordHandle TvrlTableEngine::EntryHandle(PvrlRecord buffer) const {
  const uint8_t* entry = BookmarkEntry(buffer);
  // The entry lies at a computed byte offset with no promise of alignment, hence the unaligned
  // reads.
  return {ReadUnaligned<intptr_t>(entry), ReadUnaligned<int32_t>(entry + kBookmarkEntryUniqueOffset)};
}

// A buffer is a copy, so changes to the stored row must go through this lookup. The result is null
// once the slot no longer holds the same record; InternalPost and InternalDelete turn that into a
// "record not found" error.
PvrlRecord TvrlTableEngine::BufferStoredRecord(PvrlRecord buffer) const {
  return FCommon->Resolve(EntryHandle(buffer));
}

// A bookmark holds the slot, then the store's DataID at kReferenceSize, then the unique id four
// bytes later. Null comes back for a closed table, a wrong size, another DataID or a handle that
// no longer resolves.
PvrlRecord TvrlTableEngine::BookmarkRecord(std::span<const uint8_t> bookmark) const {
  if (!table_.Active() || bookmark.size() != static_cast<size_t>(kTableBookmarkSize)) return nullptr;
  if (ReadUnaligned<int32_t>(bookmark.data() + kReferenceSize) != static_cast<int32_t>(FCommon->DataID()))
    return nullptr;
  PvrlRecord r = FCommon->Resolve({ReadUnaligned<intptr_t>(bookmark.data()),
                                   ReadUnaligned<int32_t>(bookmark.data() + kReferenceSize + 4)});
  // With versioning on, a deleted record stays in the store and its handle may still resolve, so
  // the status has to be checked as well.
  return r && r->UpdateStatus != TUpdateStatus::usDeleted ? r : nullptr;
}

// Callers pass a position that is valid in the current index and hold the store's lock, so that
// the index and the stored record cannot change during the copy. The buffer's old blocks are
// released before the copy overwrites the references to them.
void TvrlTableEngine::FetchRecord(PvrlRecord buffer, intptr_t position) {
  PvrlRecord stored = FCursor.Index()->Reference(position);
  FCommon->ReleaseVarLengths(buffer);
  FCommon->CopyRecordData(stored, buffer);
  buffer->Flag = 0;   // a buffer never owns versions
  // Zero-based; RecNo adds 1 for its callers.
  buffer->RecordNo = position;
  // The entry names the stored record by its handle (slot, unique id): a bookmark made from it is
  // checked against the store in constant time, and never followed to freed memory.
  uint8_t* entry = BookmarkEntry(buffer);
  const TvrlRecordHandle handle = HandleOf(stored);
  WriteUnaligned<intptr_t>(entry, handle.Slot);
  entry[kBookmarkEntryFlagOffset] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
  WriteUnaligned<int32_t>(entry + kBookmarkEntryUniqueOffset, handle.UniqueID);
}

// The filter is applied when it is active or when the caller forces it: GetRecord passes false,
// while FindRecord passes true to search by a filter that is switched off. False means that no
// further row was accepted.
bool TvrlTableEngine::CursorStepForward(bool forceUseFilter) {
  return FCursor.StepForward(forceUseFilter || FRecordFilter.Active(),
                             [&](PvrlRecord r) { return FilterRecord(r, forceUseFilter); });
}

bool TvrlTableEngine::CursorStepBackward(bool forceUseFilter) {
  return FCursor.StepBackward(forceUseFilter || FRecordFilter.Active(),
                              [&](PvrlRecord r) { return FilterRecord(r, forceUseFilter); });
}

// ---- The cursor ------------------------------------------------------------------------------------------

void TvrlCustomMemTable::InternalFirst() { FEngine.CursorBeforeFirst(); }

void TvrlCustomMemTable::InternalLast() {
  TvrlStoreLock lock(Common());   // other tables' posts change the index's length
  FEngine.CurIndex()->Update();
  FEngine.CursorAfterLast();
}

// One lock covers the index update, the step and the fetch; released in between, another table's
// post could make the position name a different row. Running off either end is reported as grEOF
// or grBOF and leaves the buffer untouched. An exception for a missing row needs both gmCurrent
// and doCheck.
TGetResult TvrlCustomMemTable::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  TvrlStoreLock lock(Common());
  FEngine.CurIndex()->Update();
  TGetResult result = TGetResult::grOK;
  switch (mode) {
    case TGetMode::gmNext:
      if (!FEngine.CursorStepForward(false)) result = TGetResult::grEOF;
      break;
    case TGetMode::gmPrior:
      if (!FEngine.CursorStepBackward(false)) result = TGetResult::grBOF;
      break;
    case TGetMode::gmCurrent:
      if (!FEngine.OnVisibleRecord()) result = TGetResult::grError;
      break;
  }
  if (result == TGetResult::grOK) {
    FEngine.FetchRecord(AsRecord(buffer), FEngine.Cursor().Position());
    if (FEngine.Settings().RecalcOnFetch) GetCalcFields(buffer);
  } else if (result == TGetResult::grError && doCheck) {
    DatabaseError(db::msg::RecordNotFound, this);
  }
  return result;
}

void TvrlCustomMemTable::InternalSetToRecord(TRecordBuffer buffer) {
  if (!buffer || !FEngine.CurIndex()) return;
  TvrlStoreLock lock(Common());
  FEngine.PositionOnBuffer(AsRecord(buffer));
}

int TvrlCustomMemTable::RecordCount() {
  CheckActive();
  TvrlStoreLock lock(Common());
  FEngine.CurIndex()->Update();
  return static_cast<int>(FEngine.VisibleCount());
}

// Read from the active buffer, not the cursor, so it is the position noted when the row was
// fetched: RecordNo 0 gives 1. Without a filled active buffer, or with a negative RecordNo, the
// result is -1.
int TvrlCustomMemTable::RecNo() {
  if (!Active() || ActiveRecord() >= FilledBufferCount()) return -1;
  PvrlRecord r = AsRecord(ActiveBuffer());
  return r && r->RecordNo >= 0 ? static_cast<int>(r->RecordNo) + 1 : -1;
}

// Numbers are one-based, and one outside 1 to Count is ignored without an error. From record 3, a
// value of 7 becomes MoveBy(4). The lock covers the count alone and is released before the move,
// which can run event handlers.
void TvrlCustomMemTable::SetRecNo(int value) {
  CheckActive();
  const int current = RecNo();
  intptr_t count;
  {
    TvrlStoreLock lock(Common());
    count = FEngine.CurIndex()->Count();
  }
  if (value != current && value > 0 && value <= count) MoveBy(value - current);
}

void TvrlCustomMemTable::GotoCurrent(TvrlCustomMemTable* other) {
  if (!other || !other->Active() || other->FilledBufferCount() == 0 || !other->ActiveBuffer()) return;
  CheckBrowseMode();
  intptr_t at = -1;
  {
    TvrlStoreLock lock(Common());
    FEngine.CurIndex()->Update();
    // The other table's row by its handle: its buffer may be stale, its slot since taken by
    // another row. A table on another store has no row of this one's.
    PvrlRecord stored =
        &other->Common() == &Common() ? other->Engine().BufferStoredRecord(AsRecord(other->ActiveBuffer())) : nullptr;
    // The search result is not relied on by itself: `at` stays -1 without a stored record, and the
    // reference found is compared with the record below.
    if (stored) FEngine.CurIndex()->SearchRecordID(stored->RecordID, at);
    // The order of the tests matters: a null record leaves `at` at -1, so the exception comes
    // before FilterRecord could be handed null. Raising here also precedes the scroll events and
    // any cursor movement.
    if (at < 0 || at >= FEngine.CurIndex()->Count() || FEngine.CurIndex()->Reference(at) != stored ||
        !FEngine.FilterRecord(stored, false))
      throw rtl::Exception(msg::RecordNotFound);
  }
  // Positioned directly: moving by a difference of record numbers would count the records a
  // filter hides and overshoot.
  DoBeforeScroll();
  FEngine.Cursor().SetPosition(at);
  Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
  DoAfterScroll();
}

// Both 0 and -1 end block reading: the base class gets 0 and an open table refills its buffers.
// Other values go to the base class unchanged.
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
  // Only the buffer and the layout are read: no lock.
  if (CalcFieldsSize() > 0) std::memset(AsRecord(buffer)->Data + Common().StartCalculated(), 0, CalcFieldsSize());
  TDataSet::ClearCalcFields(buffer);
}

// Searches with the filter forced on, from the active row or, with restart, from the end that the
// direction starts at. On failure Found stays false, the buffers are not resynced and the
// after-scroll event does not run, although the before-scroll event already has.
bool TvrlCustomMemTable::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Brings the cursor to the active row first, since a search without restart steps on from there.
  // CursorPosChanged then tells the framework that its idea of the cursor's place no longer holds,
  // which is needed even when nothing is found.
  UpdateCursorPos();
  CursorPosChanged();
  bool found;
  {
    TvrlStoreLock lock(Common());
    FEngine.CurIndex()->Update();
    if (goForward) {
      if (restart) FEngine.CursorBeforeFirst();
      found = FEngine.CursorStepForward(true);
    } else {
      if (restart) FEngine.CursorAfterLast();
      found = FEngine.CursorStepBackward(true);
    }
  }
  if (found) {
    // Done after the lock's scope has closed; the reads it causes take the lock again in
    // GetRecord.
    Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
    SetFound(true);
    DoAfterScroll();
  }
  return found;
}

// ---- Bookmarks ---------------------------------------------------------------------------------------------

TBookmarkFlag TvrlCustomMemTable::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(FEngine.BookmarkEntry(AsRecord(buffer))[kBookmarkEntryFlagOffset]);
}

// The flag has an effect beyond navigation: InternalPost appends a new record when its buffer
// carries bfEOF and otherwise uses the insert position.
void TvrlCustomMemTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  FEngine.BookmarkEntry(AsRecord(buffer))[kBookmarkEntryFlagOffset] = static_cast<uint8_t>(flag);
}

// Builds the layout that BookmarkRecord checks. The DataID comes from the store because the
// buffer's entry has none, and the entry's flag byte is left out.
void TvrlCustomMemTable::GetBookmarkData(TRecordBuffer buffer, TBookmark& data) {
  const uint8_t* entry = FEngine.BookmarkEntry(AsRecord(buffer));
  data.assign(static_cast<size_t>(kTableBookmarkSize), 0);
  std::memcpy(data.data(), entry, kReferenceSize);
  WriteUnaligned<int32_t>(data.data() + kReferenceSize, static_cast<int32_t>(Common().DataID()));
  std::memcpy(data.data() + kReferenceSize + 4, entry + kBookmarkEntryUniqueOffset, 4);
}

// The reverse of GetBookmarkData: slot and unique id return to the entry, skipping the DataID
// between them. Data that is too short clears the slot and leaves the unique id and flag as they
// were.
void TvrlCustomMemTable::SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) {
  uint8_t* entry = FEngine.BookmarkEntry(AsRecord(buffer));
  if (data.size() < static_cast<size_t>(kTableBookmarkSize)) {
    std::memset(entry, 0, kReferenceSize);
    return;
  }
  std::memcpy(entry, data.data(), kReferenceSize);
  std::memcpy(entry + kBookmarkEntryUniqueOffset, data.data() + kReferenceSize + 4, 4);
}

bool TvrlCustomMemTable::BookmarkValid(const TBookmark& bookmark) {
  TvrlStoreLock lock(Common());
  return FEngine.BookmarkRecord(bookmark) != nullptr;
}

int TvrlCustomMemTable::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  TvrlStoreLock lock(Common());
  PvrlRecord r1 = FEngine.BookmarkRecord(a);
  PvrlRecord r2 = FEngine.BookmarkRecord(b);
  // 2 stands for "cannot be compared", so two empty bookmarks give 2 and not 0.
  if (!r1 || !r2) return 2;
  return FEngine.CompareInCurrentOrder(r1, r2);
}

// An empty bookmark raises, while a non-empty one that has the wrong size, belongs to another
// store or names a deleted row returns quietly. Callers that need to know the difference can ask
// BookmarkValid first.
void TvrlCustomMemTable::InternalGotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) throw EMemTableError(rtl::Format(msg::BookmarkNotFound, {-200}));
  TvrlStoreLock lock(Common());
  PvrlRecord r = FEngine.BookmarkRecord(bookmark);
  if (!r) return;   // an outdated bookmark leaves the cursor where it is
  FEngine.PositionOnRecord(r);
}

}  // namespace vrl
