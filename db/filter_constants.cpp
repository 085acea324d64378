// Constant values of a filter buffer, by type code (the table in db/filter_nodes.h).
#include <cmath>
#include <cstring>

#include "db/filter_program.h"
#include "rtl/bcd.h"
#include "rtl/datetime.h"
#include "rtl/extended.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace db::filter_detail {

namespace {

// Copies the bytes instead of casting the pointer, because a constant may start at any address in
// the buffer. It reads sizeof(T) bytes unchecked, so the caller must have checked the length.
template <typename T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Bytes a fixed-size code reads (0: not a fixed-size code).
size_t FixedSize(uint16_t code) {
  using namespace constcode;
  // A fixed-width code added to DecodeConstant needs its width here too; with 0 it would pass the
  // length check and Get could read past the end.
  switch (code) {
    case kInt16: case kUInt16: case kBoolean: return 2;
    case kInt32: case kInt32Alt: case kDate: case kTime: case kSingle: case kUInt32: return 4;
    case kFloat: case kFloatAlt: case kDateTime: case kInt64: return 8;
    case kInt8: case kUInt8: return 1;
    case kExtended: return 10;
    case kSQLTimeStamp: case kSQLTimeStampAlt: return sizeof(rtl::TSQLTimeStamp);
    default: return 0;
  }
}

}  // namespace

// Reports failure through the returned Fault and message instead of raising. Malformed means the
// bytes do not fit; FilterError and ConvertError stay with the node, and Eval raises them when the
// node is evaluated. available counts the bytes that may be read from p, while size, the
// constant's own length, matters for BCD only.
Fault DecodeConstant(uint16_t code, const uint8_t* p, size_t available, size_t size,
                     rtl::Variant& out, std::string& message) {
  using namespace constcode;
  // A need of 0 passes here, so text, BCD and wide text limit their own reads below.
  if (size_t need = FixedSize(code); need > available) {
    message = "constant value runs past the end";
    return Fault::Malformed;
  }
  try {
    switch (code) {
      case kText: case kTextAlt1: case kTextAlt2: {
        // The text ends at its first zero byte, whatever size says; the search itself is bounded
        // by available.
        const void* end = std::memchr(p, 0, available);
        if (!end) {
          message = "text constant without its terminating zero";
          return Fault::Malformed;
        }
        out = rtl::Variant(std::string_view(reinterpret_cast<const char*>(p),
                                            static_cast<const uint8_t*>(end) - p));
        return Fault::None;
      }
      case kInt16: out = rtl::Variant(Get<int16_t>(p)); return Fault::None;
      case kInt32: case kInt32Alt: out = rtl::Variant(Get<int32_t>(p)); return Fault::None;
      case kUInt16: out = rtl::Variant(Get<uint16_t>(p)); return Fault::None;
      case kBoolean: out = rtl::Variant(Get<uint16_t>(p) != 0); return Fault::None;
      case kFloat: case kFloatAlt: out = rtl::Variant(Get<double>(p)); return Fault::None;
      case kSingle: out = rtl::Variant(double(Get<float>(p))); return Fault::None;
      case kExtended: out = rtl::Variant(rtl::ExtendedToDouble(p)); return Fault::None;
      case kInt64: out = rtl::Variant(Get<int64_t>(p)); return Fault::None;
      case kUInt32: out = rtl::Variant(Get<uint32_t>(p)); return Fault::None;
      case kInt8: out = rtl::Variant(Get<int8_t>(p)); return Fault::None;
      case kUInt8: out = rtl::Variant(Get<uint8_t>(p)); return Fault::None;
      case kBcd: case kBcdAlt: {
        // Only the bytes the constant has (at most the structure's 34) count; the rest are zero.
        const rtl::TBcd bcd = rtl::BcdFromLeadingBytes(p, std::min(size, available));
        int64_t scaled;
        // A BCD value that does not convert to Currency counts as a ConvertError, not as a broken
        // buffer, so it surfaces when the node is evaluated.
        if (!rtl::BcdToCurrency(bcd, scaled)) {
          message = "Invalid BCD constant";
          return Fault::ConvertError;
        }
        out = rtl::Variant::FromCurrency(scaled);
        return Fault::None;
      }
      case kDate:
        out = rtl::Variant::FromDateTime(rtl::TimeStampToDateTime({0, Get<int32_t>(p)}));
        return Fault::None;
      case kTime:
        // The stored integer is milliseconds since midnight: 43200000 / 86400000 gives 0.5, which
        // is noon.
        out = rtl::Variant::FromDateTime(double(Get<int32_t>(p)) / rtl::MSecsPerDay);
        return Fault::None;
      case kDateTime:
        // Fractions of a millisecond are rounded away before the split into day and time.
        out = rtl::Variant::FromDateTime(
            rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(std::round(Get<double>(p)))));
        return Fault::None;
      case kSQLTimeStamp: case kSQLTimeStampAlt:
        out = rtl::Variant::FromDateTime(
            rtl::SQLTimeStampToDateTime(Get<rtl::TSQLTimeStamp>(p)));
        return Fault::None;
      case kWideText: {
        if (available < 2) {
          message = "constant value runs past the end";
          return Fault::Malformed;
        }
        // The prefix counts bytes, not characters: 6 means three UTF-16 units and needs 8 bytes
        // available. An odd last byte is dropped by the division.
        const size_t bytes = Get<uint16_t>(p);
        if (bytes + 2 > available) {
          message = "constant value runs past the end";
          return Fault::Malformed;
        }
        std::u16string w(bytes / 2, u'\0');
        for (size_t i = 0; i < w.size(); ++i) w[i] = char16_t(Get<uint16_t>(p + 2 + 2 * i));
        out = rtl::Variant(rtl::Utf16ToUtf8(w));
        return Fault::None;
      }
      default:
        message = rtl::Format("Unknown fieldtype (%d)", {int(code)});
        return Fault::FilterError;
    }
  } catch (const rtl::Exception& e) {
    // A value the runtime cannot convert (a day number of 0, say): the conversion error is what
    // reading the constant raises, when it is read.
    message = e.Message();
    return Fault::ConvertError;
  }
}

}  // namespace db::filter_detail
