// TvrlCommon: record memory, the record list, locking and settings.
#include "memtable/store.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "memtable/alloc_faults.h"
#include "memtable/errors.h"
#include "db/dataset.h"
#include "memtable/field_host.h"
#include "memtable/record_pool.h"
#include "rtl/format.h"

namespace vrl {

TvrlCommon::TvrlCommon(TvrlStoreClient* owner) : FOwner(owner), FRandom(std::random_device{}()) {
  FDataID = NewDataID();
  FAttachedTables.resize(1, nullptr);
  SetLocaleID(1024);
}

TvrlCommon::~TvrlCommon() {
  // Tables still attached get stores of their own, so none is left pointing at this one.
  for (size_t i = 0; i < FAttachedTables.size(); ++i) {
    TvrlStoreClient* t = FAttachedTables[i];
    if (!t || t == FOwner) continue;
    try {
      t->StoreFieldHost().FieldDataSet().Close();
    } catch (...) {
      // A destructor must not throw; the table is detached below whatever its close did.
    }
    t->StoreDetached();
  }
  // Normally empty by now (closing the owner empties the store); never leak what is left.
  for (PvrlRecord r : FRecords) InternalFreeRecord(r, true, true);
}

// ---- Record memory ---------------------------------------------------------------------------------

void TvrlCommon::SettleRecordPool() {
  const size_t size = static_cast<size_t>(FLayout.TotalRecordSize);
  // PoolFor takes the registry lock and searches the pools, so it is asked again only when the
  // record size has changed.
  if (FPoolSize != size) {
    FPool = TvrlRecordPools::PoolFor(size);
    FPoolSize = size;
  }
}

PvrlRecord TvrlCommon::FreshRecord(void* block, uint16_t pool, size_t dataSize) {
  auto* record = static_cast<PvrlRecord>(block);
  record->Pool = pool;
  resetRecord(record, dataSize);
  return record;
}

PvrlRecord TvrlCommon::InternalAllocRecord() {
  const size_t size = static_cast<size_t>(FLayout.TotalRecordSize);
  // FPool must match the present size before it is used, or the pool would hand out blocks of an
  // earlier layout's size.
  if (FPoolSize != size) SettleRecordPool();
  return FreshRecord(TvrlRecordPools::Allocate(FPool, size), FPool, dataSize());
}

// Prior versions are not freed: a record made by DuplicateRecord carries its source's version
// pointer, and that chain still belongs to the source.
void TvrlRecordDeleter::operator()(PvrlRecord record) const { Store->InternalFreeRecord(record, true, false); }

void TvrlCommon::ResetRecord(PvrlRecord record) const { resetRecord(record, dataSize()); }

void TvrlCommon::resetRecord(PvrlRecord record, size_t dataSize) {
  record->RecordNo = -1;
  record->RecordID = -1;
  record->UniqueRecordID = -1;
  record->PrevRecordVersion = nullptr;
  record->TransactionLevel = -1;
  record->UpdateStatus = TUpdateStatus::usUnmodified;
  record->Flag = 0;
  if (dataSize > 0) std::memset(record->Data, 0, dataSize);
}

void TvrlCommon::InternalFreeRecord(PvrlRecord record, bool freeVarLengths, bool freeVersions) {
  // Versions are freed iteratively: a long chain must not exhaust the stack.
  while (record) {
    if (freeVarLengths) ReleaseVarLengths(record);
    // Only a stored record or a version has the stored flag, and those are freed under the lock
    // (or by the lock holder's helpers during a load, when no tag changes): a buffer freed on its
    // own thread never reads the map.
    if ((record->Flag & kRecordFlagStored) && !FVersionTags.empty()) FVersionTags.erase(record);
    PvrlRecord prior = nullptr;
    if (freeVersions && (record->Flag & kRecordFlagStored)) prior = record->PrevRecordVersion;
    record->PrevRecordVersion = nullptr;
    // The record's own pool, whatever the store's layout is now (a buffer may outlive a layout).
    const uint16_t pool = record->Pool;
    std::memset(static_cast<void*>(record), 0, kRecordHeaderSize);
    TvrlRecordPools::Release(record, pool);
    record = prior;
  }
}

template <typename F>
void TvrlCommon::ForEachVarLengthSlot(F&& f) const {
  // No slot is valid while a layout is being made or after a refused one (no offsets then).
  if (FLayout.VarLengthCount == 0 || FLayout.FieldOfs.empty()) return;
  // The var-length slots follow one another at the end of the data block, one per slot whose
  // flags say so, in field order (BuildRecordLayout): walked by the area, not by the flags of
  // every slot, since each row fetched and posted walks them. A slot is handled once however
  // many field objects (or none) are bound to it.
  for (int i = 0; i < FLayout.VarLengthCount; ++i) f(FLayout.StartVarLength + i * kIndirectSlotSize);
}

// A var-length allocation: the number of the pool it came from, two spare bytes, then the block
// itself (length and value bytes), which is what callers hold.
constexpr size_t kVarLengthHeader = 4;

PvrlVarLength TvrlCommon::AllocVarLength(int32_t length, bool zeroed, bool pooled) {
  if (length < 0) length = 0;
  // A value of 100 bytes needs 4 + 4 + 100 = 108 and comes from the 112-byte class. The pool
  // number lies at offset 0, the length at 4 and the value at 8.
  const size_t bytes = kVarLengthHeader + 4 + static_cast<size_t>(length);
#if defined(__SANITIZE_ADDRESS__)
  // Pooled blocks lie next to each other with no red zone: under AddressSanitizer every value gets
  // an allocation of its own, so that reading past a value's end is reported.
  const uint16_t pool = 0;
  (void)pooled;
#else
  // Number 0 stands for the general allocator both when pooling is not wanted and when the size is
  // too large for a class, so FreeVarLength needs no case of its own for either.
  const uint16_t pool = pooled ? TvrlRecordPools::ClassPoolFor(bytes) : 0;
#endif
  auto* raw = static_cast<uint8_t*>(TvrlRecordPools::Allocate(pool, bytes));   // raises EOutOfMemory
  WriteUnaligned<uint16_t>(raw, pool);
  PvrlVarLength block = raw + kVarLengthHeader;
  WriteUnaligned<int32_t>(block, length);
  // Without `zeroed` the bytes hold whatever the memory held before, and the caller must write all
  // of them before anything reads the value.
  if (zeroed && length > 0) std::memset(VarLengthBytes(block), 0, static_cast<size_t>(length));
  return block;
}

// Steps back over the header to the start of the allocation, where the pool number is. Only a
// block made by AllocVarLength may be passed; null is ignored.
void TvrlCommon::FreeVarLength(PvrlVarLength block) {
  if (!block) return;
  uint8_t* raw = block - kVarLengthHeader;
  TvrlRecordPools::Release(raw, ReadUnaligned<uint16_t>(raw));
}

// Frees the block at once, so no other slot may refer to it. The slot is left as a null value
// without a block.
void TvrlCommon::ClearIndirectSlot(uint8_t* slot) {
  if (PvrlVarLength block = SlotReference(slot)) FreeVarLength(block);
  SetSlotReference(slot, nullptr);
  slot[0] = kPresenceNull;
}

// Gives the slot `to` a copy of the block the slot `from` holds (or none).
static void copySlotBlock(const uint8_t* from, uint8_t* to) {
  // Clearing first means that a failed allocation below leaves a null slot instead of a reference
  // to a freed block. It also means that the two slots must differ, or the value would be gone
  // before it is copied.
  TvrlCommon::ClearIndirectSlot(to);
  PvrlVarLength block = SlotReference(from);
  if (!block) return;
  const int32_t n = VarLengthSize(block);
  PvrlVarLength copy = TvrlCommon::AllocVarLength(n, false);
  if (n > 0) std::memcpy(VarLengthBytes(copy), VarLengthBytes(block), static_cast<size_t>(n));
  SetSlotReference(to, copy);
  to[0] = kPresenceValue;
}

void TvrlCommon::ReleaseVarLengths(PvrlRecord record) {
  ForEachVarLengthSlot([&](int ofs) {
    uint8_t* slot = slotAt(record, ofs);
    // Slots without a block are passed over, so their presence byte stays as it was.
    if (SlotReference(slot)) ClearIndirectSlot(slot);
  });
}

void TvrlCommon::CopyRecordData(PvrlRecord source, PvrlRecord destination) const {
  destination->RecordNo = source->RecordNo;
  destination->RecordID = source->RecordID;
  destination->UniqueRecordID = source->UniqueRecordID;
  destination->UpdateStatus = source->UpdateStatus;
  destination->PrevRecordVersion = source->PrevRecordVersion;
  destination->TransactionLevel = source->TransactionLevel;
  if (FLayout.FixedRecordSize > 0) std::memcpy(destination->Data, source->Data, static_cast<size_t>(FLayout.FixedRecordSize));
  ForEachVarLengthSlot([&](int ofs) { destination->Data[ofs] = source->Data[ofs]; });
}

void TvrlCommon::CopyVarLength(PvrlRecord source, PvrlRecord destination, const db::TField* field) {
  if (!(FieldFlagsOf(field) & kFieldFlagVarLength)) return;
  const int ofs = GetFieldDataOffset(field);   // a var-length field always has its slot
  copySlotBlock(slotAt(source, ofs), slotAt(destination, ofs));
}

void TvrlCommon::CopyVarLengths(PvrlRecord source, PvrlRecord destination) {
  ForEachVarLengthSlot([&](int ofs) { copySlotBlock(slotAt(source, ofs), slotAt(destination, ofs)); });
}

PvrlRecord TvrlCommon::DuplicateRecord(PvrlRecord source, bool withVarLengths) {
  // The smart pointer frees the copy if copying a value runs out of memory; release then hands the
  // finished record to the caller, who must free it.
  TvrlRecordPtr copy = NewRecord();
  CopyRecordData(source, copy.get());
  if (withVarLengths) CopyVarLengths(source, copy.get());
  return copy.release();
}

void TvrlCommon::MoveIntoRecord(PvrlRecord source, PvrlRecord destination) {
  // Moving a block leaves the destination's presence byte alone; CopyRecordData then brings it
  // over. The source keeps its presence bytes but no longer has the blocks.
  MoveVarLengths(source, destination);
  CopyRecordData(source, destination);
}

void TvrlCommon::MoveVarLengths(PvrlRecord source, PvrlRecord destination) {
  ForEachVarLengthSlot([&](int ofs) {
    uint8_t* from = slotAt(source, ofs);
    uint8_t* to = slotAt(destination, ofs);
    // A block changes hands without an allocation, so this cannot run out of memory. A null source
    // clears the destination. A source marked as a value but holding no block, as in a duplicate
    // made without var-lengths, leaves the destination's block in place.
    if (PvrlVarLength block = SlotReference(from)) {
      if (PvrlVarLength old = SlotReference(to)) FreeVarLength(old);
      SetSlotReference(to, block);
      SetSlotReference(from, nullptr);
    } else if (from[0] == kPresenceNull && SlotReference(to)) {
      ClearIndirectSlot(to);
    }
  });
}

// ---- Record list ---------------------------------------------------------------------------------

void TvrlCommon::AppendRecord(PvrlRecord record) {
  AssertHeld();
  if (FDeletedRecords.empty()) {
    // The header holds the slot in 32 bits: a slot past the limit is refused, not wrapped.
    if (FRecordID >= kUniqueRecordIDLimit)
      throw EMemTableError(rtl::Format(msg::RecordCounterOutOfRange, {static_cast<long long>(kUniqueRecordIDLimit)}));
    if (FRecords.size() == FRecords.capacity() && AllocationFails()) rtl::OutOfMemoryError();
    FRecords.push_back(record);   // nothing has changed when growing the list fails
    record->RecordID = static_cast<int32_t>(FRecordID++);
  } else {
    const intptr_t slot = FDeletedRecords.back();
    FDeletedRecords.pop_back();
    FRecords[static_cast<size_t>(slot)] = record;
    record->RecordID = static_cast<int32_t>(slot);
  }
  record->UniqueRecordID = static_cast<int32_t>(FUniqueRecordID++);
  record->Flag |= kRecordFlagStored;
  if (FEnableVersioning) record->UpdateStatus = TUpdateStatus::usInserted;
  // Bookmarks carry the unique id in 4 bytes: past the limit two records could share one, so
  // both ways of storing a record are checked.
  if (FUniqueRecordID >= kUniqueRecordIDLimit) throw EMemTableFatalError(msg::BookmarkCounterOutOfRange);
}

TvrlCommon::TvrlRoom TvrlCommon::MakeRoom(size_t n) {
  AssertHeld();
  if (!FDeletedRecords.empty() || n >= static_cast<size_t>(kUniqueRecordIDLimit - FUniqueRecordID) ||
      n >= static_cast<size_t>(kUniqueRecordIDLimit - FRecordID))
    return {};
  if (AllocationFails()) rtl::OutOfMemoryError();
  const TvrlRoom room{static_cast<intptr_t>(FRecords.size()), FRecordID, FUniqueRecordID};
  FRecords.resize(FRecords.size() + n);   // nothing has changed when growing the list fails
  FRecordID += static_cast<intptr_t>(n);
  FUniqueRecordID += static_cast<intptr_t>(n);
  return room;
}

void TvrlCommon::TakeBackRoom(const TvrlRoom& room) noexcept {
  AssertHeld();
  // The room was the list's last change: shrinking to where it began cannot allocate.
  FRecords.resize(static_cast<size_t>(room.at));
  FRecordID = room.id;
  FUniqueRecordID = room.unique;
}

void TvrlCommon::WithdrawRecord(PvrlRecord record) noexcept {
  AssertHeld();
  const auto slot = static_cast<size_t>(record->RecordID);
  if (slot + 1 == FRecords.size()) {
    FRecords.pop_back();
    FRecordID = static_cast<intptr_t>(FRecords.size());
  } else {
    // The slot came from the free list, which has kept its room: this cannot allocate.
    FRecords[slot] = nullptr;
    FDeletedRecords.push_back(static_cast<intptr_t>(slot));
  }
  record->RecordID = -1;
  record->Flag &= static_cast<uint8_t>(~kRecordFlagStored);
}

void TvrlCommon::DeleteRecord(PvrlRecord record) {
  AssertHeld();
  const intptr_t slot = record ? record->RecordID : -1;
  // A record that is not (or no longer) in its slot must not put a slot on the free list twice.
  if (slot < 0 || slot >= static_cast<intptr_t>(FRecords.size()) || FRecords[static_cast<size_t>(slot)] != record)
    throw EMemTableInvalidRecord(msg::InvalidRecord);
  FRecords[static_cast<size_t>(slot)] = nullptr;
  FDeletedRecords.push_back(slot);
  if (!FMovedRecords.empty()) FMovedRecords.erase(record->UniqueRecordID);
  if (!FTags.empty()) FTags.erase(record->UniqueRecordID);
}

void TvrlCommon::PackRecords() {
  AssertHeld();
  std::erase(FRecords, nullptr);
  for (size_t i = 0; i < FRecords.size(); ++i) {
    PvrlRecord r = FRecords[i];
    if (r->RecordID != static_cast<intptr_t>(i)) FMovedRecords[r->UniqueRecordID] = static_cast<intptr_t>(i);
    r->RecordID = static_cast<int32_t>(i);
  }
  FDeletedRecords.clear();
  FRecordID = static_cast<intptr_t>(FRecords.size());
}

void TvrlCommon::ClearRecords() {
  AssertHeld();
  TvrlRecordList records;
  records.swap(FRecords);
  FDeletedRecords.clear();
  FMovedRecords.clear();
  FTags.clear();
  FVersionTags.clear();
  for (PvrlRecord r : records) InternalFreeRecord(r, true, true);
  FRecordID = 0;
  FUniqueRecordID = 0;
  FDataID = NewDataID();
}

// An index in range can still give null, for a slot whose record was deleted.
PvrlRecord TvrlCommon::Records(intptr_t index) const {
  if (index < 0 || index >= static_cast<intptr_t>(FRecords.size()))
    throw rtl::ERangeError(rtl::Format(msg::OutOfRange, {static_cast<long long>(index)}));
  return FRecords[static_cast<size_t>(index)];
}

PvrlRecord TvrlCommon::Resolve(TvrlRecordHandle handle) const {
  auto holds = [&](intptr_t slot) -> PvrlRecord {
    if (slot < 0 || slot >= static_cast<intptr_t>(FRecords.size())) return nullptr;
    PvrlRecord r = FRecords[static_cast<size_t>(slot)];
    return r && r->UniqueRecordID == handle.UniqueID ? r : nullptr;
  };
  if (handle.UniqueID < 0) return nullptr;
  if (PvrlRecord r = holds(handle.Slot)) return r;
  if (FMovedRecords.empty()) return nullptr;
  auto it = FMovedRecords.find(handle.UniqueID);
  return it == FMovedRecords.end() ? nullptr : holds(it->second);
}

intptr_t TvrlCommon::RecordTag(const TvrlRecord* record) const {
  if (!record) return 0;
  // A version names its record's slot but is not the record there.
  if (const intptr_t slot = record->RecordID;
      (record->Flag & kRecordFlagStored) && slot >= 0 && slot < static_cast<intptr_t>(FRecords.size()) &&
      FRecords[static_cast<size_t>(slot)] != record) {
    auto it = FVersionTags.find(record);
    return it == FVersionTags.end() ? 0 : it->second;
  }
  if (record->UniqueRecordID < 0 || FTags.empty()) return 0;
  auto it = FTags.find(record->UniqueRecordID);
  return it == FTags.end() ? 0 : it->second;
}

void TvrlCommon::SetRecordTag(const TvrlRecord* record, intptr_t value) {
  AssertHeld();
  if (!record || record->UniqueRecordID < 0) throw EMemTableInvalidRecord(msg::InvalidRecord);
  if (value == 0) FTags.erase(record->UniqueRecordID);
  else FTags[record->UniqueRecordID] = value;   // raises EOutOfMemory with nothing changed
}

void TvrlCommon::TakeVersionTag(PvrlRecord record) {
  AssertHeld();
  auto it = FVersionTags.find(record->PrevRecordVersion);
  SetRecordTag(record, it == FVersionTags.end() ? 0 : it->second);
  if (it != FVersionTags.end()) FVersionTags.erase(it);
}

intptr_t TvrlCommon::NewDataID() {
  std::uniform_int_distribution<intptr_t> draw(0, kMaxDataID);
  intptr_t id;
  // Drawn again until it differs from the present id, so a change of data always shows.
  do id = draw(FRandom);
  while (id == FDataID);
  return id;
}

// ---- Invariant checks ----------------------------------------------------------------------------

namespace {
#ifdef NDEBUG
bool gInvariantChecks = false;
#else
bool gInvariantChecks = true;
#endif
}  // namespace

bool InvariantChecksEnabled() { return gInvariantChecks; }
void SetInvariantChecksEnabled(bool value) { gInvariantChecks = value; }

// ---- Locking -----------------------------------------------------------------------------------------

void TvrlCommon::Lock() {
  // FLock must allow the same thread to take it again: SetLanguageID holds it while
  // ComposeLocaleID locks once more.
  if (!FStandalone) FLock.lock();
}

void TvrlCommon::Unlock() {
  if (!FStandalone) FLock.unlock();
}

void TvrlCommon::LockNotHeld(const char* where) {
  throw EMemTableInvariantError(std::string("Record store: ") + (where ? where : "an operation") +
                                " requires the store lock, which this thread does not hold");
}

void TvrlCommon::SetStandalone(bool value) {
  TvrlStoreLock lock(*this);   // in the mode that held before the change
  // The list has one entry from the constructor on, so only a second one means that the store is
  // shared.
  if (FAttachedTables.size() > 1) throw EMemTableError(msg::ChildrenAttached);
  FStandalone = value;
}

// ---- Settings ----------------------------------------------------------------------------------------

void TvrlCommon::SetPerformance(TvrlPerformance v) { TvrlStoreLock l(*this); FPerformance = v; }
void TvrlCommon::SetVersioningMode(TvrlVersioningMode v) { TvrlStoreLock l(*this); FVersioningMode = v; }
void TvrlCommon::SetEnableVersioning(bool v) { TvrlStoreLock l(*this); FEnableVersioning = v; }

void TvrlCommon::SetAutoIncMin(int32_t v) {
  TvrlStoreLock l(*this);
  FAutoIncMin = v;
  // A maximum below the new minimum is moved to just under it: with a maximum of 5, a minimum of
  // 10 makes it 9. The subtraction cannot overflow, as no maximum is below the smallest integer.
  if (FAutoIncMax < v) FAutoIncMax = v - 1;
}

void TvrlCommon::SetAutoIncMax(int32_t v) { TvrlStoreLock l(*this); FAutoIncMax = v; }

void TvrlCommon::SetIsDataModified(bool v) { TvrlStoreLock l(*this); FIsDataModified = v; }
// Sets the counter alone. AppendRecord takes a new record's slot number from it, so it must equal
// the length of the record list.
void TvrlCommon::SetRecordID(intptr_t v) { TvrlStoreLock l(*this); FRecordID = v; }
void TvrlCommon::SetUniqueRecordID(intptr_t v) { TvrlStoreLock l(*this); FUniqueRecordID = v; }
void TvrlCommon::SetDeletedCount(intptr_t v) { TvrlStoreLock l(*this); FDeletedCount = v; }
void TvrlCommon::IncTransactionLevel() { TvrlStoreLock l(*this); ++FTransactionLevel; }

void TvrlCommon::DecTransactionLevel() {
  TvrlStoreLock l(*this);
  // Stops at 0, so a call without a matching IncTransactionLevel cannot make the level negative.
  if (FTransactionLevel > 0) --FTransactionLevel;
}


// Splits the id into its parts: 1033 gives sort 0, language 9 and sublanguage 1, as 1033 = 1 *
// 1024 + 9.
void TvrlCommon::SetLocaleID(int32_t v) {
  TvrlStoreLock l(*this);
  FLocaleID = v;
  FSortID = (v >> 16) & 15;
  FLanguageID = v & 255;
  FSubLanguageID = (v & 65535) >> 10;
}

void TvrlCommon::ComposeLocaleID() {
  TvrlStoreLock l(*this);
  // The mask keeps a large sublanguage out of the sort bits: 64 shifted by 10 is 65536, which it
  // cuts to 0.
  FLocaleID = (FSortID << 16) | (((FSubLanguageID << 10) | FLanguageID) & 65535);
}

void TvrlCommon::SetLanguageID(int32_t v) { TvrlStoreLock l(*this); FLanguageID = v; ComposeLocaleID(); }
void TvrlCommon::SetSortID(int32_t v) { TvrlStoreLock l(*this); FSortID = v; ComposeLocaleID(); }
void TvrlCommon::SetSubLanguageID(int32_t v) { TvrlStoreLock l(*this); FSubLanguageID = v; ComposeLocaleID(); }

// ---- Modified flags ------------------------------------------------------------------------------------

void TvrlCommon::CheckFieldIndex(int index) const {
  // Both limits are needed: the flags come with the layout and may be fewer than the field count
  // says.
  if (index < 0 || index >= FFieldCount || index >= static_cast<int>(FLayout.FieldFlags.size()))
    throw rtl::ERangeError(rtl::Format(msg::OutOfRange, {index}));
}

bool TvrlCommon::GetModifiedFlag(int index) const {
  CheckFieldIndex(index);
  return FModifiedFlags[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

void TvrlCommon::SetModifiedFlag(int index, bool value) {
  TvrlStoreLock l(*this);
  CheckFieldIndex(index);
  StoreModifiedBit(static_cast<size_t>(index), value);
}

void TvrlCommon::ClearModifiedFlags() {
  TvrlStoreLock l(*this);
  for (size_t k = 0; k < FLayout.FieldFlags.size(); ++k) StoreModifiedBit(k, false);
}

void TvrlCommon::MarkFieldModified(const db::TField* field) {
  const int no = field->FieldNo();
  if (no >= 1 && no <= FLayout.SlotCount()) StoreModifiedBit(static_cast<size_t>(no - 1), true);
}

void TvrlCommon::StoreModifiedBit(size_t k, bool value) {
  // A flag that already says `value` is left unwritten: a post clears every flag, and most are
  // clear already.
  std::atomic<uint8_t>& flag = FModifiedFlags[k];
  if ((flag.load(std::memory_order_relaxed) != 0) != value) flag.store(value ? 1 : 0, std::memory_order_relaxed);
}

std::vector<uint8_t> TvrlCommon::FieldFlags() const {
  std::vector<uint8_t> flags = FLayout.FieldFlags;
  for (size_t k = 0; k < flags.size(); ++k)
    if (FModifiedFlags[k].load(std::memory_order_relaxed)) flags[k] |= kFieldFlagModified;
  return flags;
}

}  // namespace vrl
