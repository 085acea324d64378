// The record layout: the offsets of every slot in a record's data block, from the field
// definitions and what the type table (typetable.h) says about their types.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "db/dataset.h"
#include "memtable/errors.h"
#include "memtable/field_host.h"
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
int64_t checkedSlotCount(const TFieldDef& def);

// The slots of every definition in `defs`, refused as soon as they pass the limit.
int64_t checkedSlotCount(const TFieldDefs& defs) {
  int64_t slots = 0;
  for (int i = 0; i < defs.Count(); ++i) {
    slots += checkedSlotCount(defs[i]);
    if (slots > kMaxLayoutFields) throw EMemTableError(rtl::Format(msg::TooManyFields, {kMaxLayoutFields}));
  }
  return slots;
}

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
  return slots + checkedSlotCount(children);
}

}  // namespace

void CheckFieldDefs(const TFieldDefs& defs) { checkedSlotCount(defs); }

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

namespace {
// Blobs always live in var-length blocks; long texts do unless the table is tuned for speed.
bool heldIndirect(const TvrlTypeInfo& info, int size, TvrlPerformance performance) {
  if (info.VarLengthEligible() && size >= kVarLengthMinSize) return performance != TvrlPerformance::mtpfFast;
  return info.IsBlob();
}
}  // namespace

bool TvrlCommon::GetFieldIsVarLength(TFieldType t, int size) const {
  return heldIndirect(FieldTypeInfo(t), size, FPerformance);
}

// ---- The layout ----------------------------------------------------------------------------------

TvrlRecordLayout BuildRecordLayout(const TFieldDefs& defs, const TvrlLayoutSettings& settings) {
  if (defs.Count() == 0) throw EMemTableError(msg::NoFields);
  // Every definition is checked (type, Size, slot count) before anything is flattened.
  const std::vector<TvrlFieldDefEntry> entries = FlattenFieldDefs(defs);
  const size_t needed = entries.size();

  // Worked out in 64 bits, and handed out only once the record is known to fit.
  std::vector<int64_t> ofs(needed, -1);
  std::vector<uint8_t> flags(needed, 0);

  // First pass: storage classes and the fixed area. The flattened list already visits children
  // after their parent and array elements Size times, as the slots must be ordered.
  int64_t fixedSize = 0;
  for (size_t k = 0; k < needed; ++k) {
    const TvrlTypeInfo& info = FieldTypeInfo(entries[k].Def->DataType());
    const int size = entries[k].Def->Size();
    if (heldIndirect(info, size, settings.Performance)) {
      flags[k] = kFieldFlagVarLength;
      if (settings.SetupField && !info.IsBlob()) settings.SetupField(static_cast<int>(k), flags[k]);
    }
    if (!(flags[k] & kFieldFlagVarLength)) {
      ofs[k] = fixedSize;
      fixedSize += StorageSize(info, size) + 1;
    }
  }

  const int64_t startCalculated = fixedSize;
  const int64_t calcSize = settings.CalcRecordSize;
  const int64_t bookmarkSize = int64_t{settings.AttachMaxCount} * kBookmarkEntrySize;
  const int64_t startBookmarks = startCalculated + calcSize;
  const int64_t startVarLength = startBookmarks + bookmarkSize;

  // Second pass: the var-length area, in definition order.
  int64_t varLengthCount = 0;
  for (size_t k = 0; k < needed; ++k) {
    if (!(flags[k] & kFieldFlagVarLength)) continue;
    if (settings.Performance == TvrlPerformance::mtpfSmall) flags[k] |= kFieldFlagCompress;
    ofs[k] = startVarLength + varLengthCount * kIndirectSlotSize;
    ++varLengthCount;
  }
  const int64_t dataSize = startVarLength + varLengthCount * kIndirectSlotSize;
  if (dataSize > kMaxDataRecordSize)
    throw EMemTableError(rtl::Format(msg::RecordTooLarge, {static_cast<long long>(dataSize),
                                                           static_cast<long long>(kMaxDataRecordSize)}));

  TvrlRecordLayout layout;
  layout.FieldOfs.assign(ofs.begin(), ofs.end());
  layout.FieldFlags = std::move(flags);
  layout.BookmarkArraySize = static_cast<int>(bookmarkSize);
  layout.StartCalculated = static_cast<int>(startCalculated);
  layout.CalcRecordSize = static_cast<int>(calcSize);
  layout.StartBookmarks = static_cast<int>(startBookmarks);
  layout.StartVarLength = static_cast<int>(startVarLength);
  layout.VarLengthCount = static_cast<int>(varLengthCount);
  layout.VarLengthRecordSize = layout.VarLengthCount * kIndirectSlotSize;
  layout.FixedRecordSize = layout.StartVarLength;
  layout.DataRecordSize = static_cast<int>(dataSize);
  layout.TotalRecordSize = kRecordHeaderSize + layout.DataRecordSize;
  return layout;
}

namespace {
// One sequence for every store: tables on different stores never take one's stamp for another's.
uint64_t NextLayoutStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

void TvrlCommon::LayoutRecord(int fieldCount) {
  TvrlFieldHost& host = FOwner->StoreFieldHost();
  db::TDataSet& table = host.FieldDataSet();
  // No slot is valid while the layout is being made, nor after a refused one.
  FLayout.FieldOfs.clear();
  FLayout.FieldFlags.clear();
  FLayoutStamp = NextLayoutStamp();
  FModifiedFlags.reset();
  TvrlLayoutSettings settings;
  settings.Performance = FPerformance;
  settings.AttachMaxCount = FAttachMaxCount;
  settings.CalcRecordSize = table.CalcFieldsSize();
  if (host.OnSetupField) {
    settings.SetupField = [&host, &table](int slot, uint8_t& flags) {
      if (TField* field = host.FindFieldByNo(slot + 1)) host.OnSetupField(&table, field, flags);
    };
  }
  SetLayout(BuildRecordLayout(table.FieldDefs(), settings), fieldCount);
}

#ifndef NDEBUG
namespace {
// The store walks the var-length slots by their area (ForEachVarLengthSlot): the area must hold
// exactly the slots whose flags say so, one after another in field order.
void checkVarLengthArea(const TvrlRecordLayout& layout) {
  int i = 0;
  for (size_t k = 0; k < layout.FieldOfs.size(); ++k) {
    if (!(layout.FieldFlags[k] & kFieldFlagVarLength)) continue;
    if (layout.FieldOfs[k] != layout.StartVarLength + i * kIndirectSlotSize)
      throw EMemTableInvariantError("Record layout: var-length slot " + std::to_string(k) + " lies outside its place");
    ++i;
  }
  if (i != layout.VarLengthCount)
    throw EMemTableInvariantError("Record layout: " + std::to_string(i) + " var-length slots, " +
                                  std::to_string(layout.VarLengthCount) + " counted");
}
}  // namespace
#endif

void TvrlCommon::SetLayout(TvrlRecordLayout layout, int fieldCount) {
#ifndef NDEBUG
  checkVarLengthArea(layout);
#endif
  FLayout = std::move(layout);
  FLayoutStamp = NextLayoutStamp();
  // Value-initialised: no field written yet.
  FModifiedFlags = std::make_unique<std::atomic<uint8_t>[]>(FLayout.FieldFlags.size());
  FFieldCount = fieldCount;
  FIsDataModified = false;
}

uint8_t TvrlCommon::FieldFlagsOf(const TField* field) const {
  const int no = field->FieldNo();
  if (no < 1 || no > FLayout.SlotCount()) return 0;
  return FLayout.FieldFlags[static_cast<size_t>(no - 1)];
}

bool TvrlCommon::HasSlot(const TField* field) const {
  const int no = field->FieldNo();
  if (no >= 1) return no <= FLayout.SlotCount();
  return (field->FieldKind() == TFieldKind::fkCalculated || field->FieldKind() == TFieldKind::fkLookup) &&
         field->Offset() >= 0 && field->Offset() + field->DataSize() + 1 <= FLayout.CalcRecordSize;
}

int TvrlCommon::GetFieldDataOffset(const TField* field) const {
  if (!HasSlot(field)) return -1;
  if (field->FieldNo() >= 1) return FLayout.FieldOfs[static_cast<size_t>(field->FieldNo() - 1)];
  return FLayout.StartCalculated + field->Offset();
}

uint8_t* TvrlCommon::GetFieldPointer(PvrlRecord record, const TField* field) const {
  const int offset = GetFieldDataOffset(field);
  if (!record || offset < 0) return nullptr;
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
