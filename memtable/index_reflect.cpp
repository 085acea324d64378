// TvrlIndexes: uniqueness checks before a change is stored, and index maintenance after it.
#include "memtable/errors.h"
#include "memtable/index.h"
#include "memtable/store.h"

namespace vrl {

using Opt = TvrlMemTableCompareOption;
using How = TvrlIndexUpdateHow;
using ST = TvrlSearchType;

void TvrlIndexes::CheckRecordUniqueness(PvrlRecord record, PvrlRecord actualRecord) {
  FHost.IndexStore().AssertHeld();
  if (!FHost.IndexesEnabled() || !record) return;
  for (const auto& owned : FIndexes) {
    TvrlIndex* idx = owned.get();
    const TvrlMemTableCompareOptions o = idx->IndexOptions();
    if (!idx->Enabled() || !o.Contains(Opt::mtcoUnique) || o.Contains(Opt::mtcoNonMaintained)) continue;
    intptr_t at = -1;
    bool found = false;
    idx->Search(nullptr, record, ST::mtstFirst, true, false, at, found);
    if (!found || at < 0) continue;
    // Every record holding the key counts, not only the first: the edited record itself may be
    // the first of two that share a null key.
    for (intptr_t i = at; i < idx->Count(); ++i) {
      PvrlRecord other = idx->Reference(i);
      if (idx->CompareIndexKeys(idx->IndexFieldList(), record, other, true, false, false, false) != 0) break;
      if (other != actualRecord) throw EMemTableDupKey(idx->Name() + " : " + msg::DuplicateIndexValue);
    }
  }
}

namespace {

// Where a new key goes: `r` and `at` are what the search reported.
intptr_t placeFor(const TvrlIndex& idx, intptr_t r, intptr_t at, bool appending) {
  const intptr_t count = idx.Count();
  if (r > 0 || (r == 0 && appending)) return at < 0 || at >= count - 1 ? count : at;
  return std::clamp<intptr_t>(at, 0, count);
}

}  // namespace

intptr_t TvrlIndexes::ReflectToIndexes(TvrlIndex* current, TvrlIndexUpdateHow how, PvrlRecord oldRecord,
                                       PvrlRecord newRecord, intptr_t recordPos, bool dontVersion) {
  FHost.IndexStore().AssertHeld();
  intptr_t reposition = -1;
  const bool versioning = FHost.IndexStore().EnableVersioning();
  const bool enabled = FHost.IndexesEnabled();
  for (const auto& owned : FIndexes) {
    TvrlIndex* idx = owned.get();
    const bool isCurrent = idx == current;
    // An append reaches the row-order index also while maintenance is off: it goes at the end,
    // costs nothing, and keeps a bulk load (which posts row after row) from rebuilding the
    // row-order index before every next row.
    const bool maintained = !idx->IndexOptions().Contains(Opt::mtcoNonMaintained) &&
                            ((enabled && idx->Enabled()) || (how == How::mtiuhDelete && isCurrent) ||
                             (how == How::mtiuhAppend && idx->IsRowOrder()));
    // A deferred index is built as it stood before this change and then maintained through it:
    // rebuilt after the change, its equal keys could come out in another order than an index
    // built at the load and maintained since would have them.
    if (maintained && idx->IsBuildDeferred())
      idx->BuildBeforeChange(how == How::mtiuhInsert || how == How::mtiuhAppend ? newRecord : nullptr);
    // A dirty index may hold records that are gone: it is rebuilt before anyone reads it, so
    // maintaining it would only touch stale references.
    if (!maintained || idx->IsDirty()) {
      if (!(idx->IsRowOrder() && how == How::mtiuhEdit)) idx->MarkDirty();
      continue;
    }
    idx->MarkMaintained();
    const intptr_t count = idx->Count();
    const TUpdateStatusSet statuses = idx->UpdateStatus();

    switch (how) {
      case How::mtiuhInsert:
      case How::mtiuhAppend: {
        PvrlRecord record = newRecord;
        if (!record || !statuses.Contains(record->UpdateStatus) || !idx->RecordInScope(record, true)) break;
        intptr_t pos = count;
        if (idx->IsRowOrder()) {
          if (isCurrent && recordPos >= 0) pos = std::clamp<intptr_t>(recordPos - 1, 0, count);
        } else if (count > 0) {
          intptr_t at = -1;
          bool found = false;
          const intptr_t r = idx->Search(nullptr, record, how == How::mtiuhInsert ? ST::mtstFirst : ST::mtstLast,
                                         false, false, at, found);
          pos = placeFor(*idx, r, at, how == How::mtiuhAppend);
        }
        idx->InsertAt(pos, record);
        if (isCurrent) {
          reposition = pos;
          record->RecordNo = pos;
        }
        break;
      }

      case How::mtiuhEdit: {
        if (idx->IsRowOrder() || !oldRecord || !newRecord) break;
        const bool listed = statuses.Contains(newRecord->UpdateStatus);
        // Unchanged keys keep the place, unless something besides the keys decides whether the
        // record belongs here (a filter), or the change of status moves it in or out.
        if (listed && statuses.Contains(oldRecord->UpdateStatus) && !idx->HasScopeTest() &&
            idx->CompareIndexKeys(idx->IndexFieldList(), oldRecord, newRecord, false, false, false, false) == 0) {
          if (isCurrent) {
            intptr_t at = recordPos;
            if (at < 0 || at >= count || idx->Reference(at) != oldRecord) idx->SearchRecord(oldRecord, at, false, false);
            reposition = at;
          }
          break;
        }
        intptr_t at = -1;
        if (isCurrent && recordPos >= 0 && recordPos < count && idx->Reference(recordPos) == oldRecord) at = recordPos;
        else idx->SearchRecord(oldRecord, at, false, false);
        if (at >= 0) idx->RemoveAt(at);
        if (!listed || !idx->RecordInScope(newRecord, true)) break;
        intptr_t pos = -1;
        bool found = false;
        idx->Search(nullptr, newRecord, ST::mtstFirst, false, false, pos, found);
        if (pos < 0 || pos > idx->Count()) pos = idx->Count();
        idx->InsertAt(pos, oldRecord, newRecord);   // the stored record takes the new values next
        if (isCurrent) {
          reposition = pos;
          oldRecord->RecordNo = pos;
        }
        break;
      }

      case How::mtiuhDelete: {
        PvrlRecord record = oldRecord;
        if (!record) break;
        if (statuses.Contains(TUpdateStatus::usDeleted) && versioning && !dontVersion) {
          // The deleted record stays visible through this index.
          if (statuses.Contains(record->UpdateStatus) || !idx->RecordInScope(record, true)) break;
          intptr_t at = -1;
          bool found = false;
          const intptr_t r = idx->Search(nullptr, record, ST::mtstFirst, false, false, at, found);
          const intptr_t pos = count == 0 || (r > 0 && at >= count - 1) ? count : std::clamp<intptr_t>(at, 0, count);
          idx->InsertAt(pos, record);
          if (isCurrent) reposition = pos;
          break;
        }
        intptr_t at = -1;
        if (idx->IsRowOrder()) idx->SearchRecordID(record->RecordID, at);
        else idx->SearchRecord(record, at, false, false);
        if (at >= 0 && idx->Reference(at) == record) {
          idx->RemoveAt(at);
          if (isCurrent) reposition = at;
        }
        break;
      }
    }
  }
  return reposition;
}

}  // namespace vrl
