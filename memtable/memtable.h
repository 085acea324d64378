#pragma once
// TvrlCustomMemTable: the in-memory dataset. It derives from the framework's TDataSet and keeps
// its rows in a record store (TvrlCommon) instead of a database; TvrlMemTable only publishes.
//
// Sources by concern:
//   memtable_lifecycle.cpp  construction, destruction, open/close, definitions, CreateTable,
//                           EmptyTable, PackTable, Progress, pass-through properties
//   memtable_attach.cpp     AttachedTo, Standalone, Lock/Unlock, the store's requests to a table,
//                           refresh requests from other threads
//   memtable_cursor.cpp     record buffers, fetching through the cursor, record numbers, bookmarks
//   memtable_edit.cpp       post, add, delete, cancel, new-record defaults, statuses, row-order moves
//   memtable_locate.cpp     Locate, Lookup, LookupByIndex
//   memtable_fields.cpp     the active record by state, field values in record slots, var-length
//                           blocks, creating and closing blob streams (blobstream.cpp)
//   memtable_indexes.cpp    AddIndex and friends, IndexName/IndexFieldNames, switching, sorting
//   memtable_filter.cpp     Filter/Filtered/OnFilterRecord/StatusFilter, the record filter
//   populate.cpp            PopulateField / PopulateRecord: variants straight into records
//   memtable_keys.cpp       the key buffers, SetKey/EditKey, GotoKey/GotoNearest, FindKey/FindNearest
//   memtable_ranges.cpp     SetRangeStart/End, ApplyRange, CancelRange, SetRange, DeleteRange
//   memtable_detail.cpp     master/detail: MasterSource/MasterFields/DetailFields, the detail index
//   memtable_stream.cpp     saving and loading through a format (memtable/streamformat.h), CommaText,
//                           AllData, the persistent file; file_replace.cpp writes a file beside
//                           itself and renames it into place
//   memtable_formdata.cpp   the rows kept with the window's stored description ("Data")
//   memtable_group.cpp      GroupBy, Distinct, Aggregate, Reset, the group index
//   memtable_extract.cpp    Extract, GetRows
//   delta.cpp               the delta handler (delta.h) and the table's DeltaHandler link
//   fieldlist.cpp, compare.cpp, compare_records.cpp   field lists and value comparison
//
// Parts, each with one owner (the table owns them all):
//   FCursor        TvrlCursor (cursor.h): the current index, the position, the reposition
//   FRecordFilter  TvrlRecordFilter (record_filter.h): status filter, compiled Filter, verdict
//   FIndexes       TvrlIndexes (index.h): every index, owned; reaches the table through
//                  TvrlIndexHost (index_host.h), whose overrides the table keeps private
//   FOwnCommon     TvrlCommon (store.h): the store, unless the table is attached to another
//                  table's; the store reaches the table through TvrlStoreClient
// Field objects created by the table (automatic fields) are owned by the table; persistent field
// objects belong to whoever created them. Record buffers are records of the store, owned by the
// framework's buffer ring.
//
// Records: inside the engine every field read (ReadFieldData, PopulateField), comparison and
// filter evaluation takes the record it works on as a parameter. Framework field objects and
// user handlers see a record only as the table's active record (GetActiveRecord), which a
// TvrlRecordScope sets for them.
//
// Locking: each public operation that reaches the store takes the store's re-entrant lock once
// (TvrlStoreLock) for its whole run; the private helpers, the parts and the store's accessors
// require it held and take none. Reading a field value takes no lock unless the value lives in
// the stored record's block. In standalone mode nothing locks.
// Threads. A table belongs to the thread that opened it: every call on a table, its field objects
// and its data links is made from that thread (to move a table, close it and open it on the other
// thread). Tables attached to one store may belong to different threads, and then may run at the
// same time: reads (navigation, field values, RecordCount, Locate, Lookup, key searches),
// posts and deletes, index changes (IndexFieldNames, AddIndex, ranges, sorting), filters and
// master/detail re-ranging. What they share (the records, every table's index set, the store's
// settings and counters) is touched only under the store lock, which each operation takes for its
// run; the store's per-field modified flags, which every table's field writes set and posts
// clear (a blob stream's flush without the lock), are read and written atomically. An
// attached table may open and close while the others are in use, one table opening or closing at
// a time, the owner staying open. Another thread's change reaches a table in two ways only: its
// index set is maintained under the lock (indexes whose upkeep runs the table's own code, filter
// expressions and handlers, OnCompareFields, calculated fields, are left dirty and rebuilt by the
// table's thread on its next read), and a refresh request is noted (RefreshRequested,
// OnRefreshRequest) for the table's thread to apply with RefreshIfRequested; nothing is ever
// written into another thread's buffers, cursor or dataset state. A walk through the rows sees
// other threads' changes as they come (a row may move under it); Lock/Unlock around a multi-step
// change or a walk makes it atomic to the others.
// Not concurrent: anything on one table from two threads; two tables opening or closing at once;
// opening or closing the owner, attaching, detaching, CreateTable/DeleteTable/EmptyTable/PackTable,
// transactions (StartTransaction, Commit, Rollback, CheckPoint), LoadFromDataSet and stream loads
// with any other table of the store in use on another thread; setting store properties
// (AttachMaxCount, Standalone, Performance, locale) while another table of the store is open.
// Handlers a table is given run on its own thread, except OnRefreshRequest, which runs on the
// changing thread under the store lock and should only hand the request over. In standalone mode
// nothing locks: all tables of the store stay on one thread.
//
// Errors: EMemTableError and friends (memtable/errors.h); framework failures as EDatabaseError.
// Every operation that takes the store lock releases it when it throws; state an operation
// changes for its duration is put back by scope guards (guards.h), also when it throws.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "db/dataset.h"
#include "memtable/blobstream.h"
#include "memtable/copy_types.h"
#include "memtable/cursor.h"
#include "memtable/errors.h"
#include "memtable/fieldlist.h"
#include "memtable/filter_parser.h"
#include "memtable/group_types.h"
#include "memtable/index.h"
#include "memtable/index_host.h"
#include "memtable/layout.h"
#include "memtable/master_link.h"
#include "memtable/record_filter.h"
#include "memtable/service.h"
#include "memtable/store.h"
#include "memtable/vrlMemTypes.h"
#include "rtl/formatsettings.h"
#include "rtl/streams.h"
#include "rtl/strings.h"

namespace vrl {

class TvrlCustomMemTable;
class TvrlCustomStreamFormat;
class TvrlCustomDeltaHandler;


using TvrlProgressEvent = std::function<void(db::TDataSet* dataSet, int percentage, TvrlProgressCode code)>;
// Called during the layout for each field the rules make indirect (blob fields excepted); the
// handler may change the field's flags (clearing kFieldFlagVarLength keeps the field inline).
using TvrlSetupFieldEvent = std::function<void(db::TDataSet* dataSet, db::TField* field, uint8_t& fieldFlags)>;
// Called when a value of a field with the compress flag is written (compress) or read
// (decompress). `buffer`/`size` are the bytes at hand; the handler puts the bytes to use into
// `resultBuffer` and sets `size` to their count. Leaving `resultBuffer` empty means "use the
// first `size` bytes of `buffer`". The result is owned by the caller, so nothing dangles.
using TvrlCompressFieldEvent = std::function<void(db::TDataSet* dataSet, db::TField* field, const uint8_t* buffer,
                                                  int& size, std::vector<uint8_t>& resultBuffer)>;

// The table is a dataset of the framework, the host of its index set (TvrlIndexHost) and a client
// of its store (TvrlStoreClient); it implements both interfaces privately: indexes and the store
// reach it through them and through nothing else.
class TvrlCustomMemTable : public db::TDataSet, public TvrlIndexHost, public TvrlStoreClient {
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
  db::TField* FindFieldByNo(int fieldNo) const;

  // The services made for this table (memtable/service.h), each with its own state; the table
  // calls their hooks and destroys them after closing, before its indexes and store go.
  TvrlServiceSet& Services() { return FServices; }

  // ---- Engine interface: what services use of the table beyond the dataset's public face;
  // each entry says why it is here.

  // A stream format (streamformat.h) reports how many records it saved or loaded and whether
  // that was all (SaveCount / SavedCompletely, LoadCount / LoadedCompletely).
  void SetSaveCount(intptr_t count, bool completely) { FSaveCount = count; FSavedCompletely = completely; }
  void SetLoadCount(intptr_t count, bool completely) { FLoadCount = count; FLoadedCompletely = completely; }
  // Clears and recomputes a record's calculated fields: a save's, and RecalcOnIndex's step.
  void RecalcRecord(PvrlRecord record);
  // A load numbers afresh: the highest auto-increment value falls back to the lowest allowed one
  // less one, and the auto-increment field is looked up again.
  void ResetAutoIncState();
  // A save lifts the current range or detail index to its base and puts it back afterwards:
  // SwitchToDerivedIndex makes a derived index, or its base, current without taking its name or
  // fields as IndexName / IndexFieldNames; the master link is unused while the detail index is.
  TvrlIndex* DetailIndex() const { return FDetailIndex; }
  TvrlIndex* RangeIndex() const { return FRangeIndex; }
  void SwitchToDerivedIndex(TvrlIndex* index);
  void SetMasterLinkUsed(bool used) { FMasterLinkUsed = used; }
  // Recomputes whether the table filters (status filter, kept deleted records, Filtered with a
  // filter), as a save does after changing the index and filter under it.
  virtual void UpdateFilteredState();

  // ---- Store and attachment ----------------------------------------------------------------------
  TvrlCommon& Common() const { return *FCommon; }
  int TableID() const { return FTableID; }
  TvrlIndexes& Indexes() const { return *FIndexes; }
  TvrlIndex* CurIndex() const { return FCursor.Index(); }
  TvrlCustomMemTable* AttachedTo() const { return FAttachedTo; }
  void SetAttachedTo(TvrlCustomMemTable* value);
  bool AttachedAutoRefresh() const { return FAttachedAutoRefresh; }
  void SetAttachedAutoRefresh(bool v) { FAttachedAutoRefresh = v; }
  bool Standalone() const { return FCommon->Standalone(); }
  void SetStandalone(bool value);
  // Hold and release the store for the calling thread: other threads wait at their next store
  // operation. Calls nest (the lock is re-entrant); the thread-protected mark they set is one flag
  // that the first Unlock clears. While it is set, the table passes only field-change events to
  // its controls (DataEvent). Nothing locks in standalone mode.
  virtual void Lock();
  virtual void Unlock();
  void DataEvent(db::TDataEvent event, intptr_t info) override;

  // ---- Threads (memtable_attach.cpp; see the header comment) -----------------------------------
  // Whether another thread's post or delete asked this table to re-read its rows.
  bool RefreshRequested() const { return FRefreshRequested.load(std::memory_order_acquire); }
  // Applies a pending refresh request (Refresh, holding the store lock throughout) when the table
  // is open in browse state; returns whether it did. Call it on the table's own thread.
  bool RefreshIfRequested();
  // Told on the changing thread, under the store lock, when a refresh request is noted; it must
  // not touch the table (post a message to the table's thread, say).
  std::function<void(TvrlCustomMemTable* sender)> OnRefreshRequest;

  // ---- Properties passed to the store ----------------------------------------------------------
  TvrlPerformance Performance() const { return FCommon->Performance(); }
  void SetPerformance(TvrlPerformance v) { FCommon->SetPerformance(v); }
  TvrlVersioningMode VersioningMode() const { return FCommon->VersioningMode(); }
  void SetVersioningMode(TvrlVersioningMode v) { FCommon->SetVersioningMode(v); }
  bool EnableVersioning() const { return FCommon->EnableVersioning(); }
  void SetEnableVersioning(bool v) { FCommon->SetEnableVersioning(v); }
  intptr_t Capacity() const { return FCommon->Capacity(); }
  void SetCapacity(intptr_t v) { FCommon->SetCapacity(v); }
  int AttachMaxCount() const { return FCommon->AttachMaxCount(); }
  void SetAttachMaxCount(int v) { FCommon->SetAttachMaxCount(v); }
  int AttachCount() const { return FCommon->AttachCount(); }
  bool IsDataModified() const { return FCommon->IsDataModified(); }
  void SetIsDataModified(bool v) { FCommon->SetIsDataModified(v); }
  int32_t TransactionLevel() const { return FCommon->TransactionLevel(); }
  intptr_t DeletedRecordsCount() const { return FCommon->DeletedRecordCount(); }
  int32_t AutoIncMinValue() const { return FCommon->AutoIncMin(); }
  void SetAutoIncMinValue(int32_t v) { FCommon->SetAutoIncMin(v); }
  int32_t AutoIncValue() const { return FCommon->AutoIncMax(); }
  int32_t LanguageID() const { return FCommon->LanguageID(); }
  void SetLanguageID(int32_t v) { FCommon->SetLanguageID(v); }
  int32_t SortID() const { return FCommon->SortID(); }
  void SetSortID(int32_t v) { FCommon->SetSortID(v); }
  int32_t SubLanguageID() const { return FCommon->SubLanguageID(); }
  void SetSubLanguageID(int32_t v) { FCommon->SetSubLanguageID(v); }
  int32_t LocaleID() const { return FCommon->LocaleID(); }
  void SetLocaleID(int32_t v) { FCommon->SetLocaleID(v); }

  // ---- Own properties ----------------------------------------------------------------------------
  std::string Version() const { return msg::Version; }
  void SetVersion(const std::string& v) { FDummyStr = v; }   // kept only so stored forms load
  TvrlState TableState() const { return FState; }
  // What long operations (sorting, searching) set while they run; restored by them.
  void SetTableState(TvrlState v) { FState = v; }
  bool DesignActivation() const { return FDesignActivation; }
  void SetDesignActivation(bool v) { FDesignActivation = v; }
  TvrlProgressCodes ProgressFlags() const { return FProgressFlags; }
  void SetProgressFlags(TvrlProgressCodes v) { FProgressFlags = v; }
  bool EnableIndexes() const { return FEnableIndexes; }
  void SetEnableIndexes(bool v) { FEnableIndexes = v; }
  bool AutoAddIndexes() const { return FAutoAddIndexes; }
  void SetAutoAddIndexes(bool v) { FAutoAddIndexes = v; }
  bool AutoUpdateFieldVariables() const { return FAutoUpdateFieldVariables; }
  void SetAutoUpdateFieldVariables(bool v);
  bool AutoReposition() const { return FAutoReposition; }
  void SetAutoReposition(bool v) { FAutoReposition = v; }
  bool RecalcOnFetch() const { return FRecalcOnFetch; }
  void SetRecalcOnFetch(bool v) { FRecalcOnFetch = v; }
  bool RecalcOnIndex() const { return FRecalcOnIndex; }
  void SetRecalcOnIndex(bool v) { FRecalcOnIndex = v; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v) { FReadOnly = v; }
  bool IgnoreReadOnly() const { return FIgnoreReadOnly; }
  void SetIgnoreReadOnly(bool v) { FIgnoreReadOnly = v; }
  bool ExactRange() const { return FExactRange; }
  void SetExactRange(bool v) { FExactRange = v; }
  bool Persistent() const { return FPersistent; }
  void SetPersistent(bool v) { FPersistent = v; }
  const std::string& PersistentFile() const { return FPersistentFile; }
  void SetPersistentFile(const std::string& v) { FPersistentFile = v; }
  bool PersistentBackup() const { return FPersistentBackup; }
  void SetPersistentBackup(bool v) { FPersistentBackup = v; }
  const std::string& PersistentBackupExt() const { return FPersistentBackupExt; }
  void SetPersistentBackupExt(const std::string& v) { FPersistentBackupExt = v; }

  // ---- Saving and loading (memtable_stream.cpp) --------------------------------------------
  // Formats are borrowed references (memtable/streamformat.h), cleared when the component they
  // name is removed; the table neither owns nor registers with them. Every operation raises
  // EMemTableError "No format specified." for a missing format, the framework's closed-dataset
  // error where the table must be active, the stream's and the format's errors otherwise; the
  // format's End phase has restored the table before anything propagates.
  TvrlCustomStreamFormat* DefaultFormat() const { return FDefaultFormat; }
  void SetDefaultFormat(TvrlCustomStreamFormat* v) { FDefaultFormat = v; }
  TvrlCustomStreamFormat* CommaTextFormat() const { return FCommaTextFormat; }
  void SetCommaTextFormat(TvrlCustomStreamFormat* v) { FCommaTextFormat = v; }
  TvrlCustomStreamFormat* PersistentFormat() const { return FPersistentFormat; }
  void SetPersistentFormat(TvrlCustomStreamFormat* v) { FPersistentFormat = v; }
  TvrlCustomStreamFormat* FormFormat() const { return FFormFormat; }
  void SetFormFormat(TvrlCustomStreamFormat* v) { FFormFormat = v; }
  TvrlCustomStreamFormat* AllDataFormat() const { return FAllDataFormat; }
  void SetAllDataFormat(TvrlCustomStreamFormat* v) { FAllDataFormat = v; }
  bool PersistentSaved() const { return FPersistentSaved; }
  void SetPersistentSaved(bool v) { FPersistentSaved = v; }
  // A file is written beside itself and renamed into place once complete (memtable/file_replace.h),
  // so a failed save leaves the previous file whole; an appending save cuts the file back to its
  // old length. A device or pipe is written as it is. Write failures raise rtl::EWriteError
  // `Cannot write file "<name>". <the stream's message>`; creation and rename failures
  // rtl::EFCreateError / rtl::EStreamError naming the file.
  void SaveToFileViaFormat(const std::string& fileName, TvrlCustomStreamFormat* format);
  void SaveToFile(const std::string& fileName) { SaveToFileViaFormat(fileName, FDefaultFormat); }
  void SaveToStreamViaFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format);
  void SaveToStream(rtl::TStream& stream) { SaveToStreamViaFormat(stream, FDefaultFormat); }
  void LoadFromFileViaFormat(const std::string& fileName, TvrlCustomStreamFormat* format);
  void LoadFromFile(const std::string& fileName) { LoadFromFileViaFormat(fileName, FDefaultFormat); }
  void LoadFromStreamViaFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format);
  void LoadFromStream(rtl::TStream& stream) { LoadFromStreamViaFormat(stream, FDefaultFormat); }
  // The format's phases on `stream`, without events or checks (the building block of the above).
  void RunSaveFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format);
  void RunLoadFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format);
  std::string CommaText();
  void SetCommaText(const std::string& text);
  // Unassigned for an inactive table; else a byte array (varArray | varByte) of the image.
  rtl::Variant AllData();
  // Ignores values that are not arrays.
  void SetAllData(const rtl::Variant& value);
  // Writes the persistent file through a temporary file (the extension ".$$$") flushed to disk
  // and one atomic rename; raises (with the file names) when a step fails, leaving the previous
  // file or its backup whole and no temporary file behind.
  void SavePersistent();
  void LoadPersistent();
  bool Exists() const;
  // OnLoad/OnSave, OnLoadRecord/OnSaveRecord and OnLoadField/OnSaveField (declared with the
  // copies below) serve stream and file loads and saves too: they get the stream at hand, and a
  // field event the 0-based position of the field object in the table's field list.
  // The rows kept with the window's stored description (rtl/filer.h), as the binary property
  // "Data" (memtable_formdata.cpp). Written only while StoreDataOnForm is on: an active table
  // through FormFormat (no OnSave, "No format specified." without one), an inactive one empty.
  // Read bytes are only kept, owned by the table, until the next open loads them through
  // FormFormat (with OnLoad) after the indexes are set up and before the persistent file;
  // destroying the table frees them unread.
  bool StoreDataOnForm() const { return FStoreDataOnForm; }
  void SetStoreDataOnForm(bool v) { FStoreDataOnForm = v; }
  void DefineProperties(rtl::TFiler& filer) override;
  intptr_t LoadLimit() const { return FLoadLimit; }
  void SetLoadLimit(intptr_t v) { FLoadLimit = v; }
  intptr_t LoadCount() const { return FLoadCount; }
  bool LoadedCompletely() const { return FLoadedCompletely; }
  intptr_t SaveLimit() const { return FSaveLimit; }
  void SetSaveLimit(intptr_t v) { FSaveLimit = v; }
  intptr_t SaveCount() const { return FSaveCount; }
  bool SavedCompletely() const { return FSavedCompletely; }
  TvrlMemTableCompareOptions SortOptions() const { return FSortOptions; }
  void SetSortOptions(TvrlMemTableCompareOptions v) { FSortOptions = v; }
  const rtl::TFormatSettings& FormatSettings() const { return FFormatSettings; }
  void SetFormatSettings(const rtl::TFormatSettings& v) { FFormatSettings = v; }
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
  bool IsVersioning() const { return FCommon->EnableVersioning(); }
  bool IgnoreAutoIncPopulation() const { return FIgnoreAutoIncPopulation; }
  void SetIgnoreAutoIncPopulation(bool v) { FIgnoreAutoIncPopulation = v; }
  // Row-order moves (1-based record numbers; false with a sorted index current or numbers out of
  // range, nothing changed). CopyRecord's Destination -1 appends, 0 and 1 put the copy first; the
  // copy gets a new auto-increment number and must pass the unique indexes (EMemTableDupKey).
  bool MoveRecord(intptr_t source, intptr_t destination);
  bool CopyRecord(intptr_t source, intptr_t destination);
  bool MoveCurRecord(intptr_t destination) { return MoveRecord(RecNo(), destination); }
  bool IsIndexField(const db::TField* field) const override;

  // ---- Versions, check points, transactions (memtable_versions.cpp) ------------------------------
  // Versioning settings and the history live in the store, so they cover every attached table.
  // Each operation takes the store lock for its whole run (a check point releases it before it
  // moves to the first row); the store owns every version (store.h).
  // StartTransaction: EMemTableError "Transactioning requires multiversion versioning." unless
  // versioning is on in mode mtvmAllSinceCheckPoint; nothing on a closed table. Commit and
  // Rollback do nothing on a closed table or at level 0; both rebuild every index of the store.
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  // Undoes the last change of the current record (nothing while versioning is off). Raises
  // EMemTableDupKey, changing nothing, when the version it would bring back holds a key that a
  // unique index of this table has in another row.
  void Undo();
  // Accepts every change: drops all prior versions, frees records held deleted, sets statuses to
  // usUnmodified (usInserted with `markAsInserted`). Records with kRecordFlagKeep are left alone
  // unless `force`. EMemTableError "Cannot checkpoint attached table." on an attached table.
  void CheckPoint(bool force, bool markAsInserted);
  // The same for the record in store slot `recordIndex`; its status afterwards (usUnmodified for
  // an empty slot, usDeleted for a record freed).
  TUpdateStatus CheckPointRecord(intptr_t recordIndex, bool force, bool markAsInserted);
  // Version 0 is the active record, 1 its newest prior version ...; a number past the oldest
  // selects the oldest. EMemTableError "No current record." without an active record.
  int GetVersionCount();
  rtl::Variant GetVersionFieldData(db::TField* field, int version);
  TUpdateStatus GetVersionStatus(int version);
  // Writes through the field (the table must be in an edit state); returns the value it had.
  rtl::Variant SetVersionFieldData(db::TField* field, int version, const rtl::Variant& value);
  TUpdateStatus SetVersionStatus(int version, TUpdateStatus status);

  // ---- Copying between datasets (memtable_copy.cpp, copy_map.h) ------------------------------------
  // Every copy works through the other dataset's public operations, so it may be of any kind. A
  // copy holds no store lock as a whole: the posts and the index rebuilds it causes take it.
  // The other dataset is left open or closed, and its controls enabled or disabled, as found.
  // Between two tables of one store a copy reads each row the source held when it began, once,
  // never the rows it adds itself (copy_source_rows.h). LoadFromDataSet keeps every table of
  // the store on the order its IndexFieldNames or IndexName chose (index_order.h).
  // LoadFromDataSet: EMemTableError "Cannot both append and copy structure." for mtcpoAppend with
  // mtcpoStructure or mtcpoProperties; on any failure the clean-up runs (indexes restored and
  // rebuilt, Filtered/IgnoreReadOnly/controls/state put back) and the exception passes on.
  virtual void LoadFromDataSet(db::TDataSet* source, TvrlMemTableCopyTableOptions copyOptions,
                               const std::string& mapping);
  // Appends the table's rows to `destination` (only mtcpoIgnoreErrors and mtcpoWideStringUTF8 count).
  virtual void SaveToDataSet(db::TDataSet* destination, TvrlMemTableCopyTableOptions copyOptions,
                             const std::string& mapping);
  // Edits (mtufEdit) or appends (mtufAppend) destination rows by the key `keyFields` names; a key
  // text naming no field, or a field this table lacks, is refused before any row is touched.
  virtual void UpdateToDataSet(db::TDataSet* destination, const std::string& keyFields,
                               TvrlMemTableUpdateFlags flags, const std::string& mapping);
  virtual void UpdateToDataSet(db::TDataSet* destination, const std::string& keyFields, const std::string& mapping);
  // Appends up to `count` (<= 0: all) rows from the source's position on; returns the rows posted.
  virtual intptr_t CopyRecords(db::TDataSet* source, db::TDataSet* destination, intptr_t count, bool ignoreErrors,
                               const std::string& mapping, bool wideStringAsUTF8);
  void AssignRecord(db::TDataSet* source, db::TDataSet* destination);
  void CreateTableAs(db::TDataSet* source, TvrlMemTableCopyTableOptions copyOptions);
  void CopyFieldProperties(db::TField* source, db::TField* destination);
  void CopyFieldsProperties(db::TDataSet* source, db::TDataSet* destination);
  TvrlOnLoadSave OnLoad, OnSave;
  TvrlOnLoadSaveRecord OnLoadRecord, OnSaveRecord;
  TvrlOnLoadSaveField OnLoadField, OnSaveField;
  TvrlOnSetupFieldProperties OnSetupFieldProperties;

  // ---- Key searches (memtable_locate.cpp) ------------------------------------------------------------
  // KeyValues: one value, or a one-dimensional array with one element per key field. They raise
  // EMemTableError for a bad value list and the field list's error for an unknown name; all
  // set Found.
  bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, db::TLocateOptions options) override;
  // Position in the current index of the first matching row, or -1 (the cursor stays).
  intptr_t LocateKeyPosition(const std::string& keyFields, const rtl::Variant& keyValues,
                             db::TLocateOptions options);
  // The result fields of the first matching row (one value, or an array for several names), or
  // null; read from the stored record, the cursor does not move.
  rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                      const std::string& resultFields) override;
  rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues, const std::string& resultFields,
                      db::TLocateOptions options);
  // As Lookup on the index named `indexName` (any case; null without touching Found when none).
  rtl::Variant LookupByIndex(const std::string& indexName, const rtl::Variant& keyValues,
                             const std::string& resultFields, bool respFilter);

  // ---- Key searches and ranges (memtable_keys.cpp, memtable_ranges.cpp) -------------------------
  // The key record: one design. Field writes made while the table is in dsSetKey go to the
  // table's own key buffer chosen by SetKey/EditKey (0), SetRangeStart/EditRangeStart (1) or
  // SetRangeEnd/EditRangeEnd (2); buffer 3 holds the master/detail key. The buffers are records
  // of the store, owned by the table from first use until it closes; a cleared buffer holds only
  // nulls. The framework's own key buffer plays no part. Every search and index change below
  // takes the store lock for its run.
  // SetKey/EditKey: enter the search key (cleared / kept); the table is in dsSetKey until a
  // GotoKey, GotoNearest, Post, Cancel or another browse operation.
  void SetKey();
  void EditKey();
  // The first row equal to the search key in the current index (primary fields, respecting the
  // filter); false without moving when none, or when no key was ever entered. Sets Found.
  bool GotoKey();
  // The last row equal to the search key, else the first one above it; false without moving
  // when there is none. Sets Found.
  bool GotoNearest();
  // Value i goes to field i of the current index (extra values ignored, missing fields null),
  // then GotoKey / GotoNearest. FindKey raises EMemTableError "There must be at least one field"
  // while IndexFieldNames is empty, before anything changes.
  bool FindKey(const std::vector<rtl::Variant>& keyValues);
  bool FindNearest(const std::vector<rtl::Variant>& keyValues);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  // Shows only the rows of the current index between the entered start and end keys (inclusive;
  // a null key field bounds nothing; with ExactRange each key field is held to its own bounds,
  // ascending whatever the index's direction) through the index "__MT__RANGE_" built on the
  // current index over IndexFieldNames, in the current index's order. Index creation errors pass
  // on (unknown field ...).
  void ApplyRange();
  // Removes the range; the cursor stays on the row it was on (or the first row).
  void CancelRange();
  // Sets and applies a range over the current index's fields (missing values null).
  void SetRange(const std::vector<rtl::Variant>& startValues, const std::vector<rtl::Variant>& endValues);
  // Sets and applies a range over the named fields, IndexFieldNames playing no part.
  void SetRange(const std::string& fields, const std::vector<rtl::Variant>& startValues,
                const std::vector<rtl::Variant>& endValues);
  // Deletes every visible row; returns how many.
  intptr_t DeleteRecords();
  // Deletes the rows of the range over `fields`; the range is cancelled afterwards, also on failure.
  intptr_t DeleteRange(const std::string& fields, const std::vector<rtl::Variant>& startValues,
                       const std::vector<rtl::Variant>& endValues);
  // True exactly while the range index is the current index.
  bool RangeActive() const;

  // ---- Master/detail (memtable_detail.cpp) ------------------------------------------------------
  // The table follows the current row of the dataset behind MasterSource: each master row change
  // fills key buffer 3 from the MasterFields values and restricts the index "__MT__DETAIL_" (over
  // DetailFields, else IndexFieldNames, built on the current index) to the rows with that key.
  // Re-ranging costs a binary search in the detail index's base plus the rows of the new range
  // when the base is ordered by the key fields (make IndexFieldNames the detail fields for a large
  // detail); over the row-order index it is a pass over every row. New rows take the master's
  // values. The master link is owned by the table; the data source is not.
  // SetMasterSource raises the framework's "Selfreferencing master/detail relations not allowed."
  // (EDatabaseError, prefixed with the table's name) for a source that leads back to this table;
  // the old source stays then.
  db::TDataSource* MasterSource() const;
  void SetMasterSource(db::TDataSource* value);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  const std::string& DetailFields() const { return FDetailFieldNames; }
  void SetDetailFields(const std::string& value);
  bool IsMasterDetailActive() const;
  // The master link's notifications.
  virtual void HandleMasterChange();
  virtual void HandleMasterDisable();
  db::TDataSource* DataSource() const override { return MasterSource(); }

  // ---- Indexes (memtable_indexes.cpp) --------------------------------------------------------------
  // Adds an index definition and a sorted index over `fields` (on the row-order index), then brings
  // the set in line with the definitions, keeping the order IndexFieldNames or IndexName chose
  // (index_order.h). Any failure removes the definition again and passes on.
  TvrlIndex* AddIndex(const std::string& name, const std::string& fields, db::TIndexOptions options,
                      TUpdateStatusSet updateStatus = kDefaultIndexStatuses);
  TvrlIndex* AddIndex2(const std::string& name, const std::string& fields, TvrlMemTableCompareOptions options,
                       TUpdateStatusSet updateStatus = kDefaultIndexStatuses);
  // As AddIndex, for an index that lists only the records `filter` (trimmed; empty: none) and
  // `filterFunc` (unset: none) accept.
  TvrlIndex* AddFilteredIndex(const std::string& name, const std::string& fields, db::TIndexOptions options,
                              TUpdateStatusSet updateStatus, const std::string& filter,
                              db::TFilterOptions filterOptions, TvrlOnFilterIndex filterFunc);
  TvrlIndex* AddFilteredIndex2(const std::string& name, const std::string& fields,
                               TvrlMemTableCompareOptions options, TUpdateStatusSet updateStatus,
                               const std::string& filter, db::TFilterOptions filterOptions,
                               TvrlOnFilterIndex filterFunc);
  void DeleteIndex(const std::string& name);
  // Makes `index` (null: the row-order index) the current index, keeping the active record.
  void SwitchToIndex(TvrlIndex* index);
  // Removes indexes no definition names (but the row-order and sort indexes), creates the missing
  // ones, rebuilds the dirty ones.
  void UpdateIndexes();
  void CreateIndexes();
  void DestroyIndexes();
  TvrlIndex* GetIndexByName(std::string_view name) const { return FIndexes->Get(name); }
  int IndexFieldCount() const { return CurIndex() ? CurIndex()->IndexFieldList().Count() : 0; }
  // Field i of the current index's field list, or null outside it.
  db::TField* IndexFields(int i) const;
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const std::string& value);
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& value);
  void SetIndexDefs(const db::TIndexDefs& value);
  const std::string& SortFields() const { return FSortFieldNames; }
  void SetSortFields(const std::string& v) { FSortFieldNames = v; }
  const std::string& SortedOn() const { return FSortedOn; }
  void SortDefault();
  void Sort(TvrlMemTableCompareOptions options);
  void SortOn(const std::string& fieldNames, TvrlMemTableCompareOptions options);
  TvrlIndex* SortIndex() const { return FSortIndex; }
  intptr_t ReposRecNo() const { return FCursor.Reposition(); }

  // ---- Filtering (memtable_filter.cpp) ----------------------------------------------------------
  // The table filters by itself: these store the property and keep the table's own compiled
  // filter and FIsFiltered current (the framework's client filter never runs for this table).
  void SetFilterText(const std::string& value) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(db::TFilterOptions value) override;
  void SetOnFilterRecord(db::TFilterRecordEvent handler) override;
  TUpdateStatusSet StatusFilter() const { return FRecordFilter.StatusFilter(); }
  void SetStatusFilter(TUpdateStatusSet value);
  // Whether the cursor must test records one by one.
  bool IsFiltered() const { return FRecordFilter.Active(); }
  bool IsSequenced() override { return !Filtered(); }
  // Whether the cursor may show `record` (status filter, OnFilterRecord, Filter).
  bool FilterRecord(PvrlRecord record, bool forceUseFilter);
  // `filter` evaluated once against the active record (true for a blank text on an open table).
  bool TestFilter(const std::string& filter, db::TFilterOptions filterOptions);
  // Replaces `parser` by one compiled from the trimmed `text` (none for a blank text).
  void CreateFilterParser(std::unique_ptr<TvrlExprParser>& parser, const std::string& text,
                          db::TFilterOptions options);
  static void FreeFilterParser(std::unique_ptr<TvrlExprParser>& parser) { parser.reset(); }
  // `parser`'s verdict for `record` (the record is handed to the evaluator; nothing of the
  // table's state changes).
  bool EvaluateParserOnRecord(PvrlRecord record, TvrlExprParser& parser);
  TvrlExprParser* FilterParser() const { return FRecordFilter.Expression(); }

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
    TvrlStateScope(TvrlCustomMemTable& table, TvrlState state) : table_(table), old_(table.FState) {
      table.FState = state;
    }
    ~TvrlStateScope() { table_.FState = old_; }
    TvrlStateScope(const TvrlStateScope&) = delete;
    TvrlStateScope& operator=(const TvrlStateScope&) = delete;

  private:
    TvrlCustomMemTable& table_;
    TvrlState old_;
  };

  // Whether the table holds records to read (open, or opening).
  bool IsOpenForRecords() const { return FIsOpen; }
  // Grows whenever field objects are bound or unbound: what a compiled filter resolved by name
  // must be looked up again when this changed.
  uint64_t FieldBindGeneration() const { return FFieldBindGeneration; }
  // Reads `field`'s value of `record` in its native byte form into `buffer` (see GetFieldData);
  // false for a null value or a field without a slot. Takes the store lock only for an indirect
  // value a buffer shares with its stored record (the store may change that record meanwhile).
  bool ReadFieldData(PvrlRecord record, db::TField* field, std::span<uint8_t> buffer);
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

  // Events of the table.
  // Consulted by the scope test of every index, after the index's own filter handler.
  TvrlOnFilterIndex OnFilterIndex;
  TvrlProgressEvent OnProgress;
  TvrlSetupFieldEvent OnSetupField;
  TvrlCompressFieldEvent OnCompressField;
  TvrlCompressFieldEvent OnDecompressField;
  // Decides the order of two stored values instead of the built-in comparison (memtable/fieldlist.h).
  TvrlOnCompareFields OnCompareFields;
  // Turn a blob into its stored form and back (memtable/blobstream.h).
  TvrlBlobStreamEvent OnCompressBlobStream;
  TvrlBlobStreamEvent OnDecompressBlobStream;

  // ==== Grouping, distinct, aggregates and extraction (memtable_group.cpp, memtable_extract.cpp) ====
  // Field list texts as TvrlFieldList::Build reads them; an aggregate entry is "Name:SUM" (MIN,
  // MAX, COUNT, AVG, STDDEV, USR1..USR3), an extraction entry "Name:DATE" (TIME, DATETIME, N,
  // "...:N"). Unknown names and unusable fields raise Build's errors.
  // Which rows take part: the rows of the current index (so a range narrows them) that the table's
  // record filter shows (Filter/Filtered, OnFilterRecord, StatusFilter); GetRows moves the cursor
  // and sees what it sees.
  // Locking: each operation takes the store lock for its run; GroupBy posts into its destination,
  // which takes the destination's lock (a different store, or the same re-entrant lock).
  //
  // Fills `dest` (Reset first, then defined from the lists: group fields keep their type, an
  // aggregate "F:FN" becomes "F_FN", ftFloat for AVG/STDDEV/USRn, ftInteger for COUNT, the
  // source's type otherwise) with one row per group in the group fields' order. Raises
  // rtl::Exception "Field must be listed as group field or be covered by aggregate function." for
  // a plain aggregate-list entry that is not a group field (dest keeps the rows posted so far).
  virtual void GroupBy(TvrlCustomMemTable* dest, const std::string& groupFields, const std::string& aggregateFields);
  // The grouping engine on ready lists: `sourceGroup` and `sourceAggregate` over this table,
  // `destAggregate` over the open `dest`, entry for entry with `sourceAggregate`. With no
  // aggregate entries no group is formed and nothing is posted.
  virtual void GroupBy(TvrlCustomMemTable* dest, const TvrlFieldList& sourceGroup,
                       const TvrlFieldList& sourceAggregate, const TvrlFieldList& destAggregate);
  // A new table without owner, grouped into; the caller owns it.
  virtual std::unique_ptr<TvrlCustomMemTable> GroupBy(const std::string& groupFields,
                                                      const std::string& aggregateFields);
  virtual void Distinct(TvrlCustomMemTable* dest, const std::string& distinctFields);
  virtual std::unique_ptr<TvrlCustomMemTable> Distinct(const std::string& distinctFields);
  // Null for an empty list; one result value for one entry; else a 0-based array of them.
  virtual rtl::Variant Aggregate(const std::string& aggregateFields);
  // Clears `list` and adds one line per visible row (see memtable_extract.cpp); returns its
  // Count. EMemTableError "Unsupported field type in Extract: <type number>" for a field whose
  // type has no argument form (the lines added so far stay). With `firstFieldAsObject` each line
  // carries a new TvrlVariantObject that the caller owns.
  virtual int Extract(const std::string& extractFields, rtl::TStrings& list, const std::string& format,
                      bool firstFieldAsObject);
  virtual std::unique_ptr<rtl::TStrings> Extract(const std::string& extractFields, const std::string& format,
                                                 bool firstFieldAsObject);
  // A two-dimensional array [field][row] of up to `rows` rows (kGetRowsAll: to the end) from
  // `start`: 1 the first row, 2 the last, a bookmark as BookmarkToVariant makes it, empty the
  // current row. A bookmark that cannot be reached is ignored. `fields`: empty for all fields, a
  // field number or name, or an array of them. The cursor ends behind the last row read.
  static constexpr uint32_t kGetRowsAll = 0xFFFFFFFFu;
  virtual rtl::Variant GetRows(uint32_t rows, const rtl::Variant& start, const rtl::Variant& fields);
  rtl::Variant GetRows(const rtl::Variant& fields) { return GetRows(kGetRowsAll, 1, fields); }
  rtl::Variant GetRows() { return GetRows(kGetRowsAll, 1, rtl::Variant()); }
  // A bookmark carried in a variant: a byte array of its bytes (an empty bookmark: empty).
  static rtl::Variant BookmarkToVariant(const db::TBookmark& bookmark);
  // Closes the table and drops its definition: index, master and filter settings, indexes,
  // field objects, index and field definitions; clears the modified flags.
  virtual void Reset();
  virtual std::string GetAggregateFieldName(const std::string& fieldName, TvrlifoOptions options);
  virtual TvrlifoOptions GetAggregateFieldOption(const std::string& aggregateFunction);
  virtual TvrlifoOptions GetExtractFieldOption(const std::string& extractOption);
  // The index the last grouping walked, when the table made it (dropped by the next one).
  TvrlIndex* GroupIndex() const { return FGroupIndexOwned ? FGroupIndex : nullptr; }
  // USR1..USR3 of GroupBy (the destination's handler) and Aggregate (this table's).
  TvrlUserAggregateEvent OnUserAggregate;

  // ==== Delta handler (delta.h) ====
  // Not owned; set both ways (the handler's DataSet becomes this table) and cleared when either
  // component goes.
  TvrlCustomDeltaHandler* DeltaHandler() const { return FDeltaHandler; }
  void SetDeltaHandler(TvrlCustomDeltaHandler* handler);
  // ==== end of grouping and delta handler ====

protected:
  // The class's own virtual operations that this layer defines.
  virtual void CursorBeforeFirst();
  virtual void CursorAfterLast();
  virtual bool CursorStepForward(bool forceUseFilter);
  virtual bool CursorStepBackward(bool forceUseFilter);
  virtual void CloseStoreTables();
  virtual void PrepareFieldDefs();
  virtual void PrepareFields();
  // The check point that packing makes first: Commit, then CheckPoint(false, false).
  virtual void PackCheckPoint();
  // Calls OnFilterRecord when one is assigned.
  virtual void CallFilterRecordHandler(db::TDataSet* dataSet, bool& accept);
  // An index is being destroyed: forget it as current, sort, group, detail or range index.
  virtual void NotifyIndexRemoved(TvrlIndex* index);
  // Makes the stored record's newest prior version (a full copy of it): on a post with changes
  // (before the buffer moves in; the buffer's link is pointed at the new version) and on a delete
  // (buffer null), while versioning is on (memtable_versions.cpp).
  virtual void SaveRecordVersion(PvrlRecord stored, PvrlRecord buffer);
  // Copies the master's link values into a new record (master/detail links plug in here).
  virtual void ApplyDetailLinkValues();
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
  bool IsCursorOpen() const override { return FIsOpen; }
  bool GetCanModify() override { return !FReadOnly || FIgnoreReadOnly; }
  // Drops the active buffer's own block of a blob field unless the buffer edits a row in place.
  void CloseBlob(db::TField* field) override;
  void DoBeforeClose() override;

  static PvrlRecord AsRecord(db::TRecordBuffer buffer) { return reinterpret_cast<PvrlRecord>(buffer); }
  // This table's bookmark entry inside a record's bookmark area.
  uint8_t* BookmarkEntry(PvrlRecord record) const;
  // The handle of the stored record this table's entry in `buffer` names.
  TvrlRecordHandle EntryHandle(PvrlRecord buffer) const;

private:
  // ---- TvrlIndexHost (memtable_indexes.cpp) ----
  TvrlCommon& IndexStore() const override { return *FCommon; }
  TvrlCustomMemTable* IndexTable() const override { return const_cast<TvrlCustomMemTable*>(this); }
  bool IndexesHoldRecords() const override;
  bool IndexesEnabled() const override { return FEnableIndexes; }
  // Progress and the busy state belong to the table's thread: another thread's maintenance of
  // this table's indexes reports neither.
  void IndexProgress(int percentage, TvrlProgressCode code) override {
    if (StoreOnOwnerThread()) Progress(percentage, code);
  }
  TvrlState IndexBusyState() const override { return StoreOnOwnerThread() ? FState : TvrlState::mtstBrowse; }
  void SetIndexBusyState(TvrlState state) override {
    if (StoreOnOwnerThread()) FState = state;
  }
  bool HasIndexFilterHandler() const override { return static_cast<bool>(OnFilterIndex); }
  bool IndexAccepts(TvrlIndex& index, PvrlRecord record) override;
  bool HasOwnComparison() const override { return static_cast<bool>(OnCompareFields); }
  bool RecalcOnIndexNeeded() const override { return FRecalcOnIndex; }
  void RecalcIndexRecord(PvrlRecord record) override { RecalcRecord(record); }
  bool RecordFilterActive() const override { return FRecordFilter.Active(); }
  bool RecordFilterAccepts(PvrlRecord record) override { return FilterRecord(record, false); }
  void IndexRemoved(TvrlIndex* index) override { NotifyIndexRemoved(index); }
  void IndexReloaded(TvrlIndex* index) override;

  // ---- TvrlStoreClient (memtable_attach.cpp) ----
  void StoreAssignedTableID(int tableID) override { FTableID = tableID; }
  void StoreEmptying() override;
  void StoreRefresh() override;
  void StoreRequestRefresh() override;
  bool StoreTableOpen() const override { return FIsOpen; }
  bool StoreOnOwnerThread() const override;
  void StoreResync() override;
  void StoreDetached() override { MakePrivateStore(); }
  void StoreReflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord, intptr_t recordPos,
                    bool dontVersion, bool caller) override;
  TvrlIndexes& StoreIndexes() override { return *FIndexes; }

  void BeforeCloseStep();
  void RebuildFieldDefsFromFields();
  void BindFieldsToDefs();
  void RecreateIndexes();
  void ForgetKeyBuffers();
  void fetchRecord(PvrlRecord buffer, intptr_t position);
  // Stores a new record built from `buffer`; `recordNumber` is where it goes in this table's
  // current index (1-based, -1: at the end), ignored when `append`.
  // On failure the store and the indexes are as they were and the buffer keeps its values.
  // Returns the stored record.
  PvrlRecord postNewRecord(PvrlRecord buffer, bool append, intptr_t recordNumber);
  // Stores the new record `owned` holds and places it in every index of the store (`how`: append
  // or insert; `recordNumber` as for ReflectToIndexes), then lets go of it. When storing or
  // placing fails, the store and every index are as they were and `owned` still holds the record.
  // Throws EMemTableFatalError with the record stored when the unique-id counter runs out.
  void storeNewRecord(TvrlRecordPtr& owned, TvrlIndexUpdateHow how, intptr_t recordNumber);
  // The stored record behind a buffer (its bookmark entry), or null.
  PvrlRecord BufferStoredRecord(PvrlRecord buffer) const;
  // Validated bookmark target, or null.
  PvrlRecord BookmarkRecord(const db::TBookmark& bookmark) const;
  // Writes the next auto-increment number into `record` unless numbering is off.
  void PopulateAutoInc(PvrlRecord record);
  // Values of `resultFields` read from stored `record`, its calculated fields computed first.
  rtl::Variant ReadResultFields(PvrlRecord record, const std::string& resultFields);
  TvrlIndex* AddIndexWithDef(const std::string& name, const std::string& fields, TvrlMemTableCompareOptions options,
                             TUpdateStatusSet updateStatus, bool filtered, const std::string& filter,
                             db::TFilterOptions filterOptions, TvrlOnFilterIndex filterFunc);
  // The stored record the cursor stands on (by the active buffer), or null.
  PvrlRecord CursorStoredRecord(PvrlRecord buffer) const;
  void RefilterFromFirst();
  void ResyncCursor();
  void SortOnFields(const std::string& fieldNames, TvrlMemTableCompareOptions options, bool remember);
  // Value bytes of an indirect field in `record`: its own block, or the stored record's block
  // when the record holds none of its own (a cursor buffer). Null when there is none.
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
  void MakePrivateStore();
  // Versions (memtable_versions.cpp): the selected version of the active record; every table of
  // the store recomputes whether it filters (the deleted count changed).
  PvrlRecord ActiveVersion(int version);
  void UpdateStoreFilteredState();
  // CheckPointRecord's work; `reflect` tells the indexes of a record it frees (the check point pass
  // marks the indexes that can hold deleted records dirty once instead).
  TUpdateStatus CheckPointSlot(intptr_t slot, bool force, bool markAsInserted, bool reflect);

  // ---- Key buffers, ranges and master/detail (memtable_keys.cpp, memtable_ranges.cpp,
  // memtable_detail.cpp); require the store lock where they touch records or indexes.
  // Buffer n from the store (made on first use), made the key record; `clear` empties it to nulls.
  PvrlRecord PrepareKeyBuffer(int n, bool clear);
  // Copies the current index's field list into FIndexList.
  void TakeIndexList();
  // Enters dsSetKey on key buffer `n` (see SetKey ...).
  void EnterKey(int n, bool clear, bool takeIndexList);
  bool GotoKeyBy(TvrlSearchType searchType, bool ownFields);
  bool FindKeyBy(const std::vector<rtl::Variant>& keyValues, bool nearest);
  // A range index over `fields` on the current index (options of ApplyRange), not yet added.
  std::unique_ptr<TvrlIndex> NewRangeIndex(const std::string& fields);
  // Gives `index` its bounds from key buffers `start`/`end`, rebuilds it, adds it to the set as
  // the range index and switches to it.
  void InstallRangeIndex(std::unique_ptr<TvrlIndex> index, int start, int end);
  void DestroyRangeIndex();
  void BuildDetailFieldList();
  void ApplyDetailIndex();
  void DropDetailIndex();
  // The key fields of the relation: the detail fields, else the current index's.
  const TvrlFieldList& DetailKeyList() const { return FDetailIndexList.Count() > 0 ? FDetailIndexList : FIndexList; }
  std::unique_ptr<TvrlMasterDataLink> FMasterLink;
  TvrlFieldList FDetailIndexList;

  int FTableID = 0;
  // Threads: the thread that opened the table (written under the store lock; none while closed,
  // when any thread may use it), and whether another
  // thread's change asked for a refresh that this table's thread has not applied yet.
  std::thread::id FOwnerThread;
  std::atomic<bool> FRefreshRequested{false};
  std::unique_ptr<TvrlIndexes> FIndexes;
  TvrlCursor FCursor;               // the current index and the position in it
  TvrlRecordFilter FRecordFilter;   // status filter, compiled Filter, whether records are tested
  // The innermost TvrlRecordScope's record and the state it applies in.
  PvrlRecord FScopeRecord = nullptr;
  db::TDataSetState FScopeState = db::TDataSetState::dsInactive;
  PvrlRecord FKeyRecord = nullptr;
  // The key list of the last Locate/Lookup, kept for the next one with the same key fields.
  struct TvrlKeyListCache {
    bool valid = false;
    std::string fields;
    db::TLocateOptions options;
    uint64_t bindGeneration = 0;
    uint64_t fieldsGeneration = 0;
    TvrlFieldList list;
  } FLocateKeys;
  const TvrlFieldList& LocateKeyList(const std::string& keyFields, db::TLocateOptions options);
  PvrlRecord FKeyBuffers[4] = {};
  bool FIgnoreReadOnly = false;
  bool FIgnoreAutoIncPopulation = false;
  TvrlIndex* FSortIndex = nullptr;
  TvrlIndex* FDetailIndex = nullptr;
  TvrlIndex* FRangeIndex = nullptr;
  TvrlIndex* FGroupIndex = nullptr;
  bool FGroupIndexOwned = false;
  bool FEnableIndexes = true;
  bool FAutoAddIndexes = false;
  bool FDesignActivation = true;
  bool FInterceptActive = false;
  bool FStreamedActive = false;   // active state read while loading, applied by Loaded
  bool FAutoUpdateFieldVariables = false;
  TvrlState FState = TvrlState::mtstBrowse;
  bool FMasterDetailRelationChanged = false;
  bool FMasterLinkUsed = true;
  bool FIsOpen = false;
  bool FBeforeCloseCalled = false;
  bool FDuringAfterOpen = false;
  intptr_t FLoadLimit = -1;
  intptr_t FLoadCount = -1;
  bool FLoadedCompletely = false;
  intptr_t FSaveLimit = -1;
  intptr_t FSaveCount = -1;
  bool FSavedCompletely = false;
  bool FCopyForSave = false;   // CopyRecords sets SavedCompletely instead of LoadedCompletely
  intptr_t UpdateRecords(db::TDataSet* source, db::TDataSet* destination, const std::string& mapping,
                         TvrlMemTableUpdateFlags flags, intptr_t count, const std::string& keyFields);
  TvrlCustomMemTable* FAttachedTo = nullptr;
  bool FAttachedAutoRefresh = true;
  db::TField* FAutoIncField = nullptr;
  bool FRecalcOnFetch = true;
  bool FReadOnly = false;
  bool FPersistent = false;
  std::string FPersistentFile;
  bool FPersistentSaved = false;
  bool FPersistentBackup = false;
  std::string FPersistentBackupExt;
  TvrlCustomStreamFormat* FDefaultFormat = nullptr;
  TvrlCustomStreamFormat* FCommaTextFormat = nullptr;
  TvrlCustomStreamFormat* FPersistentFormat = nullptr;
  TvrlCustomStreamFormat* FFormFormat = nullptr;
  TvrlCustomStreamFormat* FAllDataFormat = nullptr;
  bool FStoreDataOnForm = false;
  std::unique_ptr<rtl::TMemoryStream> FTempDataStorage;   // form-stored rows until the next open
  void ReadFormData(rtl::TStream& stream);
  void WriteFormData(rtl::TStream& stream);
  void LoadFormData();
  std::string FDummyStr;
  bool FRecalcOnIndex = false;
  std::string FIndexFieldNames, FDetailFieldNames, FIndexName, FSortFieldNames;
  bool FAutoReposition = false;
  bool FExactRange = false;
  std::string FSortedOn;
  TvrlMemTableCompareOptions FSortOptions;
  TvrlProgressCodes FProgressFlags;
  rtl::TFormatSettings FFormatSettings;
  // The store in use, and the one this table owns (null while attached to another table).
  TvrlCommon* FCommon = nullptr;
  std::unique_ptr<TvrlCommon> FOwnCommon;
  std::vector<TvrlFieldDefEntry> FFieldDefList;
  TvrlFieldList FIndexList;              // a copy of the current index's field list
  uint64_t FFieldBindGeneration = 0;     // grows whenever field objects are bound or unbound
  // A blob stream hands its bytes to the edit buffer when it is destroyed, where a failure cannot
  // be raised: it is kept here (with the field) and raised by the next post, so that a value that
  // never reached the buffer is not stored as if it had. A later write of the field that succeeds,
  // a cancel and the post that raises it drop it.
  friend class TvrlBlobStream;
  db::TField* FBlobWriteField = nullptr;
  std::exception_ptr FBlobWriteFailure;

  // ==== Grouping and delta handler (memtable_group.cpp, delta.cpp) ====
  friend class TvrlCustomDeltaHandler;   // shows the record it resolves as the active record
  friend class TvrlAggregator;           // reads records for the grouping engine (memtable_group.cpp)
  // The index a grouping walks over `groupList`: a borrowed ordered index over exactly those
  // fields while the current index covers every record, else a fresh "__MT__GROUP_" index on
  // the current index, owned (FGroupIndexOwned) until the next grouping or close.
  TvrlIndex* ChooseGroupIndex(const TvrlFieldList& groupList);
  void DropGroupIndex();
  TvrlCustomDeltaHandler* FDeltaHandler = nullptr;
  TvrlServiceSet FServices{*this};
  // ==== end of grouping and delta handler ====
};

// The published table: adds nothing but the published property set of the component.
class TvrlMemTable : public TvrlCustomMemTable {
public:
  using TvrlCustomMemTable::TvrlCustomMemTable;
};

}  // namespace vrl
