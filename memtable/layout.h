#pragma once
// The flattened list of field definitions that the record layout and field binding share.
//
// Every definition is listed under its full name, depth first: a top-level definition under its
// name; a child of an ftADT under "Parent.Child"; a child of a definition marked faUnNamed under
// its bare name; an ftArray of Size n is followed by n element entries "Name[i]" that all refer
// to the array's first child definition, each followed (when that child is an ftADT) by the
// child's children under "Name[i].Child". Entry k describes the slot whose offset and flags the
// store keeps at index k, and the field object bound to it has FieldNo k + 1.
//
// The entries point into the definitions they were built from; rebuild the list whenever the
// definitions change. The layout itself is computed by BuildRecordLayout (below, layout.cpp).
//
// Errors: both functions raise EMemTableError, before anything is built, for a definition the
// engine cannot lay out: "Fielddef NAME (DISPLAY NAME) Datatype %d not supported." for a type it
// does not hold, "Fielddef NAME (DISPLAY NAME) Invalid field size %d." for a Size out of the
// type's range (typetable.h; an array whose elements would pass the slot limit counts as one),
// and "Too many fields: a record holds at most %d." when the slots would pass that limit.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/fielddefs.h"
#include "memtable/vrlMemTypes.h"

namespace vrl {

struct TvrlFieldDefEntry {
  std::string FullName;
  db::TFieldDef* Def = nullptr;
};

// Checks every definition (depth first, in layout order) without building anything.
void CheckFieldDefs(const db::TFieldDefs& defs);
// Checks the definitions, then lists them.
std::vector<TvrlFieldDefEntry> FlattenFieldDefs(const db::TFieldDefs& defs);

// Where every slot lies in a record's data block, and the sizes of the block's areas (the fixed
// field area, the calculated area, the bookmark area with one entry per attachable table, and the
// var-length area of indirect slots). A plain value: built from field definitions by
// BuildRecordLayout, then held by the store (TvrlCommon::SetLayout), which lays every record out
// by it. Entry k of FieldOfs/FieldFlags is the slot of flattened definition k (field number k + 1).
struct TvrlRecordLayout {
  std::vector<int> FieldOfs;
  std::vector<uint8_t> FieldFlags;   // kFieldFlagVarLength, kFieldFlagCompress
  int BookmarkArraySize = 0;
  int FixedRecordSize = 0;           // the offset of the var-length area: bytes a plain copy moves
  int TotalRecordSize = kRecordHeaderSize;
  int DataRecordSize = 0;
  int CalcRecordSize = 0;
  int VarLengthRecordSize = 0;
  int StartCalculated = 0;
  int StartBookmarks = 0;
  int StartVarLength = 0;
  int VarLengthCount = 0;

  int SlotCount() const { return static_cast<int>(FieldOfs.size()); }
};

// What a layout depends on besides the definitions.
struct TvrlLayoutSettings {
  TvrlPerformance Performance = TvrlPerformance::mtpfFast;
  int AttachMaxCount = 1;
  int CalcRecordSize = 0;
  // Asked for each slot that the rules make indirect, blobs excepted, with the slot's number (k)
  // and its flags; may clear kFieldFlagVarLength to keep the value inline.
  std::function<void(int slot, uint8_t& flags)> SetupField;
};

// Lays out records for `defs`. Raises EMemTableError for no definitions, for definitions the engine
// cannot hold (see FlattenFieldDefs) and, with "Record size %d exceeds the limit of %d bytes.",
// for a data block beyond kMaxDataRecordSize. Sizes are summed in 64 bits: nothing wraps.
TvrlRecordLayout BuildRecordLayout(const db::TFieldDefs& defs, const TvrlLayoutSettings& settings);

}  // namespace vrl
