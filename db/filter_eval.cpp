// Preparing a filter buffer and walking it per record. Functions are in filter_functions.cpp,
// constant decoding in filter_constants.cpp.
#include "db/filter_eval.h"

#include <cstring>
#include <functional>
#include <unordered_map>

#include "db/filter_program.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace db {

using filter_detail::Fault;
using filter_detail::Func;
using filter_detail::PNode;
using filter_detail::Program;
using rtl::Variant;

namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool LocaleUpperIsAsciiUpper() {
  static const bool same = [] {
    std::string ascii;
    for (char c = ' '; c < 0x7F; ++c) ascii.push_back(c);
    return rtl::AnsiUpperCase(ascii) == rtl::UpperCaseAscii(ascii);
  }();
  return same;
}

Func FunctionOf(std::string_view name) {
  static constexpr struct { std::string_view name; Func func; } kFunctions[] = {
      {"UPPER", Func::Upper},     {"LOWER", Func::Lower},         {"TRIM", Func::Trim},
      {"TRIMLEFT", Func::TrimLeft}, {"TRIMRIGHT", Func::TrimRight}, {"GETDATE", Func::GetDate},
      {"YEAR", Func::Year},       {"MONTH", Func::Month},         {"DAY", Func::Day},
      {"HOUR", Func::Hour},       {"MINUTE", Func::Minute},       {"SECOND", Func::Second},
      {"SUBSTRING", Func::Substring}, {"DATE", Func::Date},       {"TIME", Func::Time}};
  const std::string upper = rtl::AnsiUpperCase(name);
  for (const auto& f : kFunctions)
    if (upper == f.name) return f.func;
  return Func::Unknown;
}

// The right side of a string compare as the node compares it: upper-cased, then cut.
std::string TransformText(std::string_view s, bool upper, size_t partial) {
  std::string t = upper ? rtl::AnsiUpperCase(s) : std::string(s);
  if (partial) t.resize(filter_detail::Utf8Prefix(t, partial).size());
  return t;
}

// More than any buffer of 64 KiB holds without sharing nodes.
constexpr uint64_t kMaxExpandedNodes = 1 << 16;

// Walks the buffer once, building the Program.
class Preparer {
public:
  Preparer(const uint8_t* data, size_t size, Program& program,
           const std::function<TFilterFieldHandle(std::string_view)>& resolve,
           const std::function<void(const std::string&)>& fail)
      : d_(data), size_(size), prog_(program), resolve_(resolve), fail_(fail) {}

  void Run() {
    if (size_ < kFilterHeaderSize) Malformed("shorter than its header");
    literals_ = ReadU16(d_ + 8);
    if (literals_ > size_) Malformed("literal area outside the buffer");
    prog_.root = Node(0, 1);
    prog_.asciiUpperIsLocaleUpper = LocaleUpperIsAsciiUpper();
  }

private:
  [[noreturn]] void Malformed(std::string_view what) {
    const std::string message = rtl::Format("Filter expression buffer is malformed: %s", {what});
    fail_(message);
    throw EFilterError(message);  // fail_ throws; this only tells the compiler so
  }

  uint16_t Operand(size_t pos, int i) {
    const size_t at = pos + kNodeHeaderSize + 2 * size_t(i);
    if (at + 2 > size_) Malformed("node runs past the end");
    return ReadU16(d_ + at);
  }

  std::string_view Literal(size_t offset) {
    const size_t at = literals_ + offset;
    if (at >= size_) Malformed("literal outside the buffer");
    const void* end = std::memchr(d_ + at, 0, size_ - at);
    if (!end) Malformed("name without its terminating zero");
    return {reinterpret_cast<const char*>(d_ + at), size_t(static_cast<const uint8_t*>(end) - (d_ + at))};
  }

  uint8_t ClassAt(size_t offset) {
    const size_t pos = kNodeAreaStart + offset;
    if (pos + kNodeHeaderSize > size_) Malformed("node outside the buffer");
    return d_[pos];
  }

  int Node(size_t offset, int depth) {
    if (depth > kMaxFilterDepth)
      Malformed(rtl::Format("nodes nested deeper than %d levels", {kMaxFilterDepth}));
    const size_t pos = kNodeAreaStart + offset;
    const uint8_t cls = ClassAt(offset);
    if (auto it = index_.find(offset); it != index_.end()) {
      if (it->second.busy) Malformed("a node refers to itself");
      return it->second.index;
    }
    const int self = int(prog_.nodes.size());
    index_[offset] = {self, true};
    prog_.nodes.emplace_back();
    // No reference into prog_.nodes is held across the recursive calls: they grow the vector.
    auto n = [&]() -> PNode& { return prog_.nodes[size_t(self)]; };
    n().cls = cls;
    n().op = d_[pos + 4];
    const uint8_t op = n().op;
    switch (cls) {
      case nodeUNARY:
        n().a = Node(Operand(pos, 0), depth + 1);
        break;
      case nodeBINARY: {
        const int a = Node(Operand(pos, 0), depth + 1);
        const int b = Node(Operand(pos, 1), depth + 1);
        n().a = a;
        n().b = b;
        if (op == coIN) PrepareConstantList(self);
        break;
      }
      case nodeCOMPARE: {
        n().caseInsensitive = Operand(pos, 0);
        n().partial = Operand(pos, 1);
        const int a = Node(Operand(pos, 2), depth + 1);
        const int b = Node(Operand(pos, 3), depth + 1);
        n().a = a;
        n().b = b;
        const PNode& right = prog_.nodes[size_t(b)];
        if (IsConstant(right) && right.value.IsText()) {
          n().rightText = TransformText(right.value.TextView(), n().caseInsensitive == 1,
                                        n().partial);
          n().rightPrepared = true;
        }
        break;
      }
      case nodeFIELD:
        if (op == coFIELD2) {
          const std::string name(Literal(Operand(pos, 1)));
          n().field = resolve_(name);
        }
        break;
      case nodeCONST:
        if (op == coCONST2) PrepareConstant(self, pos);
        break;
      case nodeFUNC:
        if (op == coFUNC2) {
          n().name = std::string(Literal(Operand(pos, 0)));
          n().func = FunctionOf(n().name);
          if (const uint16_t args = Operand(pos, 1); args != 0) {
            const int b = Node(args, depth + 1);
            n().b = b;
          }
        }
        break;
      case nodeLISTELEM:
        if (op == coLISTELEM2) {
          const int a = Node(Operand(pos, 0), depth + 1);
          n().a = a;
          // Only a further list element continues the list; 0 (the root's offset) ends it.
          if (const uint16_t next = Operand(pos, 1); next != 0 && ClassAt(next) == nodeLISTELEM) {
            const int b = Node(next, depth + 1);
            n().b = b;
          }
        }
        break;
      default:
        break;  // an unknown class is raised when evaluated
    }
    index_[offset].busy = false;
    // A node shared by several parents is evaluated once per parent. The compiler never shares
    // nodes, but a hand-made buffer could make a tree of exponential size out of a few nodes.
    uint64_t weight = 1;
    for (int child : {n().a, n().b})
      if (child >= 0) weight += weights_[size_t(child)];
    if (weight > kMaxExpandedNodes) Malformed("too many nodes once shared nodes are counted");
    weights_.resize(prog_.nodes.size());
    weights_[size_t(self)] = weight;
    return self;
  }

  void PrepareConstant(int self, size_t pos) {
    const uint16_t code = Operand(pos, 0);
    const uint16_t size = Operand(pos, 1);
    const size_t at = literals_ + Operand(pos, 2);
    if (at > size_) Malformed("constant outside the buffer");
    PNode& n = prog_.nodes[size_t(self)];
    std::string message;
    n.fault = filter_detail::DecodeConstant(code, d_ + at, size_ - at, size, n.value, message);
    if (n.fault == Fault::Malformed) Malformed(message);
    n.faultMessage = std::move(message);
  }

  static bool IsConstant(const PNode& n) {
    return n.cls == nodeCONST && n.op == coCONST2 && n.fault == Fault::None;
  }

  // An IN list of constants only: the values it would produce, fixed once. The last value of a
  // list arrives as text; that is precomputed only where the text does not depend on format
  // settings (text, integers, Booleans).
  void PrepareConstantList(int self) {
    std::vector<Variant> values;
    for (int e = prog_.nodes[size_t(self)].b; e >= 0;) {
      const PNode& elem = prog_.nodes[size_t(e)];
      if (elem.cls != nodeLISTELEM || elem.op != coLISTELEM2 || elem.a < 0) return;
      const PNode& v = prog_.nodes[size_t(elem.a)];
      if (!IsConstant(v) || v.value.IsArray()) return;
      values.push_back(v.value);
      e = elem.b;
    }
    if (values.empty()) return;
    Variant& last = values.back();
    if (!last.IsText()) {
      if (!last.IsOrdinal() && !last.IsBoolean()) return;
      last = Variant(last.AsString());
    }
    PNode& n = prog_.nodes[size_t(self)];
    n.listValues = std::move(values);
    n.constantList = true;
  }

  struct Seen {
    int index;
    bool busy;
  };
  const uint8_t* d_;
  size_t size_;
  Program& prog_;
  const std::function<TFilterFieldHandle(std::string_view)>& resolve_;
  const std::function<void(const std::string&)>& fail_;
  size_t literals_ = 0;
  std::unordered_map<size_t, Seen> index_;
  std::vector<uint64_t> weights_;  // nodes evaluated per evaluation of each node
};

}  // namespace

TFilterEvaluator::TFilterEvaluator() = default;
TFilterEvaluator::~TFilterEvaluator() = default;

void TFilterEvaluator::RaiseFilterError(const std::string& message) { throw EFilterError(message); }

void TFilterEvaluator::Raise(const std::string& message) {
  RaiseFilterError(message);
  throw EFilterError(message);
}

const rtl::TFormatSettings& TFilterEvaluator::BaseFormatSettings() const {
  return rtl::FormatSettings();
}

void TFilterEvaluator::Prepare(const std::vector<uint8_t>& buffer) {
  Prepare(buffer.data(), buffer.size());
}

void TFilterEvaluator::Prepare(const uint8_t* data, size_t size) {
  Unprepare();
  auto program = std::make_unique<Program>();
  const std::function<TFilterFieldHandle(std::string_view)> resolve =
      [this](std::string_view name) { return ResolveField(name); };
  const std::function<void(const std::string&)> fail = [this](const std::string& m) { Raise(m); };
  Preparer(data, size, *program, resolve, fail).Run();
  FProgram = std::move(program);
}

void TFilterEvaluator::Unprepare() noexcept { FProgram.reset(); }

namespace {
class EvaluationScope {
public:
  explicit EvaluationScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~EvaluationScope() { flag_ = false; }
  EvaluationScope(const EvaluationScope&) = delete;
  EvaluationScope& operator=(const EvaluationScope&) = delete;

private:
  bool& flag_;
};
}  // namespace

Variant TFilterEvaluator::EvaluateValue() {
  if (!FProgram) Raise("Filter expression is not prepared");
  if (FEvaluating) Raise("Filter evaluation is already running");
  EvaluationScope scope(FEvaluating);
  FSettings = &BaseFormatSettings();
  return Eval(FProgram->root);
}

bool TFilterEvaluator::Evaluate() {
  if (!FProgram) Raise("Filter expression is not prepared");
  if (FEvaluating) Raise("Filter evaluation is already running");
  EvaluationScope scope(FEvaluating);
  FSettings = &BaseFormatSettings();
  return Eval(FProgram->root).AsBoolean();
}

std::string_view TFilterEvaluator::TextOf(const Variant& v, std::string& buffer) const {
  if (v.IsText()) return v.TextView();
  buffer = v.AsString(*FSettings);
  return buffer;
}

const Variant& TFilterEvaluator::Eval(int index) {
  PNode& n = FProgram->nodes[size_t(index)];
  switch (n.cls) {
    case nodeUNARY: return EvalUnary(n);
    case nodeBINARY: return EvalBinary(n);
    case nodeCOMPARE: return EvalCompare(n);
    case nodeFIELD:
      if (n.op != coFIELD2) Raise(rtl::Format("Unknown operator (%d)", {int(n.op)}));
      GetFieldValue(n.field, n.value);
      return n.value;
    case nodeCONST:
      // With another operator the node produces no value: its slot was never filled.
      if (n.fault == Fault::FilterError) Raise(n.faultMessage);
      if (n.fault == Fault::ConvertError) throw rtl::EConvertError(n.faultMessage);
      return n.value;
    case nodeFUNC: return EvalFunction(n);
    case nodeLISTELEM: return EvalList(n);
    default:
      Raise(rtl::Format("iClass Out of range (%d)", {int(n.cls)}));
  }
}

const Variant& TFilterEvaluator::EvalUnary(PNode& n) {
  const Variant& v = Eval(n.a);
  switch (n.op) {
    case coISBLANK: n.value = v.IsMissing(); break;
    case coNOTBLANK: n.value = !v.IsMissing(); break;
    case coNOT: n.value = v.IsMissing() ? Variant::Null() : rtl::Not(v); break;
    case coMINUS: n.value = v.IsMissing() ? Variant::Null() : -v; break;
    case coUPPER:
    case coLOWER:
      if (v.IsMissing()) {
        n.value = Variant::Null();
      } else {
        const std::string_view t = TextOf(v, FScratchLeft);
        n.value = n.op == coUPPER ? rtl::UpperCaseAscii(t) : rtl::LowerCaseAscii(t);
      }
      break;
    default:
      n.value.Clear();  // no value is produced
      break;
  }
  return n.value;
}

bool TFilterEvaluator::EvalIn(PNode& n, const Variant& l) {
  if (n.constantList) {
    for (const Variant& v : n.listValues)
      if (l == v) return true;
    return false;
  }
  const Variant& r = Eval(n.b);
  if (r.IsMissing()) return false;
  if (!r.IsArray()) return l == r;
  for (int i = r.LowBound(), hi = r.HighBound(); i <= hi; ++i) {
    const Variant e = r.At(i);
    if (e.IsEmpty()) break;
    if (l == e) return true;
  }
  return false;
}

const Variant& TFilterEvaluator::EvalBinary(PNode& n) {
  const Variant& l = Eval(n.a);
  if (n.op == coIN) {
    // The list is evaluated even when l is missing: nothing is skipped.
    const bool found = EvalIn(n, l);
    n.value = !l.IsMissing() && found;
    return n.value;
  }
  const Variant& r = Eval(n.b);
  const bool missing = l.IsMissing() || r.IsMissing();
  switch (n.op) {
    case coEQ: n.value = !missing && l == r; break;
    case coNE: n.value = !missing && l != r; break;
    case coGT: n.value = !missing && l > r; break;
    case coLT: n.value = !missing && l < r; break;
    case coGE: n.value = !missing && l >= r; break;
    case coLE: n.value = !missing && l <= r; break;
    case coAND: n.value = !missing && rtl::And(l, r).AsBoolean(); break;
    case coOR: n.value = !missing && rtl::Or(l, r).AsBoolean(); break;
    case coADD: n.value = missing ? Variant::Null() : l + r; break;
    case coSUB: n.value = missing ? Variant::Null() : l - r; break;
    case coMUL: n.value = missing ? Variant::Null() : l * r; break;
    case coDIV: n.value = missing ? Variant::Null() : l / r; break;
    case coMOD:
    case coREM: n.value = missing ? Variant::Null() : rtl::Mod(l, r); break;
    case coLIKE:
      n.value = !missing &&
                rtl::MatchesMask(TextOf(l, FScratchLeft), TextOf(r, FScratchRight));
      break;
    default:
      Raise(rtl::Format("Operator not supported (%d).", {int(n.op)}));
  }
  return n.value;
}

const Variant& TFilterEvaluator::EvalCompare(PNode& n) {
  const Variant& l = Eval(n.a);
  const Variant& r = Eval(n.b);
  if (l.IsMissing() || r.IsMissing()) {
    n.value = false;
    return n.value;
  }
  switch (n.op) {
    case coEQ:
    case coNE: {
      std::string_view right;
      if (n.rightPrepared) {
        right = n.rightText;
      } else {
        FScratchRight = TransformText(TextOf(r, FScratchRight), n.caseInsensitive == 1, n.partial);
        right = FScratchRight;
      }
      std::string_view left = TextOf(l, FScratchLeft);
      bool equal;
      if (n.caseInsensitive == 1 && FProgram->asciiUpperIsLocaleUpper && IsAscii(left)) {
        // Pure ASCII: upper-casing keeps every length, so cut first and compare letter by letter.
        if (n.partial) left = left.substr(0, std::min<size_t>(left.size(), n.partial));
        equal = left.size() == right.size();
        for (size_t i = 0; equal && i < left.size(); ++i) {
          char c = left[i];
          if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
          equal = c == right[i];
        }
      } else {
        if (n.caseInsensitive == 1) {
          FScratchLeft = rtl::AnsiUpperCase(left);
          left = FScratchLeft;
        }
        if (n.partial) left = filter_detail::Utf8Prefix(left, n.partial);
        equal = left == right;
      }
      n.value = n.op == coEQ ? equal : !equal;
      break;
    }
    case coLIKE:
      n.value = rtl::MatchesMask(TextOf(l, FScratchLeft), TextOf(r, FScratchRight));
      break;
    default:
      Raise(rtl::Format("Operator not supported (%d).", {int(n.op)}));
  }
  return n.value;
}

const Variant& TFilterEvaluator::EvalList(PNode& n) {
  if (n.op != coLISTELEM2)
    Raise(rtl::Format("Operator not supported (%d).", {int(n.op)}));
  const Variant& first = Eval(n.a);
  if (n.b < 0) {
    // A list of one value: that value, as text.
    if (first.IsMissing())
      n.value = Variant::Null();
    else if (first.IsText())
      n.value = first;
    else
      n.value = first.AsString(*FSettings);
    return n.value;
  }
  constexpr int kListPlaces = 51;
  // Reuse the array of the previous evaluation: emptied in place, it allocates nothing.
  if (!n.value.IsArray() || n.value.LowBound() != 0 || n.value.HighBound() < kListPlaces - 1)
    n.value = Variant::VarArrayCreate({{0, kListPlaces - 1}});
  else
    for (int i = 0, hi = n.value.HighBound(); i <= hi; ++i)
      if (!n.value.At(i).IsEmpty()) n.value.SetAt(i, Variant());
  auto splice = [&](const Variant& v, int at) {
    auto put = [&](const Variant& e) {
      if (at > n.value.HighBound()) n.value.Redim(at);
      n.value.SetAt(at++, e);
    };
    if (!v.IsArray()) {
      put(v);
      return;
    }
    for (int i = v.LowBound(), hi = v.HighBound(); i <= hi; ++i) {
      const Variant e = v.At(i);
      if (e.IsEmpty()) break;
      put(e);
    }
  };
  splice(first, 0);
  const Variant& rest = Eval(n.b);
  splice(rest, 1);
  return n.value;
}

const Variant& TFilterEvaluator::EvalFunction(PNode& n) {
  if (n.op != coFUNC2) Raise(rtl::Format("Operator not supported (%d).", {int(n.op)}));
  if (n.func == Func::GetDate) {
    CallFunction(n, Variant());
    return n.value;
  }
  static const Variant kNoArguments;
  CallFunction(n, n.b >= 0 ? Eval(n.b) : kNoArguments);
  return n.value;
}

}  // namespace db
