// TvrlTableEngine: the store link, buffers and bookmarks by handle, the cursor's steps, storing
// new records, field values in record slots, and the engine's side of the index-host and
// store-client interfaces. PopulateField and PopulateRecord are in populate.cpp.
#include "memtable/engine.h"

#include <algorithm>
#include <cstring>

#include "memtable/fieldcodec.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

TvrlTableEngine::TvrlTableEngine(TvrlCustomMemTable& table, TvrlEngineHost& host) : table_(table), host_(host) {
  FIndexes = std::make_unique<TvrlIndexes>(static_cast<TvrlIndexHost&>(*this));
  MakePrivateStore();
}

TvrlTableEngine::~TvrlTableEngine() = default;

// ---- The store link -----------------------------------------------------------------------------

void TvrlTableEngine::MakePrivateStore() {
  FCommon = nullptr;
  FOwnCommon = std::make_unique<TvrlCommon>(&table_);
  FCommon = FOwnCommon.get();
  FCommon->AttachTable(&table_);   // the only table of a fresh store: slot 0
  FCursor.SetIndex(FIndexes->AddRowOrderIndex());
}

void TvrlTableEngine::AttachToStore(TvrlCommon& store) {
  // Our own store goes (closing and detaching whatever was attached to us) and theirs is ours.
  FCommon->DeAttachTable(&table_);
  FCommon = nullptr;
  FOwnCommon.reset();
  {
    TvrlOnFailure ownStoreAgain([this] { host_.EngineStoreDetached(); });
    store.AttachTable(&table_);
  }
  FCommon = &store;
  FCursor.SetIndex(FIndexes->RowOrderIndex());
}

void TvrlTableEngine::ReleaseStore() {
  FCursor.SetIndex(nullptr);
  FIndexes.reset();
  if (FCommon) FCommon->DeAttachTable(&table_);
  // Our own store closes and detaches the tables still attached to it (each gets its own).
  FOwnCommon.reset();
  FCommon = nullptr;
}

void TvrlTableEngine::EmptyPositions() {
  FIndexes->EmptyAll();
  FCursor.Reset();
}

void TvrlTableEngine::SetOwnerThread(bool opened) {
  FOwnerThread = opened ? std::this_thread::get_id() : std::thread::id();
}

// ---- Buffers, handles, bookmarks ------------------------------------------------------------------

uint8_t* TvrlTableEngine::BookmarkEntry(PvrlRecord record) const {
  return record->Data + FCommon->StartBookmarks() + FTableID * kBookmarkEntrySize;
}

TvrlRecordHandle TvrlTableEngine::EntryHandle(PvrlRecord buffer) const {
  const uint8_t* entry = BookmarkEntry(buffer);
  return {ReadUnaligned<intptr_t>(entry), ReadUnaligned<int32_t>(entry + kBookmarkEntryUniqueOffset)};
}

PvrlRecord TvrlTableEngine::BufferStoredRecord(PvrlRecord buffer) const {
  return FCommon->Resolve(EntryHandle(buffer));
}

PvrlRecord TvrlTableEngine::BookmarkRecord(std::span<const uint8_t> bookmark) const {
  if (!table_.Active() || bookmark.size() != static_cast<size_t>(kTableBookmarkSize)) return nullptr;
  if (ReadUnaligned<int32_t>(bookmark.data() + kReferenceSize) != static_cast<int32_t>(FCommon->DataID()))
    return nullptr;
  PvrlRecord r = FCommon->Resolve({ReadUnaligned<intptr_t>(bookmark.data()),
                                   ReadUnaligned<int32_t>(bookmark.data() + kReferenceSize + 4)});
  return r && r->UpdateStatus != TUpdateStatus::usDeleted ? r : nullptr;
}

void TvrlTableEngine::FetchRecord(PvrlRecord buffer, intptr_t position) {
  PvrlRecord stored = FCursor.Index()->Reference(position);
  FCommon->ReleaseVarLengths(buffer);
  FCommon->CopyRecordData(stored, buffer);
  buffer->Flag = 0;   // a buffer never owns versions
  buffer->RecordNo = position;
  // The entry names the stored record by its handle (slot, unique id): a bookmark made from it is
  // checked against the store in constant time, and never followed to freed memory.
  uint8_t* entry = BookmarkEntry(buffer);
  const TvrlRecordHandle handle = HandleOf(stored);
  WriteUnaligned<intptr_t>(entry, handle.Slot);
  entry[kBookmarkEntryFlagOffset] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
  WriteUnaligned<int32_t>(entry + kBookmarkEntryUniqueOffset, handle.UniqueID);
}

// ---- The cursor and the record filter -------------------------------------------------------------

bool TvrlTableEngine::CursorStepForward(bool forceUseFilter) {
  return FCursor.StepForward(forceUseFilter || FRecordFilter.Active(),
                             [&](PvrlRecord r) { return FilterRecord(r, forceUseFilter); });
}

bool TvrlTableEngine::CursorStepBackward(bool forceUseFilter) {
  return FCursor.StepBackward(forceUseFilter || FRecordFilter.Active(),
                              [&](PvrlRecord r) { return FilterRecord(r, forceUseFilter); });
}

bool TvrlTableEngine::OnVisibleRecord() {
  const intptr_t at = FCursor.Position();
  TvrlIndex* index = FCursor.Index();
  return at >= 0 && at < index->Count() && (!FRecordFilter.Active() || FilterRecord(index->Reference(at), false));
}

intptr_t TvrlTableEngine::VisibleCount() {
  TvrlIndex* index = FCursor.Index();
  if (!FRecordFilter.Active()) return index->Count();
  intptr_t n = 0;
  for (intptr_t i = 0; i < index->Count(); ++i)
    if (FilterRecord(index->Reference(i), false)) ++n;
  return n;
}

void TvrlTableEngine::PositionOnBuffer(PvrlRecord buffer) {
  TvrlIndex* index = FCursor.Index();
  PvrlRecord stored = BufferStoredRecord(buffer);
  if (!stored) return;
  // The fetch position is a hint; the record itself decides (an index may have moved on).
  const intptr_t hint = buffer->RecordNo;
  if (hint >= 0 && hint < index->Count() && index->Reference(hint) == stored) {
    FCursor.SetPosition(hint);
    return;
  }
  intptr_t at = -1;
  index->SearchRecord(buffer, at, true, false);
  if (at >= 0 && index->Reference(at) == stored) FCursor.SetPosition(at);
}

void TvrlTableEngine::PositionOnRecord(PvrlRecord record) {
  TvrlIndex* index = FCursor.Index();
  index->Update();
  intptr_t at = -1;
  index->SearchRecord(record, at, true, true);
  if (at >= 0 && at < index->Count()) FCursor.SetPosition(at);
}

int TvrlTableEngine::CompareInCurrentOrder(PvrlRecord a, PvrlRecord b) const {
  TvrlIndex* index = FCursor.Index();
  intptr_t d;
  if (index->IsRowOrder()) {
    d = a->RecordID - b->RecordID;
  } else {
    d = index->CompareIndexKeys(index->IndexFieldList(), a, b, true, true, false, false);
    if (d == 0) d = a->RecordNo - b->RecordNo;
    if (d == 0) d = a->RecordID - b->RecordID;
  }
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

bool TvrlTableEngine::FilterRecord(PvrlRecord record, bool forceUseFilter) {
  if (!forceUseFilter && !FRecordFilter.Active()) return true;
  if (!record) return false;
  if (!FRecordFilter.StatusPasses(record)) return false;
  return host_.EngineFilterAccepts(record, forceUseFilter);
}

bool TvrlTableEngine::EvaluateParserOnRecord(PvrlRecord record, TvrlExprParser& parser) {
  TvrlStoreLock lock(*FCommon);
  return parser.Evaluate(record);
}

void TvrlTableEngine::CreateFilterParser(std::unique_ptr<TvrlExprParser>& parser, const std::string& text,
                                         TFilterOptions options) {
  parser.reset();
  const std::string trimmed = rtl::Trim(text);
  if (!trimmed.empty()) parser = std::make_unique<TvrlExprParser>(&table_, trimmed, options);
}

// ---- Storing records ---------------------------------------------------------------------------------

PvrlRecord TvrlTableEngine::PostNewRecord(PvrlRecord buffer, bool append, intptr_t recordNumber) {
  FIndexes->CheckRecordUniqueness(buffer, nullptr);
  TvrlRecordPtr owned = FCommon->NewRecord();
  PvrlRecord record = owned.get();
  FCommon->MoveIntoRecord(buffer, record);   // the buffer's own blocks now belong to the record
  record->RecordID = -1;
  record->UniqueRecordID = -1;
  record->PrevRecordVersion = nullptr;
  record->TransactionLevel = FCommon->TransactionLevel();
  if (append || recordNumber < 1 || recordNumber > FCursor.Index()->Count()) recordNumber = -1;
  // Until the record is placed, a failure gives the buffer its blocks back: the row being posted
  // stays whole in the edit buffer, for another try or a cancel, and the record (`owned`) goes.
  TvrlOnFailure giveBack([&] {
    if (owned) FCommon->MoveVarLengths(record, buffer);
  });
  auto followRecord = [this] {
    if (FCursor.Reposition() >= 0) FCursor.SetPosition(FCursor.Reposition());
  };
  try {
    StoreNewRecord(owned, append ? TvrlIndexUpdateHow::mtiuhAppend : TvrlIndexUpdateHow::mtiuhInsert, recordNumber);
  } catch (const EMemTableFatalError&) {
    followRecord();   // stored all the same; only the unique-id counter ran out
    throw;
  }
  followRecord();
  return record;
}

void TvrlTableEngine::StoreNewRecord(TvrlRecordPtr& owned, TvrlIndexUpdateHow how, intptr_t recordNumber) {
  PvrlRecord record = owned.get();
  // The record is stored (and given its ids) before the indexes see it: a sorted index breaks
  // ties by RecordID, which must be final when the record is placed.
  auto place = [&] {
    try {
      FCommon->ReflectToIndexes(&table_, how, nullptr, record, recordNumber, false);
    } catch (...) {
      // Nothing of the insertion stays: the indexes that took the record let it go (all of them
      // are rebuilt when even that fails), and the store takes back its slot.
      try {
        FCommon->ReflectToIndexes(&table_, TvrlIndexUpdateHow::mtiuhDelete, record, nullptr, -1, true);
      } catch (...) {
        FCommon->MarkIndexesDirty();
      }
      FCursor.SetReposition(-1);
      FCommon->WithdrawRecord(record);
      throw;
    }
    owned.release();   // the store has it
    FCommon->SetIsDataModified(true);
  };
  try {
    FCommon->AppendRecord(record);   // on any other failure the record is not stored
  } catch (const EMemTableFatalError&) {
    place();   // stored all the same; only the unique-id counter ran out
    throw;
  }
  place();
}

void TvrlTableEngine::PopulateAutoInc(PvrlRecord record) {
  TField* autoInc = table_.AutoIncField();
  if (!autoInc || table_.IgnoreAutoIncPopulation()) return;
  PopulateField(record, autoInc, rtl::Variant(static_cast<int32_t>(FCommon->AutoIncMax() + 1)));
}

// ---- Field values in record slots --------------------------------------------------------------------

int TvrlTableEngine::SlotValueSize(const TField* field) const {
  // Calculated and lookup slots hold what the framework gave them room for.
  return field->FieldNo() >= 1 ? TvrlCommon::GetFieldSize(field->DataType(), field->Size()) : field->DataSize();
}

uint8_t TvrlTableEngine::DataFieldFlags(const TField* field) const {
  return field->FieldKind() == TFieldKind::fkData ? FCommon->FieldFlagsOf(field) : 0;
}

PvrlVarLength TvrlTableEngine::VarLengthBlockOf(PvrlRecord record, const TField* field, bool needBytes) const {
  const uint8_t* slot = FCommon->GetFieldPointer(record, field);
  PvrlVarLength own = SlotReference(slot);
  // A cursor buffer shares the value of the stored record it was fetched from; a stored record
  // (or a version of one) holds its own blocks or none.
  if (own || (record->Flag & kRecordFlagStored)) return own;
  if (record->RecordID < 0) {
    if (needBytes) throw EMemTableInvalidRecord(msg::InvalidRecord);
    return nullptr;
  }
  // By handle, not by slot alone: the slot may hold another record by now.
  PvrlRecord stored = FCommon->Resolve(HandleOf(record));
  if (!stored) throw EMemTableInvalidRecord(msg::InvalidRecord);
  return SlotReference(FCommon->GetFieldPointer(stored, field));
}

bool TvrlTableEngine::ReadFieldData(PvrlRecord record, TField* field, std::span<uint8_t> buffer) {
  const uint8_t* slot = FCommon->GetFieldPointer(record, field);
  if (!slot || slot[0] == kPresenceNull) return false;
  const uint8_t flags = DataFieldFlags(field);
  if (flags & kFieldFlagVarLength) {
    // Only here does a read reach past its own record, into the store.
    TvrlStoreLock lock(*FCommon);
    PvrlVarLength block = VarLengthBlockOf(record, field, !buffer.empty());
    // A blob only reports its null state here; its bytes go through a blob stream.
    if (field->IsBlob() || buffer.empty()) return true;
    const uint8_t* data = block ? VarLengthBytes(block) : nullptr;
    int size = block ? VarLengthSize(block) : 0;
    std::vector<uint8_t> scratch;
    if (block && (flags & kFieldFlagCompress)) DecompressFieldValue(table_, field, data, size, scratch);
    const size_t n = std::min(buffer.size(), static_cast<size_t>(std::max(size, 0)));
    if (n) std::memcpy(buffer.data(), data, n);
    // What the block no longer holds (a text kept at its used length) reads as zeros.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), uint8_t{0});
    return true;
  }
  if (!buffer.empty()) {
    const size_t n = std::min(buffer.size(), static_cast<size_t>(SlotValueSize(field)));
    std::memcpy(buffer.data(), slot + 1, n);
  }
  return true;
}

void TvrlTableEngine::StoreIndirectValue(PvrlRecord record, TField* field, const uint8_t* data, int size) {
  uint8_t* slot = FCommon->GetFieldPointer(record, field);
  TvrlCommon::ClearIndirectSlot(slot);
  std::vector<uint8_t> scratch;
  if (DataFieldFlags(field) & kFieldFlagCompress) CompressFieldValue(table_, field, data, size, scratch);
  PvrlVarLength block = TvrlCommon::AllocVarLength(size, false);
  if (size > 0) std::memcpy(VarLengthBytes(block), data, static_cast<size_t>(size));
  SetSlotReference(slot, block);
  slot[0] = kPresenceValue;
}

const TvrlFieldList& TvrlTableEngine::LocateKeyList(const std::string& keyFields, TLocateOptions options) {
  // Locate is called in loops with the same key fields: the list is built once and kept while
  // the field objects stay the same ones (neither rebound nor added or removed).
  TvrlKeyListCache& c = FLocateKeys;
  const uint64_t bindGeneration = table_.FieldBindGeneration();
  if (c.valid && c.fields == keyFields && c.options == options && c.bindGeneration == bindGeneration &&
      c.fieldsGeneration == table_.Fields().Generation())
    return c.list;
  c.valid = false;
  c.list.Build(&table_, keyFields);
  c.list.LocateOptions = options;
  if (options.Contains(TLocateOption::loCaseInsensitive))
    c.list.SetOptions(&table_, TvrlifoOption::mtifoCaseInsensitive, keyFields);
  if (options.Contains(TLocateOption::loPartialKey)) c.list.SetOptions(&table_, TvrlifoOption::mtifoPartial, keyFields);
  c.fields = keyFields;
  c.options = options;
  c.bindGeneration = bindGeneration;
  c.fieldsGeneration = table_.Fields().Generation();
  // Child fields of object fields live in lists of their own: such keys are not kept.
  c.valid = std::none_of(c.list.Fields.begin(), c.list.Fields.begin() + c.list.Count(),
                         [](const TField* f) { return f->ParentField() != nullptr; });
  return c.list;
}

// ---- What the indexes ask of the table ---------------------------------------------------------------

bool TvrlTableEngine::IndexesHoldRecords() const { return table_.IsOpenForRecords() || table_.Active(); }

bool TvrlTableEngine::IndexesEnabled() const { return table_.EnableIndexes(); }

TvrlState TvrlTableEngine::IndexBusyState() const {
  return StoreOnOwnerThread() ? table_.TableState() : TvrlState::mtstBrowse;
}

void TvrlTableEngine::SetIndexBusyState(TvrlState state) {
  if (StoreOnOwnerThread()) table_.SetTableState(state);
}

bool TvrlTableEngine::HasIndexFilterHandler() const { return static_cast<bool>(table_.OnFilterIndex); }

bool TvrlTableEngine::HasOwnComparison() const { return static_cast<bool>(table_.OnCompareFields); }

bool TvrlTableEngine::RecalcOnIndexNeeded() const { return table_.RecalcOnIndex(); }

// ---- What the store asks of the table ------------------------------------------------------------------

void TvrlTableEngine::StoreRequestRefresh() {
  FRefreshRequested.store(true, std::memory_order_release);
  host_.EngineRefreshRequested();
}

bool TvrlTableEngine::StoreTableOpen() const { return table_.IsOpenForRecords(); }

bool TvrlTableEngine::StoreOnOwnerThread() const {
  return FOwnerThread == std::thread::id() || FOwnerThread == std::this_thread::get_id();
}

void TvrlTableEngine::StoreReflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord,
                                   intptr_t recordPos, bool dontVersion, bool caller) {
  if (caller) {
    FCursor.SetReposition(
        FIndexes->ReflectToIndexes(FCursor.Index(), how, oldRecord, newRecord, recordPos, dontVersion));
    return;
  }
  if (StoreOnOwnerThread()) {
    FIndexes->ReflectToIndexes(FCursor.Index(), how, oldRecord, newRecord, -1, dontVersion);
    return;
  }
  // Another thread's change: the indexes whose maintenance would run this table's code (its
  // filters, handlers, calculated fields, its own comparison) wait dirty for this table's thread,
  // and the cursor is left alone (its thread re-finds its record by the buffers' handles).
  const bool allOwnCode = RecalcOnIndexNeeded() || HasOwnComparison();
  for (int i = 0; i < FIndexes->Count(); ++i)
    if (TvrlIndex* idx = FIndexes->Items(i); allOwnCode || idx->HasScopeTest()) idx->MarkDirty();
  FIndexes->ReflectToIndexes(nullptr, how, oldRecord, newRecord, -1, dontVersion);
}

}  // namespace vrl
