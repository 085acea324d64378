/*
 * Holds the message texts that the dataset classes raise as errors. Plain texts go straight to
 * DatabaseError, while those with %s or %d are first filled in by rtl::Format. The arguments are
 * matched by position, so rewording a text must keep its placeholders in the same order and of the
 * same kind. Being inline, each constant is one variable shared by the units that include it.
 */
#pragma once
// The dataset framework's fixed message texts. They are shown to users and matched by tests,
// so they are kept verbatim in one place.

namespace db::msg {

inline constexpr const char* DataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* DataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* NotEditing = "Dataset is not in edit mode.";
inline constexpr const char* DataSetUnidirectional = "Operation not allowed on a unidirectional dataset";
inline constexpr const char* DataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* DataSetEmpty = "Cannot perform this operation on an empty dataset";
// Filled with the display name: a field shown as City gives "Field 'City' must have a value".
inline constexpr const char* FieldRequired = "Field '%s' must have a value";
inline constexpr const char* FieldReadOnly = "Field %s is read only";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
inline constexpr const char* DuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* FieldIndexError = "Field index out of range";
inline constexpr const char* RecordNotFound = "Record not found";
inline constexpr const char* BookmarkNotFound = "Bookmark not found for dataset";
// Takes the field first and then the type name, as TField::AccessError passes them.
inline constexpr const char* FieldAccessError = "Field '%s' cannot be accessed as type %s";
inline constexpr const char* InvalidValue = "'%s' is not a valid value for field '%s'";
// Needs four arguments in this order: the value, the field, the lower limit and the upper limit.
inline constexpr const char* FieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* NotIndexField = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char* IndexNotFound = "Index '%s' not found";
inline constexpr const char* DataSourceChange = "DataSource cannot be changed";
inline constexpr const char* CircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SelfReference = "Selfreferencing master/detail relations not allowed.";
inline constexpr const char* NoDataSet = "Missing DataSet property";
inline constexpr const char* FieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
// The two sizes are integers here, whereas the type mismatch text above takes strings.
inline constexpr const char* FieldSizeMismatch = "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char* InvalidCalcType = "Fields of this type cannot be calculated or lookup fields";
inline constexpr const char* LookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* FieldNotInDataSet = "Field '%s' does not belong to dataset %s";
inline constexpr const char* NotEditingBlob = "Field '%s' is not a blob field";
inline constexpr const char* MoreFieldsThanValues = "More fields than values";

}  // namespace db::msg
