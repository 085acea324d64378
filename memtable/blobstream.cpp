// TvrlBlobStream: a blob field of the active record as a memory stream (see blobstream.h).
#include "memtable/blobstream.h"

#include <climits>
#include <cstring>

#include "db/dataset.h"
#include "db/dbconsts.h"
#include "memtable/store.h"
#include "rtl/format.h"

namespace vrl {

using namespace db;

std::function<void(const std::exception&)> TvrlBlobStream::ApplicationHandleException;

TvrlBlobStream::TvrlBlobStream(TBlobField* field, TBlobStreamMode mode, TvrlBlobStreamSite site)
    : FField(field), FSite(std::move(site)), FMode(mode), FFieldNo(field->FieldNo()) {
  TvrlCommon& store = FSite.Host->FieldStore();
  TvrlStoreLock lock(store);
  TDataSet& dataSet = FSite.Host->FieldDataSet();
  if (mode != TBlobStreamMode::bmRead) {
    if (!FSite.IgnoreReadOnly && field->ReadOnly())
      DatabaseError(rtl::Format(db::msg::FieldReadOnly, {field->DisplayName()}));
    if (dataSet.State() != TDataSetState::dsEdit && dataSet.State() != TDataSetState::dsInsert)
      DatabaseError(db::msg::NotEditing);
  }
  FWorkBuffer = FSite.Buffer;
  // Without a record, or for a field that has no var-length slot, the stream just stays empty.
  if (!FWorkBuffer || FFieldNo < 1 || !(store.FieldFlagsOf(field) & kFieldFlagVarLength)) return;
  FpWorkBufferField = store.GetFieldPointer(FWorkBuffer, field);
  FpWorkBufferBlob = FpWorkBufferField + 1;
  if (mode == TBlobStreamMode::bmWrite) {
    Truncate();
    return;
  }
  // The block as every read of an indirect value finds it: the buffer's own, or that of the
  // stored record the buffer was fetched from (by handle: a slot reused by another record must
  // not lend its blob). When that record is gone, so are the bytes: EMemTableInvalidRecord, not
  // an empty blob. A buffer that claims a value but is tied to no stored record reads as empty.
  PvrlVarLength block =
      FpWorkBufferField[0] != kPresenceNull ? FSite.BlockOf(FWorkBuffer, field) : nullptr;
  if (block) {
    const int32_t n = VarLengthSize(block);
    if (FSite.Host->OnDecompressBlobStream) {
      rtl::TMemoryStream compressed;
      if (n > 0) compressed.WriteBuffer(VarLengthBytes(block), n);
      compressed.SetPosition(0);
      FSite.Host->OnDecompressBlobStream(&dataSet, compressed, *this);
    } else if (n > 0) {
      WriteBuffer(VarLengthBytes(block), n);
    }
  }
  SetPosition(0);
}

TvrlBlobStream::~TvrlBlobStream() {
  if (!FModified || !FpWorkBufferField) return;
  try {
    Flush();
    FField->SetModified(true);
    FSite.Host->FieldDataSet().DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(FField));
  } catch (const std::exception& e) {
    FSite.PendingWrite->Failed(FField, std::current_exception());
    if (ApplicationHandleException) {
      try {
        ApplicationHandleException(e);
      } catch (...) {
        // The handler's own failure must not leave a destructor.
      }
    }
  } catch (...) {
    // Nothing but std::exception is thrown here; a destructor lets nothing out regardless.
  }
}

int64_t TvrlBlobStream::Write(const void* buffer, int64_t count) {
  if (FMode != TBlobStreamMode::bmRead) FModified = true;
  return rtl::TMemoryStream::Write(buffer, count);
}

void TvrlBlobStream::Truncate() {
  Clear();
  if (FpWorkBufferField) TvrlCommon::ClearIndirectSlot(FpWorkBufferField);
  FModified = true;
}

namespace {

// A var-length block holding `size` bytes; a blob beyond the block's 32-bit length cannot be kept.
PvrlVarLength blockFrom(const uint8_t* data, int64_t size) {
  if (size <= 0) return nullptr;
  if (size > INT32_MAX) throw rtl::EWriteError("Stream write error");
  PvrlVarLength block = TvrlCommon::AllocVarLength(static_cast<int32_t>(size), false);
  std::memcpy(VarLengthBytes(block), data, static_cast<size_t>(size));
  return block;
}

}  // namespace

PvrlVarLength MakeBlobBlock(TvrlFieldHost& table, rtl::TMemoryStream& blob) {
  if (!table.OnCompressBlobStream) return blockFrom(blob.Memory(), blob.Size());
  rtl::TMemoryStream compressed;
  blob.SetPosition(0);
  table.OnCompressBlobStream(&table.FieldDataSet(), blob, compressed);
  return blockFrom(compressed.Memory(), compressed.Size());
}

void TvrlBlobStream::Flush() {
  PvrlVarLength block = MakeBlobBlock(*FSite.Host, *this);
  TvrlCommon::ClearIndirectSlot(FpWorkBufferField);
  FSite.PendingWrite->Written(FField);
  SetSlotReference(FpWorkBufferField, block);
  FpWorkBufferField[0] = block ? kPresenceValue : kPresenceNull;
  FSite.Host->FieldStore().MarkFieldModified(FField);
}

}  // namespace vrl
