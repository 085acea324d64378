#pragma once
// TvrlTableEngine: the record side of a table, without the framework's dataset around it. It owns
// the link to the record store (the table's own store, or the one of the table it is attached
// to), the index set, the cursor, the record filter, the table's settings (table_settings.h), the
// thread the table belongs to and the pending refresh request, and offers the operations on stored records and record buffers that
// take their records and handles explicitly: fetching at a position, storing a new record,
// resolving buffers and bookmarks, cursor steps, the record filter's verdict, field values in
// record slots and PopulateField.
//
// It is the host of its index set (TvrlIndexHost) and the store's client (TvrlStoreClient); where
// either needs the framework (progress events, calculated fields, refreshing and re-reading the
// buffers) it asks the TvrlEngineHost it was made with. The user's record tests, which run per
// record, it calls on its table directly (UserFilterAccepts, IndexScopeAccepts).
//
// Ownership and lifetime: owned by its table (TvrlCustomMemTable::Engine()), made in the table's
// constructor and released by ReleaseStore in the table's destructor, before the table's own
// state goes. It owns the index set, the cursor, the record filter and the private store; the
// table and the host outlive it.
// Locking: as the table's (memtable.h): the record operations require the store lock held by the
// caller unless they say they take it; the hooks of the interfaces are called under it. The
// engine belongs to its table's thread, except what TvrlStoreClient allows other threads.
// Errors: EMemTableError and friends (memtable/errors.h); what a host call or a handler raises
// passes on.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "memtable/cursor.h"
#include "memtable/fieldlist.h"
#include "memtable/filter_parser.h"
#include "memtable/index.h"
#include "memtable/index_host.h"
#include "memtable/record_filter.h"
#include "memtable/store.h"
#include "memtable/table_settings.h"
#include "memtable/vrlMemTypes.h"

namespace db {
class TField;
class TIndexDefs;
}

namespace vrl {

class TvrlCustomMemTable;

// What the engine asks of the dataset around it: the framework's side of index upkeep and of the
// store's requests. Implemented by the table; every call is made on the table's thread
// unless it says otherwise, and under the store lock where the engine's caller holds it.
class TvrlEngineHost {
public:
  // Long index work reports progress (the table's OnProgress); only on the table's own thread.
  virtual void EngineProgress(int percentage, TvrlProgressCode code) = 0;
  // Clears and recomputes the calculated fields of `record` (RecalcOnIndex).
  virtual void EngineRecalcRecord(PvrlRecord record) = 0;
  // `index` is leaving the set: the table forgets it as current, sort, range ... index.
  virtual void EngineIndexRemoved(TvrlIndex* index) = 0;
  // The store is about to drop every record: the table lets go of its buffers, then of the
  // index entries and the position (EmptyPositions).
  virtual void EngineStoreEmptying() = 0;
  // Re-read the rows (Refresh), re-read the buffers around the cursor (Resync).
  virtual void EngineRefresh() = 0;
  virtual void EngineResync() = 0;
  // A refresh request was noted (RefreshRequested); called on the changing thread under the
  // store lock, so the table only passes it on (OnRefreshRequest).
  virtual void EngineRefreshRequested() = 0;
  // The store went away under an attached table: the table forgets what it was attached to and
  // takes a private store (MakePrivateStore).
  virtual void EngineStoreDetached() = 0;

protected:
  ~TvrlEngineHost() = default;
};

class TvrlTableEngine final : public TvrlIndexHost, public TvrlStoreClient {
public:
  // Makes the index set with its row-order index and a private store the table is attached to.
  TvrlTableEngine(TvrlCustomMemTable& table, TvrlEngineHost& host);
  ~TvrlTableEngine() override;
  TvrlTableEngine(const TvrlTableEngine&) = delete;
  TvrlTableEngine& operator=(const TvrlTableEngine&) = delete;

  // ---- The store link ------------------------------------------------------------------------
  TvrlCommon& Common() const { return *FCommon; }
  // Null only while the link changes (attaching) or after ReleaseStore.
  TvrlCommon* CommonPtr() const { return FCommon; }
  // Whether the index set is there: it goes (ReleaseStore) before the table's last notices.
  bool HasIndexes() const { return FIndexes != nullptr; }
  int TableID() const { return FTableID; }
  // Drops the store link and takes a new private store (slot 0 of it), on the row-order index.
  void MakePrivateStore();
  // Leaves the current store for `store` (AttachTable there); the private store goes. On failure
  // the engine has a private store again.
  void AttachToStore(TvrlCommon& store);
  // The end of the table: the indexes go, the table leaves its store, its own store closes.
  void ReleaseStore();

  // Raises EMemTableInvariantError when the link is broken: the store is the private one or
  // another's (never both), the store's slot TableID names this table, and the cursor is on an
  // index of the set (or none). Run after every change of the link in debug builds.
  void CheckInvariants() const;

  // ---- Parts -------------------------------------------------------------------------------------
  TvrlIndexes& Indexes() const { return *FIndexes; }
  TvrlIndex* CurIndex() const { return FCursor.Index(); }
  TvrlCursor& Cursor() { return FCursor; }
  const TvrlCursor& Cursor() const { return FCursor; }
  TvrlRecordFilter& RecordFilter() { return FRecordFilter; }
  const TvrlRecordFilter& RecordFilter() const { return FRecordFilter; }
  // The copy of the current index's field list (what the table's IsIndexField reads, and the key
  // fields of searches and ranges): TakeIndexList refreshes it from the current index;
  // RecreateIndexes and ClearIndexList (the table closes) empty it.
  const TvrlFieldList& IndexList() const { return FIndexList; }
  void TakeIndexList() {
    if (FCursor.Index()) FCursor.Index()->IndexFieldList().AssignTo(FIndexList);
  }
  void ClearIndexList() { FIndexList.Clear(); }
  // Destroys a derived index of the set (range, detail; null: nothing), keeping IndexName /
  // IndexFieldNames; the cursor falls back to its base (the host's EngineIndexRemoved). Takes
  // the store lock.
  void DeleteDerivedIndex(TvrlIndex* index);
  // Empties every index and resets the position (the store is emptying).
  void EmptyPositions();
  // The index set made anew at an open or a redefinition: the row-order index and one sorted
  // index per definition of `defs`; the cursor goes onto the row-order index, rebuilt (an
  // attached table opens onto rows that may already be there; the other indexes are brought up
  // to date after the open), and IndexList is emptied. Takes the store lock.
  void RecreateIndexes(const db::TIndexDefs& defs);
  // Makes `target` (an index of the set) the current index: built first unless it is ordered
  // (the row-order index only when dirty), its fields and name taken as IndexFieldNames and
  // IndexName (empty for the row order). `positioned` (the table is open): the cursor goes to
  // stored record `recordID` where `target` lists it and the record filter shows it, else to the
  // first record shown. The store lock is held; what a rebuild raises passes on, and the caller
  // then closes the table.
  void SelectIndex(TvrlIndex* target, bool positioned, intptr_t recordID);

  // ---- Index settings ------------------------------------------------------------------------------
  // The table's published index properties, as state only: setting one here switches nothing
  // (the table's setters and the indexing service, memtable/indexing.h, do the switching).
  // The field names and name of the current index as the user chose it (empty: row order, or a
  // derived index that took neither); kept while closed and applied at the next open.
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const std::string& v) { FIndexFieldNames = v; }
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& v) { FIndexName = v; }
  // The fields and options Sort and SortDefault use.
  const std::string& SortFieldNames() const { return FSortFieldNames; }
  void SetSortFieldNames(const std::string& v) { FSortFieldNames = v; }
  TvrlMemTableCompareOptions SortOptions() const { return FSortOptions; }
  void SetSortOptions(TvrlMemTableCompareOptions v) { FSortOptions = v; }
  // Whether the indexes are kept up to date (off: a bulk load rebuilds them after).
  bool EnableIndexes() const { return FEnableIndexes; }
  void SetEnableIndexes(bool v) { FEnableIndexes = v; }
  // Whether a key search may add an index over its key fields when none fits.
  bool AutoAddIndexes() const { return FAutoAddIndexes; }
  void SetAutoAddIndexes(bool v) { FAutoAddIndexes = v; }
  // Grows whenever the table binds or unbinds its field objects (FieldsRebound): what a compiled
  // filter or a key search resolved by name must be looked up again when this changed.
  uint64_t FieldBindGeneration() const { return FFieldBindGeneration; }
  void FieldsRebound() { ++FFieldBindGeneration; }
  // The table's settings and transfer counters (table_settings.h).
  TvrlTableSettings& Settings() { return FSettings; }
  const TvrlTableSettings& Settings() const { return FSettings; }

  // ---- Threads -------------------------------------------------------------------------------------
  // Whether the table holds records to read (open, or opening: its fields bound and the store
  // laid out). Opening marks the calling thread as the table's, closing none.
  bool IsOpenForRecords() const { return FOpenForRecords; }
  void SetOpenForRecords(bool open);
  bool RefreshRequested() const { return FRefreshRequested.load(std::memory_order_acquire); }
  void ClearRefreshRequest() { FRefreshRequested.store(false, std::memory_order_relaxed); }

  // ---- Buffers, handles, bookmarks ---------------------------------------------------------------
  // This table's bookmark entry inside a record's bookmark area.
  uint8_t* BookmarkEntry(PvrlRecord record) const;
  // The handle of the stored record this table's entry in `buffer` names.
  TvrlRecordHandle EntryHandle(PvrlRecord buffer) const;
  // The stored record behind a buffer (its bookmark entry), or null.
  PvrlRecord BufferStoredRecord(PvrlRecord buffer) const;
  // The stored, not deleted record a bookmark of this store names, or null.
  PvrlRecord BookmarkRecord(std::span<const uint8_t> bookmark) const;
  // Copies the record at `position` of the current index into `buffer`, which then names it by
  // handle in this table's bookmark entry.
  void FetchRecord(PvrlRecord buffer, intptr_t position);

  // ---- The cursor ------------------------------------------------------------------------------------
  void CursorBeforeFirst() { FCursor.BeforeFirst(); }
  void CursorAfterLast() { FCursor.AfterLast(); }
  // Steps to the next (previous) record the record filter shows (`forceUseFilter`: apply Filter
  // and OnFilterRecord even while Filtered is off); false, staying put, when there is none.
  bool CursorStepForward(bool forceUseFilter);
  bool CursorStepBackward(bool forceUseFilter);
  // Whether the position is on a record of the current index that the record filter shows.
  bool OnVisibleRecord();
  // The records of the current index the record filter shows.
  intptr_t VisibleCount();
  // Puts the cursor on the stored record `buffer` names where the current index lists it (the
  // buffer's fetch position is tried first); else the cursor stays.
  void PositionOnBuffer(PvrlRecord buffer);
  // Puts the cursor on stored `record` where the current index lists it; else the cursor stays.
  void PositionOnRecord(PvrlRecord record);
  // -1, 0, 1: where stored records `a` and `b` stand in the current index's order.
  int CompareInCurrentOrder(PvrlRecord a, PvrlRecord b) const;
  // Whether the cursor may show `record` (status filter, then the table's UserFilterAccepts:
  // OnFilterRecord, Filter).
  bool FilterRecord(PvrlRecord record, bool forceUseFilter);
  // Whether the cursor must test records one by one, and the compiled Filter (null: none).
  bool IsFiltered() const { return FRecordFilter.Active(); }
  TvrlExprParser* FilterParser() const { return FRecordFilter.Expression(); }
  // `parser`'s verdict for `record` (the record is handed to the evaluator; nothing of the
  // table's state changes); takes the store lock.
  bool EvaluateParserOnRecord(PvrlRecord record, TvrlExprParser& parser);
  // Replaces `parser` by one compiled for the table from the trimmed `text` (none for a blank one).
  void CreateFilterParser(std::unique_ptr<TvrlExprParser>& parser, const std::string& text,
                          db::TFilterOptions options);

  // ---- Storing records ---------------------------------------------------------------------------
  // Stores a new record built from `buffer`; `recordNumber` is where it goes in the current index
  // (1-based, -1: at the end), ignored when `append`. On failure the store and the indexes are as
  // they were and the buffer keeps its values. Returns the stored record.
  PvrlRecord PostNewRecord(PvrlRecord buffer, bool append, intptr_t recordNumber);
  // Stores the new record `owned` holds and places it in every index of the store (`how`: append
  // or insert; `recordNumber` as for ReflectToIndexes), then lets go of it. When storing or
  // placing fails, the store and every index are as they were and `owned` still holds the record.
  // Throws EMemTableFatalError with the record stored when the unique-id counter runs out.
  void StoreNewRecord(TvrlRecordPtr& owned, TvrlIndexUpdateHow how, intptr_t recordNumber);
  // Makes the stored record's newest prior version (a full copy of it): on a post with changes
  // (before the buffer moves in; the buffer's link is pointed at the new version) and on a delete
  // (buffer null), while versioning is on. The store lock is held.
  void SaveRecordVersion(PvrlRecord stored, PvrlRecord buffer);
  // Closes every open table of the store (this one too): a redefinition or a structure copy
  // replaces the definition they all share. What a table's close raises passes on.
  void CloseStoreTables();
  // Writes the next auto-increment number into `record` unless the table has no auto-increment
  // field or IgnoreAutoIncPopulation is set.
  void PopulateAutoInc(PvrlRecord record);

  // ---- Row-order moves ---------------------------------------------------------------------------
  // Positions are 1-based in the current index, which must be the row-order index; false, nothing
  // changed, for a sorted index current or a position out of range (source == destination too).
  // Both take the store lock for their run: another table's change reaches the row-order index.
  // Moves the record at `source` to `destination`.
  bool MoveRecord(intptr_t source, intptr_t destination);
  // Stores a copy of the record at `source` at `destination` (-1 appends, 0 and 1 put it first):
  // a new auto-increment number, no versions, unmodified. EMemTableDupKey when it duplicates a
  // unique key; then nothing changed.
  bool CopyRecord(intptr_t source, intptr_t destination);

  // ---- Field values in record slots --------------------------------------------------------------
  // Reads `field`'s value of `record` in its native byte form into `buffer` (see the table's
  // GetFieldData); false for a null value or a field without a slot. Takes the store lock only
  // for an indirect value a buffer shares with its stored record (the store may change that
  // record meanwhile).
  bool ReadFieldData(PvrlRecord record, db::TField* field, std::span<uint8_t> buffer);
  // The same value's bytes where they lie in `record`'s slot (see the table's GetFieldBytes):
  // true with `present` and `bytes` set for a null value or an inline one, false for a value in
  // a var-length block, which ReadFieldData copies out. Takes no lock, as ReadFieldData does not
  // for inline values.
  bool FieldBytesInPlace(PvrlRecord record, const db::TField* field, std::span<const uint8_t>& bytes,
                         bool& present) const;
  // Writes `value` into `field`'s slot of `record` directly: no edit-state, read-only or validation
  // check, no data event. Null writes null, unassigned (empty) the unassigned presence byte. The
  // value bytes are the slot codec's (memtable/slotcodec.h): text is cut to the field's Size on a
  // character boundary; a blob takes a byte array or a text and is stored as a blob stream stores
  // it (an empty one as null). Raises EMemTableError "PopulateField:  Datatype %d not supported."
  // for types without a value of their own (ftADT, ftArray) and the variant's conversion errors
  // (an out-of-range currency or integer among them), which leave the slot unchanged.
  void PopulateField(PvrlRecord record, db::TField* field, const rtl::Variant& value);
  // Writes `values` (one value, or a one-dimensional array with one element per field) into the
  // fields `fieldNames` names. Raises EMemTableError for a bad value list (nothing written).
  void PopulateRecord(PvrlRecord record, std::string_view fieldNames, const rtl::Variant& values);
  // The same over a field list already built (its first Count() entries, in order).
  void PopulateRecord(PvrlRecord record, const TvrlFieldList& list, const rtl::Variant& values);
  // The block of an indirect field in `record`: its own, or the stored record's for a buffer
  // that holds none. EMemTableInvalidRecord when the stored record is gone, or when a buffer tied
  // to no stored record holds none and `needBytes` is set.
  PvrlVarLength VarLengthBlockOf(PvrlRecord record, const db::TField* field, bool needBytes) const;
  // Replaces the slot's own block with one holding `size` bytes of `data` (compressed first when
  // the field has the compress flag) and marks the slot as holding a value.
  void StoreIndirectValue(PvrlRecord record, db::TField* field, const uint8_t* data, int size);
  // Bytes of a field's value part in its slot, and the store's flags of a data field (0 else).
  int SlotValueSize(const db::TField* field) const;
  uint8_t DataFieldFlags(const db::TField* field) const;
  // A data field's slot as the store's layout places it: its offset in the data block, the
  // bytes of its value part and its flags (SlotValueSize, DataFieldFlags). Bound at the field's
  // first use under a layout and kept, so that a read per row does not look them up through
  // the layout each time; checked on every use against the field object, its Size and kind and
  // the layout's stamp (TvrlCommon::LayoutStamp), so a new layout or field object binds anew.
  struct TvrlBoundSlot {
    const db::TField* Field = nullptr;
    uint64_t Stamp = 0;
    int Size = 0;
    db::TFieldKind Kind = db::TFieldKind::fkData;
    int Offset = -1;
    int ValueSize = 0;
    uint8_t Flags = 0;
  };
  // Null for a field without a data slot (calculated and lookup fields, a field number the
  // layout does not know): those take the layout's lookups.
  const TvrlBoundSlot* BoundSlot(const db::TField* field) const {
    const int no = field->FieldNo();
    if (no < 1) return nullptr;
    const size_t k = static_cast<size_t>(no - 1);
    if (k < FBoundSlots.size()) {
      const TvrlBoundSlot& b = FBoundSlots[k];
      if (b.Field == field && b.Stamp == FCommon->LayoutStamp() && b.Size == field->Size() &&
          b.Kind == field->FieldKind())
        return b.Offset >= 0 ? &b : nullptr;
    }
    return BindSlot(field, k);
  }

private:
  // ---- TvrlIndexHost ----
  TvrlCommon& IndexStore() const override { return *FCommon; }
  TvrlFieldHost* IndexTable() const override;
  bool IndexesHoldRecords() const override;
  bool IndexesEnabled() const override;
  // Progress and the busy state belong to the table's thread: another thread's maintenance of
  // this table's indexes reports neither.
  void IndexProgress(int percentage, TvrlProgressCode code) override {
    if (StoreOnOwnerThread()) host_.EngineProgress(percentage, code);
  }
  TvrlState IndexBusyState() const override;
  void SetIndexBusyState(TvrlState state) override;
  bool HasIndexFilterHandler() const override;
  bool IndexAccepts(TvrlIndex& index, PvrlRecord record) override;
  bool HasOwnComparison() const override;
  bool RecalcOnIndexNeeded() const override;
  void RecalcIndexRecord(PvrlRecord record) override { host_.EngineRecalcRecord(record); }
  bool RecordFilterActive() const override { return FRecordFilter.Active(); }
  bool RecordFilterAccepts(PvrlRecord record) override { return FilterRecord(record, false); }
  void IndexRemoved(TvrlIndex* index) override { host_.EngineIndexRemoved(index); }
  void IndexReloaded(TvrlIndex* index) override {
    if (index == FCursor.Index()) FCursor.ClampToIndex();
  }

  // ---- TvrlStoreClient ----
  TvrlCustomMemTable* StoreTable() override { return &table_; }
  TvrlFieldHost& StoreFieldHost() override;
  void StoreLeave() override;
  void StoreAssignedTableID(int tableID) override { FTableID = tableID; }
  void StoreEmptying() override { host_.EngineStoreEmptying(); }
  void StoreRefresh() override { host_.EngineRefresh(); }
  void StoreRequestRefresh() override;
  bool StoreTableOpen() const override;
  bool StoreOnOwnerThread() const override;
  void StoreResync() override { host_.EngineResync(); }
  void StoreDetached() override { host_.EngineStoreDetached(); }
  void StoreReflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord, intptr_t recordPos,
                    bool dontVersion, bool caller) override;
  TvrlIndexes& StoreIndexes() override { return *FIndexes; }

  TvrlCustomMemTable& table_;
  TvrlEngineHost& host_;
  // The store in use, and the one this table owns (null while attached to another table's).
  TvrlCommon* FCommon = nullptr;
  std::unique_ptr<TvrlCommon> FOwnCommon;
  int FTableID = 0;
  // The thread that opened the table (written under the store lock; none while closed, when any
  // thread may use it), and whether another thread's change asked for a refresh that this
  // table's thread has not applied yet.
  std::thread::id FOwnerThread;
  bool FOpenForRecords = false;
  std::atomic<bool> FRefreshRequested{false};
  // The index settings (before the index set, which may ask for them while it is made or goes).
  std::string FIndexFieldNames, FIndexName, FSortFieldNames;
  TvrlMemTableCompareOptions FSortOptions;
  bool FEnableIndexes = true;
  bool FAutoAddIndexes = false;
  std::unique_ptr<TvrlIndexes> FIndexes;
  TvrlCursor FCursor;               // the current index and the position in it
  TvrlRecordFilter FRecordFilter;   // status filter, compiled Filter, whether records are tested
  TvrlFieldList FIndexList;         // a copy of the current index's field list
  // By field number - 1; filled as fields are first used (BoundSlot).
  mutable std::vector<TvrlBoundSlot> FBoundSlots;
  const TvrlBoundSlot* BindSlot(const db::TField* field, size_t k) const;
  // ReadFieldData's path for a value held in a var-length block.
  [[gnu::noinline]] bool ReadIndirectValue(PvrlRecord record, db::TField* field, uint8_t flags,
                                           std::span<uint8_t> buffer);
  uint64_t FFieldBindGeneration = 0;
  TvrlTableSettings FSettings;
};

}  // namespace vrl
