// TvrlIndex searching (binary and sequential, four search types), finding a given record, and the
// set's search with index selection.
#include <algorithm>

#include "memtable/index.h"
#include "memtable/store.h"

namespace vrl {

using ST = TvrlSearchType;

namespace {

// Forward types scan from the low end of the range and stop at the first hit, while the others
// scan from the high end down.
bool isForward(ST st) { return st == ST::mtstFirst || st == ST::mtstNearestBefore; }
bool isNearest(ST st) { return st == ST::mtstNearestBefore || st == ST::mtstNearestAfter; }

}  // namespace

// The return value is the sign of the last comparison of the key with a listed record: negative
// when the key goes before it, positive when after. Zero alone does not mean a hit, since an empty
// list, a null key and an equal record refused by the filter can also give it; `found` decides.
intptr_t TvrlIndex::Search(const TvrlFieldList* fieldList, PvrlRecord keyRecord, TvrlSearchType searchType,
                           bool primaryOnly, bool respectFilter, intptr_t& index, bool& found) {
  index = -1;
  found = false;
  TvrlIndexBusyScope busy(FHost, TvrlProgressCode::mtpcSearch, TvrlState::mtstSearch);
  TvrlStoreLock lock(FHost.IndexStore());
  if (FDirty && FHost.IndexesHoldRecords()) Rebuild();   // stale references are never read
  if (FReferences.empty() || !keyRecord) return 0;
  const TvrlFieldList& list = fieldList ? *fieldList : FIndexFieldList;
  // Bisecting needs references in key order, which a row-order index does not have, so that one is
  // scanned in full.
  if (FSorted && !FRowOrder) return BinarySearch(list, keyRecord, searchType, primaryOnly, respectFilter, index, found);
  return SequentialSearch(list, keyRecord, searchType, primaryOnly, respectFilter, 0, Count() - 1, false, index,
                          found);
}

intptr_t TvrlIndex::BinarySearch(const TvrlFieldList& list, PvrlRecord key, TvrlSearchType st, bool primaryOnly,
                                 bool respectFilter, intptr_t& index, bool& found) {
  intptr_t first = 0, last = Count() - 1;
  int r = 0;
  // Where the key's prefix and a reference's differ, they order the two as the full comparison
  // would, without reading the record; only equal or unknown prefixes need the record.
  const uint64_t keyPrefix = PrefixesServe(list, primaryOnly) ? KeyPrefixOf(list, key) : 0;
  const bool descending = list.Options[0].Contains(TvrlifoOption::mtifoDescending);
  // Negative sends the search to the lower half. A key prefix of 5 against 9 gives -1 ascending
  // and 1 descending, because a descending list holds the larger prefix first.
  auto cmp = [&](intptr_t i) {
    if (keyPrefix != 0) {
      const uint64_t p = FKeyPrefixes[static_cast<size_t>(i)];
      if (p != 0 && p != keyPrefix) return (keyPrefix < p) != descending ? -1 : 1;
    }
    return CompareIndexKeys(list, key, FReferences[static_cast<size_t>(i)], primaryOnly, false, false, false);
  };
  while (first <= last) {
    const intptr_t mid = (first + last) / 2;
    r = cmp(mid);
    if (r < 0) {
      last = mid - 1;
    } else if (r > 0) {
      first = mid + 1;
    } else {
      // Only the end the scan starts from is moved to the edge of the equal run. With keys 10, 20,
      // 20, 20, 30 and key 20, the first probe hits position 2; a forward search then scans 1 to 4
      // and a backward one 0 to 3, which leaves the other equal records to try if the filter
      // refuses one.
      if (isForward(st)) {
        intptr_t f = mid;
        while (f > first && cmp(f - 1) == 0) --f;
        first = f;
      } else {
        intptr_t l = mid;
        while (l < last && cmp(l + 1) == 0) ++l;
        last = l;
      }
      break;
    }
  }
  // A hit leaves the loop with first <= last, so this is a miss and `first` is where the key would
  // be inserted. For 10, 20, 30 and key 25, position 1 gives r > 0, position 2 gives r < 0, and
  // the index is 2. A key past the end gives Count(), which is not a readable position.
  if (first > last) {
    index = first;
    found = false;
    return r;
  }
  return SequentialSearch(list, key, st, primaryOnly, respectFilter, first, last, true, index, found);
}

// Both bounds are inclusive. `earlyStop` may be set only for a range in key order, as it gives up
// once the key's place is passed. The caller brings a dirty index up to date first, because
// nothing here rebuilds it.
intptr_t TvrlIndex::SequentialSearch(const TvrlFieldList& list, PvrlRecord key, TvrlSearchType st, bool primaryOnly,
                                     bool respectFilter, intptr_t first, intptr_t last, bool earlyStop,
                                     intptr_t& index, bool& found) {
  FHost.IndexStore().AssertHeld();
  index = -1;
  found = false;
  const bool nearest = isNearest(st), forward = isForward(st);
  const bool filtering = respectFilter && FHost.RecordFilterActive();
  const bool recalc = FHost.RecalcOnIndexNeeded();
  const bool ordered = IsOrdered();
  const intptr_t span = last - first + 1;
  int r = 0;
  for (intptr_t n = 0; n < span; ++n) {
    const intptr_t i = forward ? first + n : last - n;
    if (i % 100 == 0) FHost.IndexProgress(static_cast<int>((i - first) * 100 / span), TvrlProgressCode::mtpcSearch);
    PvrlRecord item = FReferences[static_cast<size_t>(i)];
    if (recalc) FHost.RecalcIndexRecord(item);
    r = CompareIndexKeys(list, key, item, primaryOnly, false, nearest, false);
    // A refused record leaves r at 0 while the scan goes on to the next equal one.
    if (r == 0 && filtering && !FHost.RecordFilterAccepts(item)) continue;
    // A nearest search also takes the first record beyond the key in its scan direction. For 10,
    // 20, 30 and key 25, the forward scan stops at 30 and the backward one at 20.
    if (r == 0 || (nearest && (forward ? r < 0 : r > 0))) {
      index = i;
      found = true;
      return r;
    }
    if (earlyStop && forward && r < 0) {
      index = i;
      return r;
    }
    if (earlyStop && !forward && r > 0 && ordered) {
      index = i;
      return r;
    }
  }
  // An exhausted range reports the position visited last. With r > 0 at the end of the list,
  // placeFor turns that into an append. An empty range of 0 to -1 gives -1 forward and 0 backward.
  index = forward ? last : first;
  return r;
}

// The result is `index`, -1 when the ID is not listed; the return value is always 0.
intptr_t TvrlIndex::SearchRecordID(intptr_t recordID, intptr_t& index) {
  index = -1;
  TvrlStoreLock lock(FHost.IndexStore());
  if (FDirty && FHost.IndexesHoldRecords()) Rebuild();
  const intptr_t count = Count();
  auto idAt = [&](intptr_t i) { return FReferences[static_cast<size_t>(i)]->RecordID; };
  if (FRowOrder && count > 0) {
    // Store order is usually RecordID order (ascending, or descending after moves): try both.
    for (int descending = 0; descending < 2; ++descending) {
      intptr_t lo = 0, hi = count - 1;
      while (lo <= hi) {
        const intptr_t mid = (lo + hi + 1) / 2;
        const intptr_t id = idAt(mid);
        if (id == recordID) {
          index = mid;
          return 0;
        }
        // For IDs 5, 4, 3 and a wanted 5, the ascending pass moves right from 4 and misses; the
        // descending pass moves left and hits position 0.
        if ((id < recordID) != (descending != 0)) lo = mid + 1;
        else hi = mid - 1;
      }
    }
  }
  // IDs in mixed order can defeat both passes, so only this full walk proves that an ID is absent.
  for (intptr_t i = 0; i < count; ++i) {
    if (i % 100 == 0 && i > 0) FHost.IndexProgress(static_cast<int>(i * 100 / count), TvrlProgressCode::mtpcSearch);
    if (idAt(i) == recordID) {
      index = i;
      return 0;
    }
  }
  return 0;
}

intptr_t TvrlIndex::SearchRecord(PvrlRecord keyRecord, intptr_t& index, bool primaryOnly, bool respectFilter) {
  index = -1;
  if (!keyRecord) return 0;
  TvrlStoreLock lock(FHost.IndexStore());
  FHost.IndexProgress(0, TvrlProgressCode::mtpcSearch);
  if (FDirty && FHost.IndexesHoldRecords()) Rebuild();
  if (FRowOrder) {
    // A buffer names its stored record by RecordID, as the stored record itself does.
    SearchRecordID(keyRecord->RecordID, index);
    return 0;
  }
  intptr_t start = 0;
  // The key search only supplies a starting point. The match itself is by RecordID, so a record
  // the filter refuses is still found.
  if (!FRowOrder && IsOrdered() && Count() > 5) {
    intptr_t at = -1;
    bool found = false;
    Search(nullptr, keyRecord, TvrlSearchType::mtstFirst, primaryOnly, respectFilter, at, found);
    if (found) start = at;
  }
  const intptr_t id = keyRecord->RecordID;
  auto walk = [&](intptr_t from, intptr_t to) {
    for (intptr_t i = from; i < to; ++i)
      if (FReferences[static_cast<size_t>(i)]->RecordID == id) return i;
    return intptr_t{-1};
  };
  // A key that no longer matches its record's place (a buffer being edited) may lie before the
  // position the key search gave; the rest of the list is walked too.
  index = walk(start, Count());
  if (index < 0 && start > 0) index = walk(0, start);
  return 0;
}

// ---- The set's search --------------------------------------------------------------------------------

intptr_t TvrlIndexes::Search(TvrlIndex* current, const TvrlFieldList& fieldList, PvrlRecord keyRecord,
                             TvrlSearchType searchType, bool primaryOnly, bool respectFilter, bool autoAddIdx,
                             intptr_t& index, bool& found) {
  FHost.IndexStore().AssertHeld();
  index = -1;
  found = false;
  if (!current) return 0;
  TvrlFieldList list;
  // A copy is searched with, because the chosen index's options are merged into it below and the
  // caller's list must stay as it was.
  fieldList.AssignTo(list);
  list.LocateOptions = fieldList.LocateOptions;

  TvrlIndex* chosen = nullptr;
  if (current->IsOrdered()) {
    for (auto it = FIndexes.rbegin(); it != FIndexes.rend() && !chosen; ++it)
      // The fields first: asking for the order builds a deferred index.
      if ((*it)->IndexFieldList().StartsWith(list, true, true) && (*it)->IsOrdered()) chosen = it->get();
  }
  if (!chosen && autoAddIdx) {
    std::string name = kAutoIndexPrefix;
    for (int i = 0; i < list.Count(); ++i) {
      if (i > 0) name += ';';
      name += list.Fields[static_cast<size_t>(i)]->FieldName();
    }
    TvrlMemTableCompareOptions options;
    if (list.LocateOptions.Contains(db::TLocateOption::loCaseInsensitive))
      options.Include(TvrlMemTableCompareOption::mtcoCaseInsensitive);
    auto created = std::make_unique<TvrlIndex>(current, name, FHost, list.GetAsString(), options,
                                               TvrlIndexType::mtitSorted);
    chosen = AddIndex(std::move(created));
    chosen->Rebuild();
  }
  if (chosen) {
    // BinarySearch takes the sort direction from this list, and PrefixesServe requires its leading
    // options to equal the index's.
    chosen->IndexFieldList().MergeOptionsTo(list);
    intptr_t r = chosen->Search(&list, keyRecord, searchType, primaryOnly, respectFilter, index, found);
    // Positions differ between indexes, so the hit is looked up again in the current one. After a
    // miss, `index` still refers to the chosen index.
    if (found && chosen != current) {
      current->SearchRecord(chosen->Reference(index), index, primaryOnly, respectFilter);
      // A record the current index does not list has no position there.
      if (index < 0) found = false;
    }
    return r;
  }
  // SequentialSearch reads the references as they are, so the index is updated first. Its order
  // need not follow the searched fields, hence no early stop.
  current->Update();
  current->SequentialSearch(list, keyRecord, searchType, primaryOnly, respectFilter, 0, current->Count() - 1, false,
                            index, found);
  return 0;
}

}  // namespace vrl
