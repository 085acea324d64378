// Preparing a filter buffer: one walk that checks its structure, decodes constants, resolves
// fields and precomputes what depends on constants only (see db/filter_eval.h).
#include <cstring>
#include <functional>
#include <unordered_map>

#include "db/filter_eval.h"
#include "db/filter_program.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace db {

namespace filter_detail {

// Upper-casing comes before the cut, so `partial` counts characters of the upper-cased text: "abc"
// with upper set and partial 2 becomes "ABC", then "AB". A partial of 0 keeps the whole text.
std::string TransformText(std::string_view s, bool upper, size_t partial) {
  std::string t = upper ? rtl::AnsiUpperCase(s) : std::string(s);
  if (partial) t.resize(Utf8Prefix(t, partial).size());
  return t;
}

}  // namespace filter_detail

using filter_detail::Fault;
using filter_detail::Func;
using filter_detail::PNode;
using filter_detail::Program;
using filter_detail::TransformText;
using rtl::Variant;

namespace {

// Compares the two upper-casings over the printable ASCII characters, space to '~'. The static is
// filled on the first call, so the answer stays the same for the life of the process.
bool LocaleUpperIsAsciiUpper() {
  static const bool same = [] {
    std::string ascii;
    for (char c = ' '; c < 0x7F; ++c) ascii.push_back(c);
    return rtl::AnsiUpperCase(ascii) == rtl::UpperCaseAscii(ascii);
  }();
  return same;
}

// Matches without regard to case. A name that is not in the table gives Func::Unknown instead of
// failing, so preparation goes on and the node keeps the name as written.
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

// More than any buffer of 64 KiB holds without sharing nodes.
constexpr uint64_t kMaxExpandedNodes = 1 << 16;

// Walks the buffer once, building the Program.
class Preparer {
public:
  Preparer(const uint8_t* data, size_t size, Program& program,
           const std::function<TFilterFieldHandle(std::string_view)>& resolve,
           const std::function<void(const std::string&)>& fail)
      : d_(data), size_(size), prog_(program), resolve_(resolve), fail_(fail) {}

  // The size check must come before the header is read, and literals_ must be set before the walk,
  // since Literal and PrepareConstant add their offsets to it. It may equal size_, which means an
  // empty literal area.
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

  // Reads the 16-bit operand `i` that follows the node header. The bounds are checked for each
  // operand read, because ClassAt vouches only for the header.
  uint16_t Operand(size_t pos, int i) {
    const size_t at = pos + kNodeHeaderSize + 2 * size_t(i);
    if (at + 2 > size_) Malformed("node runs past the end");
    return ReadU16(d_ + at);
  }

  // The view points into the caller's buffer, so callers copy it into a string. An offset at the
  // very end is refused even for an empty name, which still needs its zero byte.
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

  // Returns the node's index in prog_.nodes, not its buffer offset. The slot is taken before the
  // operands are walked, so the root gets index 0 and parents come before the children they reach
  // first.
  int Node(size_t offset, int depth) {
    if (depth > kMaxFilterDepth)
      Malformed(rtl::Format("nodes nested deeper than %d levels", {kMaxFilterDepth}));
    const size_t pos = kNodeAreaStart + offset;
    const uint8_t cls = ClassAt(offset);
    // A node met again is either finished, and then shared by index, or still busy, which means it
    // is its own ancestor. Refusing the latter is what keeps later walks over the indices finite.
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
        // The right side of an assignment is evaluated first (C++17), so n() looks the node up
        // after the recursion has grown the vector.
        n().a = Node(Operand(pos, 0), depth + 1);
        break;
      case nodeBINARY: {
        const int a = Node(Operand(pos, 0), depth + 1);
        const int b = Node(Operand(pos, 1), depth + 1);
        n().a = a;
        n().b = b;
        // Needs b to be set already, as the list is walked from there.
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
        // This reference is good because no further node is added before the case ends. The
        // operand is finished too, so its fault and value are final.
        const PNode& right = prog_.nodes[size_t(b)];
        if (IsConstant(right) && right.value.IsText()) {
          // Only a flag of exactly 1 asks for upper-casing; other values leave the case as it is.
          n().rightText = TransformText(right.value.TextView(), n().caseInsensitive == 1,
                                        n().partial);
          n().rightPrepared = true;
        }
        break;
      }
      case nodeFIELD:
        if (op == coFIELD2) {
          // Fields are resolved by the name in operand 1; operand 0 is not consulted here.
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
          // Offset 0 is the root, which cannot be an argument of its own descendant, so 0 is free
          // to mean "no arguments".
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
    // Example: a leaf weighs 1, and a node with that leaf as both operands weighs 1 + 1 + 1 = 3.
    // Repeating this gives 7, 15 and so on: 65535 after 15 levels, still allowed, and 131071 after
    // 16, refused. Child weights are capped by the same test, so the sum cannot overflow.
    for (int child : {n().a, n().b})
      if (child >= 0) weight += weights_[size_t(child)];
    if (weight > kMaxExpandedNodes) Malformed("too many nodes once shared nodes are counted");
    // Children finish before their parent, so the vector may already be longer than `self`. The
    // node count only grows, hence this never drops a weight.
    weights_.resize(prog_.nodes.size());
    weights_[size_t(self)] = weight;
    return self;
  }

  // A structural fault ends preparation here, while other faults are stored in the node to be
  // raised later. The start may equal size_, in which case the decoder is told that 0 bytes are
  // available.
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

  // A constant with a stored fault does not count, so nothing is precomputed from it and its error
  // is left for evaluation.
  static bool IsConstant(const PNode& n) {
    return n.cls == nodeCONST && n.op == coCONST2 && n.fault == Fault::None;
  }

  // An IN list of constants only: the values it would produce, fixed once. The last value of a
  // list arrives as text; that is precomputed only where the text does not depend on format
  // settings (text, integers, Booleans).
  void PrepareConstantList(int self) {
    std::vector<Variant> values;
    // Follows the list through b. Each early return leaves constantList false, and the node is
    // then evaluated element by element. The loop ends because Node has refused circular
    // references.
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
      // Example: IN (1, 2, 3) is kept as 1, 2 and the text "3".
      last = Variant(last.AsString());
    }
    PNode& n = prog_.nodes[size_t(self)];
    // Stored only once the whole list has qualified, so a node never holds part of a list.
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
  // Held by reference, like the Program: both callbacks must outlive Run, which they do as locals
  // of Prepare.
  const std::function<TFilterFieldHandle(std::string_view)>& resolve_;
  const std::function<void(const std::string&)>& fail_;
  // Counted from the start of the buffer, whereas the keys of index_ are offsets from
  // kNodeAreaStart.
  size_t literals_ = 0;
  std::unordered_map<size_t, Seen> index_;
  std::vector<uint64_t> weights_;  // nodes evaluated per evaluation of each node
};

}  // namespace

TFilterEvaluator::TFilterEvaluator() = default;
TFilterEvaluator::~TFilterEvaluator() = default;

void TFilterEvaluator::RaiseFilterError(const std::string& message) { throw EFilterError(message); }

// Control does not come back to the caller: should RaiseFilterError return, the second throw still
// ends the call.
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

// The old program is dropped first and the new one installed only after a complete walk. If
// anything throws in between, the evaluator is left unprepared rather than holding a stale or
// half-built program.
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


}  // namespace db
