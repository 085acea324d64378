/*
 * Turns a field type's ordinal into its spelled name by indexing a static table with the
 * enumerator's value.
 */
#include "db/fieldtypes.h"

namespace db {

const char* FieldTypeName(TFieldType t) {
  // Entries must follow the order of TFieldType. Too many fail to compile, but too few leave null
  // pointers at the end.
  static const char* const names[kFieldTypeCount] = {
      "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord",
      "ftBoolean", "ftFloat", "ftCurrency", "ftBCD", "ftDate",
      "ftTime", "ftDateTime", "ftBytes", "ftVarBytes", "ftAutoInc",
      "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle",
      "ftDBaseOle", "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString",
      "ftLargeint", "ftADT", "ftArray", "ftReference", "ftDataSet",
      "ftOraBlob", "ftOraClob", "ftVariant", "ftInterface", "ftIDispatch",
      "ftGuid", "ftTimeStamp", "ftFMTBcd", "ftFixedWideChar", "ftWideMemo",
      "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint", "ftByte",
      "ftExtended", "ftConnection", "ftParams", "ftStream", "ftTimeStampOffset",
      "ftObject", "ftSingle"};
  // The enum's byte can hold values up to 255: 51 gives "ftSingle", 52 and above the empty string
  // instead of a read past the table.
  return static_cast<unsigned>(t) < kFieldTypeCount ? names[t] : "";
}

}  // namespace db
