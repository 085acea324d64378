// Lays out the compiler's tree as the node buffer (db/filter_nodes.h). Nodes are written in
// prefix order: a node is reserved before its operands, so the root is the first node, and each
// operand is patched in once its subtree is written.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "db/filter_ast.h"
#include "db/filter_lexer.h"
#include "db/filter_text.h"
#include "rtl/bcd.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/numbertext.h"
#include "rtl/text.h"

namespace db::filter_detail {

namespace {

constexpr char kTooLarge[] = "Filter expression too large (its compiled form exceeds 65535 bytes)";

// The value of a constant in the shape its form needs.
struct Encoded {
  uint16_t code = 0;
  std::vector<uint8_t> bytes;
};

// Copies the low `size` bytes of v, zero-filled when size is larger than T. Example: the int64_t
// 300 with size 2 gives 2C 01, and -2 gives FE FF. Bytes that do not fit are dropped without
// notice, so the caller checks the range first.
template <typename T>
Encoded Pod(uint16_t code, T v, size_t size = sizeof(T)) {
  Encoded e;
  e.code = code;
  e.bytes.assign(size, 0);
  // Little-endian: the leading bytes of a wider integer are the narrower one.
  std::memcpy(e.bytes.data(), &v, std::min(size, sizeof(T)));
  return e;
}

// Nodes and literals grow in two separate vectors, and offsets are relative to the start of each.
// That lets both be written in a single pass, before the position of the literal area is known;
// Run joins them at the end.
class Writer {
public:
  Writer(const ParsedExpr& e, std::string_view text, TFilterOptions o, const TFilterFieldMap& m)
      : e_(e), text_(text), options_(o), map_(m) {}

  std::vector<uint8_t> Run() {
    // coNOTDEFINED marks the root as having no parent, so a lone Boolean field there is treated as
    // a condition.
    Put(e_.root, coNOTDEFINED);
    const size_t literalStart = kNodeAreaStart + nodes_.size();
    const size_t total = literalStart + literals_.size();
    // Must come before the casts to 16 bits below, which would cut a larger size silently.
    if (total > kMaxFilterBufferSize) throw rtl::EDatabaseError(kTooLarge);
    std::vector<uint8_t> buf(kFilterHeaderSize + nodes_.size() + literals_.size());
    WriteU16(&buf[0], kFilterVersion);
    WriteU16(&buf[2], uint16_t(total));
    WriteU16(&buf[4], 0xFFFF);
    WriteU16(&buf[6], uint16_t(kNodeAreaStart));
    WriteU16(&buf[8], uint16_t(literalStart));
    std::copy(nodes_.begin(), nodes_.end(), buf.begin() + kFilterHeaderSize);
    std::copy(literals_.begin(), literals_.end(), buf.begin() + static_cast<std::ptrdiff_t>(kFilterHeaderSize + nodes_.size()));
    return buf;
  }

private:
  const ExprNode& N(int i) const { return e_.nodes[size_t(i)]; }

  [[noreturn]] void Fail(std::string_view message, size_t offset) const {
    FailAt(text_, message, offset);
  }

  // Returns an offset rather than a pointer, because writing the operands resizes nodes_. Operands
  // start as 0, which stays in place where a list ends or a function has no arguments.
  size_t PutNode(TNodeClass cls, TCANOperator op, int operands) {
    const size_t at = nodes_.size();
    if (at + NodeSize(operands) > kMaxFilterBufferSize) throw rtl::EDatabaseError(kTooLarge);
    nodes_.resize(at + NodeSize(operands), 0);
    WriteU32(&nodes_[at], cls);
    WriteU32(&nodes_[at + 4], op);
    return at;
  }

  // The address is taken in here, after the caller's `value` argument has been evaluated. A nested
  // Put may therefore grow nodes_ without leaving a dangling pointer. Offsets and sizes that do
  // not fit 16 bits are refused instead of truncated.
  void SetOperand(size_t node, int index, size_t value) {
    if (value > 0xFFFF) throw rtl::EDatabaseError(kTooLarge);
    WriteU16(&nodes_[node + kNodeHeaderSize + 2 * size_t(index)], uint16_t(value));
  }

  size_t PutLiteral(const void* data, size_t size) {
    const size_t at = literals_.size();
    if (at + size > kMaxFilterBufferSize) throw rtl::EDatabaseError(kTooLarge);
    literals_.resize(at + size);
    // With size 0 there is no element at `at` to take the address of, and `data` may be null.
    if (size) std::memcpy(&literals_[at], data, size);
    return at;
  }

  // The reader finds the end of a name by its zero byte, so nothing may be written to literals_
  // between these two calls.
  size_t PutName(std::string_view s) {
    const size_t at = PutLiteral(s.data(), s.size());
    const uint8_t zero = 0;
    PutLiteral(&zero, 1);
    return at;
  }

  // The operands are the type code, the size in bytes and the offset in the literal area, which is
  // the order Preparer::PrepareConstant reads them in.
  size_t PutConstNode(const Encoded& v) {
    const size_t n = PutNode(nodeCONST, coCONST2, 3);
    SetOperand(n, 0, v.code);
    SetOperand(n, 1, v.bytes.size());
    SetOperand(n, 2, PutLiteral(v.bytes.data(), v.bytes.size()));
    return n;
  }

  // Returns the offset of the first node written for the subtree, for the parent to patch in.
  // parentOp only decides how a Boolean field is written; the other kinds ignore it.
  size_t Put(int i, TCANOperator parentOp) {
    const ExprNode& n = N(i);
    switch (n.kind) {
      case NodeKind::Field:
        // A Boolean field standing alone as a condition is "field <> False": a null value then
        // rejects the record like any failed comparison, instead of failing the conversion.
        if (n.dataType == ftBoolean && (parentOp == coNOTDEFINED || parentOp == coAND ||
                                        parentOp == coOR || parentOp == coNOT)) {
          const size_t b = PutNode(nodeBINARY, coNE, 2);
          SetOperand(b, 0, PutField(n));
          SetOperand(b, 1, PutConstNode(Pod<uint16_t>(map_[ftBoolean], 0)));
          return b;
        }
        // In "Active = True" the parent operator is coEQ, so the field is written plainly and not
        // wrapped in a second comparison.
        return PutField(n);
      case NodeKind::Const:
        return PutConstNode(Encode(n, n.text));
      case NodeKind::Null:
        break;  // the parser rewrites or rejects every NULL
      case NodeKind::Function: {
        const size_t f = PutNode(nodeFUNC, coFUNC2, 2);
        SetOperand(f, 0, PutName(n.text));
        // A real list cannot start at offset 0, since the function node itself is already written,
        // so 0 is unambiguous.
        SetOperand(f, 1, n.args.empty() ? 0 : PutList(n.args, coFUNC2));
        return f;
      }
      case NodeKind::Operator:
        return PutOperator(n);
    }
    Fail("Internal error: unexpected NULL", n.offset);
  }

  size_t PutField(const ExprNode& n) {
    const size_t f = PutNode(nodeFIELD, coFIELD2, 2);
    SetOperand(f, 0, uint16_t(n.field.FieldNo));
    SetOperand(f, 1, PutName(n.field.Name));
    return f;
  }

  // Chains the elements through operand 1. For three items the order is element 1, its value,
  // element 2, its value, element 3, its value, and each link is patched when the next element is
  // reserved. The last link keeps the 0 from PutNode, which ends the list for the reader.
  size_t PutList(const std::vector<int>& items, TCANOperator parentOp) {
    size_t first = 0, prev = 0;
    for (size_t k = 0; k < items.size(); ++k) {
      const size_t elem = PutNode(nodeLISTELEM, coLISTELEM2, 2);
      if (k == 0)
        first = elem;
      else
        SetOperand(prev, 1, elem);
      SetOperand(elem, 0, Put(items[k], parentOp));
      prev = elem;
    }
    return first;
  }

  size_t PutOperator(const ExprNode& n) {
    switch (n.op) {
      case coNOT: case coISBLANK: case coNOTBLANK: case coMINUS: {
        const size_t u = PutNode(nodeUNARY, n.op, 1);
        SetOperand(u, 0, Put(n.left, n.op));
        return u;
      }
      case coIN: {
        const size_t b = PutNode(nodeBINARY, coIN, 2);
        SetOperand(b, 0, Put(n.left, coIN));
        SetOperand(b, 1, PutList(n.args, coIN));
        return b;
      }
      default:
        return PutBinary(n);
    }
  }

  // Turns the operator round for swapped operands: 5 < Age becomes Age > 5. Operators such as coEQ
  // and coNE read the same both ways and are returned unchanged.
  static TCANOperator Mirror(TCANOperator op) {
    switch (op) {
      case coGT: return coLT;
      case coLT: return coGT;
      case coGE: return coLE;
      case coLE: return coGE;
      default: return op;
    }
  }

  size_t PutBinary(const ExprNode& n) {
    TCANOperator op = n.op;
    int left = n.left, right = n.right;
    // Depends on the enum keeping the comparison operators together between coEQ and coLE.
    const bool comparison = op >= coEQ && op <= coLE;
    // Puts the field on the left, which the string compare test below requires: 'Sm*' = Name is
    // handled as Name = 'Sm*'.
    if (comparison && N(left).kind == NodeKind::Const && N(right).kind == NodeKind::Field) {
      std::swap(left, right);
      op = Mirror(op);
    }
    if ((op == coEQ || op == coNE || op == coLIKE) && N(left).kind == NodeKind::Field &&
        N(right).kind == NodeKind::Const && IsTextForm(N(right)))
      if (size_t c = PutStringCompare(op, left, right); c != SIZE_MAX) return c;
    const size_t b = PutNode(nodeBINARY, op, 2);
    SetOperand(b, 0, Put(left, op));
    SetOperand(b, 1, Put(right, op));
    return b;
  }

  // The string compare node, or SIZE_MAX when an ordinary binary node serves.
  size_t PutStringCompare(TCANOperator op, int left, int right) {
    const ExprNode& k = N(right);
    std::string_view s = k.text;
    // Counted in characters, not bytes, because the evaluator cuts by characters. An empty text
    // goes to an ordinary node.
    const size_t length = Utf8Chars(s);
    if (length == 0) return SIZE_MAX;
    const int caseInsensitive = options_.Contains(TFilterOption::foCaseInsensitive) ? 1 : 0;
    size_t partial = 0;
    // Example: 'Sm*' has length 3, so the text becomes 'Sm' and partial 2. A lone '*' has length 1
    // and is compared as a plain star. With coLIKE the star stays in the text and partial stays 0.
    if (op != coLIKE && !options_.Contains(TFilterOption::foNoPartialCompare) && length > 1 &&
        s.back() == '*') {
      s.remove_suffix(1);
      partial = length - 1;
    }
    if (!caseInsensitive && partial == 0) return SIZE_MAX;
    const size_t c = PutNode(nodeCOMPARE, op, 4);
    SetOperand(c, 0, caseInsensitive);
    SetOperand(c, 1, partial);
    SetOperand(c, 2, Put(left, op));
    // Passes the shortened `s`, as k.text still ends with the star.
    SetOperand(c, 3, PutConstNode(Encode(k, s)));
    return c;
  }

  // The form a constant of this node takes when written.
  TFieldType FormType(const ExprNode& k) const {
    if (ClassOf(k.dataType) != TypeClass::Unknown) return k.dataType;
    switch (k.literal) {
      case LiteralKind::Integer: return k.intValue >= std::numeric_limits<int32_t>::min() &&
                                                k.intValue <= std::numeric_limits<int32_t>::max()
                                            ? ftInteger
                                            : ftLargeint;
      case LiteralKind::Float: return ftFloat;
      case LiteralKind::Boolean: return ftBoolean;
      case LiteralKind::Text: break;
    }
    return ftString;
  }

  bool IsTextForm(const ExprNode& k) const {
    const TypeClass c = ClassOf(FormType(k));
    return c == TypeClass::Text || c == TypeClass::WideText;
  }

  Encoded Encode(const ExprNode& k, std::string_view text) {
    try {
      return EncodeAs(FormType(k), k, text);
    } catch (const rtl::EDatabaseError&) {
      throw;
    } catch (const rtl::Exception& e) {
      // Conversions of the runtime (dates out of range...) name the value; add the place.
      Fail(e.Message(), k.offset);
    }
  }

  [[noreturn]] void NotValid(const ExprNode& k, std::string_view what) const {
    Fail(rtl::Format("'%s' is not a valid %s value", {k.text, what}), k.offset);
  }

  // The constant as a number: exact integers stay integers.
  struct Number {
    bool integral;
    int64_t i;
    double d;
  };
  Number NumberOf(const ExprNode& k) const {
    switch (k.literal) {
      case LiteralKind::Integer: return {true, k.intValue, k.floatValue};
      case LiteralKind::Float: return FromDouble(k.floatValue);
      case LiteralKind::Boolean: Fail("Type mismatch in expression", k.offset);
      case LiteralKind::Text: break;
    }
    int64_t i;
    // Integers are tried first to keep every digit: 9007199254740993 is exact as int64_t but not
    // as a double. The invariant number format then goes before the user's, so the same text reads
    // alike on most settings.
    if (rtl::TryStrToInt64(k.text, i)) return {true, i, double(i)};
    double d;
    if (rtl::TryStrToFloat(k.text, d, rtl::TFormatSettings::Invariant()) ||
        rtl::TryStrToFloat(k.text, d, rtl::FormatSettings()))
      return FromDouble(d);
    NotValid(k, "numeric");
  }
  static Number FromDouble(double d) {
    // 2^63 is exactly representable but out of range: compare against it, not INT64_MAX.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return {true, int64_t(d), d};
    return {false, 0, d};
  }

  // Example: 70000 against a ftSmallint field is out of range, so it is written as a 4-byte
  // ftInteger, and 2.5 is written as a double. The recursion ends because FormType then chooses
  // the form by the value itself.
  Encoded EncodeInteger(TFieldType type, const ExprNode& k, int64_t lo, int64_t hi, size_t size) {
    const Number v = NumberOf(k);
    if (!v.integral || v.i < lo || v.i > hi) {
      // The field's form cannot hold this number; keep its own so the comparison stays exact.
      ExprNode own = k;
      own.literal = v.integral ? LiteralKind::Integer : LiteralKind::Float;
      own.intValue = v.i;
      own.floatValue = v.d;
      own.dataType = ftUnknown;
      return EncodeAs(FormType(own), own, own.text);
    }
    return Pod<int64_t>(map_[type], v.i, size);
  }

  // The closing zero counts towards the size, so 'abc' takes 4 bytes. All the narrow text types
  // share the code of ftString.
  Encoded EncodeText(std::string_view text) {
    Encoded e;
    e.code = map_[ftString];
    e.bytes.assign(text.begin(), text.end());
    e.bytes.push_back(0);
    return e;
  }

  // Written as a byte count followed by UTF-16 units: 'ab' gives 04 00 61 00 62 00. The limit
  // leaves room for the 2-byte count, so that the whole constant still fits a 16-bit size.
  Encoded EncodeWideText(std::string_view text) {
    const std::u16string w = rtl::Utf8ToUtf16(text);
    const size_t bytes = w.size() * 2;
    if (bytes > 0xFFFF - 2) throw rtl::EDatabaseError(kTooLarge);
    Encoded e;
    e.code = constcode::kWideText;
    e.bytes.resize(2 + bytes);
    WriteU16(e.bytes.data(), uint16_t(bytes));
    for (size_t i = 0; i < w.size(); ++i) WriteU16(&e.bytes[2 + 2 * i], uint16_t(w[i]));
    return e;
  }

  // A numeric literal is used directly as a date-time value; text is parsed with the current
  // format settings.
  rtl::TDateTime DateTimeOf(const ExprNode& k, std::string_view what) const {
    if (k.literal == LiteralKind::Integer || k.literal == LiteralKind::Float) return k.floatValue;
    if (k.literal == LiteralKind::Boolean) Fail("Type mismatch in expression", k.offset);
    rtl::TDateTime dt;
    if (!rtl::TryStrToDateTime(k.text, dt, rtl::FormatSettings())) NotValid(k, what);
    return dt;
  }

  // `text` is separate from k.text because a partial compare passes it without the star. Only the
  // text forms use it; the others take their value from k.
  Encoded EncodeAs(TFieldType type, const ExprNode& k, std::string_view text) {
    switch (type) {
      case ftString: case ftFixedChar: case ftGuid: case ftMemo: case ftFmtMemo: case ftOraClob:
      case ftOraInterval:
        return EncodeText(text);
      case ftWideString: case ftFixedWideChar: case ftWideMemo:
        return EncodeWideText(text);
      case ftSmallint: return EncodeInteger(type, k, INT16_MIN, INT16_MAX, 2);
      case ftWord: return EncodeInteger(type, k, 0, UINT16_MAX, 2);
      // The one-byte types take 2 bytes and ftLongWord takes 8. The value is cut from an int64_t,
      // so the sign survives: -1 becomes FF FF.
      case ftShortint: return EncodeInteger(type, k, INT8_MIN, INT8_MAX, 2);
      case ftByte: return EncodeInteger(type, k, 0, UINT8_MAX, 2);
      case ftInteger: case ftAutoInc: return EncodeInteger(type, k, INT32_MIN, INT32_MAX, 4);
      case ftLargeint: return EncodeInteger(type, k, INT64_MIN, INT64_MAX, 8);
      case ftLongWord: return EncodeInteger(type, k, 0, UINT32_MAX, 8);
      case ftFloat: case ftCurrency: case ftExtended:
        return Pod<double>(map_[ftFloat], NumberOf(k).d);
      case ftSingle: {
        const double d = NumberOf(k).d;
        // Tested before the cast, since converting a double beyond the float range is undefined.
        // Example: 1e39 is refused, as the largest float is about 3.4e38.
        if (std::fabs(d) > std::numeric_limits<float>::max())
          Fail("Constant out of range", k.offset);
        return Pod<float>(map_[ftSingle], float(d));
      }
      case ftBCD: case ftFMTBcd: return EncodeBcd(k);
      case ftBoolean: return Pod<uint16_t>(map_[ftBoolean], BooleanOf(k) ? 1 : 0);
      case ftDate:
        return Pod<int32_t>(map_[ftDate], rtl::DateTimeToTimeStamp(DateTimeOf(k, "date")).Date);
      case ftTime:
        return Pod<int32_t>(map_[ftTime], rtl::DateTimeToTimeStamp(DateTimeOf(k, "time")).Time);
      case ftDateTime:
        return Pod<double>(map_[ftDateTime], rtl::TimeStampToMSecs(rtl::DateTimeToTimeStamp(
                                                 DateTimeOf(k, "date and time"))));
      case ftTimeStamp: case ftOraTimeStamp:
        return Pod(map_[type], rtl::DateTimeToSQLTimeStamp(DateTimeOf(k, "date and time")));
      case ftTimeStampOffset: {
        // The time stamp followed by a zero offset (hours, minutes). Readers refuse this form;
        // it is written so that the refusal names the type rather than the text.
        Encoded e = Pod(map_[type], rtl::DateTimeToSQLTimeStamp(DateTimeOf(k, "date and time")));
        e.bytes.resize(e.bytes.size() + 4, 0);
        return e;
      }
      default:
        Fail("Type mismatch in expression", k.offset);
    }
  }

  // Any number other than 0 counts as true; text must be accepted by TryStrToBool.
  bool BooleanOf(const ExprNode& k) const {
    switch (k.literal) {
      case LiteralKind::Boolean: return k.boolValue;
      case LiteralKind::Integer: return k.intValue != 0;
      case LiteralKind::Float: return k.floatValue != 0;
      case LiteralKind::Text: break;
    }
    bool b;
    if (!rtl::TryStrToBool(k.text, b)) NotValid(k, "boolean");
    return b;
  }

  Encoded EncodeBcd(const ExprNode& k) {
    if (k.literal == LiteralKind::Boolean) Fail("Type mismatch in expression", k.offset);
    rtl::TBcd bcd;
    // The text is tried first because it holds the exact decimal digits. The double is a last
    // resort for literals that are not text, and may carry a rounding error.
    const bool ok = rtl::TryStrToBcd(k.text, bcd, '.') ||
                    rtl::TryStrToBcd(k.text, bcd, rtl::FormatSettings().DecimalSeparator) ||
                    (k.literal != LiteralKind::Text && rtl::DoubleToBcd(k.floatValue, bcd));
    if (!ok) NotValid(k, "BCD");
    // Only the leading bytes are written: 32 digits. Fewer would silently change the value.
    if (bcd.Precision > 2 * (kBcdConstSize - 2)) Fail("Constant out of range", k.offset);
    Encoded e;
    e.code = map_[ftBCD];
    // Copies the leading bytes of TBcd as they lie in memory, so its layout is part of the buffer
    // format and must not change.
    e.bytes.assign(reinterpret_cast<const uint8_t*>(&bcd),
                   reinterpret_cast<const uint8_t*>(&bcd) + kBcdConstSize);
    return e;
  }

  // The expression, text and map are not copied. They must outlive the Writer, which
  // WriteFilterBuffer ensures by using it only as a temporary.
  const ParsedExpr& e_;
  std::string_view text_;
  TFilterOptions options_;
  const TFilterFieldMap& map_;
  std::vector<uint8_t> nodes_;
  std::vector<uint8_t> literals_;
};

}  // namespace

std::vector<uint8_t> WriteFilterBuffer(const ParsedExpr& expr, std::string_view text,
                                       TFilterOptions options, const TFilterFieldMap& map) {
  return Writer(expr, text, options, map).Run();
}

}  // namespace db::filter_detail
