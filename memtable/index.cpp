// TvrlIndex and TvrlIndexes: creation and destruction, key comparison, scope, loading, sorting,
// and the set's list operations.
#include "memtable/index.h"

#include <algorithm>
#include <strings.h>
#include <utility>

#include "memtable/alloc_faults.h"
#include "memtable/compare.h"
#include "memtable/errors.h"
#include "memtable/filter_parser.h"
#include "memtable/store.h"
#include "memtable/typetable.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace vrl {

using Opt = TvrlMemTableCompareOption;
using db::TIndexOption;
using O = TvrlifoOption;

TvrlMemTableCompareOptions IndexOptionsToCompareOptions(db::TIndexOptions options) {
  TvrlMemTableCompareOptions out;
  if (options.Contains(TIndexOption::ixUnique)) out.Include(Opt::mtcoUnique);
  if (options.Contains(TIndexOption::ixDescending)) out.Include(Opt::mtcoDescending);
  if (options.Contains(TIndexOption::ixCaseInsensitive)) out.Include(Opt::mtcoCaseInsensitive);
  if (options.Contains(TIndexOption::ixNonMaintained)) out.Include(Opt::mtcoNonMaintained);
  return out;
}

db::TIndexOptions CompareOptionsToIndexOptions(TvrlMemTableCompareOptions options) {
  db::TIndexOptions out;
  if (options.Contains(Opt::mtcoUnique)) out.Include(TIndexOption::ixUnique);
  if (options.Contains(Opt::mtcoDescending)) out.Include(TIndexOption::ixDescending);
  if (options.Contains(Opt::mtcoCaseInsensitive)) out.Include(TIndexOption::ixCaseInsensitive);
  if (options.Contains(Opt::mtcoNonMaintained)) out.Include(TIndexOption::ixNonMaintained);
  return out;
}

namespace {

bool isIndexableType(db::TFieldType t) { return FieldTypeInfo(t).indexable; }

[[noreturn]] void raiseDupKey(const std::string& indexName) {
  throw EMemTableDupKey(indexName + " : " + msg::DuplicateIndexValue);
}

}  // namespace

TvrlIndexBusyScope::TvrlIndexBusyScope(TvrlIndexHost& host, TvrlProgressCode code, TvrlState state)
    : host_(host), code_(code), old_(host.IndexBusyState()) {
  host_.IndexProgress(0, code_);
  host_.SetIndexBusyState(state);
}

TvrlIndexBusyScope::~TvrlIndexBusyScope() {
  host_.SetIndexBusyState(old_);
  try {
    host_.IndexProgress(100, code_);
  } catch (...) {
    // A progress handler that throws on the way out must not replace the pending outcome.
  }
}

// ---- Creation and destruction --------------------------------------------------------------------

TvrlIndex::TvrlIndex(TvrlIndexHost& host, TvrlIndex* base, std::string name, std::string fields,
                     TvrlMemTableCompareOptions options, TvrlIndexType indexType)
    : FName(std::move(name)),
      FHost(host),
      FIndexFields(std::move(fields)),
      FIndexOptions(options),
      FType(indexType),
      FBaseIndex(base) {
  // Made over a store that already holds records, the index is loaded when first used.
  const bool hasRecords = host.IndexStore().RecordCount() > 0;
  FSorted = !hasRecords && indexType == TvrlIndexType::mtitSorted;
  FDirty = hasRecords;
}

TvrlIndex::TvrlIndex(TvrlIndex* base, std::string name, TvrlIndexHost& host, std::string fields,
                     TvrlMemTableCompareOptions options, TvrlIndexType indexType)
    : TvrlIndex(host, base, std::move(name), std::move(fields), options, indexType) {
  InitFieldList(true);
}

TvrlIndex::TvrlIndex(TvrlIndex* base, std::string name, TvrlIndexHost* host, std::string fields,
                     TvrlMemTableCompareOptions options, TvrlIndexType indexType)
    : TvrlIndex(base, std::move(name), *host, std::move(fields), options, indexType) {}

TvrlIndex::TvrlIndex(TvrlIndex* base, const db::TIndexDef& indexDef, TvrlIndexHost& host)
    : TvrlIndex(host, base, indexDef.Name(), indexDef.Fields(), IndexOptionsToCompareOptions(indexDef.Options()),
                TvrlIndexType::mtitSorted) {
  InitFieldList(false);
}

TvrlIndex::TvrlIndex(TvrlIndex* base, std::string name, TvrlIndexHost& host, const TvrlFieldList& fieldList,
                     TvrlMemTableCompareOptions options, TvrlIndexType indexType)
    : TvrlIndex(host, base, std::move(name), fieldList.GetAsString(), options, indexType) {
  fieldList.AssignTo(FIndexFieldList);
  if (FBaseIndex) FBaseIndex->FDependantIndexes.push_back(this);
}

void TvrlIndex::InitFieldList(bool withBaseOrder) {
  TvrlFieldHost* table = FHost.IndexTable();
  FIndexFieldList.Build(table, FIndexFields);
  for (int i = 0; i < FIndexFieldList.Count(); ++i) {
    const db::TFieldType t = FIndexFieldList.Fields[static_cast<size_t>(i)]->DataType();
    if (!isIndexableType(t))
      throw EMemTableError(std::string(msg::IndexCreatePrefix) + rtl::Format(msg::DataTypeNotSupported, {int(t)}));
  }
  // mtcoIgnoreNullKey is not among them: it says which rows a range holds (RecordInScope), not
  // how they are ordered. On the entries it would skip a record's null wherever that record is
  // the first side of a comparison, which no sort, insert or bookmark comparison survives.
  static constexpr struct { Opt compare; O field; } kMap[] = {
      {Opt::mtcoDescending, O::mtifoDescending}, {Opt::mtcoCaseInsensitive, O::mtifoCaseInsensitive},
      {Opt::mtcoPartialKey, O::mtifoPartial},    {Opt::mtcoIgnoreLocale, O::mtifoIgnoreLocale},
      {Opt::mtcoNullFirst, O::mtifoNullFirst}};
  for (const auto& m : kMap)
    if (FIndexOptions.Contains(m.compare)) FIndexFieldList.SetOptions(table, m.field, FIndexFields);
  if (FBaseIndex) {
    FBaseIndex->FDependantIndexes.push_back(this);
    if (withBaseOrder) FIndexFieldList.DefineAdditionalOrderFields(table, FBaseIndex->FIndexFieldList);
  }
}

TvrlIndex::~TvrlIndex() {
  if (FBaseIndex) std::erase(FBaseIndex->FDependantIndexes, this);
  for (TvrlIndex* d : FDependantIndexes) d->FBaseIndex = nullptr;
  TvrlCommon& store = FHost.IndexStore();
  store.InternalFreeRecord(FRangeStartKey, true, false);
  store.InternalFreeRecord(FRangeEndKey, true, false);
}

void TvrlIndex::SetFilterParser(std::unique_ptr<TvrlExprParser> parser) {
  BuildIfDeferred();
  FFilterParser = std::move(parser);
}

void TvrlIndex::SetEnabled(bool value) {
  BuildIfDeferred();
  FEnabled = value;
  if (value && FDirty) Rebuild();
}

void TvrlIndex::SetRangeStartKey(PvrlRecord key) {
  BuildIfDeferred();
  TvrlCommon& store = FHost.IndexStore();
  store.InternalFreeRecord(FRangeStartKey, true, false);
  FRangeStartKey = key ? store.DuplicateRecord(key, true) : nullptr;
  FIsRange = FRangeStartKey || FRangeEndKey;
}

void TvrlIndex::SetRangeEndKey(PvrlRecord key) {
  BuildIfDeferred();
  TvrlCommon& store = FHost.IndexStore();
  store.InternalFreeRecord(FRangeEndKey, true, false);
  FRangeEndKey = key ? store.DuplicateRecord(key, true) : nullptr;
  FIsRange = FRangeStartKey || FRangeEndKey;
}

intptr_t TvrlIndex::IndexOfRecord(PvrlRecord record) const {
  FHost.IndexStore().AssertHeld();
  BuildIfDeferred();
  auto it = std::find(FReferences.begin(), FReferences.end(), record);
  return it == FReferences.end() ? -1 : static_cast<intptr_t>(it - FReferences.begin());
}

void TvrlIndex::MoveReference(intptr_t from, intptr_t to) {
  FHost.IndexStore().AssertHeld();
  PvrlRecord r = FReferences[static_cast<size_t>(from)];
  FReferences.erase(FReferences.begin() + from);
  FReferences.insert(FReferences.begin() + to, r);
  if (FPrefixed) {
    const uint64_t p = FKeyPrefixes[static_cast<size_t>(from)];
    FKeyPrefixes.erase(FKeyPrefixes.begin() + from);
    FKeyPrefixes.insert(FKeyPrefixes.begin() + to, p);
  }
}

bool TvrlIndex::IsDependingOn(const TvrlIndex* index) const {
  for (const TvrlIndex* i = this; i; i = i->FBaseIndex)
    if (i == index) return true;
  return false;
}

void TvrlIndex::InsertAt(intptr_t position, PvrlRecord record, PvrlRecord keySource) {
  FHost.IndexStore().AssertHeld();
  // Prefixes made under another locale would mix with these; they go until the next sort.
  if (FPrefixed && FPrefixLocale != FHost.IndexStore().LocaleID()) DropKeyPrefixes();
  // Both lists grow or neither: a prefix without its reference would put every later prefix
  // beside the wrong record.
  const uint64_t p = FPrefixed ? KeyPrefixOf(FIndexFieldList, keySource ? keySource : record) : 0;
  if (FReferences.size() == FReferences.capacity() && AllocationFails()) rtl::OutOfMemoryError();
  FReferences.insert(FReferences.begin() + position, record);
  if (!FPrefixed) return;
  try {
    FKeyPrefixes.insert(FKeyPrefixes.begin() + position, p);
  } catch (...) {
    FReferences.erase(FReferences.begin() + position);
    throw;
  }
}

void TvrlIndex::RemoveAt(intptr_t position) {
  FHost.IndexStore().AssertHeld();
  FReferences.erase(FReferences.begin() + position);
  if (FPrefixed) FKeyPrefixes.erase(FKeyPrefixes.begin() + position);
}

// ---- Keys and scope --------------------------------------------------------------------------------

int TvrlIndex::CompareIndexKeys(const TvrlFieldList& fieldList, PvrlRecord keyRecord, PvrlRecord aRecord,
                                bool primaryOnly, bool tieBreak, bool partial, bool nullsDiffer) const {
  const int n = primaryOnly ? fieldList.PrimaryCount() : fieldList.Count();
  // A list without entries compares all records equal (CompareRecordKeys reads 0 as "all").
  int result = n > 0 ? FHost.IndexStore().CompareRecordKeys(fieldList, n, keyRecord, aRecord, false, partial,
                                                            nullsDiffer, 0)
                     : 0;
  if (result != 0 || !tieBreak) return result;
  return TieBreak(fieldList, keyRecord, aRecord);
}

int TvrlIndex::TieBreak(const TvrlFieldList& fieldList, PvrlRecord keyRecord, PvrlRecord aRecord) {
  // Records that no cursor placed (RecordNo below 0) keep their store order; they go before the
  // placed ones.
  int result = 0;
  const bool keyPlaced = keyRecord->RecordNo >= 0, otherPlaced = aRecord->RecordNo >= 0;
  if (!keyPlaced && !otherPlaced) {
    const intptr_t d = keyRecord->RecordID - aRecord->RecordID;
    result = d < 0 ? -1 : d > 0 ? 1 : 0;
  } else if (!keyPlaced) {
    result = -1;
  } else if (!otherPlaced) {
    result = 1;
  }
  if (fieldList.Count() > 0 && fieldList.Options[0].Contains(O::mtifoDescending)) result = -result;
  return result;
}

bool TvrlIndex::HasScopeTest() const {
  return FIsFiltered || FFilterFunc || FHost.HasIndexFilterHandler() || FFilterParser;
}

bool TvrlIndex::RecordInRange(PvrlRecord record) const {
  if (!FIsRange) return true;
  const TvrlCommon& store = FHost.IndexStore();
  // An exact range holds each field to its own bound (stop rules 2 and 1, which also set the
  // direction aside); otherwise the bounds are points in the index's key order.
  const bool exact = FIndexOptions.Contains(Opt::mtcoExactRange);
  const bool ignoreNull = FIndexOptions.Contains(Opt::mtcoIgnoreNullKey);
  const int n = FIndexFieldList.PrimaryCount();
  if (n > 0) {
    if (FRangeStartKey && store.CompareRecordKeys(FIndexFieldList, n, FRangeStartKey, record, ignoreNull, false,
                                                  false, exact ? 2 : 0) > 0)
      return false;
    if (FRangeEndKey && store.CompareRecordKeys(FIndexFieldList, n, FRangeEndKey, record, ignoreNull, false, false,
                                                exact ? 1 : 0) < 0)
      return false;
  }
  return true;
}

bool TvrlIndex::HasHandlerScope() const { return FFilterFunc || FHost.HasIndexFilterHandler(); }

bool TvrlIndex::RecordInScope(PvrlRecord record, bool checkRange) {
  FHost.IndexStore().AssertHeld();
  if (checkRange && !RecordInRange(record)) return false;
  if (!HasScopeTest()) return true;
  const bool accepted = FHost.IndexAccepts(*this, record);
  if (!accepted && HasHandlerScope()) FHandlerNarrowed = true;
  return accepted;
}

// ---- Loading, sorting, rebuilding ------------------------------------------------------------------

void TvrlIndex::Clear() {
  FHost.IndexStore().AssertHeld();
  // Emptied as one built at the load would be: dirty, and rebuilt by the readers that update it.
  FBuildDeferred = false;
  FReferences.clear();
  FHandlerNarrowed = false;
  DropKeyPrefixes();
  FSorted = FRowOrder;
  FDirty = true;
}

void TvrlIndex::Load() {
  FReferences.clear();
  FHandlerNarrowed = false;
  DropKeyPrefixes();
  FSorted = false;
  FDirty = true;
  TvrlCommon& store = FHost.IndexStore();
  TvrlStoreLock lock(store);
  if (FBaseIndex) FBaseIndex->Update();
  const intptr_t sourceCount = FBaseIndex ? FBaseIndex->Count() : store.RecordCount();
  auto source = [&](intptr_t i) { return FBaseIndex ? FBaseIndex->Reference(i) : store.Records(i); };

  intptr_t from = 0, to = sourceCount - 1;
  bool checkRange = FIsRange;
  TvrlIndex* ordered = FIsRange && FBaseIndex ? RangeSearchIndex() : nullptr;
  if (ordered && ordered == FBaseIndex) checkRange = !FindRangeSpan(*FBaseIndex, from, to);
  else if (ordered && LoadRangeThroughPeer(*ordered)) return;

  // Room for the span walked, not the whole base: a range re-loaded over a large ordered base
  // (a detail index on each master row) costs its own rows only.
  const intptr_t span = std::max<intptr_t>(to - from + 1, 0);
  const auto room = static_cast<size_t>(FIsFiltered ? std::min<intptr_t>(100, span) : span);
  if (room > FReferences.capacity() && AllocationFails()) rtl::OutOfMemoryError();
  FReferences.reserve(room);
  const bool versioning = store.EnableVersioning();
  if (!FBaseIndex && !checkRange && !HasScopeTest() && store.DeletedCount() == 0 &&
      FUpdateStatus.Contains(TUpdateStatus::usUnmodified) && FUpdateStatus.Contains(TUpdateStatus::usModified) &&
      FUpdateStatus.Contains(TUpdateStatus::usInserted)) {
    // Every stored record belongs (no deleted one is held, the count says so and the invariant
    // check holds it to that): the list is the store's, free slots left out, and no record is
    // touched. After a load of a large table this is most of the rebuild's cost saved.
    const std::span<const PvrlRecord> slots = store.RecordSlots().subspan(static_cast<size_t>(from), static_cast<size_t>(span));
    if (store.DeletedRecordCount() == 0) {   // every free slot is on the free list: none here
      FReferences.assign(slots.begin(), slots.end());
      return;
    }
    for (PvrlRecord r : slots)
      if (r) FReferences.push_back(r);
    return;
  }
  for (intptr_t i = from; i <= to; ++i) {
    PvrlRecord r = source(i);
    if (Belongs(r, checkRange, versioning)) FReferences.push_back(r);
  }
}

bool TvrlIndex::Belongs(PvrlRecord record, bool checkRange, bool versioning) {
  if (!record || !FUpdateStatus.Contains(record->UpdateStatus)) return false;
  if (record->UpdateStatus == TUpdateStatus::usDeleted && !versioning) return false;
  return RecordInScope(record, checkRange);
}

bool TvrlIndex::FindRangeSpan(TvrlIndex& ordered, intptr_t& from, intptr_t& to) {
  // The bounds are found by binary search in `ordered`, which is in this index's key order, over
  // the fields the scope test compares (a null bound field of a range bounds nothing).
  const int primary = FIndexFieldList.PrimaryCount();
  TvrlFieldList bounds;
  FIndexFieldList.AssignTo(bounds);
  if (FIndexOptions.Contains(Opt::mtcoIgnoreNullKey))
    for (int i = 0; i < primary; ++i) bounds.Options[static_cast<size_t>(i)].Include(O::mtifoIgnoreNull);
  auto presence = [&](PvrlRecord key, int i) {
    const int ofs = bounds.FieldOfs[static_cast<size_t>(i)];
    return ofs < 0 ? kPresenceUnassigned : key->Data[ofs];
  };
  auto skipped = [&](PvrlRecord key, int i) {
    const uint8_t p = presence(key, i);
    return p == kPresenceUnassigned ||
           (p == kPresenceNull && bounds.Options[static_cast<size_t>(i)].Contains(O::mtifoIgnoreNull));
  };
  // The search orders the rows by the bound's compared fields only when they lead: a skipped
  // field before a compared one leaves a bound the index's order does not follow.
  auto searchable = [&](PvrlRecord key) {
    for (int i = 1; i < primary; ++i)
      if (skipped(key, i - 1) && !skipped(key, i)) return false;
    return true;
  };
  // A bound whose every key field holds a value is exact also where no row has that key: the
  // search's insertion point is where the range begins (ends just before). A bound with a
  // null or unassigned field is settled row by row, as the scope test decides it.
  auto valued = [&](PvrlRecord key) {
    for (int i = 0; i < primary; ++i)
      if (presence(key, i) != kPresenceValue) return false;
    return true;
  };
  bool startFound = false, endFound = false;
  intptr_t at = -1;
  if (FRangeStartKey && searchable(FRangeStartKey)) {
    ordered.Search(&bounds, FRangeStartKey, TvrlSearchType::mtstFirst, true, false, at, startFound);
    if (!startFound && at >= 0 && valued(FRangeStartKey)) startFound = true;
    if (startFound) from = at;
  }
  if (FRangeEndKey && searchable(FRangeEndKey)) {
    ordered.Search(&bounds, FRangeEndKey, TvrlSearchType::mtstLast, true, false, at, endFound);
    if (endFound) {
      to = at;
    } else if (at >= 0 && valued(FRangeEndKey)) {
      endFound = true;
      to = at - 1;
    }
  }
  // The span holds every row of an exact range but not only those: its rows are checked field
  // by field still.
  return !FIndexOptions.Contains(Opt::mtcoExactRange) && startFound && endFound;
}

TvrlIndex* TvrlIndex::RangeSearchIndex() const {
  if (!FBaseIndex) return nullptr;
  // An exact range over a descending field is no span of an index in its key order: its rows
  // lie in that order of the field, its bounds in ascending order.
  if (FIndexOptions.Contains(Opt::mtcoExactRange))
    for (int i = 0; i < FIndexFieldList.PrimaryCount(); ++i)
      if (FIndexFieldList.Options[static_cast<size_t>(i)].Contains(O::mtifoDescending)) return nullptr;
  if (FBaseIndex->IsOrdered() && FBaseIndex->FIndexFieldList.StartsWith(FIndexFieldList, true, true))
    return FBaseIndex;
  return RangePeer();
}

TvrlIndex* TvrlIndex::RangePeer() const {
  // A table-wide record test may judge indexes apart, and calculated keys are computed only as a
  // search walks: then no other index is known to hold the base's rows in the key's order.
  if (FHost.HasIndexFilterHandler() || FHost.RecalcOnIndexNeeded()) return nullptr;
  auto listsEveryRow = [this](const TvrlIndex& i) {
    return !i.FIsFiltered && !i.FIsRange && !i.FFilterFunc && !i.FFilterParser && i.FUpdateStatus == FUpdateStatus;
  };
  // The base holds every stored row with this index's statuses: each index down to the row order
  // lists all of its own base's.
  const TvrlIndex* rowOrder = FBaseIndex;
  for (; rowOrder && !rowOrder->FRowOrder; rowOrder = rowOrder->FBaseIndex)
    if (!listsEveryRow(*rowOrder)) return nullptr;
  if (!rowOrder || !listsEveryRow(*rowOrder)) return nullptr;
  const int n = FIndexFieldList.PrimaryCount();
  for (TvrlIndex* peer : rowOrder->FDependantIndexes) {
    // The order is asked last: it builds a deferred peer, which only one that serves should cost.
    if (peer == this || peer->FType != TvrlIndexType::mtitSorted || !peer->FEnabled ||
        peer->FIndexOptions.Contains(Opt::mtcoNonMaintained) || !listsEveryRow(*peer) ||
        !peer->FIndexFieldList.StartsWith(FIndexFieldList, true, true) || !peer->IsOrdered())
      continue;
    // Ordered the same way field by field, not only over the same fields.
    bool sameOrder = true;
    for (size_t i = 0; i < static_cast<size_t>(n) && sameOrder; ++i)
      sameOrder = peer->FIndexFieldList.Options[i] == FIndexFieldList.Options[i];
    if (sameOrder) return peer;
  }
  return nullptr;
}

bool TvrlIndex::LoadRangeThroughPeer(TvrlIndex& peer) {
  intptr_t from = 0, to = peer.Count() - 1;
  const bool checkRange = !FindRangeSpan(peer, from, to);
  const bool versioning = FHost.IndexStore().EnableVersioning();
  // The rows go in as the base lists them, as a pass over the base would take them: the sort
  // that follows is not stable, so the order it gets decides where rows it finds equal go.
  std::vector<std::pair<intptr_t, PvrlRecord>> rows;
  for (intptr_t i = from; i <= to; ++i) {
    PvrlRecord r = peer.Reference(i);
    if (!Belongs(r, checkRange, versioning)) continue;
    const intptr_t at = FBaseIndex->PlaceOf(r);
    if (at < 0) return false;
    rows.emplace_back(at, r);
  }
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  if (rows.size() > FReferences.capacity() && AllocationFails()) rtl::OutOfMemoryError();
  FReferences.reserve(rows.size());
  for (const auto& row : rows) FReferences.push_back(row.second);
  return true;
}

intptr_t TvrlIndex::PlaceOf(PvrlRecord record) const {
  if (FRowOrder) {
    // Rows appended are listed in the order they were made; a row put in anywhere else may not
    // be found here, and the caller takes another way.
    intptr_t lo = 0, hi = Count() - 1;
    while (lo <= hi) {
      const intptr_t mid = lo + (hi - lo) / 2;
      const PvrlRecord r = Reference(mid);
      if (r == record) return mid;
      if (r->UniqueRecordID < record->UniqueRecordID) lo = mid + 1;
      else hi = mid - 1;
    }
    return -1;
  }
  if (!IsOrdered()) return -1;
  // Rows with equal keys are walked one by one: where many share the record's key, the caller's
  // pass over this index costs less.
  constexpr int kEqualKeysWalked = 64;
  auto first = std::lower_bound(FReferences.begin(), FReferences.end(), record, [this](PvrlRecord x, PvrlRecord key) {
    return CompareIndexKeys(FIndexFieldList, key, x, false, false, false, false) > 0;
  });
  // Among the rows with its key, the record itself.
  int walked = 0;
  for (auto it = first; it != FReferences.end() && walked++ < kEqualKeysWalked; ++it) {
    if (*it == record) return it - FReferences.begin();
    if (CompareIndexKeys(FIndexFieldList, record, *it, false, false, false, false) != 0) break;
  }
  return -1;
}

void TvrlIndex::ReSort() {
  if (FRowOrder) {
    FSorted = true;
    return;
  }
  if (FType != TvrlIndexType::mtitSorted) return;
  DropKeyPrefixes();
  TvrlIndexBusyScope busy(FHost, TvrlProgressCode::mtpcSort, TvrlState::mtstSort);
  TvrlStoreLock lock(FHost.IndexStore());
  if (SortByTextKeys()) {
    FSorted = true;
    if (FIndexOptions.Contains(Opt::mtcoUnique)) CheckUniqueNeighbours();
    return;
  }
  TvrlRecordList& a = FReferences;
  const TvrlFieldList& list = FIndexFieldList;
  auto less = [&](PvrlRecord x, PvrlRecord y) { return CompareIndexKeys(list, x, y, false, true, false, false) < 0; };
  auto greater = [&](PvrlRecord x, PvrlRecord y) { return CompareIndexKeys(list, x, y, false, true, false, false) > 0; };

  // Quicksort with median-of-three pivots; ranges of five or fewer items are left for the
  // insertion sort pass below. Recursing into the smaller side keeps the stack shallow.
  struct Range { intptr_t lo, hi; };
  std::vector<Range> pending{{0, static_cast<intptr_t>(a.size()) - 1}};
  while (!pending.empty()) {
    auto [lo, hi] = pending.back();
    pending.pop_back();
    while (hi - lo > 4) {
      const intptr_t mid = (lo + hi) / 2;
      if (greater(a[lo], a[mid])) std::swap(a[lo], a[mid]);
      if (greater(a[lo], a[hi])) std::swap(a[lo], a[hi]);
      if (greater(a[mid], a[hi])) std::swap(a[mid], a[hi]);
      std::swap(a[mid], a[hi - 1]);
      PvrlRecord pivot = a[hi - 1];
      intptr_t i = lo, j = hi - 1;
      for (;;) {
        ++i;
        --j;
        while (i <= j && less(a[i], pivot)) ++i;
        while (i <= j && greater(a[j], pivot)) --j;
        if (i < j) std::swap(a[i], a[j]);
        else break;
      }
      std::swap(a[i], a[hi - 1]);
      // [lo, j] and [i + 1, hi]: the smaller one waits on the list, the larger one goes on here.
      if (j - lo < hi - (i + 1)) {
        pending.push_back({lo, j});
        lo = i + 1;
      } else {
        pending.push_back({i + 1, hi});
        hi = j;
      }
    }
  }
  for (size_t k = 1; k < a.size(); ++k) {
    PvrlRecord item = a[k];
    size_t m = k;
    while (m > 0 && greater(a[m - 1], item)) {
      a[m] = a[m - 1];
      --m;
    }
    a[m] = item;
  }
  FSorted = true;
  if (FIndexOptions.Contains(Opt::mtcoUnique)) CheckUniqueNeighbours();
}

void TvrlIndex::CheckUniqueNeighbours() {
  for (size_t k = 1; k < FReferences.size(); ++k)
    if (CompareIndexKeys(FIndexFieldList, FReferences[k - 1], FReferences[k], true, false, false, true) == 0)
      raiseDupKey(FName);
}

void TvrlIndex::Rebuild() {
  FHost.IndexStore().AssertHeld();
  // Off while building: the build reads the index through its own readers. A failed build
  // leaves a deferred index deferred and empty again, not half built.
  const bool deferred = std::exchange(FBuildDeferred, false);
  if (FHost.IndexesHoldRecords()) {
    try {
      Load();
      if (!FReferences.empty()) ReSort();
      else if (FType == TvrlIndexType::mtitSorted && !FRowOrder) AdoptKeyPrefixes({});
    } catch (...) {
      if (deferred) {
        FReferences.clear();
        DropKeyPrefixes();
        FBuildDeferred = true;
      }
      throw;
    }
  }
  FSorted = FType == TvrlIndexType::mtitSorted;
  FDirty = false;
  FBuiltRows += static_cast<intptr_t>(FReferences.size());
  FHost.IndexReloaded(this);
}

void TvrlIndex::BuildDeferred() const {
  TvrlStoreLock lock(FHost.IndexStore());
  // Another thread may have built it before this one got the lock.
  if (FBuildDeferred) const_cast<TvrlIndex*>(this)->Rebuild();
}

bool TvrlIndex::CanDeferBuild() const {
  return !FRowOrder && FType == TvrlIndexType::mtitSorted && FBaseIndex && FBaseIndex->FRowOrder && FEnabled &&
         FDependantIndexes.empty() && !FIsRange && !HasScopeTest() && !FIndexOptions.Contains(Opt::mtcoUnique) &&
         !FIndexOptions.Contains(Opt::mtcoNonMaintained) && !FHost.HasOwnComparison() &&
         !FHost.RecalcOnIndexNeeded();
}

void TvrlIndex::BuildBeforeChange(PvrlRecord added) {
  Rebuild();
  if (!added) return;
  // The base may list the new record already (the row-order index is maintained first).
  if (const intptr_t at = IndexOfRecord(added); at >= 0) RemoveAt(at);
}

bool TvrlIndex::DeferBuild() {
  FHost.IndexStore().AssertHeld();
  if (!CanDeferBuild()) return false;
  FReferences.clear();
  TvrlRecordList().swap(FReferences);   // its memory too: the build allocates it afresh
  FHandlerNarrowed = false;
  MarkDirty();
  FBuildDeferred = true;
  return true;
}

void TvrlIndex::RebuildDepending() {
  FHost.IndexStore().AssertHeld();
  for (TvrlIndex* d : std::vector<TvrlIndex*>(FDependantIndexes)) d->Rebuild();
}

// ---- TvrlIndexes -----------------------------------------------------------------------------------

TvrlIndexes::~TvrlIndexes() {
  // Dependants before their bases, so that no index outlives the one it is built on.
  while (!FIndexes.empty()) FIndexes.pop_back();
}

TvrlIndex* TvrlIndexes::GetIndex(int ordinal) const {
  return ordinal >= 0 && ordinal < Count() ? FIndexes[static_cast<size_t>(ordinal)].get() : nullptr;
}

TvrlIndex* TvrlIndexes::AddIndex(std::unique_ptr<TvrlIndex> index) {
  FIndexes.push_back(std::move(index));
  return FIndexes.back().get();
}

TvrlIndex* TvrlIndexes::Add(const db::TIndexDef& indexDef) {
  if (indexDef.Fields().empty()) throw EMemTableError(msg::MissingIndexDefFields);
  return AddIndex(std::make_unique<TvrlIndex>(FRowOrderIndex, indexDef, FHost));
}

TvrlIndex* TvrlIndexes::Get(std::string_view name) const {
  for (const auto& i : FIndexes)
    if (rtl::SameText(i->Name(), name)) return i.get();
  return nullptr;
}

TvrlIndex* TvrlIndexes::GetByFieldNames(std::string_view fieldNames) const {
  // The detail key index serves the detail index alone: it lists every row, not the master's.
  for (const auto& i : FIndexes)
    if (rtl::SameText(i->IndexFields(), fieldNames) && !rtl::SameText(i->Name(), kDetailKeyIndexName)) return i.get();
  return nullptr;
}

TvrlIndex* TvrlIndexes::AddRowOrderIndex() {
  if (FRowOrderIndex) {
    // Everything is built on the row-order index: a new one means a new set, so the old one goes
    // with every other index.
    FRowOrderIndex = nullptr;
    Clear();
  }
  auto index = std::make_unique<TvrlIndex>(nullptr, kRowOrderIndexName, FHost, std::string(),
                                           TvrlMemTableCompareOptions{}, TvrlIndexType::mtitNonSorted);
  index->SetRowOrder(true);
  FRowOrderIndex = index.get();
  FIndexes.insert(FIndexes.begin(), std::move(index));
  return FRowOrderIndex;
}

void TvrlIndexes::DeleteIndex(TvrlIndex* index) {
  if (!index || index == FRowOrderIndex) return;
  auto owned = [this](const TvrlIndex* i) {
    return std::any_of(FIndexes.begin(), FIndexes.end(), [i](const auto& p) { return p.get() == i; });
  };
  if (!owned(index)) return;
  // The index and everything built on it, dependants after their bases; destroyed from the end,
  // so that a base always outlives the indexes built on it.
  std::vector<TvrlIndex*> doomed{index};
  for (size_t k = 0; k < doomed.size(); ++k)
    for (TvrlIndex* d : doomed[k]->DependantIndexes())
      if (owned(d)) doomed.push_back(d);
  for (TvrlIndex* i : doomed) FHost.IndexRemoved(i);
  for (size_t k = doomed.size(); k-- > 0;)
    std::erase_if(FIndexes, [&](const auto& p) { return p.get() == doomed[k]; });
}

void TvrlIndexes::Clear() {
  // Every index built on the row-order index goes, and with it whatever is built on those.
  for (;;) {
    auto it = std::find_if(FIndexes.rbegin(), FIndexes.rend(), [this](const auto& i) { return i.get() != FRowOrderIndex; });
    if (it == FIndexes.rend()) break;
    DeleteIndex(it->get());
  }
  if (FRowOrderIndex) FRowOrderIndex->Clear();
}

void TvrlIndexes::Empty(std::string_view name) {
  FHost.IndexStore().AssertHeld();
  if (TvrlIndex* i = Get(name)) i->Clear();
}

void TvrlIndexes::EmptyAll() {
  FHost.IndexStore().AssertHeld();
  for (const auto& i : FIndexes) i->Clear();
}

void TvrlIndexes::ReBuild(std::string_view name) {
  FHost.IndexStore().AssertHeld();
  if (!FHost.IndexesHoldRecords()) return;
  TvrlIndex* i = Get(name);
  if (!i) throw EMemTableInvalidLocale(msg::InvalidLocale);
  i->Rebuild();
}

namespace {
// A copy of the set's members: rebuilding may add or delete indexes (automatic ones, say).
std::vector<TvrlIndex*> snapshot(const std::vector<std::unique_ptr<TvrlIndex>>& indexes) {
  std::vector<TvrlIndex*> out;
  out.reserve(indexes.size());
  for (const auto& i : indexes) out.push_back(i.get());
  return out;
}
}  // namespace

void TvrlIndexes::ReBuildAll() {
  FHost.IndexStore().AssertHeld();
  // All are dirty first: when one rebuild fails, the ones not reached yet may hold records that
  // are gone (a rollback freed them), and must not be read before they are rebuilt.
  MarkAllDirty();
  for (TvrlIndex* i : snapshot(FIndexes))
    if (!i->IsBuildDeferred()) i->Rebuild();
}

void TvrlIndexes::MarkAllDirty() {
  FHost.IndexStore().AssertHeld();
  for (const auto& i : FIndexes) i->MarkDirty();
}

void TvrlIndexes::UpdateAll() {
  FHost.IndexStore().AssertHeld();
  for (TvrlIndex* i : snapshot(FIndexes))
    if (!i->IsBuildDeferred()) i->Update();
}

int TvrlIndexes::DeferBuilds(const TvrlIndex* keep) {
  FHost.IndexStore().AssertHeld();
  int deferred = 0;
  for (const auto& i : FIndexes)
    if (!(keep && keep->IsDependingOn(i.get())) && i->DeferBuild()) ++deferred;
  return deferred;
}

void TvrlIndexes::CheckInvariants() const {
  for (const auto& i : FIndexes) i->CheckInvariants();
}

void TvrlIndexes::CheckChangedRecord(PvrlRecord record) const {
  for (const auto& i : FIndexes) i->CheckChangedRecord(record);
}

}  // namespace vrl
