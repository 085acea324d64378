// TvrlCustomMemTable: field values in record slots. Inline fields are read and written in place;
// indirect fields (blobs, and long texts under the balanced and small modes) live in var-length
// blocks that the record's slot refers to.
#include <algorithm>

#include "db/dbconsts.h"
#include "memtable/memtable.h"
#include "rtl/format.h"

namespace vrl {

using namespace db;

namespace {
bool isCalcKind(const TField* f) {
  return f->FieldKind() == TFieldKind::fkCalculated || f->FieldKind() == TFieldKind::fkLookup;
}
}  // namespace

PvrlVarLength TvrlCustomMemTable::VarLengthBlockOf(PvrlRecord record, const TField* field) const {
  const uint8_t* slot = FCommon->GetFieldPointer(record, field);
  if (PvrlVarLength own = SlotReference(slot)) return own;
  // A cursor buffer shares the value of the stored record it was fetched from.
  if (record->RecordID < 0) throw EMemTableInvalidRecord(msg::InvalidRecord);
  if (record->RecordID >= FCommon->RecordCount()) throw EMemTableInvalidRecord(msg::InvalidRecord);
  PvrlRecord stored = FCommon->Records(record->RecordID);
  if (!stored) throw EMemTableInvalidRecord(msg::InvalidRecord);
  return SlotReference(FCommon->GetFieldPointer(stored, field));
}

bool TvrlCustomMemTable::GetFieldData(TField* field, std::span<uint8_t> buffer) {
  TvrlStoreLock lock(*FCommon);
  PvrlRecord record = ActiveRecord();
  if (!FIsOpen || !record) return false;
  if (isCalcKind(field))
    return FCommon->HasSlot(field) && GetCalcFieldData(reinterpret_cast<TRecordBuffer>(record), field, buffer);
  const uint8_t* slot = FCommon->GetFieldPointer(record, field);
  if (field->FieldNo() < 1 || !slot || slot[0] == kPresenceNull) return false;
  const uint8_t flags = field->FieldKind() == TFieldKind::fkData ? FCommon->FieldFlagsOf(field) : 0;
  if (flags & kFieldFlagVarLength) {
    if (buffer.empty() || field->IsBlob()) return true;
    PvrlVarLength block = VarLengthBlockOf(record, field);
    if (!block) return true;
    const uint8_t* data = VarLengthBytes(block);
    int size = VarLengthSize(block);
    std::vector<uint8_t> expanded;
    if (flags & kFieldFlagCompress) {
      if (OnDecompressField) {
        OnDecompressField(this, field, data, size, expanded);
        if (!expanded.empty()) data = expanded.data();
        size = std::clamp(size, 0, expanded.empty() ? VarLengthSize(block) : static_cast<int>(expanded.size()));
      } else {
        data = FCommon->DecompressFieldBuffer(field, data, size);
      }
    }
    const size_t n = std::min(buffer.size(), static_cast<size_t>(std::max(size, 0)));
    std::copy_n(data, n, buffer.data());
    // What the block no longer holds (a text kept at its used length) reads as zeros.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), uint8_t{0});
    return true;
  }
  if (!buffer.empty()) {
    const size_t n = std::min(buffer.size(), static_cast<size_t>(TvrlCommon::GetFieldSize(field->DataType(), field->Size())));
    std::copy_n(slot + 1, n, buffer.data());
  }
  return true;
}

void TvrlCustomMemTable::StoreIndirectValue(PvrlRecord record, TField* field, std::span<const uint8_t> value) {
  uint8_t* slot = FCommon->GetFieldPointer(record, field);
  TvrlCommon::ClearIndirectSlot(slot);
  if (value.empty()) return;
  const uint8_t* data = value.data();
  int size = static_cast<int>(value.size());
  if (!field->IsBlob()) {
    size = std::min(size, TvrlCommon::GetFieldSize(field->DataType(), field->Size()));
  }
  std::vector<uint8_t> packed;
  if (FCommon->FieldFlagsOf(field) & kFieldFlagCompress) {
    if (OnCompressField) {
      const int original = size;
      OnCompressField(this, field, data, size, packed);
      if (!packed.empty()) data = packed.data();
      size = std::clamp(size, 0, packed.empty() ? original : static_cast<int>(packed.size()));
    } else {
      data = FCommon->CompressFieldBuffer(field, data, size);
    }
  }
  PvrlVarLength block = TvrlCommon::AllocVarLength(size);
  if (size > 0) std::memcpy(VarLengthBytes(block), data, static_cast<size_t>(size));
  SetSlotReference(slot, block);
  slot[0] = kPresenceValue;
}

void TvrlCustomMemTable::SetFieldData(TField* field, std::span<const uint8_t> buffer) {
  if (!FIsOpen) return;
  TvrlStoreLock lock(*FCommon);
  const TDataSetState st = State();
  switch (st) {
    case TDataSetState::dsEdit: case TDataSetState::dsInsert: case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields: case TDataSetState::dsFilter: case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      break;
    default:
      DatabaseError(db::msg::NotEditing, this);
  }
  PvrlRecord record = ActiveRecord();
  if (!record) return;
  if (!FIgnoreReadOnly && (FReadOnly || field->ReadOnly()) && st != TDataSetState::dsSetKey &&
      st != TDataSetState::dsCalcFields)
    DatabaseError(rtl::Format(db::msg::FieldReadOnly, {field->DisplayName()}), this);
  const TFieldKind kind = field->FieldKind();
  if (kind == TFieldKind::fkData || kind == TFieldKind::fkCalculated || kind == TFieldKind::fkInternalCalc)
    field->Validate(buffer);
  if (isCalcKind(field)) {
    if (!FCommon->HasSlot(field)) return;
    SetCalcFieldData(reinterpret_cast<TRecordBuffer>(record), field, buffer);
  } else {
    uint8_t* slot = FCommon->GetFieldPointer(record, field);
    if (field->FieldNo() < 1 || !slot) return;
    if (FCommon->FieldFlagsOf(field) & kFieldFlagVarLength) {
      StoreIndirectValue(record, field, buffer);
    } else {
      slot[0] = buffer.empty() ? kPresenceNull : kPresenceValue;
      if (!buffer.empty()) {
        const size_t room = static_cast<size_t>(TvrlCommon::GetFieldSize(field->DataType(), field->Size()));
        const size_t n = std::min(room, buffer.size());
        std::copy_n(buffer.data(), n, slot + 1);
        std::fill_n(slot + 1 + n, room - n, uint8_t{0});
      }
    }
    FCommon->MarkFieldModified(field);
  }
  if (st != TDataSetState::dsCalcFields && st != TDataSetState::dsFilter && st != TDataSetState::dsNewValue)
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
}

// ---- Blob streams -----------------------------------------------------------------------------------------

// A blob stream works on a copy of the value; a stream that was written hands its bytes to the
// record buffer as the buffer's own block when it is destroyed. The block reaches the stored
// record when the buffer is posted.
class TvrlCustomMemTable::BlobStream : public rtl::TMemoryStream {
public:
  BlobStream(TvrlCustomMemTable& table, TField* field, PvrlRecord record, TBlobStreamMode mode)
      : table_(table), field_(field), record_(record), mode_(mode) {
    if (mode == TBlobStreamMode::bmWrite) {
      Truncate();
      return;
    }
    if (!record_) return;
    const uint8_t* slot = table_.FCommon->GetFieldPointer(record_, field_);
    if (slot[0] == kPresenceNull) return;
    PvrlVarLength block = SlotReference(slot);
    if (!block && record_->RecordID >= 0) block = table_.VarLengthBlockOf(record_, field_);
    if (block && VarLengthSize(block) > 0) WriteBuffer(VarLengthBytes(block), VarLengthSize(block));
    SetPosition(0);
  }
  ~BlobStream() override {
    if (!modified_ || !record_) return;
    try {
      Flush();
      if (auto* bf = dynamic_cast<TBlobField*>(field_)) bf->SetModified(true);
      table_.DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field_));
    } catch (...) {
      // A destructor must not throw: the value is stored or the buffer is unchanged.
    }
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (mode_ != TBlobStreamMode::bmRead) modified_ = true;
    return rtl::TMemoryStream::Write(buffer, count);
  }

private:
  void Truncate() {
    Clear();
    if (record_) TvrlCommon::ClearIndirectSlot(table_.FCommon->GetFieldPointer(record_, field_));
    modified_ = true;
  }
  void Flush() {
    TvrlStoreLock lock(*table_.FCommon);
    uint8_t* slot = table_.FCommon->GetFieldPointer(record_, field_);
    TvrlCommon::ClearIndirectSlot(slot);
    if (Size() == 0) return;
    PvrlVarLength block = TvrlCommon::AllocVarLength(static_cast<int32_t>(Size()));
    std::memcpy(VarLengthBytes(block), Memory(), static_cast<size_t>(Size()));
    SetSlotReference(slot, block);
    slot[0] = kPresenceValue;
    table_.FCommon->MarkFieldModified(field_);
  }

  TvrlCustomMemTable& table_;
  TField* field_;
  PvrlRecord record_;
  TBlobStreamMode mode_;
  bool modified_ = false;
};

std::unique_ptr<rtl::TStream> TvrlCustomMemTable::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  TvrlStoreLock lock(*FCommon);
  if (!field || !field->IsBlob() || !(FCommon->FieldFlagsOf(field) & kFieldFlagVarLength))
    return TDataSet::CreateBlobStream(field, mode);
  if (mode != TBlobStreamMode::bmRead) {
    if (!FIgnoreReadOnly && field->ReadOnly())
      DatabaseError(rtl::Format(db::msg::FieldReadOnly, {field->DisplayName()}), this);
    if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert && !FOverrideActiveRecordBuffer)
      DatabaseError(db::msg::NotEditing);
  }
  return std::make_unique<BlobStream>(*this, field, FIsOpen ? ActiveRecord() : nullptr, mode);
}

}  // namespace vrl
