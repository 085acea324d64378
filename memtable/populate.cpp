// TvrlTableEngine::PopulateField and PopulateRecord: variants written straight into a record's
// slots, for the engine's own use (keys, ranges, lookups, auto-increment numbering). Unlike a
// write through a field object there is no edit-state, read-only or validation check and no
// data event.
#include <algorithm>
#include <cstring>

#include "memtable/blobstream.h"
#include "memtable/memtable.h"
#include "memtable/slotcodec.h"
#include "rtl/format.h"

namespace vrl {

using namespace db;

namespace {

// Encodes `value` for `field` into `out` and returns how many of its bytes the slot takes: a blob's
// all of them, anything else at most the slot's storage size.
int convert(const rtl::Variant& value, const TField* field, int storageSize, TvrlSlotValue& out) {
  if (!EncodeSlotValue(field->DataType(), field->Size(), value, out))
    throw EMemTableError(std::string(msg::PopulateFieldPrefix) +
                         rtl::Format(msg::DataTypeNotSupported, {static_cast<int>(field->DataType())}));
  return FieldTypeInfo(field->DataType()).IsBlob() ? out.Size() : std::min(out.Size(), storageSize);
}

}  // namespace

void TvrlTableEngine::PopulateField(PvrlRecord record, TField* field, const rtl::Variant& value) {
  uint8_t* slot = FCommon->GetFieldPointer(record, field);
  if (!slot) return;
  const int storageSize = SlotValueSize(field);
  TvrlStoreLock lock(*FCommon);
  const bool indirect = FCommon->FieldFlagsOf(field) & kFieldFlagVarLength;   // 0 for calculated fields
  if (value.IsMissing()) {
    if (indirect) TvrlCommon::ClearIndirectSlot(slot);
    else std::memset(slot + 1, 0, static_cast<size_t>(storageSize));
    slot[0] = value.IsEmpty() ? kPresenceUnassigned : kPresenceNull;
    return;
  }
  // Converted first: a value that does not convert leaves the slot as it was.
  TvrlSlotValue bytes;
  const int size = convert(value, field, storageSize, bytes);
  if (indirect && FieldTypeInfo(field->DataType()).IsBlob()) {
    // Stored as a blob stream stores it: through OnCompressBlobStream, and an empty blob as null.
    rtl::TMemoryStream blob;
    if (size > 0) blob.WriteBuffer(bytes.Data(), size);
    PvrlVarLength block = MakeBlobBlock(table_, blob);
    TvrlCommon::ClearIndirectSlot(slot);
    SetSlotReference(slot, block);
    slot[0] = block ? kPresenceValue : kPresenceNull;
  } else if (indirect) {
    StoreIndirectValue(record, field, bytes.Data(), size);
  } else {
    std::memcpy(slot + 1, bytes.Data(), static_cast<size_t>(size));
    std::memset(slot + 1 + size, 0, static_cast<size_t>(storageSize - size));
    slot[0] = kPresenceValue;
  }
  if (field->FieldNo() >= 1) FCommon->MarkFieldModified(field);
}

void TvrlTableEngine::PopulateRecord(PvrlRecord record, std::string_view fieldNames, const rtl::Variant& values) {
  TvrlFieldList list;
  list.Build(&table_, fieldNames);
  PopulateRecord(record, list, values);
}

void TvrlTableEngine::PopulateRecord(PvrlRecord record, const TvrlFieldList& list, const rtl::Variant& values) {
  const bool isArray = values.IsArray();
  if (isArray && values.DimCount() > 1) throw EMemTableError(msg::InvalidDimensionCount);
  if (!isArray && list.Count() > 1) throw EMemTableError(msg::MoreFieldsThanValues);
  if (list.Count() == 0) throw EMemTableError(msg::NoFields);
  if (!isArray) {
    PopulateField(record, list.Fields[0], values);
    return;
  }
  // An array too short for the fields would leave the record half written: refuse it first.
  const int low = values.LowBound(1);
  if (values.HighBound(1) - low + 1 < list.Count()) throw EMemTableError(msg::MoreFieldsThanValues);
  for (int i = 0; i < list.Count(); ++i) PopulateField(record, list.Fields[static_cast<size_t>(i)], values.At(low + i));
}

}  // namespace vrl
