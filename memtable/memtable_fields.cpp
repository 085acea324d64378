// Field values in record slots: the engine's reads and writes, and the table's through field objects.
// Inline fields are read and written in place; indirect fields (blobs, and long texts under the
// balanced and small modes) live in var-length blocks that the record's slot refers to. A cursor
// buffer holds no blocks of its own until a value is written into it: until then it shares the
// stored record's.
#include <algorithm>
#include <cstring>

#include "db/dbconsts.h"
#include "memtable/blobstream.h"
#include "memtable/fieldcodec.h"
#include "memtable/memtable.h"
#include "rtl/format.h"

namespace vrl {

using namespace db;

// ---- The engine's slot reads and writes (beside the table's, which call them per field) ------------

int TvrlTableEngine::SlotValueSize(const TField* field) const {
  // Calculated and lookup slots hold what the framework gave them room for.
  return field->FieldNo() >= 1 ? TvrlCommon::GetFieldSize(field->DataType(), field->Size()) : field->DataSize();
}

uint8_t TvrlTableEngine::DataFieldFlags(const TField* field) const {
  return field->FieldKind() == TFieldKind::fkData ? FCommon->FieldFlagsOf(field) : 0;
}

const TvrlTableEngine::TvrlBoundSlot* TvrlTableEngine::BindSlot(const TField* field, size_t k) const {
  if (FBoundSlots.size() <= k) FBoundSlots.resize(k + 1);
  TvrlBoundSlot& b = FBoundSlots[k];
  b.Field = field;
  b.Stamp = FCommon->LayoutStamp();
  b.Size = field->Size();
  b.Kind = field->FieldKind();
  b.Offset = FCommon->GetFieldDataOffset(field);
  b.ValueSize = SlotValueSize(field);
  b.Flags = DataFieldFlags(field);
  return b.Offset >= 0 ? &b : nullptr;
}

namespace {

// Where a read or write of `field` in `record` goes: the slot, its value bytes and its flags,
// from the field's bound slot when it has one.
struct FieldSlot {
  uint8_t* Slot = nullptr;
  int ValueSize = 0;
  uint8_t Flags = 0;
};

FieldSlot LocateSlot(const TvrlTableEngine& engine, PvrlRecord record, const TField* field) {
  if (!record) return {};
  if (const TvrlTableEngine::TvrlBoundSlot* b = engine.BoundSlot(field))
    return {record->Data + b->Offset, b->ValueSize, b->Flags};
  uint8_t* slot = engine.Common().GetFieldPointer(record, field);
  if (!slot) return {};
  return {slot, engine.SlotValueSize(field), engine.DataFieldFlags(field)};
}

}  // namespace

PvrlVarLength TvrlTableEngine::VarLengthBlockOf(PvrlRecord record, const TField* field, bool needBytes) const {
  const uint8_t* slot = LocateSlot(*this, record, field).Slot;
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
  return SlotReference(stored->Data + (slot - record->Data));
}

bool TvrlTableEngine::ReadFieldData(PvrlRecord record, TField* field, std::span<uint8_t> buffer) {
  const FieldSlot at = LocateSlot(*this, record, field);
  const uint8_t* slot = at.Slot;
  if (!slot || slot[0] == kPresenceNull) return false;
  if (at.Flags & kFieldFlagVarLength) return ReadIndirectValue(record, field, at.Flags, buffer);
  if (!buffer.empty()) {
    const size_t n = std::min(buffer.size(), static_cast<size_t>(at.ValueSize));
    std::memcpy(buffer.data(), slot + 1, n);
  }
  return true;
}

bool TvrlTableEngine::FieldBytesInPlace(PvrlRecord record, const TField* field, std::span<const uint8_t>& bytes,
                                        bool& present) const {
  const FieldSlot at = LocateSlot(*this, record, field);
  present = at.Slot && at.Slot[0] != kPresenceNull;
  if (!present) return true;
  if (at.Flags & kFieldFlagVarLength) return false;
  bytes = {at.Slot + 1, static_cast<size_t>(at.ValueSize)};
  return true;
}

// Apart from the inline read, which runs for every field of every row: this one takes the lock
// and may need a scratch block.
bool TvrlTableEngine::ReadIndirectValue(PvrlRecord record, TField* field, uint8_t flags, std::span<uint8_t> buffer) {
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

// ---- The record field access works on -------------------------------------------------------------

TvrlCustomMemTable::TvrlRecordScope::TvrlRecordScope(TvrlCustomMemTable& table, PvrlRecord record,
                                                     TDataSetState state)
    : table_(table),
      oldRecord_(table.FScopeRecord),
      oldScopeState_(table.FScopeState),
      oldState_(table.SetTempState(state)),
      oldFilterBuffer_(table.filter_buffer_) {
  table_.FScopeRecord = record;
  table_.FScopeState = state;
  // The framework's own idea of the filter record agrees with ours.
  if (state == TDataSetState::dsFilter) table_.filter_buffer_ = reinterpret_cast<TRecordBuffer>(record);
}

TvrlCustomMemTable::TvrlRecordScope::~TvrlRecordScope() {
  table_.filter_buffer_ = oldFilterBuffer_;
  table_.FScopeRecord = oldRecord_;
  table_.FScopeState = oldScopeState_;
  table_.RestoreState(oldState_);
}

PvrlRecord TvrlCustomMemTable::GetActiveRecord() const {
  // A scope's record applies in the scope's own state only: framework work nested in it (a
  // fetch computing calculated fields, say) switches state and reads its own buffers.
  if (FScopeRecord && State() == FScopeState) return FScopeRecord;
  switch (State()) {
    case TDataSetState::dsBrowse:
      return TDataSet::ActiveRecord() < FilledBufferCount() ? AsRecord(ActiveBuffer()) : nullptr;
    case TDataSetState::dsEdit: case TDataSetState::dsInsert: case TDataSetState::dsNewValue:
    case TDataSetState::dsCurValue: case TDataSetState::dsBlockRead:
      return AsRecord(ActiveBuffer());
    case TDataSetState::dsSetKey:
      return FKeyRecord;
    case TDataSetState::dsCalcFields:
      return AsRecord(CalcBuffer());
    case TDataSetState::dsFilter:
      return AsRecord(filter_buffer_);
    case TDataSetState::dsOldValue: {
      // The oldest version of the stored record behind the buffer; a record that was never
      // stored is its own old value.
      PvrlRecord buffer = AsRecord(ActiveBuffer());
      PvrlRecord version = buffer ? Common().Resolve(HandleOf(buffer)) : nullptr;
      if (!version) return buffer;
      while (version->PrevRecordVersion) version = version->PrevRecordVersion;
      return version;
    }
    default:
      return nullptr;
  }
}

// ---- Reading ---------------------------------------------------------------------------------------

bool TvrlCustomMemTable::GetFieldData(TField* field, std::span<uint8_t> buffer) {
  if (!FEngine.IsOpenForRecords()) return false;
  return FEngine.ReadFieldData(GetActiveRecord(), field, buffer);
}

// ---- Writing ---------------------------------------------------------------------------------------

bool TvrlCustomMemTable::GetFieldBytes(TField* field, std::span<const uint8_t>& bytes, bool& present) {
  if (!FEngine.IsOpenForRecords()) return false;
  return FEngine.FieldBytesInPlace(GetActiveRecord(), field, bytes, present);
}

// Takes no store lock: every state it writes in has the table's own record (the edit or insert
// buffer, the key, calculated or filter record) as its target, and what it reads of the store is
// the layout, which stays while the table is open, and the modified flags, which are atomic. Var-length
// blocks come from the thread-safe pools and belong to the buffer alone once written.
void TvrlCustomMemTable::SetFieldData(TField* field, std::span<const uint8_t> buffer) {
  if (!FEngine.IsOpenForRecords()) return;
  const TDataSetState st = State();
  switch (st) {
    case TDataSetState::dsEdit: case TDataSetState::dsInsert: case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields: case TDataSetState::dsFilter: case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      break;
    default:
      DatabaseError(db::msg::NotEditing, this);
  }
  PvrlRecord record = GetActiveRecord();
  const FieldSlot at = LocateSlot(FEngine, record, field);
  uint8_t* slot = at.Slot;
  if (!slot) return;
  if (!FEngine.Settings().IgnoreReadOnly && (FEngine.Settings().ReadOnly || field->ReadOnly()) && st != TDataSetState::dsSetKey &&
      st != TDataSetState::dsCalcFields)
    DatabaseError(rtl::Format(db::msg::FieldReadOnly, {field->DisplayName()}));
  const int size = at.ValueSize;
  // Validated before anything is written: a rejected value leaves the slot as it was.
  const TFieldKind kind = field->FieldKind();
  if (kind == TFieldKind::fkData || kind == TFieldKind::fkCalculated || kind == TFieldKind::fkInternalCalc)
    field->Validate(buffer);
  if (at.Flags & kFieldFlagVarLength) {
    if (buffer.empty()) {
      TvrlCommon::ClearIndirectSlot(slot);
    } else {
      const int n = field->IsBlob() ? static_cast<int>(std::min<size_t>(buffer.size(), INT32_MAX))
                                    : static_cast<int>(std::min(static_cast<size_t>(size), buffer.size()));
      FEngine.StoreIndirectValue(record, field, buffer.data(), n);
    }
  } else {
    slot[0] = buffer.empty() ? kPresenceNull : kPresenceValue;
    if (!buffer.empty()) {
      const size_t room = static_cast<size_t>(size);
      const size_t n = std::min(room, buffer.size());
      std::memcpy(slot + 1, buffer.data(), n);
      std::fill_n(slot + 1 + n, room - n, uint8_t{0});
    }
  }
  if (field->FieldNo() >= 1) Common().MarkFieldModified(field);
  if (st != TDataSetState::dsCalcFields && st != TDataSetState::dsFilter && st != TDataSetState::dsNewValue)
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
}

// ---- Blobs -----------------------------------------------------------------------------------------

std::unique_ptr<rtl::TStream> TvrlCustomMemTable::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (!blob) DatabaseError(rtl::Format(db::msg::NotEditingBlob, {field ? field->DisplayName() : std::string()}), this);
  if (blob->DataSet() != this) DatabaseError(rtl::Format(db::msg::FieldNotInDataSet, {blob->DisplayName(), Name()}), this);
  TvrlStoreLock lock(FEngine.Common());
  TvrlBlobStreamSite site;
  site.Host = this;
  site.Buffer = GetActiveRecord();
  site.IgnoreReadOnly = FEngine.Settings().IgnoreReadOnly;
  site.BlockOf = [this](PvrlRecord buffer, const TField* f) { return FEngine.VarLengthBlockOf(buffer, f, false); };
  site.PendingWrite = &FBlobWrite;
  return std::make_unique<TvrlBlobStream>(blob, mode, std::move(site));
}

void TvrlCustomMemTable::CloseBlob(TField* field) {
  if (!FEngine.CurIndex()) return;
  if (!field->IsBlob() || !(FEngine.DataFieldFlags(field) & kFieldFlagVarLength)) return;
  const TDataSetState st = State();
  if (st == TDataSetState::dsInactive || st == TDataSetState::dsEdit) {
    // The index's count changes under the lock when another thread's post reaches this table.
    TvrlStoreLock lock(Common());
    const intptr_t at = FEngine.Cursor().Position();
    if (at >= 0 && at < FEngine.CurIndex()->Count()) return;
  }
  // The buffer is the table's own: clearing its block needs no lock.
  if (uint8_t* slot = Common().GetFieldPointer(AsRecord(ActiveBuffer()), field)) TvrlCommon::ClearIndirectSlot(slot);
}

}  // namespace vrl
