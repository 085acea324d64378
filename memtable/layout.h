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
#include <string>
#include <vector>

#include "db/fielddefs.h"

namespace vrl {

struct TvrlFieldDefEntry {
  std::string FullName;
  db::TFieldDef* Def = nullptr;
};

std::vector<TvrlFieldDefEntry> FlattenFieldDefs(const db::TFieldDefs& defs);

}  // namespace vrl
