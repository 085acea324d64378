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
// definitions change. The layout itself is computed by TvrlCommon::LayoutRecord (layout.cpp).
//
// Errors: both functions raise EMemTableError, before anything is built, for a definition the
// engine cannot lay out: "Fielddef NAME (DISPLAY NAME) Datatype %d not supported." for a type it
// does not hold, "Fielddef NAME (DISPLAY NAME) Invalid field size %d." for a Size out of the
// type's range (typetable.h; an array whose elements would pass the slot limit counts as one),
// and "Too many fields: a record holds at most %d." when the slots would pass that limit.
#include <string>
#include <vector>

#include "db/fielddefs.h"

namespace vrl {

struct TvrlFieldDefEntry {
  std::string FullName;
  db::TFieldDef* Def = nullptr;
};

// Checks every definition (depth first, in layout order) without building anything.
void CheckFieldDefs(const db::TFieldDefs& defs);
// Checks the definitions, then lists them.
std::vector<TvrlFieldDefEntry> FlattenFieldDefs(const db::TFieldDefs& defs);

}  // namespace vrl
