#pragma once
// Values between the server's binary wire forms and the dataset framework's fields and variants.
//
// Reading: results come in binary form; each known type is decoded to the native bytes of its
// field type (db/fields.h) or, where a field of another type reads the column, to a variant that
// the field converts. Types this layer does not decode are asked for as text (ReadsAsText).
// Writing: values are bound as parameters: in binary form for the types decoded here, numeric
// as its exact decimal text, other types as the variant's text for the server to parse.
//
// Errors: rtl::EDatabaseError for a value no field can hold (a numeric NaN or infinity, one with
// more than 64 digits, an infinite date); rtl::EConvertError for a variant that does not convert
// to the column's type; rtl::ERangeError for an integer beyond the column's width.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db/fieldtypes.h"
#include "pg/connection.h"
#include "rtl/variant.h"

namespace db {
class TField;
}

namespace pg {

// A result column: its name, type number and type modifier (varchar length, numeric precision).
struct TPGColumn {
  std::string name;
  unsigned type = 0;
  int mod = -1;
};

// Whether the column type is decoded here (else it is read as its text).
bool DecodedType(unsigned type);
// The field type a column of `type` gets, the field's size (a numeric's scale) and precision.
db::TFieldType FieldTypeOf(const TPGColumn& column, bool unicode, int& size, int& precision);

// The decimal text of a numeric in binary form ("NaN", "Infinity", "-Infinity" for those).
std::string NumericText(std::span<const uint8_t> value);
// A binary value of `type` as a variant (text for types read as text).
rtl::Variant DecodeValue(unsigned type, std::span<const uint8_t> value);
// The binary value of `type` in the native byte form of `field` type `target` into `out`; false
// when the field needs a conversion (DecodeValue then).
bool DecodeNative(unsigned type, db::TFieldType target, std::span<const uint8_t> value, std::vector<uint8_t>& out);

// Adds `value` (null or empty: SQL NULL) as a parameter for a column of `type`.
void AddValue(TPGParams& params, unsigned type, const rtl::Variant& value);
// Adds `value` as a parameter of the type its own variant type says: Boolean, bigint, double
// precision, numeric (a currency), timestamp (a date-time), bytea (a byte array); a text or a
// null is of no stated type, for the server to take as its context wants (a number compared with
// a text parameter, say).
void AddVariant(TPGParams& params, const rtl::Variant& value);
// The field's value for binding: a BCD field's exact decimal text (its variant is a currency),
// the variant otherwise; null when the field is null.
rtl::Variant FieldValue(const db::TField* field);

// The date-time number of a day counted from the server's epoch (2000-01-01) and back.
inline constexpr int32_t kEpochDay = 730120;   // 2000-01-01 as a time stamp day number

}  // namespace pg
