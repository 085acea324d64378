#pragma once
// TvrlCommon: the record store shared by one in-memory table (its owner) and the tables
// attached to it.
//
// It holds the stored records (FRecords, index = RecordID, a null entry is a free slot), the
// free-slot list (reused last in, first out), the record layout (memtable/layout.cpp), the
// counters that give records their identities, the data identity that bookmarks carry, the
// versioning, locale and auto-increment settings, and the lock every attached table shares.
//
// Ownership: the store owns every stored record, their var-length blocks and their prior
// versions. Records and blocks are allocated and freed ONLY by the routines below
// (InternalAllocRecord / InternalFreeRecord, AllocVarLength / FreeVarLength, and the bulk port's
// record stash, memtable/bulk.h): one allocation per record (header then data block, one block of
// a record pool), one per var-length value. Whoever takes a record out of
// FRecords frees it in the same step. The store does not own the tables in its attached-table list; the owner table owns the
// store (or, for an attached table, the table it is attached to does).
//
// Bulk port: a save's or a load's many records go through memtable/bulk.h (TvrlBulkWriter,
// TvrlSlotReader), which is part of the store; what is safe beside another thread (a load
// decoding on two) is private here and reached only from there.
//
// Locking: FLock is a re-entrant mutex, taken once by each public operation of a table (through
// TvrlStoreLock) and held for that operation's whole run. Everything in this class runs under
// that lock held by its caller ("requires the store lock"), except what is marked "locked" here:
// the settings setters and the attached-table list, which table property setters reach directly.
// No getter locks, so reading a field or walking the records costs no lock operation. In
// standalone mode nothing locks and all tables of the store must stay on one thread.
// Debug builds check the contract: the lock knows which thread holds it, and each function that
// changes the records or versions starts with AssertHeld(), which raises EMemTableInvariantError
// when the calling thread does not hold it (a standalone store always passes; in a noexcept
// function the raise ends the program, as a failed assertion would). The indexes and the cursor
// check the same way (index.h, cursor.h). Readers (RecordCount, Records, RecordSlots, Resolve,
// CompareRecordKeys) are not checked: they run in every field read and comparison, and tests
// inspect the store with them. Release builds check nothing.
//
// Errors: EMemTableError / EMemTableFatalError and rtl::ERangeError with the texts of
// memtable/errors.h; a record or var-length block that cannot be had, and a record list that
// cannot grow, raise rtl::EOutOfMemory and change nothing (see alloc_faults.h for making them
// fail in tests).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/fields.h"
#include "memtable/layout.h"
#include "memtable/typetable.h"
#include "memtable/vrlMemTypes.h"

namespace vrl {

class TvrlCustomMemTable;
class TvrlFieldHost;
class TvrlFieldList;
class TvrlIndexes;
class TvrlCommon;
class TvrlBulkWriter;

// What a store asks of the tables that use it. Every table implements it; the store reaches its
// tables through nothing else (the store is built without the table's class). Called under the
// store lock.
class TvrlStoreClient {
public:
  // The table this client is, as the attached-table list hands it out.
  virtual TvrlCustomMemTable* StoreTable() = 0;
  // The table as the host of its fields: the dataset (Active, State, Close, the field
  // definitions the layout follows) and the field value handlers.
  virtual TvrlFieldHost& StoreFieldHost() = 0;
  // Leave the store as an assignment of no AttachedTo does: close, drop the indexes that belong
  // to the store's records, and take a private store of your own.
  virtual void StoreLeave() = 0;
  // The table's slot in the store's attached-table list (its bookmark entry).
  virtual void StoreAssignedTableID(int tableID) = 0;
  // The store is about to drop every record: let go of buffers and index entries.
  virtual void StoreEmptying() = 0;
  // Another table changed the records: re-read (a table in browse state only). Called only on the
  // table's own thread (StoreOnOwnerThread); other threads ask with StoreRequestRefresh.
  virtual void StoreRefresh() = 0;
  // Another thread changed the records: note that a refresh is due, for the table's own thread to
  // apply. Must not touch the table's buffers or dataset state.
  virtual void StoreRequestRefresh() = 0;
  // Whether the table holds records (open, or opening); changes only under the store lock.
  virtual bool StoreTableOpen() const = 0;
  // Whether the calling thread is the one the table belongs to (the one that opened it).
  virtual bool StoreOnOwnerThread() const = 0;
  virtual void StoreResync() = 0;
  // The store is going away under an attached table: take a private store of your own.
  virtual void StoreDetached() = 0;
  // A record changed: maintain your indexes. `caller` tells whether you made the change;
  // `recordPos` is then its position in your current index (or -1). For another table's change,
  // possibly on another thread, only the index set may be touched, and no index that runs the
  // table's own code (filters, handlers, calculated fields) is maintained: it is left dirty for
  // the table's own thread to rebuild.
  virtual void StoreReflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord, intptr_t recordPos,
                            bool dontVersion, bool caller) = 0;
  virtual TvrlIndexes& StoreIndexes() = 0;

protected:
  ~TvrlStoreClient() = default;
};

// The store's re-entrant mutex: a plain mutex with the holder and its depth kept beside it, so
// that a holder taking it again (a post takes it, and so do the store calls the post makes) only
// counts, without a call into the thread library. The holder writes both only while it holds the
// mutex, and clears the owner before the last release: a thread that reads its own id as owner
// is the holder, so relaxed access is enough. HeldByThisThread tells a function requiring the
// lock whether its caller took it (the debug checks, AssertHeld).
class TvrlStoreMutex {
public:
  void lock() {
    const void* self = ThisThread();
    if (FOwner.load(std::memory_order_relaxed) == self) {
      ++FDepth;
      return;
    }
    FMutex.lock();
    FOwner.store(self, std::memory_order_relaxed);
    FDepth = 1;
  }
  void unlock() {
    if (--FDepth > 0) return;
    FOwner.store(nullptr, std::memory_order_relaxed);
    FMutex.unlock();
  }
  bool HeldByThisThread() const { return FOwner.load(std::memory_order_relaxed) == ThisThread(); }

private:
  // A thread's own address: one variable per thread, no call (std::this_thread::get_id is one).
  static const void* ThisThread() {
    static thread_local const char tag = 0;
    return &tag;
  }

  std::mutex FMutex;
  std::atomic<const void*> FOwner{nullptr};
  int FDepth = 0;   // how often the holder took it; touched by the holder only
};

// Frees a record through the store that made it (its var-length blocks, not its versions).
struct TvrlRecordDeleter {
  TvrlCommon* Store = nullptr;
  void operator()(PvrlRecord record) const;
};
// A record in flight (a new record before it is stored, a scratch key): freed through the store
// unless released to a new owner.
using TvrlRecordPtr = std::unique_ptr<TvrlRecord, TvrlRecordDeleter>;

class TvrlCommon {
public:
  // A new store for `owner`, with the defaults of a fresh table. The owner attaches itself.
  // `owner` may be null: a bare store whose layout is set with SetLayout and whose records are
  // filled by hand (tests, tools); LayoutRecord then has no table to take definitions from.
  explicit TvrlCommon(TvrlStoreClient* owner);
  // Closes and detaches every table still attached (each gets a private store of its own).
  // The records must have been freed before (closing the owner empties the store).
  ~TvrlCommon();
  TvrlCommon(const TvrlCommon&) = delete;
  TvrlCommon& operator=(const TvrlCommon&) = delete;

  TvrlCustomMemTable* Owner() const { return FOwner ? FOwner->StoreTable() : nullptr; }

  // ---- Layout (memtable/layout.cpp); no lock: runs while no table of the store is open ---------
  // What the type table (memtable/typetable.h) says: the bytes of a value of this type and Size in
  // its slot (clamped to 0 .. INT32_MAX for Sizes the layout refuses), whether the engine holds
  // the type, and whether such a field is indirect under the current Performance.
  static int GetFieldSize(db::TFieldType fieldType, int size);
  static bool IsSupportedFieldType(db::TFieldType fieldType);
  bool GetFieldIsVarLength(db::TFieldType fieldType, int size) const;
  // Lays the data block out for the owner's current field definitions; `fieldCount` is the
  // number of field objects. Raises EMemTableError for no definitions, for definitions the engine
  // cannot hold (see FlattenFieldDefs, layout.h) and, with "Record size %d exceeds the limit of %d
  // bytes.", for a data block beyond kMaxDataRecordSize; a refused layout leaves no slot valid
  // and the other metrics as they were.
  void LayoutRecord(int fieldCount);
  // Takes `layout` as the store's (a layout made by BuildRecordLayout); `fieldCount` is the number
  // of field objects bound to it. Records made before must not be used with the new layout.
  void SetLayout(TvrlRecordLayout layout, int fieldCount);
  const TvrlRecordLayout& Layout() const { return FLayout; }
  // Changes whenever the layout does (being made, refused or set), and is never the same for two
  // layouts of any stores: what a table bound from a layout (a field's slot offset and flags) is
  // bound again when the stamp it was bound under differs.
  uint64_t LayoutStamp() const { return FLayoutStamp; }
  // Address of `field`'s slot in `record`'s data block; null for a null record
  // or a field without a slot.
  uint8_t* GetFieldPointer(PvrlRecord record, const db::TField* field) const;
  int GetFieldDataOffset(const db::TField* field) const;
  // Default compression hooks: return the buffer unchanged; text types shorten `size` to the
  // used part (zero terminator included).
  const uint8_t* CompressFieldBuffer(const db::TField* field, const uint8_t* buffer, int& size) const;
  const uint8_t* DecompressFieldBuffer(const db::TField* field, const uint8_t* buffer, int& size) const;

  int FieldCount() const { return FFieldCount; }
  // Offset and flags per flattened field definition (index FieldNo - 1). FieldFlags() is a copy
  // for inspection: the layout's flags with each field's modified bit.
  const std::vector<int>& FieldOfs() const { return FLayout.FieldOfs; }
  std::vector<uint8_t> FieldFlags() const;
  // Layout flags (var-length, compress) of a field object with FieldNo >= 1; 0 for
  // calculated/lookup fields or an unknown number.
  uint8_t FieldFlagsOf(const db::TField* field) const;
  // Whether `field` has a slot in the current layout (a data field bound to a definition, or a
  // calculated/lookup field). A field with a number the layout does not know has none.
  bool HasSlot(const db::TField* field) const;
  bool IsVarLengthField(const db::TField* field) const { return FieldFlagsOf(field) & kFieldFlagVarLength; }
  int BookmarkArraySize() const { return FLayout.BookmarkArraySize; }
  int FixedRecordSize() const { return FLayout.FixedRecordSize; }
  int TotalRecordSize() const { return FLayout.TotalRecordSize; }
  int DataRecordSize() const { return FLayout.DataRecordSize; }
  int CalcRecordSize() const { return FLayout.CalcRecordSize; }
  int VarLengthRecordSize() const { return FLayout.VarLengthRecordSize; }
  int StartCalculated() const { return FLayout.StartCalculated; }
  int StartBookmarks() const { return FLayout.StartBookmarks; }
  int StartVarLength() const { return FLayout.StartVarLength; }
  int VarLengthCount() const { return FLayout.VarLengthCount; }

  // ---- Record memory (no lock) ---------------------------------------------------------------
  // On the store's thread; a load that allocates on two threads does it through the bulk port
  // (memtable/bulk.h).
  PvrlRecord InternalAllocRecord();
  // A fresh record owned by the caller until it is stored or released.
  TvrlRecordPtr NewRecord() { return TvrlRecordPtr(InternalAllocRecord(), TvrlRecordDeleter{this}); }
  void ResetRecord(PvrlRecord record) const;
  // Frees `record` (null is ignored): its var-length blocks when `freeVarLengths`, its chain of
  // prior versions when `freeVersions` and it owns them, and the tag of each version it frees
  // (a record with the stored flag is freed under the store lock; a buffer touches no tag).
  void InternalFreeRecord(PvrlRecord record, bool freeVarLengths, bool freeVersions);
  void ReleaseVarLengths(PvrlRecord record);
  void CopyRecordData(PvrlRecord source, PvrlRecord destination) const;
  void CopyVarLength(PvrlRecord source, PvrlRecord destination, const db::TField* field);
  void CopyVarLengths(PvrlRecord source, PvrlRecord destination);
  PvrlRecord DuplicateRecord(PvrlRecord source, bool withVarLengths);
  // The source's var-length blocks and header and data move into `destination`.
  void MoveIntoRecord(PvrlRecord source, PvrlRecord destination);
  // Only the var-length blocks move: each block `source` holds replaces (and frees) the one of
  // `destination`'s slot and leaves `source`'s slot with no reference (its presence byte kept).
  void MoveVarLengths(PvrlRecord source, PvrlRecord destination);
  // A var-length block of `length` value bytes, the length written first; the value bytes are
  // zero-filled unless the caller is about to fill them all (`zeroed` false). Blocks of up to a
  // few KiB come from the record pools by size class (a load of many blobs makes no allocator call
  // and faults no page per value; pooled memory goes back when its class holds no block), larger
  // ones from the general allocator. A hidden word before the length says which. Without
  // `pooled` the block comes from the general allocator too: for a thread allocating beside
  // another, whose allocations would otherwise meet at the pools' locks.
  static PvrlVarLength AllocVarLength(int32_t length, bool zeroed = true, bool pooled = true);
  static void FreeVarLength(PvrlVarLength block);
  // Frees the block an indirect slot holds (if any) and clears reference and presence byte.
  static void ClearIndirectSlot(uint8_t* slot);

  // ---- Record list (requires the store lock; the changes check it) ----------------------------
  // Stores `record` and gives it its RecordID and UniqueRecordID. Raises EMemTableFatalError
  // (record stays stored) when the unique-id counter reaches the bookmark limit, EMemTableError
  // "Record counter is out of range ..." (nothing stored) when the slot counter has reached it:
  // both ids are 32-bit in the header.
  void AppendRecord(PvrlRecord record);
  // Takes back the AppendRecord of `record`, which nothing may have seen since (the indexes
  // included): its slot is free again and the record is the caller's. Never throws.
  void WithdrawRecord(PvrlRecord record) noexcept;
  // Frees the record's slot; the caller frees the record. EMemTableInvalidRecord when the record
  // is not the one its slot holds (nothing changes then).
  void DeleteRecord(PvrlRecord record);
  // Closes the gaps of free slots, keeping the order. Handles taken before still resolve.
  void PackRecords();
  void ClearRecords();
  intptr_t RecordCount() const { return static_cast<intptr_t>(FRecords.size()); }   // slots, free ones included
  PvrlRecord Records(intptr_t index) const;   // null for a free slot; ERangeError outside
  // Every slot at once, for walks of the whole store; valid until the store next changes.
  std::span<const PvrlRecord> RecordSlots() const { return FRecords; }
  // The stored record a handle names, or null when it is gone (deleted, its slot reused by
  // another record, or the store emptied). Constant time: the slot is tried first and must hold
  // the handle's unique id; a record that packing moved is found through the store's map of
  // moved records. Never reads memory that is not a live stored record.
  PvrlRecord Resolve(TvrlRecordHandle handle) const;
  intptr_t DeletedRecordCount() const { return static_cast<intptr_t>(FDeletedRecords.size()); }
  intptr_t GetDeletedRecordsCount() const { return DeletedRecordCount(); }
  intptr_t NewDataID();
  intptr_t DataID() const { return FDataID; }
  // The user's value of a stored record (0 when none was set), kept by unique id beside the
  // records rather than in every header: few records carry one. A buffer reads the tag of the
  // stored record it was made from; a prior version the tag its record had when the version was
  // made (kept apart by the version's address, see the versions below). Setting requires the
  // store lock; a record that is not stored (unique id below 0) takes none
  // (EMemTableInvalidRecord). A delete and an emptying of the store drop the tags of the records
  // they free.
  intptr_t RecordTag(const TvrlRecord* record) const;
  void SetRecordTag(const TvrlRecord* record, intptr_t value);
  // How many stored records, and how many prior versions, carry a tag (for checks and tests).
  size_t TagCount() const { return FTags.size(); }
  size_t VersionTagCount() const { return FVersionTags.size(); }
  static constexpr intptr_t kUniqueRecordIDLimit = 2147483647;
  static constexpr intptr_t kMaxDataID = 1073741824;

  // ---- Attached tables (changes locked, reads not) ------------------------------------------
  // Tables are named by their store side (a table converts to it).
  void AttachTable(TvrlStoreClient* table);
  void DeAttachTable(TvrlStoreClient* table);
  void DeAttachAllTables(TvrlStoreClient* exceptTable);
  int AttachCount() const;
  int AttachMaxCount() const;
  // ERangeError "Invalid argument." for a count below 1 or one whose bookmark area alone would
  // pass the record limit (kMaxDataRecordSize).
  void SetAttachMaxCount(int value);
  TvrlCustomMemTable* AttachedTables(int index) const;   // null for a free slot or out of range
  bool IsAnyTableActive() const;
  void CloseTables(TvrlStoreClient* caller);
  void RefreshTables(TvrlStoreClient* caller);
  void ResyncTables();
  void EmptyTables();
  void RebuildIndexes();
  void MarkIndexesDirty();
  void ClearIndexes();
  void UpdateIndexes();
  void ReflectToIndexes(TvrlStoreClient* caller, TvrlIndexUpdateHow how, PvrlRecord oldRecord,
                        PvrlRecord newRecord, intptr_t recordPos, bool dontVersion);
  // In debug builds with the checks enabled (InvariantChecksEnabled), at the end of each operation
  // that changed records; raise EMemTableInvariantError and do nothing in release builds.
  // After a change of one record: what it touched, so that the cost follows the change and not
  // the table's size (the counters; `record`, a live stored record or null when none is left,
  // in its slot and in every index of every open table, with its neighbours there). Every so
  // many changes (kFullCheckInterval, or an eighth of the slots in a larger store, so that the
  // cost per change stays constant) the whole check runs instead.
  void CheckInvariantsAfterChange(PvrlRecord record);
  // After an operation over many records (a load, a copy, a commit or rollback, a check point,
  // a pack): the store's invariants and those of every index of every open table.
  void CheckInvariantsAfterBulkChange();
  static constexpr intptr_t kFullCheckInterval = 64;

  // ---- Locking ---------------------------------------------------------------------------------
  void Lock();
  void Unlock();
  // The check at the top of every function that requires the store lock: in debug builds raises
  // EMemTableInvariantError naming `where` when the calling thread does not hold the lock (a
  // standalone store takes none and always passes); compiled out under NDEBUG.
#ifdef NDEBUG
  void AssertHeld(const char* = nullptr) const {}
#else
  void AssertHeld(const char* where = __builtin_FUNCTION()) const {
    if (!FStandalone && !FLock.HeldByThisThread()) LockNotHeld(where);
  }
  // Whether the calling thread holds the lock (true for a standalone store).
  bool LockHeld() const { return FStandalone || FLock.HeldByThisThread(); }
#endif
  bool Standalone() const { return FStandalone; }
  void SetStandalone(bool value);
  // Set and cleared by the holder of the lock; read by any thread.
  bool ThreadProtected() const { return FThreadProtected.load(std::memory_order_acquire); }
  void SetThreadProtected(bool value) { FThreadProtected.store(value, std::memory_order_release); }

  // ---- Settings (setters locked, getters not) ----------------------------------------------------------------
  TvrlPerformance Performance() const { return FPerformance; }
  void SetPerformance(TvrlPerformance value);
  TvrlVersioningMode VersioningMode() const { return FVersioningMode; }
  void SetVersioningMode(TvrlVersioningMode value);
  bool EnableVersioning() const { return FEnableVersioning; }
  void SetEnableVersioning(bool value);
  int32_t AutoIncMin() const { return FAutoIncMin; }
  void SetAutoIncMin(int32_t value);
  int32_t AutoIncMax() const { return FAutoIncMax; }
  void SetAutoIncMax(int32_t value);
  bool IsDataModified() const { return FIsDataModified; }
  void SetIsDataModified(bool value);
  intptr_t RecordID() const { return FRecordID; }
  void SetRecordID(intptr_t value);
  intptr_t UniqueRecordID() const { return FUniqueRecordID; }
  void SetUniqueRecordID(intptr_t value);
  intptr_t DeletedCount() const { return FDeletedCount; }
  void SetDeletedCount(intptr_t value);
  intptr_t Capacity() const { return static_cast<intptr_t>(FRecords.capacity()); }
  void SetCapacity(intptr_t) {}   // the list grows by itself
  int32_t TransactionLevel() const { return FTransactionLevel; }
  void IncTransactionLevel();
  void DecTransactionLevel();
  int32_t LocaleID() const { return FLocaleID; }
  void SetLocaleID(int32_t value);
  int32_t LanguageID() const { return FLanguageID; }
  void SetLanguageID(int32_t value);
  int32_t SortID() const { return FSortID; }
  void SetSortID(int32_t value);
  int32_t SubLanguageID() const { return FSubLanguageID; }
  void SetSubLanguageID(int32_t value);

  // ---- Per-field modified flags (changes locked; ERangeError "Out of range (%d)") ---------------
  // Every table's field writes set a field's modified bit and posts clear them, a blob stream's
  // flush without the lock: the bits are bytes of their own (FModifiedFlags), read and written
  // atomically, apart from the layout's flags, which stay plain bytes that field reads and buffer
  // set-up read freely. They order nothing, so the accesses are relaxed: plain moves.
  bool GetModifiedFlag(int index) const;
  void SetModifiedFlag(int index, bool value);
  void ClearModifiedFlags();
  // Marks `field` written. Needs no lock: field writes call it with the lock held, a blob
  // stream's flush without.
  void MarkFieldModified(const db::TField* field);

  // ---- Record comparison (memtable/compare_records.cpp; no lock: callers hold it) ------------
  // Compares two records over the first `maxFields` entries of `fieldList` (0 or less: all),
  // field by field, with the null rules, the table's OnCompareFields and the stop rule
  // (0 ordinary, 1 stop below 0, 2 stop above 0, 3 stop at 0 or below, 4 stop at 0 or above).
  // Returns 0 when either record is null. Raises EMemTableInvalidRecord when an indirect value
  // cannot be located, EMemTableInvalidLocale when the locale cannot collate.
  int CompareRecordKeys(const TvrlFieldList& fieldList, int maxFields, PvrlRecord keyRecord, PvrlRecord aRecord,
                        bool ignoreNull, bool partial, bool nullsDiffer, int stopRule) const;

  // ---- Versions and transactions (memtable/store_versions.cpp; require the store lock, checked) -
  // The store owns every version: a stored record owns its chain of prior versions (newest first,
  // each with kRecordFlagStored, owning the rest). Chains are made only by SaveVersion and freed
  // only by FreeVersions, InternalFreeRecord(.., .., true), Rollback and Undo. A version's tag
  // (FVersionTags) is made with it and goes when it is freed or back in its record's slot, where
  // the record takes it.
  // A full copy of `record` (header, fixed block, var-length blocks, its chain, level and tag)
  // becomes its newest prior version; returns the copy. Raises EOutOfMemory with nothing changed.
  PvrlRecord SaveVersion(PvrlRecord record);
  // Takes back the versions SaveVersion gave `record` since its chain began with `chainBefore`
  // (a change that failed after its version was made). Never throws.
  void DropNewVersion(PvrlRecord record, PvrlRecord chainBefore) noexcept;
  // Frees `record`'s whole chain of prior versions and clears the link.
  void FreeVersions(PvrlRecord record);
  // Every stored record at the current transaction level moves one level down, and so does
  // every prior version at that level (see store_versions.cpp for why versions move too).
  // The level itself is left to DecTransactionLevel.
  void Commit();
  // Steps every record changed at the current level back to the version it had before the level
  // began (inserted records go); the indexes must be rebuilt afterwards. A changed record without a prior version is
  // left as it is (moved one level down). The level itself is left to DecTransactionLevel.
  void Rollback();
  // Undoes the last change of stored `record` (usInserted: gone; usModified/usDeleted: its prior
  // version takes its place), keeping the indexes of every table in step. A changed record without
  // a prior version, and an unmodified one, are left as they are. `caller` as for ReflectToIndexes.
  // Like a post, the store leaves the unique indexes to the caller: the prior version's key must
  // have been checked against them first (TvrlIndexes::CheckRecordUniqueness).
  void Undo(PvrlRecord record, TvrlStoreClient* caller = nullptr);

  // Raises EMemTableInvariantError, naming the slot, when the record list, the free-slot list and
  // the counters disagree (see store_check.cpp). Locked; changes nothing.
  void CheckInvariants() const;
  // Part of CheckInvariants: every version chain well formed (store_check.cpp).
  void CheckVersionChains() const;
  // The part of CheckInvariants one change can break without touching more: the counters and,
  // with `record` (null or a live stored record), that record, its slot and its version chain.
  // Raises EMemTableInvariantError; locked; changes nothing.
  void CheckChangedRecord(PvrlRecord record) const;

  // A load of many records (memtable/bulk.h): the writer that hands out, stores and places them
  // and checks the result. Requires the store lock for the writer's whole life.
  TvrlBulkWriter BeginBulkLoad();

private:
  friend class TvrlStoreLock;
  // ---- The bulk port's access (memtable/bulk.h); nothing else uses these ----
  friend class TvrlBulkWriter;
  friend class TvrlRecordStash;
  // Records of the present layout come from this pool; allocating them on another thread is
  // safe once this has run on the store's thread, as long as the layout stays.
  void SettleRecordPool();
  // Room at the end of the list for `n` records stored at once by PlaceRecord, possibly from two
  // threads. `at` is the first position, `id` and `unique` the first RecordID and
  // UniqueRecordID; `at` is -1 (nothing changed) when the list has free slots to fill first or
  // the slot or unique-id counter would reach its limit (AppendRecord then says which). Until every position of the room holds its
  // record nothing else may touch the list. Raises EOutOfMemory with nothing changed.
  struct TvrlRoom {
    intptr_t at = -1;
    intptr_t id = -1;
    intptr_t unique = -1;
  };
  TvrlRoom MakeRoom(size_t n);
  // Stores `record` at position `room.at + k` with the ids AppendRecord would have given it
  // there; its UpdateStatus is left as it is. Cannot fail; any thread, one per position.
  void PlaceRecord(const TvrlRoom& room, size_t k, PvrlRecord record) {
    FRecords[static_cast<size_t>(room.at) + k] = record;
    record->RecordID = static_cast<int32_t>(room.id + static_cast<intptr_t>(k));
    record->UniqueRecordID = static_cast<int32_t>(room.unique + static_cast<intptr_t>(k));
    record->Flag |= kRecordFlagStored;
  }
  // Takes back a room MakeRoom made (the last change of the list), records placed in it
  // included: the caller frees them. Never throws.
  void TakeBackRoom(const TvrlRoom& room) noexcept;
  void ReserveRecords(intptr_t n) { if (n > 0) FRecords.reserve(static_cast<size_t>(n)); }
  // Gives stored `record` the tag its newest prior version was made with, ahead of that version
  // taking its place (rollback, undo); the version's own entry goes. Raises EOutOfMemory with
  // nothing changed.
  void TakeVersionTag(PvrlRecord record);
  [[noreturn]] static void LockNotHeld(const char* where);
  void ComposeLocaleID();
  void CheckFieldIndex(int index) const;
  // Calls `f` for every indirect field object's slot offset (fields with FieldNo >= 1 whose flags
  // have the var-length bit), in field order.
  template <typename F> void ForEachVarLengthSlot(F&& f) const;
  void StoreModifiedBit(size_t k, bool value);
  uint8_t* slotAt(PvrlRecord record, int offset) const { return record->Data + offset; }
  size_t dataSize() const { return FLayout.DataRecordSize > 0 ? static_cast<size_t>(FLayout.DataRecordSize) : 0; }
  // `block` of `pool` made a fresh record with `dataSize` bytes of empty slots; reads nothing of
  // the store.
  static PvrlRecord FreshRecord(void* block, uint16_t pool, size_t dataSize);
  static void resetRecord(PvrlRecord record, size_t dataSize);

  bool FStandalone = false;
  TvrlRecordList FRecords;
  // Where packing moved records to, by unique id (only records whose slot changed). Entries of
  // records deleted since are dropped with them; Resolve checks every hit against the slot.
  std::unordered_map<int32_t, intptr_t> FMovedRecords;
  // Record tags by unique id (RecordTag); an entry only for a record with a tag other than 0.
  std::unordered_map<int32_t, intptr_t> FTags;
  // The tags prior versions were made with, by the version's address (a version shares its
  // record's unique id); an entry only for a tag other than 0, and only while the version is in a
  // chain: freeing a record with the stored flag drops its entry, so a later record at the same
  // address never inherits it.
  std::unordered_map<const TvrlRecord*, intptr_t> FVersionTags;
  int FFieldCount = 0;
  TvrlRecordLayout FLayout;   // the layout every record of the store follows
  uint64_t FLayoutStamp = 0;
  // Whether each slot of the layout was written since the flags were last cleared (see the
  // modified flags above); as many as the layout has slots.
  std::unique_ptr<std::atomic<uint8_t>[]> FModifiedFlags;
  uint16_t FPool = 0;         // the record pool for the layout's record size ...
  size_t FPoolSize = 0;       // ... which is this size
  int32_t FLanguageID = 0;
  int32_t FSubLanguageID = 0;
  int32_t FSortID = 0;
  intptr_t FDataID = -1;
  int32_t FLocaleID = 0;
  bool FIsDataModified = false;
  int32_t FAutoIncMin = 0;
  int32_t FAutoIncMax = 0;
  intptr_t FDeletedCount = 0;
  TvrlPerformance FPerformance = TvrlPerformance::mtpfFast;
  int FAttachMaxCount = 1;
  std::vector<intptr_t> FDeletedRecords;
  TvrlVersioningMode FVersioningMode = TvrlVersioningMode::mtvm1SinceCheckPoint;
  bool FEnableVersioning = false;
  int32_t FTransactionLevel = 0;
  intptr_t FChangesSinceFullCheck = 0;   // CheckInvariantsAfterChange's budget; under the lock
  std::atomic<bool> FThreadProtected{false};
  std::vector<TvrlStoreClient*> FAttachedTables;
  TvrlStoreClient* FOwner;
  mutable TvrlStoreMutex FLock;
  intptr_t FUniqueRecordID = 0;
  intptr_t FRecordID = 0;
  std::mt19937 FRandom;
};

// Whether debug builds check the store's and the indexes' invariants after the operations that
// change records (CheckInvariantsAfterChange, CheckInvariantsAfterBulkChange). On by default in
// debug builds; release builds never check there (IntegrityCheck, memtable/integrity.h, runs the
// whole check in any build).
// A process-wide switch, for tests that build very large tables in a debug build.
bool InvariantChecksEnabled();
void SetInvariantChecksEnabled(bool value);
// How many whole checks (of a store and its tables' indexes) and checks of one change ran in this
// process since it started; for tests that count the work the checks do.
struct TvrlInvariantCheckCounts {
  intptr_t Full = 0;
  intptr_t Changes = 0;
};
TvrlInvariantCheckCounts InvariantCheckCounts();

// Holds a store's lock for a scope (released also when an exception leaves the scope). It
// remembers whether it locked, so a change of Standalone inside the scope cannot unbalance it.
class TvrlStoreLock {
public:
  explicit TvrlStoreLock(const TvrlCommon& store) : store_(const_cast<TvrlCommon&>(store)) {
    if (!store_.FStandalone) {
      store_.FLock.lock();
      locked_ = true;
    }
  }
  ~TvrlStoreLock() {
    if (locked_) store_.FLock.unlock();
  }
  TvrlStoreLock(const TvrlStoreLock&) = delete;
  TvrlStoreLock& operator=(const TvrlStoreLock&) = delete;

private:
  TvrlCommon& store_;
  bool locked_ = false;
};

}  // namespace vrl
