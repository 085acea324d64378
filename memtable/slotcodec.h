#pragma once
// The slot codec: a field value as the bytes a record slot holds behind its presence byte, made
// from and read back into a variant, for every type the engine holds, by the value kind the type
// table (typetable.h) gives the type.
//
// The slot form IS the native byte form that the framework's field objects exchange with the
// table through GetFieldData / SetFieldData (db/fields.h lists it), so that values written by
// either road read the same through the other:
//   AnsiText      UTF-8 text cut to Size bytes on a character boundary, zero-terminated
//   WideText      UTF-16 text cut to Size units (pairs kept whole), zero unit, two spare zero bytes
//   Int16/UInt16  16-bit; Bool16: 16-bit 1 or 0 (any non-zero reads as true)
//   Int32         32-bit; ShortInt32 / Byte32 hold an 8-bit value in 32 bits (read back as the
//                 8-bit variant the field object gives)
//   UInt32        the low 32 bits of the value as a 64-bit integer
//   Int64         64-bit
//   Double        double; Single: the double of the value rounded to single precision; Currency:
//                 a double within the currency range (read back as currency)
//   Date / Time   32-bit time stamp day number / milliseconds of the day
//   DateTime      double: day number * 86400000 + milliseconds of the day
//   SqlTimeStamp  rtl::TSQLTimeStamp; Extended80: 10-byte extended; Bcd: rtl::TBcd (precision 32,
//                 scale 4, from the value as currency)
//   Bytes         exactly Size bytes: the value's bytes cut to Size, zero-padded
//   VarBytes      a 16-bit length, then that many bytes (at most Size)
//   Blob kinds    the blob's whole bytes (what a var-length block holds, uncompressed): text blobs
//                 take a variant's text (UTF-8, or UTF-16 for the wide memo, no terminator),
//                 other blobs a byte array's bytes or a text's UTF-8 bytes
// Date and time kinds take a number or date variant as a date-time number and parse any other
// variant as text with the process's format settings.
//
// Ownership: TvrlSlotValue owns the bytes it made. Threads: pure functions, no shared state but
// the lazily built, immutable class list of IsFrameworkFieldClass.
// Errors: EncodeSlotValue raises the variant's conversion errors (EConvertError and its
// descendants, among them EVariantOverflowError for a currency or integer value out of range)
// and rtl::EConvertError "BCD overflow"; the caller's slot is untouched by a failed encoding.
// DecodeSlotValue raises rtl::EConvertError only for a malformed BCD (as the field object does).
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/fields.h"
#include "db/fieldtypes.h"
#include "rtl/variant.h"

namespace vrl {

// The encoded bytes of one value. Scalars stay in a small inline buffer.
class TvrlSlotValue {
public:
  TvrlSlotValue() = default;
  TvrlSlotValue(const TvrlSlotValue&) = delete;   // data_ may point into this object
  TvrlSlotValue& operator=(const TvrlSlotValue&) = delete;

  const uint8_t* Data() const { return data_; }
  int Size() const { return size_; }

  template <typename T>
  void SetScalar(const T& v) {
    static_assert(sizeof(T) <= sizeof fixed_);
    std::memcpy(fixed_, &v, sizeof v);
    heap_.clear();
    data_ = fixed_;
    size_ = static_cast<int>(sizeof v);
  }
  void SetBytes(std::vector<uint8_t> bytes) {
    heap_ = std::move(bytes);
    data_ = heap_.data();
    size_ = static_cast<int>(heap_.size());
  }

private:
  uint8_t fixed_[34] = {};
  std::vector<uint8_t> heap_;
  const uint8_t* data_ = fixed_;
  int size_ = 0;
};

// Encodes `value` (neither null nor unassigned) as a field of `type` whose Size is `fieldSize`.
// Returns false, leaving `out` alone, for a type without value bytes (structured fields, types the
// engine does not hold). Inline kinds yield at most the type's storage size; blobs their bytes.
bool EncodeSlotValue(db::TFieldType type, int fieldSize, const rtl::Variant& value, TvrlSlotValue& out);

// The value `count` bytes at `bytes` hold for a field of `type`, as the framework's own field
// class for the type reads it (AsVariant). Texts end at their terminator or at `count`, never
// beyond. Null for a type without value bytes.
rtl::Variant DecodeSlotValue(db::TFieldType type, const uint8_t* bytes, int count);

// Whether `field` is an object of the framework's own field class for its data type (the class
// db::CreateDefaultField makes), whose reading DecodeSlotValue mirrors; a descendant class may
// read its bytes differently.
bool IsFrameworkFieldClass(const db::TField& field);

}  // namespace vrl
