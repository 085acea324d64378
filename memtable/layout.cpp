// The record layout: which types the engine stores, their sizes and storage classes, and the
// offsets of every slot in a record's data block.
#include <algorithm>
#include <cstring>
#include <string>

#include "memtable/errors.h"
#include "memtable/memtable.h"
#include "memtable/store.h"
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

}  // namespace

std::vector<TvrlFieldDefEntry> FlattenFieldDefs(const TFieldDefs& defs) {
  std::vector<TvrlFieldDefEntry> out;
  for (int i = 0; i < defs.Count(); ++i) flattenInto(out, defs[i], defs[i].Name());
  return out;
}

// ---- Sizes and storage classes -----------------------------------------------------------------

namespace {
bool isBlobType(TFieldType t) {
  switch (t) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default:
      return false;
  }
}
}  // namespace

bool TvrlCommon::IsSupportedFieldType(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftSmallint: case ftWord:
    case ftBoolean: case ftInteger: case ftAutoInc: case ftDate: case ftTime: case ftLongWord: case ftShortint:
    case ftByte: case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: case ftSingle: case ftBCD:
    case ftFMTBcd: case ftBytes: case ftVarBytes: case ftGuid: case ftTimeStamp: case ftOraTimeStamp:
    case ftOraInterval: case ftExtended: case ftADT: case ftArray:
      return true;
    default:
      return isBlobType(t);
  }
}

int TvrlCommon::GetFieldSize(TFieldType t, int size) {
  switch (t) {
    case ftString: case ftFixedChar: return size + 1;
    case ftWideString: case ftFixedWideChar: return size * 2 + 4;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    // Shortint and Byte are held as 32-bit values, as their native form is.
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: case ftLongWord: case ftShortint: case ftByte: return 4;
    // Single is held as a double, as its native form is.
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: case ftSingle: return 8;
    case ftBCD: case ftFMTBcd: return 34;
    case ftBytes: return size;
    case ftVarBytes: return size + 2;
    case ftGuid: return 39;
    case ftTimeStamp: case ftOraTimeStamp: return 16;
    case ftOraInterval: return 21;
    case ftExtended: return 10;
    default: return 0;
  }
}

bool TvrlCommon::GetFieldIsVarLength(TFieldType t, int size) const {
  switch (t) {
    case ftString: case ftBytes: case ftVarBytes: case ftFixedChar: case ftWideString:
      if (size > 12) return FPerformance != TvrlPerformance::mtpfFast;
      return false;
    default:
      return isBlobType(t);
  }
}

// ---- The layout ----------------------------------------------------------------------------------

void TvrlCommon::LayoutRecord(int fieldCount) {
  TvrlCustomMemTable& table = *FOwner;
  TFieldDefs& defs = table.FieldDefs();
  if (defs.Count() == 0) throw EMemTableError(msg::NoFields);

  FBookmarkArraySize = FAttachMaxCount * kBookmarkEntrySize;
  FFixedRecordSize = 0;
  FFieldCount = fieldCount;
  std::fill(FFieldFlags.begin(), FFieldFlags.end(), uint8_t{0});

  const std::vector<TvrlFieldDefEntry> entries = FlattenFieldDefs(defs);
  const size_t needed = entries.size();
  FLayoutCount = 0;   // no slot is valid until the layout is complete
  if (FFieldOfs.size() < needed) {
    // Grow with room to spare so that a few more definitions next time do not reallocate.
    FFieldOfs.resize(needed + 20, 0);
    FFieldFlags.resize(needed + 20, 0);
  }

  // First pass: storage classes and the fixed area. The flattened list already visits children
  // after their parent and array elements Size times, as the slots must be ordered.
  for (size_t k = 0; k < needed; ++k) {
    const TFieldDef& def = *entries[k].Def;
    if (!IsSupportedFieldType(def.DataType()))
      throw EMemTableError(std::string(msg::FieldDefPrefix) + def.Name() + " (" + def.DisplayName() + ")" +
                           rtl::Format(msg::DataTypeNotSupported, {static_cast<int>(def.DataType())}));
    FFieldFlags[k] = 0;
    if (GetFieldIsVarLength(def.DataType(), def.Size())) {
      FFieldFlags[k] = kFieldFlagVarLength;
      if (table.OnSetupField) {
        TField* field = table.FindFieldByNo(static_cast<int>(k) + 1);
        if (field && !field->IsBlob()) table.OnSetupField(&table, field, FFieldFlags[k]);
      }
    }
    if (FFieldFlags[k] & kFieldFlagVarLength) {
      FFieldOfs[k] = -1;
    } else {
      FFieldOfs[k] = FFixedRecordSize;
      FFixedRecordSize += GetFieldSize(def.DataType(), def.Size()) + 1;
    }
  }

  FStartCalculated = FFixedRecordSize;
  FCalcRecordSize = table.CalcFieldsSize();
  FStartBookmarks = FStartCalculated + FCalcRecordSize;
  FStartVarLength = FStartBookmarks + FBookmarkArraySize;

  // Second pass: the var-length area, in definition order.
  FVarLengthCount = 0;
  for (size_t k = 0; k < needed; ++k) {
    if (!(FFieldFlags[k] & kFieldFlagVarLength)) continue;
    if (FPerformance == TvrlPerformance::mtpfSmall) FFieldFlags[k] |= kFieldFlagCompress;
    FFieldOfs[k] = FStartVarLength + FVarLengthCount * kIndirectSlotSize;
    ++FVarLengthCount;
  }

  FVarLengthRecordSize = FVarLengthCount * kIndirectSlotSize;
  FFixedRecordSize = FStartVarLength;
  FDataRecordSize = FStartVarLength + FVarLengthRecordSize;
  FTotalRecordSize = kRecordHeaderSize + FDataRecordSize;
  FLayoutCount = static_cast<int>(needed);
  FIsDataModified = false;
  for (uint8_t& f : FFieldFlags) f &= static_cast<uint8_t>(~kFieldFlagModified);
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
  switch (field->DataType()) {
    case ftString: case ftFixedChar:
      size = static_cast<int>(strnlen(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size - 1))) + 1;
      break;
    case ftWideString: case ftFixedWideChar: {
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
