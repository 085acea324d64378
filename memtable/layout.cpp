// The record layout: the offsets of every slot in a record's data block, from the field
// definitions and what the type table (typetable.h) says about their types.
#include <algorithm>
#include <cstring>
#include <string>

#include "memtable/errors.h"
#include "memtable/memtable.h"
#include "memtable/store.h"
#include "memtable/typetable.h"
#include "rtl/format.h"

namespace vrl {

using namespace db;

// ---- Flattened definitions ---------------------------------------------------------------------

namespace {

void flattenInto(std::vector<TvrlFieldDefEntry>& out, TFieldDef& def, const std::string& fullName);

void flattenChildren(std::vector<TvrlFieldDefEntry>& out, TFieldDef& parent, const std::string& parentName) {
  if (!parent.HasChildDefs()) return;
  TFieldDefs& children = parent.ChildDefs();
  if (parent.DataType() == ftArray) {
    // Every element refers to the array's (first) child definition.
    TFieldDef& element = children[0];
    for (int i = 0; i < parent.Size(); ++i)
      flattenInto(out, element, parentName + "[" + std::to_string(i) + "]");
    return;
  }
  const bool unnamed = parent.Attributes().Contains(TFieldAttribute::faUnNamed);
  for (int i = 0; i < children.Count(); ++i) {
    TFieldDef& child = children[i];
    flattenInto(out, child, unnamed ? child.Name() : parentName + "." + child.Name());
  }
}

void flattenInto(std::vector<TvrlFieldDefEntry>& out, TFieldDef& def, const std::string& fullName) {
  out.push_back({fullName, &def});
  flattenChildren(out, def, fullName);
}

std::string fieldDefPrefix(const TFieldDef& def) {
  return std::string(msg::FieldDefPrefix) + def.Name() + " (" + def.DisplayName() + ")";
}

// The slots `def` takes (itself, its children, an array's elements), checking each definition on
// the way, in the order the layout visits them. The count is bounded before it can grow: an array
// is refused as soon as its elements would pass the limit, so nothing is ever expanded that big.
int64_t checkedSlotCount(const TFieldDef& def) {
  const TFieldType type = def.DataType();
  const TvrlTypeInfo& info = FieldTypeInfo(type);
  if (!info.Supported())
    throw EMemTableError(fieldDefPrefix(def) + rtl::Format(msg::DataTypeNotSupported, {static_cast<int>(type)}));
  if (!IsValidFieldSize(info, def.Size()))
    throw EMemTableError(fieldDefPrefix(def) + rtl::Format(msg::InvalidFieldSize, {def.Size()}));
  int64_t slots = 1;
  if (!def.HasChildDefs()) return slots;
  TFieldDefs& children = const_cast<TFieldDef&>(def).ChildDefs();
  if (type == ftArray) {
    const int64_t elements = checkedSlotCount(children[0]) * def.Size();
    if (elements > kMaxLayoutFields)
      throw EMemTableError(fieldDefPrefix(def) + rtl::Format(msg::InvalidFieldSize, {def.Size()}));
    return slots + elements;
  }
  for (int i = 0; i < children.Count(); ++i) {
    slots += checkedSlotCount(children[i]);
    if (slots > kMaxLayoutFields) throw EMemTableError(rtl::Format(msg::TooManyFields, {kMaxLayoutFields}));
  }
  return slots;
}

}  // namespace

void CheckFieldDefs(const TFieldDefs& defs) {
  int64_t slots = 0;
  for (int i = 0; i < defs.Count(); ++i) {
    slots += checkedSlotCount(defs[i]);
    if (slots > kMaxLayoutFields) throw EMemTableError(rtl::Format(msg::TooManyFields, {kMaxLayoutFields}));
  }
}

std::vector<TvrlFieldDefEntry> FlattenFieldDefs(const TFieldDefs& defs) {
  CheckFieldDefs(defs);
  std::vector<TvrlFieldDefEntry> out;
  for (int i = 0; i < defs.Count(); ++i) flattenInto(out, defs[i], defs[i].Name());
  return out;
}

// ---- Sizes and storage classes -----------------------------------------------------------------

bool TvrlCommon::IsSupportedFieldType(TFieldType t) { return FieldTypeInfo(t).Supported(); }

int TvrlCommon::GetFieldSize(TFieldType t, int size) {
  // Sizes the layout refuses can still be asked about; they must not overflow here either.
  return static_cast<int>(std::clamp<int64_t>(StorageSize(FieldTypeInfo(t), size), 0, INT32_MAX));
}

bool TvrlCommon::GetFieldIsVarLength(TFieldType t, int size) const {
  const TvrlTypeInfo& info = FieldTypeInfo(t);
  if (info.VarLengthEligible() && size >= kVarLengthMinSize) return FPerformance != TvrlPerformance::mtpfFast;
  return info.IsBlob();
}

// ---- The layout ----------------------------------------------------------------------------------

void TvrlCommon::LayoutRecord(int fieldCount) {
  TvrlCustomMemTable& table = *FOwner;
  TFieldDefs& defs = table.FieldDefs();
  if (defs.Count() == 0) throw EMemTableError(msg::NoFields);

  // Every definition is checked (type, Size, slot count) before anything is flattened.
  const std::vector<TvrlFieldDefEntry> entries = FlattenFieldDefs(defs);
  const size_t needed = entries.size();
  FLayoutCount = 0;   // no slot is valid until the layout is complete

  // The layout is worked out aside, in 64 bits, and only taken over once the record is known to
  // fit: a refused definition leaves the store as it was.
  std::vector<int64_t> ofs(needed, -1);
  std::vector<uint8_t> flags(needed, 0);

  // First pass: storage classes and the fixed area. The flattened list already visits children
  // after their parent and array elements Size times, as the slots must be ordered.
  int64_t fixedSize = 0;
  for (size_t k = 0; k < needed; ++k) {
    const TFieldDef& def = *entries[k].Def;
    if (GetFieldIsVarLength(def.DataType(), def.Size())) {
      flags[k] = kFieldFlagVarLength;
      if (table.OnSetupField) {
        TField* field = table.FindFieldByNo(static_cast<int>(k) + 1);
        if (field && !field->IsBlob()) table.OnSetupField(&table, field, flags[k]);
      }
    }
    if (!(flags[k] & kFieldFlagVarLength)) {
      ofs[k] = fixedSize;
      fixedSize += StorageSize(FieldTypeInfo(def.DataType()), def.Size()) + 1;
    }
  }

  const int64_t startCalculated = fixedSize;
  const int64_t calcSize = table.CalcFieldsSize();
  const int64_t bookmarkSize = int64_t{FAttachMaxCount} * kBookmarkEntrySize;
  const int64_t startBookmarks = startCalculated + calcSize;
  const int64_t startVarLength = startBookmarks + bookmarkSize;

  // Second pass: the var-length area, in definition order.
  int64_t varLengthCount = 0;
  for (size_t k = 0; k < needed; ++k) {
    if (!(flags[k] & kFieldFlagVarLength)) continue;
    if (FPerformance == TvrlPerformance::mtpfSmall) flags[k] |= kFieldFlagCompress;
    ofs[k] = startVarLength + varLengthCount * kIndirectSlotSize;
    ++varLengthCount;
  }
  const int64_t dataSize = startVarLength + varLengthCount * kIndirectSlotSize;
  if (dataSize > kMaxDataRecordSize)
    throw EMemTableError(rtl::Format(msg::RecordTooLarge, {static_cast<long long>(dataSize),
                                                           static_cast<long long>(kMaxDataRecordSize)}));

  if (FFieldOfs.size() < needed) {
    // Grow with room to spare so that a few more definitions next time do not reallocate.
    FFieldOfs.resize(needed + 20, 0);
    FFieldFlags.resize(needed + 20, 0);
  }
  std::fill(FFieldFlags.begin(), FFieldFlags.end(), uint8_t{0});
  for (size_t k = 0; k < needed; ++k) {
    FFieldOfs[k] = static_cast<int>(ofs[k]);
    FFieldFlags[k] = flags[k];
  }
  FFieldCount = fieldCount;
  FBookmarkArraySize = static_cast<int>(bookmarkSize);
  FStartCalculated = static_cast<int>(startCalculated);
  FCalcRecordSize = static_cast<int>(calcSize);
  FStartBookmarks = static_cast<int>(startBookmarks);
  FStartVarLength = static_cast<int>(startVarLength);
  FVarLengthCount = static_cast<int>(varLengthCount);
  FVarLengthRecordSize = FVarLengthCount * kIndirectSlotSize;
  FFixedRecordSize = FStartVarLength;
  FDataRecordSize = static_cast<int>(dataSize);
  FTotalRecordSize = kRecordHeaderSize + FDataRecordSize;
  FLayoutCount = static_cast<int>(needed);
  FIsDataModified = false;
}

uint8_t TvrlCommon::FieldFlagsOf(const TField* field) const {
  const int no = field->FieldNo();
  if (no < 1 || no > FLayoutCount) return 0;
  return FFieldFlags[static_cast<size_t>(no - 1)];
}

bool TvrlCommon::HasSlot(const TField* field) const {
  const int no = field->FieldNo();
  if (no >= 1) return no <= FLayoutCount;
  return (field->FieldKind() == TFieldKind::fkCalculated || field->FieldKind() == TFieldKind::fkLookup) &&
         field->Offset() >= 0 && field->Offset() + field->DataSize() + 1 <= FCalcRecordSize;
}

int TvrlCommon::GetFieldDataOffset(const TField* field) const {
  if (!HasSlot(field)) return -1;
  if (field->FieldNo() >= 1) return FFieldOfs[static_cast<size_t>(field->FieldNo() - 1)];
  return FStartCalculated + field->Offset();
}

uint8_t* TvrlCommon::GetFieldPointer(PvrlRecord record, const TField* field) const {
  const int offset = GetFieldDataOffset(field);
  if (!record || !record->Data || offset < 0) return nullptr;
  return record->Data + offset;
}

// ---- Default compression hooks -------------------------------------------------------------------

const uint8_t* TvrlCommon::CompressFieldBuffer(const TField* field, const uint8_t* buffer, int& size) const {
  if (!buffer || size <= 0) return buffer;
  switch (FieldTypeInfo(field->DataType()).value) {
    case TvrlValueKind::AnsiText:
      size = static_cast<int>(strnlen(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size - 1))) + 1;
      break;
    case TvrlValueKind::WideText: {
      // Count UTF-16 units up to the terminator, never past the buffer.
      const int maxUnits = (size - 2) / 2;
      int units = 0;
      while (units < maxUnits && (buffer[units * 2] != 0 || buffer[units * 2 + 1] != 0)) ++units;
      size = units * 2 + 2;
      break;
    }
    default:
      break;
  }
  return buffer;
}

const uint8_t* TvrlCommon::DecompressFieldBuffer(const TField*, const uint8_t* buffer, int&) const {
  return buffer;
}

}  // namespace vrl
