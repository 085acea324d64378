#pragma once
// TvrlCustomMemTable: the dataset adapter of the in-memory table. It derives from the framework's
// TDataSet and maps its provider protocol (buffers, navigation, posting, bookmarks, field data)
// onto its engine, TvrlTableEngine (engine.h), which owns the store link, the index set, the
// cursor, the record filter and the table's settings and does the record work with explicit
// records and handles. TvrlMemTable (memtable.h) adds the published property set; the features
// are services (service.h) listed there. Programs include memtable.h.
//
// Sources: memtable_lifecycle.cpp (construction, open/close, definitions, CreateTable,
// EmptyTable, PackTable), memtable_attach.cpp (AttachedTo, Standalone, Lock/Unlock, the store's
// requests, refresh requests from other threads), memtable_cursor.cpp (buffers, fetching,
// record numbers, bookmarks; the engine's cursor steps beside them), memtable_edit.cpp (post,
// add, delete, cancel, statuses), memtable_versions.cpp (what posts and deletes need of versions),
// memtable_locate.cpp (Locate, Lookup), memtable_fields.cpp (the active record, field values,
// blob streams), memtable_indexes.cpp (IndexName/IndexFieldNames, switching),
// memtable_filter.cpp (Filter, OnFilterRecord, StatusFilter), memtable_derived.cpp (making a
// range or detail index current).
//
// Ownership: the table owns its engine and its services; the services go first when it is
// destroyed (after it closed). Field objects the table makes (automatic fields) are the table's;
// persistent field objects belong to whoever made them. Record buffers are records of the store,
// owned by the framework's buffer ring; inside the engine every field read, comparison and filter
// evaluation takes its record as a parameter (field objects see the active record only).
//
// Locking: each public operation that reaches the store takes the store's re-entrant lock once
// (TvrlStoreLock) for its whole run; helpers, the parts and the store's accessors require it held
// (checked in debug builds) and take none. Reading a field value takes no lock unless the value
// lives in the stored record's block; writing one into the table's own buffer takes none. In
// standalone mode nothing locks.
//
// Threads: a table belongs to the thread that opened it; every call on it, its field objects and
// its data links comes from that thread. Tables attached to one store may belong to different
// threads and run at once (reads, posts and deletes, index changes, filters, master/detail
// re-ranging): what they share is touched under the store lock, the per-field modified flags
// atomically. Another thread's change reaches a table only through its index set (maintained
// under the lock; indexes whose upkeep runs the table's own code are left dirty for its thread)
// and through a refresh request (RefreshRequested, OnRefreshRequest) that the table's thread
// applies with RefreshIfRequested. Lock/Unlock make a multi-step change or a walk atomic to the
// others. Not concurrent: anything on one table from two threads; two tables opening or closing
// at once; opening or closing the owner, attaching, detaching, CreateTable, DeleteTable,
// EmptyTable, PackTable, transactions, LoadFromDataSet and stream loads while another table of
// the store is in use; setting store properties while another table of the store is open.
// Handlers run on the table's thread, except OnRefreshRequest (the changing thread, under the
// store lock: it should only hand the request over). docs/ARCHITECTURE.md tells the whole story.
//
// Errors: EMemTableError and friends (errors.h); framework failures as EDatabaseError. Every
// operation that takes the store lock releases it when it throws; state an operation changes for
// its duration is put back by scope guards (guards.h), also when it throws.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/dataset.h"
#include "memtable/blobstream.h"
#include "memtable/copy_types.h"
#include "memtable/engine.h"
#include "memtable/errors.h"
#include "memtable/field_host.h"
#include "memtable/layout.h"
#include "memtable/service.h"
#include "memtable/vrlMemTypes.h"
#include "rtl/streams.h"

namespace vrl {

using TvrlProgressEvent = std::function<void(db::TDataSet* dataSet, int percentage, TvrlProgressCode code)>;
// The table implements its engine's TvrlEngineHost privately (the framework's side of what the
// engine does) and is the host of its field values (TvrlFieldHost, field_host.h, which carries the
// field value events: OnSetupField, OnCompressField, OnDecompressField, OnCompareFields, the blob
// stream events).
class TvrlCustomMemTable : public db::TDataSet, public TvrlFieldHost, private TvrlEngineHost {
public:
  explicit TvrlCustomMemTable(rtl::TComponent* owner = nullptr);
  ~TvrlCustomMemTable() override;

  // ---- Definition and lifecycle ------------------------------------------------------------------
  void SetActive(bool value) override;
  void Loaded() override;
  void Notification(rtl::TComponent* component, rtl::TOperation operation) override;
  // Defines the table from its field definitions (or its data fields) and lays the store out;
  // the table stays closed.
  void CreateTable();
  // Closes all tables of the store and destroys the field objects.
  void DeleteTable();
  // A new field object like `field` on this table (owned by this table's owner), or null when the
  // type cannot be stored.
  db::TField* CreateFieldAs(db::TField* field, bool forceAsData);
  void EmptyTable();
  void PackTable();
  virtual void Progress(int percentage, TvrlProgressCode code);
  void UpdateFieldVariables();
  bool GetModifiedFlags(int index) const;
  // The flattened field definitions the fields are bound to (rebuilt at each open).
  const std::vector<TvrlFieldDefEntry>& FieldDefList() const { return FFieldDefList; }
  // The field object (children of object fields included) bound to slot FieldNo, or null.
  db::TField* FindFieldByNo(int fieldNo) const override;

  // The services made for this table (memtable/service.h), each with its own state; the table
  // calls their hooks and destroys them after closing, before its indexes and store go.
  TvrlServiceSet& Services() { return FServices; }
  // The table's engine (engine.h): made with the table, lives as long as it.
  TvrlTableEngine& Engine() { return FEngine; }
  const TvrlTableEngine& Engine() const { return FEngine; }
  // ---- Engine interface: what services use of the table beyond the dataset's public face ----
  // Clears and recomputes the calculated fields of `record` (a stored record under a
  // TvrlRecordScope): grouping and extraction read calculated fields of records they walk.
  void RecalcRecord(PvrlRecord record);
  // A structure copy replaces the table's definition step by step: every table of the store
  // closed (the engine's CloseStoreTables), the data fields made from the definitions and marked
  // automatic, the auto-increment field found again and its numbering restarted.
  using db::TDataSet::SetDefaultFields;
  void ResetAutoIncState();

  // Every open table of the store recomputes whether it filters: the deleted count changed
  // (versions service's check point; a delete under versioning). The store lock is held.
  void UpdateStoreFilteredState();
  // Drops the framework's buffered copies of records before a change that may free the records
  // they name (versions service's check point and rollback); the next fetch fills them again.
  using db::TDataSet::ClearBuffers;

  // ---- Cursor, key record and derived indexes (key searches, ranges, master/detail) ------------
  // The record field objects read and write in dsSetKey (GetActiveRecord); the key search
  // service owns it. Null: none.
  void SetKeyRecord(PvrlRecord record) { FKeyRecord = record; }
  // Re-reads the buffers around the record the cursor stands on (open, browse state only).
  void ResyncCursor();
  // Makes a derived index (range, detail), or the base a save lifts one to, current without
  // taking its name or fields as the table's IndexName / IndexFieldNames.
  void SwitchToDerivedIndex(TvrlIndex* index);
  // Values of `resultFields` read from stored `record`, its calculated fields computed first.
  rtl::Variant ReadResultFields(PvrlRecord record, const std::string& resultFields);
  // Recomputes whether the cursor tests records (status filter, kept deleted records, Filtered
  // with a filter); a master that goes away shows every row again.
  virtual void UpdateFilteredState();
  // The framework's dataset state, Found and AfterScroll, which a key search sets and fires as
  // the table's own navigation does.
  using db::TDataSet::SetState;
  using db::TDataSet::SetFound;
  using db::TDataSet::DoAfterScroll;

  // ---- Store and attachment ----------------------------------------------------------------------
  // The engine's store (its table slot, index set and current index are the engine's).
  TvrlCommon& Common() const { return FEngine.Common(); }
  TvrlCustomMemTable* AttachedTo() const { return FAttachedTo; }
  void SetAttachedTo(TvrlCustomMemTable* value);
  void SetStandalone(bool value);
  // Hold and release the store for the calling thread: other threads wait at their next store
  // operation. Calls nest (the lock is re-entrant); the thread-protected mark they set is one flag
  // that the first Unlock clears. While it is set, the table passes only field-change events to
  // its controls (DataEvent). Nothing locks in standalone mode.
  virtual void Lock();
  virtual void Unlock();
  void DataEvent(db::TDataEvent event, intptr_t info) override;

  // ---- Threads (memtable_attach.cpp) -------------------------------------------------------------
  // Applies a pending refresh request (Refresh, holding the store lock throughout) when the table
  // is open in browse state; returns whether it did. Call it on the table's own thread.
  bool RefreshIfRequested();
  // Told on the changing thread, under the store lock, when a refresh request is noted; it must
  // not touch the table (post a message to the table's thread, say).
  std::function<void(TvrlCustomMemTable* sender)> OnRefreshRequest;
  // ---- Properties whose change does something (the rest are TvrlMemTable's) ---------------------
  void SetAutoUpdateFieldVariables(bool v);
  void SetRecalcOnIndex(bool v) override { FEngine.Settings().RecalcOnIndex = v; }

  // The framework's protocol for the stored description: forwards to the persistence service
  // (persistence.h), which keeps the rows as the binary property "Data".
  void DefineProperties(rtl::TFiler& filer) override;
  db::TField* AutoIncField() const { return FAutoIncField; }

  // ---- Cursor: walks the current index, skipping what the record filter rejects ---------------
  // Raises the framework's "Cannot perform this operation on a closed dataset" when inactive.
  int RecordCount() override;
  // 1-based position of the active record in the current index (gaps under a filter); -1 when
  // there is none or it is a new record.
  int RecNo() override;
  // Moves by (value - RecNo) visible records when value lies in 1 .. reference count.
  void SetRecNo(int value) override;
  // Valid: same data identity, the record is still stored under that handle (slot and unique id,
  // checked in constant time without reading freed memory) and not deleted.
  bool BookmarkValid(const db::TBookmark& bookmark) override;
  // -1, 0, 1 in the current index's order; 2 when either bookmark is not valid.
  int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;
  // Moves to the record that is active in `other` (a table on the same store). Raises
  // rtl::Exception "Record not found" when this table's current index or filter hides it, when
  // the row behind `other`'s buffer is gone, and for a table on another store.
  void GotoCurrent(TvrlCustomMemTable* other);
  void SetBlockReadSize(int value) override;
  bool GetFieldData(db::TField* field, std::span<uint8_t> buffer) override;
  // Inline values in place; indirect ones (var-length blocks) are copied through GetFieldData.
  bool GetFieldBytes(db::TField* field, std::span<const uint8_t>& bytes, bool& present) override;
  void SetFieldData(db::TField* field, std::span<const uint8_t> buffer) override;
  // A TvrlBlobStream over `field` (which must be a blob field of this table; the framework's
  // "Field '%s' is not a blob field" otherwise) in `mode`; the caller frees it.
  std::unique_ptr<rtl::TStream> CreateBlobStream(db::TField* field, db::TBlobStreamMode mode) override;

  // ---- Editing (memtable_edit.cpp) ------------------------------------------------------------------
  // Status of the active record; usUnmodified when there is none.
  TUpdateStatus UpdateStatus();
  // The active record's user tag. EMemTableError "No current record." without an active record
  // (or, when writing, one that is not stored).
  intptr_t RecordTag();
  void SetRecordTag(intptr_t value);
  // Clears the per-field modified flags and the store's data-modified flag.
  void ClearModified();
  // Row-order moves are the row-order service's (roworder.h), on the engine's MoveRecord and
  // CopyRecord.
  bool IsIndexField(const db::TField* field) const override;

  // ---- Load and save events -----------------------------------------------------------------------
  // Before a load or save and per row and field of it, in stream and file loads and saves
  // (persistence.h: they get the stream at hand, a field event the field's 0-based position) and
  // in copies (copying.h) with the table as source or destination.
  TvrlOnLoadSave OnLoad, OnSave;
  TvrlOnLoadSaveRecord OnLoadRecord, OnSaveRecord;
  TvrlOnLoadSaveField OnLoadField, OnSaveField;

  // ---- Key searches (memtable_locate.cpp) ------------------------------------------------------------
  // KeyValues: one value, or a one-dimensional array with one element per key field. They raise
  // EMemTableError for a bad value list and the field list's error for an unknown name; all
  // set Found.
  bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, db::TLocateOptions options) override;
  // The result fields of the first matching row (one value, or an array for several names), or
  // null; read from the stored record, the cursor does not move.
  rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                      const std::string& resultFields) override;
  rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues, const std::string& resultFields,
                      db::TLocateOptions options);

  // Key searches (keysearch.h), ranges (ranges.h) and master/detail (masterdetail.h) are
  // services of the table. The framework's link walk asks DataSource(): the master source of
  // the master/detail service, null without one (memtable_lifecycle.cpp).
  db::TDataSource* DataSource() const override;

  // ---- Indexes (memtable_indexes.cpp) --------------------------------------------------------------
  // Adding, deleting and sorting are the indexing service's (indexing.h); the settings below are
  // the engine's state (engine.h), which the setters apply.
  // Makes `index` (null: the row-order index) the current index, keeping the active record; it
  // stays here because it holds the framework's dataset state to the change (browse mode, the
  // active buffer's record found again, the buffers re-read; the table closes when it fails).
  void SwitchToIndex(TvrlIndex* index);
  void SetIndexFieldNames(const std::string& value);
  void SetIndexName(const std::string& value);
  void SetIndexDefs(const db::TIndexDefs& value);

  // ---- Filtering (memtable_filter.cpp) ----------------------------------------------------------
  // The table filters by itself: these store the property and keep the table's own compiled
  // filter and FIsFiltered current (the framework's client filter never runs for this table).
  void SetFilterText(const std::string& value) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(db::TFilterOptions value) override;
  void SetOnFilterRecord(db::TFilterRecordEvent handler) override;
  void SetStatusFilter(TUpdateStatusSet value);
  bool IsSequenced() override { return !Filtered(); }
  // The user's part of the record filter, for the engine's test of a record whose status passed:
  // OnFilterRecord and the compiled Filter (while Filtered, or forced), with `record` shown as the
  // active record (calculated fields recomputed first under RecalcOnIndex). Called per record by
  // the engine's cursor steps and counts, directly rather than through the host interface.
  bool UserFilterAccepts(PvrlRecord record, bool forceUseFilter);
  // Whether `record` passes `index`'s handlers and filter expression and OnFilterIndex, with
  // `record` shown as the active record: the engine's scope test of an index, per record.
  bool IndexScopeAccepts(TvrlIndex& index, PvrlRecord record);
  // `filter` evaluated once against the active record (true for a blank text on an open table).
  bool TestFilter(const std::string& filter, db::TFilterOptions filterOptions);

  // ---- Field values (memtable_fields.cpp, populate.cpp) -------------------------------------------
  // The record that field objects and user handlers read and write: the record of the innermost
  // TvrlRecordScope while the table is in that scope's state; else by state the active buffer, the
  // key, calculation or filter record, or for dsOldValue the oldest version of the stored record
  // behind the active buffer; null otherwise. The engine itself never goes through this: it hands
  // records to field reads, comparisons and filters explicitly.
  PvrlRecord GetActiveRecord() const;

  // Makes `record` the table's active record for framework field objects and user handlers, in
  // the temporary dataset state `state` (no data events while it lasts), for the lifetime of the
  // scope; the previous record and state come back when it ends, however it ends. Scopes nest. The
  // one way the engine shows field objects a record that is not the cursor's.
  class TvrlRecordScope {
  public:
    TvrlRecordScope(TvrlCustomMemTable& table, PvrlRecord record, db::TDataSetState state);
    ~TvrlRecordScope();
    TvrlRecordScope(const TvrlRecordScope&) = delete;
    TvrlRecordScope& operator=(const TvrlRecordScope&) = delete;

  private:
    TvrlCustomMemTable& table_;
    PvrlRecord oldRecord_;
    db::TDataSetState oldScopeState_;
    db::TDataSetState oldState_;
    db::TRecordBuffer oldFilterBuffer_;
  };

  // Sets the table's TableState for the scope and restores the previous one when it ends,
  // however it ends.
  class TvrlStateScope {
  public:
    TvrlStateScope(TvrlCustomMemTable& table, TvrlState state)
        : state_(table.Engine().Settings().State), old_(state_) {
      state_ = state;
    }
    ~TvrlStateScope() { state_ = old_; }
    TvrlStateScope(const TvrlStateScope&) = delete;
    TvrlStateScope& operator=(const TvrlStateScope&) = delete;

  private:
    TvrlState& state_;
    TvrlState old_;
  };

  // Events of the table (the field value events are TvrlFieldHost's, field_host.h).
  // Consulted by the scope test of every index, after the index's own filter handler.
  TvrlOnFilterIndex OnFilterIndex;
  TvrlProgressEvent OnProgress;

protected:
  bool FindRecord(bool restart, bool goForward) override;
  void DoAfterOpen() override;
  void DoBeforeInsert() override;
  void DoOnNewRecord() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;
  void ClearCalcFields(db::TRecordBuffer buffer) override;

  // Provider operations.
  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
  void InternalInitRecord(db::TRecordBuffer buffer) override;
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(db::TRecordBuffer buffer) override;
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
  void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
  void GetBookmarkData(db::TRecordBuffer buffer, db::TBookmark& data) override;
  void SetBookmarkData(db::TRecordBuffer buffer, const db::TBookmark& data) override;
  void InternalGotoBookmark(const db::TBookmark& bookmark) override;
  void InternalPost() override;
  void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() const override { return FEngine.IsOpenForRecords(); }
  bool GetCanModify() override { return !FEngine.Settings().ReadOnly || FEngine.Settings().IgnoreReadOnly; }
  // Drops the active buffer's own block of a blob field unless the buffer edits a row in place.
  void CloseBlob(db::TField* field) override;
  void DoBeforeClose() override;

  static PvrlRecord AsRecord(db::TRecordBuffer buffer) { return reinterpret_cast<PvrlRecord>(buffer); }

private:
  // ---- TvrlEngineHost: the framework's side of the engine's work ----
  void EngineProgress(int percentage, TvrlProgressCode code) override { Progress(percentage, code); }
  void EngineRecalcRecord(PvrlRecord record) override { RecalcRecord(record); }
  // An index is being destroyed: the services forget it (IndexRemoved), then the table as
  // current index (memtable_indexes.cpp).
  void EngineIndexRemoved(TvrlIndex* index) override;
  // memtable_attach.cpp
  void EngineStoreEmptying() override;
  void EngineRefresh() override { Refresh(); }
  void EngineResync() override { Resync({}); }
  void EngineRefreshRequested() override {
    if (OnRefreshRequest) OnRefreshRequest(this);
  }
  void EngineStoreDetached() override;

  // ---- TvrlFieldHost ----
  db::TDataSet& FieldDataSet() override { return *this; }
  TvrlCommon& FieldStore() const override { return FEngine.Common(); }

  void BeforeCloseStep();
  void RebuildFieldDefsFromFields();
  void BindFieldsToDefs();
  void RefilterFromFirst();

  // The innermost TvrlRecordScope's record and the state it applies in.
  PvrlRecord FScopeRecord = nullptr;
  db::TDataSetState FScopeState = db::TDataSetState::dsInactive;
  PvrlRecord FKeyRecord = nullptr;   // the record of dsSetKey (SetKeyRecord)
  bool FInterceptActive = false;
  bool FStreamedActive = false;   // active state read while loading, applied by Loaded
  bool FBeforeCloseCalled = false;
  bool FDuringAfterOpen = false;
  TvrlCustomMemTable* FAttachedTo = nullptr;
  db::TField* FAutoIncField = nullptr;
  std::vector<TvrlFieldDefEntry> FFieldDefList;
  // A blob stream's failed flush, raised by the next post (memtable/blobstream.h).
  TvrlPendingBlobWrite FBlobWrite;

  // The services go before the engine: they may still reach the table's indexes and store from
  // their destructors. The table's settings are the engine's (Engine().Settings()).
  TvrlTableEngine FEngine{*this, *this};
  TvrlServiceSet FServices{*this};
};

}  // namespace vrl
