#pragma once
// The engine's exception classes and its fixed message texts.
//
//   rtl::EDatabaseError
//     EMemTableError                 every failure the engine reports itself
//       EMemTableFatalError          the store can go on no longer as it is (counter exhausted)
//         EMemTableInvalidRecord     a record reference that no longer denotes a stored record
//         EMemTableInvariantError    a consistency check found the store or an index broken
//       EMemTableDupKey              a unique index refused a key
//       EMemTableFilterError         a filter expression the evaluator cannot run
//       EMemTableLocaleError         text comparison under the table's locale failed
//         EMemTableInvalidLocale     the locale identifier names no usable locale
//
// The texts are shown to users and matched by callers, so they live here verbatim.
#include "rtl/exceptions.h"

namespace vrl {

using rtl::EDatabaseError;

#define VRL_EXCEPTION(Name, Base) \
  class Name : public Base {      \
  public:                         \
    using Base::Base;             \
  }

VRL_EXCEPTION(EMemTableError, EDatabaseError);
VRL_EXCEPTION(EMemTableFatalError, EMemTableError);
VRL_EXCEPTION(EMemTableInvalidRecord, EMemTableFatalError);
VRL_EXCEPTION(EMemTableInvariantError, EMemTableFatalError);
VRL_EXCEPTION(EMemTableDupKey, EMemTableError);
VRL_EXCEPTION(EMemTableFilterError, EMemTableError);
VRL_EXCEPTION(EMemTableLocaleError, EMemTableError);
VRL_EXCEPTION(EMemTableInvalidLocale, EMemTableLocaleError);

#undef VRL_EXCEPTION

namespace msg {
inline constexpr const char* NoFields = "There must be at least one field";
inline constexpr const char* FieldDefPrefix = "Fielddef ";
inline constexpr const char* DataTypeNotSupported = " Datatype %d not supported.";
inline constexpr const char* InvalidFieldSize = " Invalid field size %d.";
inline constexpr const char* TooManyFields = "Too many fields: a record holds at most %d.";
inline constexpr const char* RecordTooLarge = "Record size %d exceeds the limit of %d bytes.";
inline constexpr const char* BookmarkCounterOutOfRange =
    "Bookmark counter is out of range. Please close and reopen table.";
inline constexpr const char* RecordCounterOutOfRange = "Record counter is out of range: a table holds at most %d slots.";
inline constexpr const char* TableMustBeClosed = "Table must be closed for this operation.";
inline constexpr const char* InvalidArgument = "Invalid argument.";
inline constexpr const char* ChildrenAttached = "Children are attached to this table.";
inline constexpr const char* OutOfRange = "Out of range (%d)";
inline constexpr const char* AttachToSelf = "Cant attach memorytable to it self.";
inline constexpr const char* AttachToAttachment = "Cant attach to another table which itself is an attachment.";
inline constexpr const char* TableIsAttached = "Table is attached to another table.";
inline constexpr const char* InvalidRecord = "Invalid record ";
inline constexpr const char* PopulateFieldPrefix = "PopulateField: ";
inline constexpr const char* InvalidDimensionCount = "Values variant array has invalid dimension count";
inline constexpr const char* MoreFieldsThanValues = "More fields than values";
inline constexpr const char* NoCurrentRecord = "No current record.";
inline constexpr const char* TransactionNeedsVersions = "Transactioning requires multiversion versioning.";
inline constexpr const char* CannotCheckpointAttached = "Cannot checkpoint attached table.";
inline constexpr const char* BookmarkNotFound = "Bookmark %d not found.";
inline constexpr const char* RecordNotFound = "Record not found";
inline constexpr const char* Version = "7.74.10 Standard Edition";
}  // namespace msg

}  // namespace vrl
