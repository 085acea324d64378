#pragma once
// TvrlIndex and TvrlIndexes: ordered lists of references to the records of a table's store.
//
// Every table owns one TvrlIndexes that always holds the table's row-order index (named
// "__MT__ROWORDER_"), which lists the stored records in the order they were added, and may hold
// sorted indexes over field lists, filtered indexes, range/detail indexes and indexes the table
// creates by itself ("__MT__DEFAULT_", "__MT__AUTO_...", "__MT__DEFSORT_", "__MT__DETAILKEY_").
// The cursor walks the table's current index. An index refers to stored records but owns none of them; the store owns
// the records and tells every open table of a change (TvrlCommon::ReflectToIndexes).
//
// Sources: index.cpp (creation, destruction, scope, load, sort, set operations),
//          index_search.cpp (searching), index_reflect.cpp (maintenance after a change),
//          memtable_indexes.cpp (the table's operations on indexes).
//
// Ownership: a table's set owns its indexes (std::unique_ptr) and is the one place that destroys
// them: deleting an index from the set deletes the indexes built on it (its dependants) too, each
// reported to the host first (TvrlIndexHost::IndexRemoved) so that the table forgets it as current,
// sort, range ... index. A base lists its dependants without owning them. An index not yet added
// to a set is owned by whoever created it; destroying it only unhooks it from its base.
// An index talks to its table only through TvrlIndexHost (memtable/index_host.h).

// A dirty index (IsDirty) may still hold references to records that are gone: it is never read
// before a Rebuild; maintenance leaves it dirty and the readers rebuild it first.
// A deferred index (DeferBuild, IsBuildDeferred: a load leaves building its plain sorted indexes to
// their first use) is dirty and lists nothing; everything that reads its order (IsOrdered,
// IsFullScope, Count, Reference, References, IndexOfRecord, the searches) builds it first, so no
// caller sees it unbuilt. The first change the index is maintained through builds it first, as
// it stood before the change: an index built at the load would have been maintained through it.
//
// Locking: every operation requires the store lock, held by the table operation that reached the
// index (Search, SearchRecord, SearchRecordID, Load and ReSort also take it themselves, re-entrantly,
// so that tests and tools may call them directly). Debug builds check it (TvrlCommon::AssertHeld)
// in the operations that change an index or walk it for a search: rebuilding, clearing,
// inserting, removing and moving references, maintenance, uniqueness checks and the set's
// searches; a caller without the lock gets EMemTableInvariantError.
// Errors: EMemTableError (unsupported field type, definition without fields), EMemTableDupKey
// (duplicate key on a unique index), EMemTableInvalidLocale ("Invalid locale." for ReBuild of an
// unknown name), and what field lists, comparisons and filter expressions raise.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/fielddefs.h"
#include "memtable/fieldlist.h"
#include "memtable/index_host.h"
#include "memtable/vrlMemTypes.h"

namespace db {
class TDataSet;
}

namespace vrl {

class TvrlFieldHost;
class TvrlExprParser;
class TvrlIndex;
class TvrlIndexes;

inline constexpr const char* kRowOrderIndexName = "__MT__ROWORDER_";
inline constexpr const char* kDefaultIndexName = "__MT__DEFAULT_";
inline constexpr const char* kAutoIndexPrefix = "__MT__AUTO_";
inline constexpr const char* kSortIndexName = "__MT__DEFSORT_";
inline constexpr const char* kDetailIndexName = "__MT__DETAIL_";
// Over the detail fields on the row-order index, where no index the detail index can search is
// in their order (memtable_detail.cpp).
inline constexpr const char* kDetailKeyIndexName = "__MT__DETAILKEY_";
inline constexpr const char* kRangeIndexName = "__MT__RANGE_";
inline constexpr const char* kGroupIndexName = "__MT__GROUP_";

namespace msg {
inline constexpr const char* IndexCreatePrefix = "TvrlIndex.Create: ";
inline constexpr const char* DuplicateIndexValue = "Duplicate index value. Operation aborted.";
inline constexpr const char* MissingIndexDefFields = "Missing Name or FieldNames in IndexDef!";
}  // namespace msg

enum class TvrlSearchType : uint8_t { mtstFirst, mtstLast, mtstNearestBefore, mtstNearestAfter };

// An index's own record test (AddFilteredIndex), also the table's OnFilterIndex.
using TvrlOnFilterIndex = std::function<void(db::TDataSet* dataSet, TvrlIndex* index, bool& accept)>;

inline const TUpdateStatusSet kDefaultIndexStatuses{TUpdateStatus::usUnmodified, TUpdateStatus::usModified,
                                                    TUpdateStatus::usInserted};

class TvrlIndex {
public:
  // Builds the field list from `fields` (raises for an unknown field, a field that cannot be
  // compared, or an unsupported type) and registers with `base`, whose ordering fields it appends
  // behind its own so that equal keys keep the base's order.
  TvrlIndex(TvrlIndex* base, std::string name, TvrlIndexHost& host, std::string fields,
            TvrlMemTableCompareOptions options, TvrlIndexType indexType);
  // The same for a table given by pointer (its host side).
  TvrlIndex(TvrlIndex* base, std::string name, TvrlIndexHost* host, std::string fields,
            TvrlMemTableCompareOptions options, TvrlIndexType indexType);
  // From an index definition: its name, fields and the options that convert member by member;
  // always sorted, no additional ordering fields.
  TvrlIndex(TvrlIndex* base, const db::TIndexDef& indexDef, TvrlIndexHost& host);
  // Over a field list built elsewhere (slot entries of hand-made records, say): `fieldList` is
  // taken as it is, the options only decide uniqueness and maintenance.
  TvrlIndex(TvrlIndex* base, std::string name, TvrlIndexHost& host, const TvrlFieldList& fieldList,
            TvrlMemTableCompareOptions options, TvrlIndexType indexType);
  // Leaves the base; dependants still alive lose their base (the set destroys them first).
  virtual ~TvrlIndex();
  TvrlIndex(const TvrlIndex&) = delete;
  TvrlIndex& operator=(const TvrlIndex&) = delete;

  const std::string& Name() const { return FName; }
  TvrlFieldHost* Dataset() const { return FHost.IndexTable(); }
  TvrlIndexHost& Host() const { return FHost; }
  const std::string& IndexFields() const { return FIndexFields; }
  const TvrlFieldList& IndexFieldList() const { return FIndexFieldList; }
  TvrlMemTableCompareOptions IndexOptions() const { return FIndexOptions; }
  TvrlIndexType IndexType() const { return FType; }
  TvrlIndex* Base() const { return FBaseIndex; }
  const std::vector<TvrlIndex*>& DependantIndexes() const { return FDependantIndexes; }
  bool IsRowOrder() const { return FRowOrder; }
  void SetRowOrder(bool value) { FRowOrder = value; }
  bool IsSorted() const { return FSorted; }
  bool IsDirty() const { return FDirty; }
  bool IsOrdered() const {
    BuildIfDeferred();
    return FSorted && !FDirty;
  }
  bool IsFullScope() const {
    BuildIfDeferred();
    return !FDirty && !FIsFiltered && !FIsRange;
  }
  // Whether the index waits for its first reader to be built (see the header comment).
  bool IsBuildDeferred() const { return FBuildDeferred; }
  // Whether the index may wait: a maintained, enabled, non-unique sorted index over the row order
  // whose scope and order are its keys alone (no range, filter, handler, own comparison or
  // calculated keys) and on which no other index is built. What such an index lists follows from
  // the stored records whenever it is built; for any other the moment of the build matters.
  bool CanDeferBuild() const;
  // Builds a deferred index as it stood before the change its maintenance is about to reflect:
  // `added`, a record just stored by an insert or append (or null), is left out.
  void BuildBeforeChange(PvrlRecord added);
  // Empties the index and leaves it deferred when CanDeferBuild; returns whether it did.
  bool DeferBuild();
  // The references all builds (Rebuild) of the index have listed together: the work they did,
  // for tests that count it.
  intptr_t BuiltRows() const { return FBuiltRows; }
  bool IsFiltered() const { return FIsFiltered; }
  // A change of what the index lists or of its maintenance builds a deferred index first: one
  // built at the load would have listed what it listed then.
  void SetIsFiltered(bool value) {
    BuildIfDeferred();
    FIsFiltered = value;
  }
  bool IsRange() const { return FIsRange; }
  bool Enabled() const { return FEnabled; }
  // Enabling rebuilds a dirty index.
  void SetEnabled(bool value);
  TUpdateStatusSet UpdateStatus() const { return FUpdateStatus; }
  void SetUpdateStatus(TUpdateStatusSet value) {
    BuildIfDeferred();
    FUpdateStatus = value;
  }
  // The index's own filter expression (owned) and record test.
  TvrlExprParser* FilterParser() const { return FFilterParser.get(); }
  void SetFilterParser(std::unique_ptr<TvrlExprParser> parser);
  const TvrlOnFilterIndex& FilterFunc() const { return FFilterFunc; }
  void SetFilterFunc(TvrlOnFilterIndex func) {
    BuildIfDeferred();
    FFilterFunc = std::move(func);
  }
  // Range bounds: private copies of the given key records (null clears); IsRange follows.
  PvrlRecord RangeStartKey() const { return FRangeStartKey; }
  PvrlRecord RangeEndKey() const { return FRangeEndKey; }
  void SetRangeStartKey(PvrlRecord key);
  void SetRangeEndKey(PvrlRecord key);

  // The order; a deferred index is built first (these may then raise what Rebuild raises).
  const TvrlRecordList& References() const {
    BuildIfDeferred();
    return FReferences;
  }
  intptr_t Count() const {
    BuildIfDeferred();
    return static_cast<intptr_t>(FReferences.size());
  }
  PvrlRecord Reference(intptr_t position) const {
    BuildIfDeferred();
    return FReferences[static_cast<size_t>(position)];
  }
  // Takes the reference at `from` out and puts it in at `to` (both valid positions); for the
  // row-order index, whose order is the user's.
  void MoveReference(intptr_t from, intptr_t to);
  // Position of that very record (pointer comparison, never dereferenced), or -1.
  intptr_t IndexOfRecord(PvrlRecord record) const;

  // Compares two records over `fieldList` (its primary entries only with `primaryOnly`); equal
  // keys are decided by the records themselves with `tieBreak` (see index.cpp).
  int CompareIndexKeys(const TvrlFieldList& fieldList, PvrlRecord keyRecord, PvrlRecord aRecord, bool primaryOnly,
                       bool tieBreak, bool partial, bool nullsDiffer) const;
  // Whether `record` belongs to the index: range (with `checkRange`), then the index's filter
  // handler, the table's OnFilterIndex and the index's filter expression.
  bool RecordInScope(PvrlRecord record, bool checkRange);

  // Finds `keyRecord` (see index_search.cpp). `fieldList` null means the index's own. Returns the
  // comparison result at the position found; `index` -1 when there is none.
  intptr_t Search(const TvrlFieldList* fieldList, PvrlRecord keyRecord, TvrlSearchType searchType, bool primaryOnly,
                  bool respectFilter, intptr_t& index, bool& found);
  // `index`: position of that very stored record, or -1. Returns 0.
  intptr_t SearchRecord(PvrlRecord keyRecord, intptr_t& index, bool primaryOnly, bool respectFilter);
  // `index`: position of the record with that RecordID, or -1. Returns 0.
  intptr_t SearchRecordID(intptr_t recordID, intptr_t& index);
  bool IsDependingOn(const TvrlIndex* index) const;
  // The index in which a range of this one is found by binary search: the base when it is in this
  // index's key order, else an ordered index on the row-order index that lists the same rows in
  // that order and is maintained; null when loading the range is a pass over the base.
  TvrlIndex* RangeSearchIndex() const;

  // Empties the references; dirty.
  void Clear();
  // Fills the references from the base (or the store) with the records in scope; dirty.
  void Load();
  // Sorts the references (sorted-type indexes); checks uniqueness (EMemTableDupKey).
  void ReSort();
  // Load and sort while the table is active; current afterwards.
  void Rebuild();
  void RebuildDepending();
  void MarkDirty() {
    FSorted = false;
    FDirty = true;
    DropKeyPrefixes();
  }
  // Rebuilds when dirty.
  void Update() { if (FDirty) Rebuild(); }
  // Raises EMemTableInvariantError, naming the index and position, when a clean index lists a record
  // that is not stored, lists one twice, out of order or outside its range or filter expression,
  // or misses one (row order: of the store; a range nothing else narrows, over a clean base: of
  // the base, within its bounds), or carries a key prefix that is not its record's. A dirty index
  // passes. Handlers are not asked (see HasHandlerScope). Locked; evaluates the filter expression
  // (index_check.cpp).
  void CheckInvariants() const;
  // The part of CheckInvariants one change of `record` (a live stored record) can break: where
  // a search finds it (row order: by unique id, among rows appended in order; sorted: by its key),
  // it is held to the index's statuses and scope, its key prefix, and its two neighbours to being
  // stored, distinct and in order. A record not found that way is left to the whole check, and so
  // is one a dirty index may hold. Locked; evaluates the filter expression (index_check.cpp).
  void CheckChangedRecord(PvrlRecord record) const;

  // Maintenance by the set (index_reflect.cpp): the reference list itself. `keySource`, when
  // given, holds the values `record` is about to take (an edit places the stored record by the
  // buffer's keys before they move in); by default the record's own.
  void InsertAt(intptr_t position, PvrlRecord record, PvrlRecord keySource = nullptr);
  void RemoveAt(intptr_t position);
  // Marks the order valid again after maintenance kept it (sorted-type indexes only).
  void MarkMaintained() { FSorted = FType == TvrlIndexType::mtitSorted; }
  // Whether something besides the keys decides membership (a filter or handler).
  bool HasScopeTest() const;
  // Whether a handler (the index's own or the table's OnFilterIndex) has a say in membership.
  // Handlers may be assigned, removed or change their verdict at any time without the index
  // hearing of it: the index keeps what they decided until it is loaded again.
  bool HasHandlerScope() const;
  // Walks [first, last] (see index_search.cpp); the set's search uses it on the current index.
  intptr_t SequentialSearch(const TvrlFieldList& list, PvrlRecord key, TvrlSearchType st, bool primaryOnly,
                            bool respectFilter, intptr_t first, intptr_t last, bool earlyStop, intptr_t& index,
                            bool& found);

private:
  // The members and the initial state every public constructor starts from.
  TvrlIndex(TvrlIndexHost& host, TvrlIndex* base, std::string name, std::string fields,
            TvrlMemTableCompareOptions options, TvrlIndexType indexType);
  void InitFieldList(bool withBaseOrder);
  // The one way from a deferred index to a built one: every reader of the order passes here.
  void BuildIfDeferred() const {
    if (FBuildDeferred) BuildDeferred();
  }
  // Takes the store lock and builds the index (it is mutable state behind a const reader).
  void BuildDeferred() const;
  // The range part of the scope: the record lies within the start and end keys (when set).
  bool RecordInRange(PvrlRecord record) const;
  // Whether the load takes `record` (a source row): its status, and its scope with or without
  // the range.
  bool Belongs(PvrlRecord record, bool checkRange, bool versioning);
  // Narrows [from, to] of `ordered` (in this index's key order) to the range by binary search.
  // Returns whether the span is exactly the range: its rows need no range check.
  bool FindRangeSpan(TvrlIndex& ordered, intptr_t& from, intptr_t& to);
  // See RangeSearchIndex: the index beside the base, or null.
  TvrlIndex* RangePeer() const;
  // Loads the range from `peer`'s span, in the base's order; false (nothing loaded) when the
  // place of a row in the base is not found by search.
  bool LoadRangeThroughPeer(TvrlIndex& peer);
  // Position of `record` in this index found by search, not by a walk over the whole list; -1
  // when the search does not find it there.
  intptr_t PlaceOf(PvrlRecord record) const;
  // Binary search over [first, last] and the walk it hands over to.
  intptr_t BinarySearch(const TvrlFieldList& list, PvrlRecord key, TvrlSearchType st, bool primaryOnly,
                        bool respectFilter, intptr_t& index, bool& found);
  void CheckUniqueNeighbours();
  // CheckInvariants for the entry at `position`, `record` known to be stored: its status, the
  // scope that depends on the record alone, its key prefix (index_check.cpp).
  void CheckEntry(intptr_t position, PvrlRecord record) const;
  // The order of two records whose keys compare equal (see CompareIndexKeys).
  static int TieBreak(const TvrlFieldList& fieldList, PvrlRecord keyRecord, PvrlRecord aRecord);
  bool SortByTextKeys();

  // Key prefixes (index_textsort.cpp). While FPrefixed, FKeyPrefixes[i] holds the first eight
  // bytes of the sort key of FReferences[i]'s leading field, or 0 where that is unknown (a null,
  // an empty key): a binary search settles most steps on them without reading the record. A
  // nonzero prefix must always be the record's current one; every change of FReferences keeps
  // them in step, and anything that reorders or reloads the references drops them.
  bool TextKeysApply() const;
  uint64_t KeyPrefixOf(const TvrlFieldList& list, PvrlRecord record) const;
  bool PrefixesServe(const TvrlFieldList& list, bool primaryOnly) const;
  void AdoptKeyPrefixes(std::vector<uint64_t> prefixes);
  void DropKeyPrefixes() {
    FPrefixed = false;
    std::vector<uint64_t>().swap(FKeyPrefixes);   // a rebuild makes its own: the old ones go now
  }

  std::vector<TvrlIndex*> FDependantIndexes;   // not owned: the set owns every index
  TvrlRecordList FReferences;
  std::vector<uint64_t> FKeyPrefixes;
  bool FPrefixed = false;
  int32_t FPrefixLocale = 0;
  std::string FName;
  TvrlIndexHost& FHost;
  std::string FIndexFields;
  TvrlFieldList FIndexFieldList;
  TvrlMemTableCompareOptions FIndexOptions;
  PvrlRecord FRangeStartKey = nullptr;
  PvrlRecord FRangeEndKey = nullptr;
  bool FSorted = false;
  bool FDirty = false;
  bool FBuildDeferred = false;
  intptr_t FBuiltRows = 0;
  TvrlIndexType FType;
  bool FRowOrder = false;
  bool FIsFiltered = false;
  bool FIsRange = false;
  bool FEnabled = true;
  // A handler turned a record away since the index was last loaded or cleared: the index may lack
  // records that nothing else keeps out now.
  bool FHandlerNarrowed = false;
  TUpdateStatusSet FUpdateStatus = kDefaultIndexStatuses;
  std::unique_ptr<TvrlExprParser> FFilterParser;
  TvrlOnFilterIndex FFilterFunc;
  TvrlIndex* FBaseIndex;
};

// The options of an index definition as compare options (and back): ixUnique, ixDescending,
// ixCaseInsensitive and ixNonMaintained convert; every other member is dropped.
TvrlMemTableCompareOptions IndexOptionsToCompareOptions(db::TIndexOptions options);
db::TIndexOptions CompareOptionsToIndexOptions(TvrlMemTableCompareOptions options);

class TvrlIndexes {
public:
  explicit TvrlIndexes(TvrlIndexHost& host) : FHost(host) {}
  // Destroys every index of the set, the row-order index last. The host is not told.
  ~TvrlIndexes();
  TvrlIndexes(const TvrlIndexes&) = delete;
  TvrlIndexes& operator=(const TvrlIndexes&) = delete;

  int Count() const { return static_cast<int>(FIndexes.size()); }
  TvrlIndex* Items(int i) const { return FIndexes.at(static_cast<size_t>(i)).get(); }
  // The index at that position, or null out of range.
  TvrlIndex* GetIndex(int ordinal) const;
  // Takes ownership and appends; returns the index.
  TvrlIndex* AddIndex(std::unique_ptr<TvrlIndex> index);
  TvrlIndex* Add(std::unique_ptr<TvrlIndex> index) { return AddIndex(std::move(index)); }
  // Appends an index built from the definition on the row-order index. Raises EMemTableError
  // "Missing Name or FieldNames in IndexDef!" for a definition without fields.
  TvrlIndex* Add(const db::TIndexDef& indexDef);
  // The first index of that name (case-insensitive), or null.
  TvrlIndex* Get(std::string_view name) const;
  TvrlIndex* Find(std::string_view name) const { return Get(name); }
  // The first index whose field text equals `fieldNames` ignoring case, or null; never the
  // detail key index (kDetailKeyIndexName), which a table uses for its detail index only.
  TvrlIndex* GetByFieldNames(std::string_view fieldNames) const;
  TvrlIndex* RowOrderIndex() const { return FRowOrderIndex; }
  // Makes a fresh row-order index the set's (replacing any earlier one).
  TvrlIndex* AddRowOrderIndex();
  // Removes and destroys one index and every index built on it, telling the host of each first
  // (never the row-order index; an index not in the set is left alone).
  void DeleteIndex(TvrlIndex* index);
  void Delete(std::string_view name) { DeleteIndex(Get(name)); }
  // Destroys every index but the row-order one, and empties that.
  void Clear();
  void Empty(std::string_view name);
  void EmptyAll();
  // Rebuilds the named index while the table is active; EMemTableInvalidLocale for none.
  void ReBuild(std::string_view name);
  // Every index but the deferred ones, which their first reader builds.
  void ReBuildAll();
  void RebuildAll() { ReBuildAll(); }
  void MarkAllDirty();
  // Rebuilds the dirty indexes but the deferred ones.
  void UpdateAll();
  // Defers the build of every index that can wait (TvrlIndex::CanDeferBuild) and on which
  // `keep` (the table's current index, or null) does not depend; the set's indexes are to be
  // rebuilt from the store anyway (the end of a load). Returns how many it deferred.
  int DeferBuilds(const TvrlIndex* keep);
  // Every index's CheckInvariants.
  void CheckInvariants() const;
  // Every index's CheckChangedRecord.
  void CheckChangedRecord(PvrlRecord record) const;

  // Raises EMemTableDupKey when a unique, maintained, enabled index already holds `record`'s key
  // in a record other than `actualRecord` (the stored record being edited, or null).
  void CheckRecordUniqueness(PvrlRecord record, PvrlRecord actualRecord);
  // Maintains every index after a change (see index_reflect.cpp). `recordPos` is the change's
  // position in `current` (the table's current index) when known, else -1. Returns where the
  // record now stands in `current`, or -1 when it is not listed there (or was removed).
  intptr_t ReflectToIndexes(TvrlIndex* current, TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord,
                            intptr_t recordPos, bool dontVersion);
  // Searches with index selection: an ordered index whose fields start with `fieldList`, else (with
  // `autoAddIdx`) a new "__MT__AUTO_" index, else a walk of `current`. The position is in `current`.
  // `fieldList` is copied before anything else happens: handlers the search runs may change it.
  intptr_t Search(TvrlIndex* current, const TvrlFieldList& fieldList, PvrlRecord keyRecord,
                  TvrlSearchType searchType, bool primaryOnly, bool respectFilter, bool autoAddIdx, intptr_t& index,
                  bool& found);

private:
  std::vector<std::unique_ptr<TvrlIndex>> FIndexes;
  TvrlIndex* FRowOrderIndex = nullptr;
  TvrlIndexHost& FHost;
};

// Reports progress 0 and sets the table state for a sort or search; restores the state and
// reports 100 when the scope ends, however it ends.
class TvrlIndexBusyScope {
public:
  TvrlIndexBusyScope(TvrlIndexHost& host, TvrlProgressCode code, TvrlState state);
  ~TvrlIndexBusyScope();
  TvrlIndexBusyScope(const TvrlIndexBusyScope&) = delete;
  TvrlIndexBusyScope& operator=(const TvrlIndexBusyScope&) = delete;

private:
  TvrlIndexHost& host_;
  TvrlProgressCode code_;
  TvrlState old_;
};

}  // namespace vrl
