/*
 * Gives fields, datasets and the filter code one shared set of type codes, states, events and
 * options. TFieldType is the one unscoped enumeration, so its values convert to integers
 * implicitly and can index tables such as the one behind FieldTypeName. The others are scoped, and
 * those meant to be combined have an rtl::EnumSet alias beside them.
 */
#pragma once
// The dataset framework's enumerations. Ordinals matter: field type numbers are written to
// binary images and used as constant type codes by the filter compiler, so the order of
// TFieldType must never change.
#include <cstdint>

#include "rtl/enumset.h"

namespace db {

// Related types are not contiguous: ftSmallint is 2, ftLargeint 25 and ftLongWord 42, so a group
// such as the integers must be tested by listing its members, not by an ordinal range.
enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord,                      // 0..4
  ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,                           // 5..9
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc,                      // 10..14
  ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle,                      // 15..19
  ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,          // 20..24
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet,                      // 25..29
  ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch,               // 30..34
  ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,              // 35..39
  ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte,           // 40..44
  ftExtended, ftConnection, ftParams, ftStream, ftTimeStampOffset,         // 45..49
  ftObject, ftSingle                                                       // 50..51
};
// Follows the last enumerator: ftSingle is 51, so the count is 52. A type appended after ftSingle
// must replace it here and gain an entry in FieldTypeName's table, or its name comes back empty.
constexpr int kFieldTypeCount = ftSingle + 1;

// The type's name as the platform spells it ("ftString"); "" for an out-of-range value.
const char* FieldTypeName(TFieldType t);

// TField starts as fkData. Its Calculated() and Lookup() each match exactly one kind, so
// fkInternalCalc answers false to both.
enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
using TFieldKinds = rtl::EnumSet<TFieldKind>;

enum class TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum class TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange
};

enum class TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = rtl::EnumSet<TFilterOption>;

enum class TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = rtl::EnumSet<TLocateOption>;

enum class TUpdateStatus : uint8_t { usUnmodified, usModified, usInserted, usDeleted };
using TUpdateStatusSet = rtl::EnumSet<TUpdateStatus>;

enum class TFieldAttribute : uint8_t {
  faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed
};
using TFieldAttributes = rtl::EnumSet<TFieldAttribute>;

enum class TIndexOption : uint8_t {
  ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained
};
using TIndexOptions = rtl::EnumSet<TIndexOption>;

// A new TField carries pfInUpdate and pfInWhere; the remaining flags apply only once set through
// SetProviderFlags.
enum class TProviderFlag : uint8_t { pfInUpdate, pfInWhere, pfInKey, pfHidden, pfRefreshOnInsert, pfRefreshOnUpdate };
using TProviderFlags = rtl::EnumSet<TProviderFlag>;

enum class TResyncMode : uint8_t { rmExact, rmCenter };
using TResyncModes = rtl::EnumSet<TResyncMode>;

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum class TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

}  // namespace db
