/*
 * Converts column values between PostgreSQL's big-endian binary forms and the dataset's native
 * field bytes or variants. On the way in, DecodeNative writes the bytes a matching field stores
 * and returns false when the pair needs a conversion, in which case DecodeValue produces a
 * variant; both rest on the same small decoders. On the way out, AddValue encodes a variant for a
 * given column type, while AddVariant first derives that type from the variant and mostly hands
 * over to AddValue. Each call appends one parameter, so callers must add them in placeholder
 * order.
 */
#include "pg/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/fields.h"
#include "rtl/bcd.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"

namespace pg {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// The exact length check keeps the loop inside the span and turns a type mismatch into an error.
// The result is not sign-extended: a two-byte -2 (FF FE) comes back as 65534, so callers cast to
// the signed type of the wire width before widening.
uint64_t bigEndian(std::span<const uint8_t> v, size_t bytes) {
  if (v.size() != bytes) throw rtl::EDatabaseError("The server sent a value of an unexpected size");
  uint64_t out = 0;
  for (size_t i = 0; i < bytes; ++i) out = out << 8 | v[i];
  return out;
}

// Fills from the last byte backwards and drops bits above `bytes`, so a negative number cast to
// uint64_t keeps its two's complement form: -2 in two bytes becomes FF FE.
std::string toBigEndian(uint64_t v, size_t bytes) {
  std::string out(bytes, '\0');
  for (size_t i = bytes; i-- > 0; v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

// Copies the object bytes in host order. T fixes the length of `out`, so the callers' casts decide
// how many bytes the field receives; earlier contents are replaced.
template <typename T>
void native(const T& value, std::vector<uint8_t>& out) {
  out.resize(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
}

double float8(std::span<const uint8_t> v) {
  const uint64_t bits = bigEndian(v, 8);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The bit pattern has to pass through a 32-bit float before widening. The widening is exact, so a
// stored 0.1 shows its single-precision value, about 0.100000001.
double float4(std::span<const uint8_t> v) {
  const uint32_t bits = static_cast<uint32_t>(bigEndian(v, 4));
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Rounds towards minus infinity, where plain division would round towards zero: -1500 / 1000 is -1
// with a remainder, and the differing signs lower it to -2. Times before the server's epoch thus
// drop to the earlier millisecond, just as later ones do.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Milliseconds since 0001-01-01 (the date-time field's native form) of a timestamp in
// microseconds since the server's epoch; sub-millisecond digits are cut.
double timestampMs(std::span<const uint8_t> v) {
  const int64_t us = static_cast<int64_t>(bigEndian(v, 8));
  // The server uses the two extreme values for infinity and -infinity, so they must be caught
  // before the arithmetic treats them as real moments.
  if (us == INT64_MAX || us == INT64_MIN) throw rtl::EDatabaseError("An infinite timestamp cannot be held by a field");
  return static_cast<double>(floorDiv(us, 1000) + static_cast<int64_t>(kEpochDay) * kMsPerDay);
}

int32_t dateDay(std::span<const uint8_t> v) {
  const int32_t d = static_cast<int32_t>(bigEndian(v, 4));
  // As with timestamps, the extreme values stand for the infinities; the check also has to come
  // before the addition, which would overflow for INT32_MAX.
  if (d == INT32_MAX || d == INT32_MIN) throw rtl::EDatabaseError("An infinite date cannot be held by a field");
  return d + kEpochDay;
}

int32_t timeMs(std::span<const uint8_t> v) { return static_cast<int32_t>(static_cast<int64_t>(bigEndian(v, 8)) / 1000); }

// Splits the count into milliseconds of the day and day number: 63082368001000 gives day 730120
// (2000-01-01) and 1000 ms, one second past midnight.
rtl::TDateTime fromNativeMs(double ms) {
  const int64_t total = static_cast<int64_t>(ms);
  rtl::TTimeStamp ts{static_cast<int32_t>(total % kMsPerDay), static_cast<int32_t>(total / kMsPerDay)};
  return rtl::TimeStampToDateTime(ts);
}

// Without a precision argument, to_chars gives the fewest digits that read back as the same
// double, so 0.1 becomes "0.1" and not its long binary expansion.
std::string shortest(double d) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace

// Keep this list in step with the switches in DecodeValue and AddValue. The table writer also
// declares statement parameters by it: a type listed here without a case in AddValue would be
// declared as itself but bound as untyped text.
bool DecodedType(unsigned type) {
  switch (type) {
    case oid::kBool: case oid::kInt2: case oid::kInt4: case oid::kInt8: case oid::kFloat4: case oid::kFloat8:
    case oid::kNumeric: case oid::kText: case oid::kVarchar: case oid::kBpchar: case oid::kName: case oid::kBytea:
    case oid::kDate: case oid::kTime: case oid::kTimestamp:
      return true;
    default: return false;
  }
}

db::TFieldType FieldTypeOf(const TPGColumn& column, bool unicode, int& size, int& precision) {
  size = precision = 0;
  switch (column.type) {
    case oid::kBool: return db::ftBoolean;
    case oid::kInt2: return db::ftSmallint;
    case oid::kInt4: return db::ftInteger;
    case oid::kInt8: return db::ftLargeint;
    case oid::kFloat4: return db::ftSingle;
    case oid::kFloat8: return db::ftFloat;
    case oid::kNumeric:
      // The modifier holds precision and scale in two 16-bit halves, plus an offset of 4:
      // numeric(10,2) arrives as 655366, and 655362 splits into 10 and 2. A numeric declared
      // without them has -1 and leaves both at 0.
      if (column.mod >= 4) {
        precision = ((column.mod - 4) >> 16) & 0xffff;
        size = (column.mod - 4) & 0xffff;
      }
      return db::ftFMTBcd;
    case oid::kBytea: return db::ftBlob;
    case oid::kDate: return db::ftDate;
    case oid::kTime: return db::ftTime;
    case oid::kTimestamp: return db::ftDateTime;
    default: return unicode ? db::ftWideMemo : db::ftMemo;
  }
}

// The value is four 16-bit words (digit count, weight, sign, display scale) followed by base-10000
// digits; the first digit counts units of 10000^weight. For 12345.67 the digits are 1, 2345, 6700
// with weight 1 and scale 2: the whole part is "00012345", stripped to "12345", and the fraction
// "6700" is cut to "67".
std::string NumericText(std::span<const uint8_t> v) {
  if (v.size() < 8) throw rtl::EDatabaseError("The server sent a malformed numeric value");
  auto word = [&](size_t i) { return static_cast<uint16_t>(v[2 * i] << 8 | v[2 * i + 1]); };
  const int ndigits = word(0);
  // The weight is signed: a value below 1 has a negative one, and without the cast -1 would read
  // as 65535.
  const int weight = static_cast<int16_t>(word(1));
  const uint16_t sign = word(2);
  const int dscale = word(3);
  // The special values are recognised by the sign word alone, before the length check and any use
  // of the digits.
  if (sign == 0xC000) return "NaN";
  if (sign == 0xD000) return "Infinity";
  if (sign == 0xF000) return "-Infinity";
  if (v.size() != 8 + 2 * static_cast<size_t>(ndigits)) throw rtl::EDatabaseError("The server sent a malformed numeric value");
  // Positions outside the sent digits count as zero, because the server omits zero groups at
  // either end: 10000 comes as the single digit 1 with weight 1, and 0.00005678 as 5678 with
  // weight -2, whose first fraction group is at index -1.
  auto digit = [&](int i) { return i >= 0 && i < ndigits ? static_cast<int>(word(4 + static_cast<size_t>(i))) : 0; };
  auto four = [](int d) {   // a base-10000 digit as four decimal ones
    std::string b(4, '0');
    for (int i = 3; i >= 0; --i, d /= 10) b[static_cast<size_t>(i)] = static_cast<char>('0' + d % 10);
    return b;
  };
  std::string whole;
  for (int w = weight, i = 0; w >= 0; --w, ++i) whole += four(digit(i));
  const size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  std::string frac;
  // Whole groups of four are appended until the display scale is covered; the resize then cuts the
  // surplus. Zeros within the scale stay, so 1.50 keeps its last digit.
  for (int w = -1; static_cast<int>(frac.size()) < dscale; --w) frac += four(digit(weight - w));
  frac.resize(static_cast<size_t>(dscale));
  // The minus sign is written only if some digit is nonzero, so no "-0" or "-0.00" comes out.
  std::string out = (sign == 0x4000 && (whole != "0" || frac.find_first_not_of('0') != std::string::npos)) ? "-" : "";
  out += whole;
  if (dscale > 0) out += "." + frac;
  return out;
}

// Integers of every width become 64-bit variants, and a numeric stays text so that no digit is
// lost to a double. Types without a case hand over their bytes unchanged as a string.
rtl::Variant DecodeValue(unsigned type, std::span<const uint8_t> v) {
  switch (type) {
    case oid::kBool: return rtl::Variant(bigEndian(v, 1) != 0);
    case oid::kInt2: return rtl::Variant(static_cast<int64_t>(static_cast<int16_t>(bigEndian(v, 2))));
    case oid::kInt4: return rtl::Variant(static_cast<int64_t>(static_cast<int32_t>(bigEndian(v, 4))));
    case oid::kInt8: return rtl::Variant(static_cast<int64_t>(bigEndian(v, 8)));
    case oid::kFloat4: return rtl::Variant(float4(v));
    case oid::kFloat8: return rtl::Variant(float8(v));
    case oid::kNumeric: return rtl::Variant(NumericText(v));
    case oid::kBytea: return rtl::Variant::FromBytes(v.data(), v.size());
    case oid::kDate: return rtl::Variant::FromDateTime(fromNativeMs(static_cast<double>(dateDay(v)) * kMsPerDay));
    case oid::kTime: return rtl::Variant::FromDateTime(fromNativeMs(static_cast<double>(timeMs(v))));
    case oid::kTimestamp: return rtl::Variant::FromDateTime(fromNativeMs(timestampMs(v)));
    default: return rtl::Variant(std::string(reinterpret_cast<const char*>(v.data()), v.size()));
  }
}

// A false return leaves `out` untouched. Integers are accepted by their own or a wider field,
// never a narrower one, so no range check is needed. Text and bytea fall to the default and go
// through DecodeValue.
bool DecodeNative(unsigned type, db::TFieldType target, std::span<const uint8_t> v, std::vector<uint8_t>& out) {
  using namespace db;
  switch (type) {
    case oid::kBool:
      if (target != ftBoolean) return false;
      native(static_cast<int16_t>(bigEndian(v, 1) != 0), out);
      return true;
    case oid::kInt2:
      if (target == ftSmallint) native(static_cast<int16_t>(bigEndian(v, 2)), out);
      else if (target == ftInteger) native(static_cast<int32_t>(static_cast<int16_t>(bigEndian(v, 2))), out);
      else if (target == ftLargeint) native(static_cast<int64_t>(static_cast<int16_t>(bigEndian(v, 2))), out);
      else return false;
      return true;
    case oid::kInt4:
      if (target == ftInteger) native(static_cast<int32_t>(bigEndian(v, 4)), out);
      else if (target == ftLargeint) native(static_cast<int64_t>(static_cast<int32_t>(bigEndian(v, 4))), out);
      else return false;
      return true;
    case oid::kInt8:
      if (target != ftLargeint) return false;
      native(static_cast<int64_t>(bigEndian(v, 8)), out);
      return true;
    case oid::kFloat4:
    case oid::kFloat8:
      if (target != ftFloat && target != ftSingle) return false;
      // Both float widths are stored as an 8-byte double, whichever of the two targets is asked
      // for.
      native(type == oid::kFloat4 ? float4(v) : float8(v), out);
      return true;
    case oid::kNumeric: {
      if (target != ftFMTBcd && target != ftBCD) return false;
      const std::string text = NumericText(v);
      rtl::TBcd bcd{};
      // Leading zeros and trailing fraction zeros are dropped before the digits are counted, so
      // only significant length can make this fail.
      if (!rtl::TryStrToBcd(text, bcd))
        throw rtl::EDatabaseError("The numeric " + text + " cannot be held by a BCD field (NaN, infinite or more than 64 digits)");
      native(bcd, out);
      return true;
    }
    case oid::kDate:
      if (target != ftDate) return false;
      native(dateDay(v), out);
      return true;
    case oid::kTime:
      if (target != ftTime) return false;
      native(timeMs(v), out);
      return true;
    case oid::kTimestamp:
      if (target != ftDateTime) return false;
      native(timestampMs(v), out);
      return true;
    default: return false;
  }
}

void AddValue(TPGParams& params, unsigned type, const rtl::Variant& value) {
  if (value.IsMissing()) {
    // The type follows the same rule as the writer's declared types, so null and non-null values
    // fit one prepared statement. Type 0 leaves the server to infer it.
    params.AddNull(DecodedType(type) ? type : 0);
    return;
  }
  // The range check must precede the encoding, since toBigEndian would silently cut the high
  // bytes: 70000 in two bytes would arrive as 4464.
  auto integer = [&](int64_t lo, int64_t hi, size_t bytes) {
    const int64_t i = value.AsInt64();
    if (i < lo || i > hi) throw rtl::ERangeError("The value " + std::to_string(i) + " is out of range for the column");
    params.AddBinary(type, toBigEndian(static_cast<uint64_t>(i), bytes));
  };
  // A lambda, so that the date-time conversion runs only for the three types that need it.
  auto timestamp = [&] { return rtl::DateTimeToTimeStamp(value.AsDateTime()); };
  switch (type) {
    case oid::kBool: params.AddBinary(type, std::string(1, value.AsBoolean() ? '\1' : '\0')); return;
    case oid::kInt2: integer(INT16_MIN, INT16_MAX, 2); return;
    case oid::kInt4: integer(INT32_MIN, INT32_MAX, 4); return;
    case oid::kInt8: integer(INT64_MIN, INT64_MAX, 8); return;
    case oid::kFloat4: {
      const float f = static_cast<float>(value.AsDouble());
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      params.AddBinary(type, toBigEndian(bits, 4));
      return;
    }
    case oid::kFloat8: {
      const double d = value.AsDouble();
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      params.AddBinary(type, toBigEndian(bits, 8));
      return;
    }
    case oid::kNumeric: {
      std::string text;
      switch (value.Type()) {
        case rtl::varCurrency: {
          const int64_t c = value.AsCurrency();
          // A currency is an integer count of ten-thousandths. Negating as unsigned gives even
          // INT64_MIN a magnitude, and the sign is printed apart, so -5 becomes "-0.0005".
          const uint64_t mag = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
          char buf[32];
          const int n = std::snprintf(buf, sizeof buf, "%s%llu.%04llu", c < 0 ? "-" : "",
                                      static_cast<unsigned long long>(mag / 10000), static_cast<unsigned long long>(mag % 10000));
          text.assign(buf, static_cast<size_t>(n));
          break;
        }
        case rtl::varDouble: case rtl::varDate: text = shortest(value.AsDouble()); break;
        case rtl::varString: text = value.AsString(); break;
        default: text = std::to_string(value.AsInt64()); break;
      }
      params.AddText(type, text);
      return;
    }
    case oid::kBytea: {
      const std::vector<uint8_t> b = value.AsBytes();
      params.AddBinary(type, std::string(b.begin(), b.end()));
      return;
    }
    case oid::kText: case oid::kVarchar: case oid::kBpchar: case oid::kName:
      params.AddBinary(type, value.AsString());
      return;
    case oid::kDate: {
      const rtl::TTimeStamp ts = timestamp();
      // Only the day is kept. Days before 2000 are negative and travel as four-byte two's
      // complement.
      params.AddBinary(type, toBigEndian(static_cast<uint32_t>(ts.Date - kEpochDay), 4));
      return;
    }
    case oid::kTime: {
      const rtl::TTimeStamp ts = timestamp();
      params.AddBinary(type, toBigEndian(static_cast<uint64_t>(int64_t{ts.Time} * 1000), 8));
      return;
    }
    case oid::kTimestamp: {
      const rtl::TTimeStamp ts = timestamp();
      // The day is widened to 64 bits before multiplying, as the milliseconds of even 25 days
      // exceed 32 bits. One day and 1 ms past the epoch gives 86400001000 microseconds.
      const int64_t us = (static_cast<int64_t>(ts.Date - kEpochDay) * kMsPerDay + ts.Time) * 1000;
      params.AddBinary(type, toBigEndian(static_cast<uint64_t>(us), 8));
      return;
    }
    default:
      params.AddText(0, value.AsString());
      return;
  }
}

void AddVariant(TPGParams& params, const rtl::Variant& value) {
  if (value.IsMissing()) {
    params.AddNull(0);
    return;
  }
  const auto t = value.Type();
  // The array flag is tested as a bit because it is combined with the element type, so the switch
  // below could not match it.
  if (t & rtl::varArray) return AddValue(params, oid::kBytea, value);
  switch (t) {
    case rtl::varBoolean: return AddValue(params, oid::kBool, value);
    // Every integer width is bound as a bigint, which holds all of them, so the range check in
    // AddValue cannot reject one here.
    case rtl::varSmallint: case rtl::varInteger: case rtl::varShortInt: case rtl::varByte: case rtl::varWord:
    case rtl::varLongWord: case rtl::varInt64:
      return AddValue(params, oid::kInt8, value);
    case rtl::varDouble: return AddValue(params, oid::kFloat8, value);
    case rtl::varCurrency: return AddValue(params, oid::kNumeric, value);
    case rtl::varDate: return AddValue(params, oid::kTimestamp, value);
    default: params.AddText(0, value.AsString()); return;
  }
}

// The null test comes first, so that a null BCD field does not turn into the text of a zeroed
// TBcd.
rtl::Variant FieldValue(const db::TField* field) {
  if (field->IsNull()) return rtl::Variant::Null();
  if (field->DataType() == db::ftBCD || field->DataType() == db::ftFMTBcd) {
    rtl::TBcd bcd{};
    field->GetData(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&bcd), sizeof bcd));
    return rtl::Variant(rtl::BcdToStr(bcd));
  }
  return field->AsVariant();
}

}  // namespace pg
