// Walking a prepared filter per record (preparing: filter_prepare.cpp; functions:
// filter_functions.cpp; constants: filter_constants.cpp).
#include "db/filter_eval.h"

#include <algorithm>

#include "db/filter_program.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace db {

using filter_detail::Fault;
using filter_detail::Func;
using filter_detail::PNode;
using rtl::Variant;

namespace {

// EvalCompare uses this to choose its fast path: in pure ASCII one byte is one character, so a cut
// by bytes is a cut by characters.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Clears the flag when an evaluation leaves by an exception too; otherwise one failed record would
// block later calls.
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
  // A nested run would overwrite the node slots and scratch strings the outer one is still
  // reading.
  if (FEvaluating) Raise("Filter evaluation is already running");
  EvaluationScope scope(FEvaluating);
  // Starting from the base settings drops a format that DATE or TIME put in force for an earlier
  // record.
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

// The view points into v itself or into buffer, so it lasts only until either changes. Two texts
// needed together must use two buffers, hence FScratchLeft and FScratchRight.
std::string_view TFilterEvaluator::TextOf(const Variant& v, std::string& buffer) const {
  if (v.IsText()) return v.TextView();
  buffer = v.AsString(*FSettings);
  return buffer;
}

// Returns a reference to the value slot in the node, valid until that node is evaluated again.
// This lets a caller keep the left operand while it evaluates the right one.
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

// The blank tests turn a missing operand into a Boolean; NOT and minus pass it on as null. NOT of
// a null thus makes an enclosing AND or OR False, and as the root it fails the Boolean conversion.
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
  // EvalList gives a list of one value as plain text, not an array, so it is compared directly.
  if (!r.IsArray()) return l == r;
  for (int i = r.LowBound(), hi = r.HighBound(); i <= hi; ++i) {
    const Variant e = r.At(i);
    // Unused places of the array are empty and end the search. A null is not empty, so values
    // after it are still tried.
    if (e.IsEmpty()) break;
    if (l == e) return true;
  }
  return false;
}

const Variant& TFilterEvaluator::EvalBinary(PNode& n) {
  if (n.op == coEQ || n.op == coNE || n.op == coGT || n.op == coLT || n.op == coGE || n.op == coLE) {
    // A text field against a text constant compares byte by byte, as two text values do: the
    // field's text is compared where it lies, without making a value of it.
    const PNode& right = FProgram->nodes[size_t(n.b)];
    std::string_view text;
    bool isNull = false;
    // A constant with a fault is left to Eval below, which raises it. FieldTextAt stands last so
    // that the field is read only once the constant qualifies.
    if (right.cls == nodeCONST && right.fault == Fault::None && right.value.IsText() &&
        FieldTextAt(n.a, text, isNull)) {
      if (isNull) {
        // Null gives False for <> as well, so NAME <> 'A' rejects a record without a name.
        n.value = false;
        return n.value;
      }
      const int c = text.compare(right.value.TextView());
      bool result = false;
      switch (n.op) {
        case coEQ: result = c == 0; break;
        case coNE: result = c != 0; break;
        case coGT: result = c > 0; break;
        case coLT: result = c < 0; break;
        case coGE: result = c >= 0; break;
        default: result = c <= 0; break;
      }
      n.value = result;
      return n.value;
    }
  }
  const Variant& l = Eval(n.a);
  if (n.op == coIN) {
    // The list is evaluated even when l is missing: nothing is skipped.
    const bool found = EvalIn(n, l);
    n.value = !l.IsMissing() && found;
    return n.value;
  }
  const Variant& r = Eval(n.b);
  // Missing operands are settled before any operator runs, so True OR null is False, not True.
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

bool TFilterEvaluator::GetFieldText(TFilterFieldHandle, std::string_view&, bool&) { return false; }

// A field node with another operator answers false here, so the caller falls back to Eval, which
// raises the error.
bool TFilterEvaluator::FieldTextAt(int index, std::string_view& text, bool& isNull) {
  const PNode& n = FProgram->nodes[size_t(index)];
  return n.cls == nodeFIELD && n.op == coFIELD2 && GetFieldText(n.field, text, isNull);
}

namespace filter_detail {

bool CompareNodeTextsEqual(bool upper, size_t partial, bool asciiUpperIsLocaleUpper, std::string_view left,
                           std::string_view right, std::string& scratch) {
  if (upper && asciiUpperIsLocaleUpper && IsAscii(left)) {
    // Pure ASCII: upper-casing keeps every length, so cut first and compare letter by letter.
    if (partial) left = left.substr(0, std::min(left.size(), partial));
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
      char c = left[i];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (c != right[i]) return false;
    }
    return true;
  }
  if (upper) {
    scratch = rtl::AnsiUpperCase(left);
    left = scratch;
  }
  if (partial) left = Utf8Prefix(left, partial);
  return left == right;
}

}  // namespace filter_detail

const Variant& TFilterEvaluator::EvalCompare(PNode& n) {
  // A text field against a prepared text constant: the field's text is compared where it lies,
  // without making a value of it.
  std::string_view fieldText;
  bool fieldNull = false;
  const bool direct = (n.op == coEQ || n.op == coNE) && n.rightPrepared && FieldTextAt(n.a, fieldText, fieldNull);
  const Variant* l = nullptr;
  if (direct) {
    if (fieldNull) {
      n.value = false;
      return n.value;
    }
  } else {
    l = &Eval(n.a);
  }
  const Variant& r = Eval(n.b);
  if ((l && l->IsMissing()) || r.IsMissing()) {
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
        FScratchRight = filter_detail::TransformText(TextOf(r, FScratchRight), n.caseInsensitive == 1, n.partial);
        right = FScratchRight;
      }
      const std::string_view left = direct ? fieldText : TextOf(*l, FScratchLeft);
      const bool equal = filter_detail::CompareNodeTextsEqual(n.caseInsensitive == 1, n.partial,
                                                              FProgram->asciiUpperIsLocaleUpper, left, right,
                                                              FScratchLeft);
      n.value = n.op == coEQ ? equal : !equal;
      break;
    }
    case coLIKE:
      n.value = rtl::MatchesMask(TextOf(*l, FScratchLeft), TextOf(r, FScratchRight));
      break;
    default:
      Raise(rtl::Format("Operator not supported (%d).", {int(n.op)}));
  }
  return n.value;
}

// Joins this node's value, n.a, with what the next element node, n.b, makes of the rest. For (1,
// 2, 3) the last node gives '3' as text, the middle one [2, '3'] and the outer one [1, 2, '3'].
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
      // A 52nd value needs place 51, one past the initial high bound of 50, so the array grows as
      // values arrive.
      if (at > n.value.HighBound()) n.value.Redim(at);
      n.value.SetAt(at++, e);
    };
    if (!v.IsArray()) {
      put(v);
      return;
    }
    for (int i = v.LowBound(), hi = v.HighBound(); i <= hi; ++i) {
      const Variant e = v.At(i);
      // The first empty place ends the inner list, so its padding is not copied along.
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
  // A named object lets both branches of the conditional yield a reference, so the argument value
  // is not copied. YEAR() without arguments receives an empty value and gives null.
  static const Variant kNoArguments;
  CallFunction(n, n.b >= 0 ? Eval(n.b) : kNoArguments);
  return n.value;
}

}  // namespace db
