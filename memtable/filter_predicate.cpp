// TvrlFilterPredicate: the native test of a prepared filter (see filter_predicate.h). Each slot is
// read as the slot codec reads it for the evaluator (DecodeSlotValue), and each comparison made as
// the runtime's variant comparison makes it (rtl/variant_ops.cpp), without the variants.
#include "memtable/filter_predicate.h"

#include <cstring>

#include "memtable/vrlMemTypes.h"
#include "rtl/bcd.h"
#include "rtl/currency.h"
#include "rtl/datetime.h"
#include "rtl/extended.h"
#include "rtl/text.h"

namespace vrl {

using db::filter_detail::Fault;
using db::filter_detail::PNode;
using db::filter_detail::Program;
using K = TvrlValueKind;
using Number = TvrlFilterPredicate::Number;

namespace {

constexpr double kMsPerDay = 86400000.0;

// The kinds a numeric comparison reads, and how (as DecodeSlotValue makes their variants).
bool IsNumericKind(K k) {
  switch (k) {
    case K::Int16: case K::UInt16: case K::Bool16: case K::Int32: case K::ShortInt32: case K::Byte32:
    case K::UInt32: case K::Int64: case K::Double: case K::Single: case K::Currency: case K::Date:
    case K::Time: case K::DateTime: case K::Extended80: case K::Bcd:
      return true;
    default:
      return false;
  }
}

// Whether reading the value can fail (a date outside the calendar, a malformed BCD): a test that
// only asks for null must still read it, as the evaluator does.
bool DecodeMayThrow(K k) { return k == K::Date || k == K::DateTime || k == K::Bcd; }

Number NumberOf(K kind, const uint8_t* p) {
  switch (kind) {
    case K::Int16: return {Number::Int, ReadUnaligned<int16_t>(p), 0};
    case K::UInt16: return {Number::Int, ReadUnaligned<uint16_t>(p), 0};
    case K::Bool16: return {Number::Int, ReadUnaligned<int16_t>(p) != 0 ? -1 : 0, 0};
    case K::Int32: return {Number::Int, ReadUnaligned<int32_t>(p), 0};
    case K::ShortInt32: return {Number::Int, static_cast<int8_t>(ReadUnaligned<int32_t>(p)), 0};
    case K::Byte32: return {Number::Int, static_cast<uint8_t>(ReadUnaligned<int32_t>(p)), 0};
    case K::UInt32: return {Number::Int, ReadUnaligned<uint32_t>(p), 0};
    case K::Int64: return {Number::Int, ReadUnaligned<int64_t>(p), 0};
    case K::Double: return {Number::Real, 0, ReadUnaligned<double>(p)};
    case K::Single: return {Number::Real, 0, static_cast<float>(ReadUnaligned<double>(p))};
    case K::Currency: {
      // As the currency field reads it: exact within the currency range, else the double itself.
      const double stored = ReadUnaligned<double>(p);
      int64_t scaled = 0;
      if (rtl::TryDoubleToCurrency(stored, scaled)) return {Number::Curr, scaled, 0};
      return {Number::Real, 0, stored};
    }
    case K::Date: return {Number::Real, 0, rtl::TimeStampToDateTime({0, ReadUnaligned<int32_t>(p)})};
    case K::Time: return {Number::Real, 0, ReadUnaligned<int32_t>(p) / kMsPerDay};
    case K::DateTime:
      return {Number::Real, 0, rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(ReadUnaligned<double>(p)))};
    case K::Extended80: return {Number::Real, 0, rtl::ExtendedToDouble(p)};
    case K::Bcd: {
      const auto bcd = ReadUnaligned<rtl::TBcd>(p);
      int64_t c = 0;
      if (rtl::BcdToCurrency(bcd, c)) return {Number::Curr, c, 0};
      return {Number::Real, 0, rtl::BcdToDouble(bcd)};
    }
    default: return {};
  }
}

// The constant as a number, when it is one (Booleans count -1 / 0, dates their day number).
bool ConstantNumber(const rtl::Variant& v, Number& out) {
  if (v.IsBoolean()) {
    out = {Number::Int, v.AsBoolean() ? -1 : 0, 0};
  } else if (v.IsOrdinal()) {
    out = {Number::Int, v.Type() == rtl::varUInt64 ? __int128(v.AsUInt64()) : __int128(v.AsInt64()), 0};
  } else if (v.Type() == rtl::varCurrency) {
    out = {Number::Curr, v.AsCurrency(), 0};
  } else if (v.Type() == rtl::varSingle || v.Type() == rtl::varDouble || v.IsDate()) {
    out = {Number::Real, 0, v.AsDouble()};
  } else {
    return false;
  }
  return true;
}

double RealOf(const Number& n) {
  switch (n.kind) {
    case Number::Int: return static_cast<double>(n.i);
    case Number::Curr: return rtl::CurrencyToDouble(static_cast<int64_t>(n.i));
    default: return n.d;
  }
}

// -1, 0, 1, or 2 for unordered (NaN).
int CompareNumbers(const Number& a, const Number& b) {
  if (a.kind != Number::Real && b.kind != Number::Real) {
    const __int128 x = a.kind == b.kind ? a.i : a.kind == Number::Int ? a.i * 10000 : a.i;
    const __int128 y = a.kind == b.kind ? b.i : b.kind == Number::Int ? b.i * 10000 : b.i;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const double x = RealOf(a), y = RealOf(b);
  return x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
}

bool IsField(const PNode& n, const std::vector<TvrlPredicateField>& fields) {
  return n.cls == db::nodeFIELD && n.op == db::coFIELD2 && n.field < fields.size() && fields[n.field].inSlot;
}

bool IsTextKind(K k) { return k == K::AnsiText || k == K::WideText; }

bool IsConstant(const PNode& n) { return n.cls == db::nodeCONST && n.op == db::coCONST2 && n.fault == Fault::None; }

}  // namespace

bool TvrlFilterPredicate::Holds(int c, Rel rel) {
  switch (rel) {
    case Rel::Eq: return c == 0;
    case Rel::Ne: return c != 0;
    case Rel::Lt: return c == -1;
    case Rel::Gt: return c == 1;
    case Rel::Le: return c == -1 || c == 0;
    default: return c == 1 || c == 0;
  }
}

// A null field fails every comparison, <> included.
struct TvrlFilterPredicate::Tests {
  // Both sides, as the evaluator does: a side that raises raises whatever the other says.
  static bool And(const TvrlFilterPredicate& self, const Node& n, const uint8_t* data) {
    const bool a = self.Eval(n.a, data);
    const bool b = self.Eval(n.b, data);
    return a && b;
  }
  static bool Or(const TvrlFilterPredicate& self, const Node& n, const uint8_t* data) {
    const bool a = self.Eval(n.a, data);
    const bool b = self.Eval(n.b, data);
    return a || b;
  }
  static bool Not(const TvrlFilterPredicate& self, const Node& n, const uint8_t* data) {
    return !self.Eval(n.a, data);
  }
  static bool IsNull(const TvrlFilterPredicate&, const Node& n, const uint8_t* data) {
    const uint8_t* slot = data + n.offset;
    if (slot[0] == kPresenceNull) return n.rel == Rel::Eq;
    if (DecodeMayThrow(n.kind)) NumberOf(n.kind, slot + 1);
    return n.rel != Rel::Eq;
  }
  // The stored text ends at its zero or at the slot's end; the constant holds no zero, so equal
  // leading bytes followed by a zero (or the slot's end) are equal texts.
  static bool TextEqual(const TvrlFilterPredicate&, const Node& n, const uint8_t* data) {
    const uint8_t* slot = data + n.offset;
    if (slot[0] == kPresenceNull) return false;
    const uint8_t* bytes = slot + 1;
    const size_t size = n.text.size();
    const size_t width = n.bytes > 0 ? size_t(n.bytes) : 0;
    if (size > width || (size < width && bytes[size] != 0)) return n.rel != Rel::Eq;
    // Short constants (type codes and the like) byte by byte: no call, and no bytes read beyond
    // the text, which a vector compare could fetch from the next cache line.
    const char* text = n.text.data();
    bool equal = true;
    if (size <= 16) {
      for (size_t i = 0; i < size && equal; ++i) equal = bytes[i] == uint8_t(text[i]);
    } else {
      equal = std::memcmp(bytes, text, size) == 0;
    }
    return equal == (n.rel == Rel::Eq);
  }
  // The field's text as its variant holds it: single-byte text where it lies, UTF-16 text as
  // UTF-8 in the predicate's scratch space (plain ASCII without a conversion).
  static std::string_view TextOf(const TvrlFilterPredicate& self, const Node& n, const uint8_t* bytes) {
    if (n.kind == K::AnsiText) return SlotText(bytes, n.bytes);
    std::string& out = self.FWide;
    out.clear();
    const size_t units = n.bytes > 0 ? size_t(n.bytes) / 2 : 0;
    for (size_t i = 0; i < units; ++i) {
      const char16_t c = ReadUnaligned<char16_t>(bytes + 2 * i);
      if (c == 0) break;
      if (c >= 0x80) {
        std::u16string wide;
        for (size_t j = 0; j < units; ++j) {
          const char16_t u = ReadUnaligned<char16_t>(bytes + 2 * j);
          if (u == 0) break;
          wide.push_back(u);
        }
        out = rtl::Utf16ToUtf8(wide);
        break;
      }
      out.push_back(char(c));
    }
    return out;
  }
  static bool Text(const TvrlFilterPredicate& self, const Node& n, const uint8_t* data) {
    const uint8_t* slot = data + n.offset;
    if (slot[0] == kPresenceNull) return false;
    const int c = TextOf(self, n, slot + 1).compare(n.text);
    return Holds(c < 0 ? -1 : c > 0 ? 1 : 0, n.rel);
  }
  static bool CompareNode(const TvrlFilterPredicate& self, const Node& n, const uint8_t* data) {
    const uint8_t* slot = data + n.offset;
    if (slot[0] == kPresenceNull) return false;
    const bool equal = db::filter_detail::CompareNodeTextsEqual(n.upper, n.partial, self.FAsciiUpperIsLocaleUpper,
                                                                TextOf(self, n, slot + 1), n.text, self.FScratch);
    return equal == (n.rel == Rel::Eq);
  }
  static bool Like(const TvrlFilterPredicate& self, const Node& n, const uint8_t* data) {
    const uint8_t* slot = data + n.offset;
    return slot[0] != kPresenceNull && rtl::MatchesMask(TextOf(self, n, slot + 1), n.text);
  }
  static bool Numeric(const TvrlFilterPredicate&, const Node& n, const uint8_t* data) {
    const uint8_t* slot = data + n.offset;
    return slot[0] != kPresenceNull && Holds(CompareNumbers(NumberOf(n.kind, slot + 1), n.number), n.rel);
  }
  static bool Boolean(const TvrlFilterPredicate&, const Node& n, const uint8_t* data) {
    const uint8_t* slot = data + n.offset;
    if (slot[0] == kPresenceNull) return false;
    const bool v = ReadUnaligned<int16_t>(slot + 1) != 0;
    return Holds(v == n.boolean ? 0 : v ? 1 : -1, n.rel);
  }
};

std::unique_ptr<TvrlFilterPredicate> TvrlFilterPredicate::Compile(const Program& program,
                                                                  const std::vector<TvrlPredicateField>& fields) {
  if (program.nodes.empty()) return nullptr;
  std::unique_ptr<TvrlFilterPredicate> p(new TvrlFilterPredicate);
  p->FAsciiUpperIsLocaleUpper = program.asciiUpperIsLocaleUpper;
  p->FRoot = p->Build(program, fields, program.root, 0);
  if (p->FRoot < 0) return nullptr;
  return p;
}

int TvrlFilterPredicate::Build(const Program& program, const std::vector<TvrlPredicateField>& fields, int index,
                               int depth) {
  if (index < 0 || size_t(index) >= program.nodes.size() || depth > db::kMaxFilterDepth) return -1;
  const PNode& p = program.nodes[size_t(index)];
  Node n;
  auto add = [&](Node&& node) {
    FNodes.push_back(std::move(node));
    return int(FNodes.size()) - 1;
  };
  // A field read from its slot, compared with a constant.
  auto leaf = [&](const PNode& field, const PNode* constant) {
    const TvrlPredicateField& f = fields[field.field];
    n.offset = f.offset;
    n.bytes = f.bytes;
    n.kind = f.kind;
    return constant;
  };
  auto relOf = [](uint8_t op, Rel& rel) {
    switch (op) {
      case db::coEQ: rel = Rel::Eq; return true;
      case db::coNE: rel = Rel::Ne; return true;
      case db::coLT: rel = Rel::Lt; return true;
      case db::coGT: rel = Rel::Gt; return true;
      case db::coLE: rel = Rel::Le; return true;
      case db::coGE: rel = Rel::Ge; return true;
      default: return false;
    }
  };
  switch (p.cls) {
    case db::nodeUNARY: {
      if (p.op == db::coNOT) {
        const int a = Build(program, fields, p.a, depth + 1);
        if (a < 0) return -1;
        n.test = &Tests::Not;
        n.a = a;
        return add(std::move(n));
      }
      if (p.op != db::coISBLANK && p.op != db::coNOTBLANK) return -1;
      if (p.a < 0 || !IsField(program.nodes[size_t(p.a)], fields)) return -1;
      leaf(program.nodes[size_t(p.a)], nullptr);
      // A value read by the field object alone (a kind the slot codec reads as null) is not ours.
      if (!IsTextKind(n.kind) && !IsNumericKind(n.kind)) return -1;
      n.test = &Tests::IsNull;
      n.rel = p.op == db::coISBLANK ? Rel::Eq : Rel::Ne;
      return add(std::move(n));
    }
    case db::nodeBINARY: {
      if (p.op == db::coAND || p.op == db::coOR) {
        const int a = Build(program, fields, p.a, depth + 1);
        const int b = a < 0 ? -1 : Build(program, fields, p.b, depth + 1);
        if (b < 0) return -1;
        n.test = p.op == db::coAND ? &Tests::And : &Tests::Or;
        n.a = a;
        n.b = b;
        return add(std::move(n));
      }
      if (p.a < 0 || p.b < 0) return -1;
      const PNode& l = program.nodes[size_t(p.a)];
      const PNode& r = program.nodes[size_t(p.b)];
      if (!IsField(l, fields) || !IsConstant(r) || r.value.IsMissing()) return -1;
      leaf(l, &r);
      if (p.op == db::coLIKE) {
        if (!IsTextKind(n.kind) || !r.value.IsText()) return -1;
        n.test = &Tests::Like;
        n.text = std::string(r.value.TextView());
        return add(std::move(n));
      }
      if (!relOf(p.op, n.rel)) return -1;
      if (IsTextKind(n.kind)) {
        if (!r.value.IsText()) return -1;
        n.text = std::string(r.value.TextView());
        const bool equality = n.rel == Rel::Eq || n.rel == Rel::Ne;
        const bool inPlace = n.kind == K::AnsiText && equality && n.text.find('\0') == std::string::npos;
        n.test = inPlace ? &Tests::TextEqual : &Tests::Text;
        return add(std::move(n));
      }
      if (n.kind == K::Bool16 && r.value.IsBoolean()) {
        n.test = &Tests::Boolean;
        n.boolean = r.value.AsBoolean();
        return add(std::move(n));
      }
      if (!IsNumericKind(n.kind) || !ConstantNumber(r.value, n.number)) return -1;
      n.test = &Tests::Numeric;
      return add(std::move(n));
    }
    case db::nodeCOMPARE: {
      if (p.a < 0 || p.b < 0) return -1;
      const PNode& l = program.nodes[size_t(p.a)];
      const PNode& r = program.nodes[size_t(p.b)];
      if (!IsField(l, fields) || !IsTextKind(fields[l.field].kind) || !IsConstant(r) || !r.value.IsText())
        return -1;
      leaf(l, &r);
      if (p.op == db::coLIKE) {
        // The mask is the constant as stored: a string compare LIKE neither upper-cases nor cuts.
        n.test = &Tests::Like;
        n.text = std::string(r.value.TextView());
        return add(std::move(n));
      }
      if ((p.op != db::coEQ && p.op != db::coNE) || !p.rightPrepared) return -1;
      n.test = &Tests::CompareNode;
      n.rel = p.op == db::coEQ ? Rel::Eq : Rel::Ne;
      n.text = p.rightText;
      n.upper = p.caseInsensitive == 1;
      n.partial = p.partial;
      return add(std::move(n));
    }
    default:
      return -1;
  }
}

}  // namespace vrl
