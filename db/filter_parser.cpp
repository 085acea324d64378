// Recursive descent over the filter grammar (see db/filter_compiler.h), producing the tree of
// db/filter_ast.h with the constants bound to the types they are compared with.
//
// Recursion is bounded: every "(", NOT and unary minus counts as one nesting level (kMaxNesting),
// and every node records its depth (kMaxFilterDepth), so neither a 10000-deep text nor a long
// chain of operators can exhaust the stack here or in the writer.
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "db/filter_ast.h"
#include "db/filter_lexer.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace db::filter_detail {

// Sorts the field types into the classes that the operand checks and the result types go by.
// Unknown passes both CheckComparable and CheckArithmetic, so a variant field may stand anywhere;
// Other passes neither.
TypeClass ClassOf(TFieldType t) {
  switch (t) {
    case ftUnknown: case ftVariant:
      return TypeClass::Unknown;
    case ftString: case ftFixedChar: case ftGuid: case ftMemo: case ftFmtMemo: case ftOraClob:
    case ftOraInterval:
      return TypeClass::Text;
    case ftWideString: case ftFixedWideChar: case ftWideMemo:
      return TypeClass::WideText;
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftAutoInc: case ftLargeint: case ftFMTBcd: case ftLongWord: case ftShortint: case ftByte:
    case ftExtended: case ftSingle:
      return TypeClass::Numeric;
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp: case ftOraTimeStamp:
    case ftTimeStampOffset:
      return TypeClass::Temporal;
    case ftBoolean:
      return TypeClass::Boolean;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftStream:
      return TypeClass::Binary;
    default:
      return TypeClass::Other;
  }
}

namespace {

constexpr char kNullMessage[] = "NULL only allowed with '=' and '<>'";
constexpr char kTypeMismatch[] = "Type mismatch in expression";
// Every node of the tree becomes at least one node of at least 10 bytes in the buffer (NULL
// constants, the exception, are rewritten away together with their comparison), so a tree larger
// than this cannot fit and is refused before it grows further.
constexpr size_t kMaxTreeNodes = kMaxFilterBufferSize / NodeSize(1);

// A name that is not listed is no error here. It yields ftUnknown, which the operand checks let
// through.
TFieldType FunctionResultType(std::string_view name) {
  static constexpr struct { std::string_view name; TFieldType type; } kFunctions[] = {
      {"UPPER", ftString},    {"LOWER", ftString},     {"TRIM", ftString},
      {"TRIMLEFT", ftString}, {"TRIMRIGHT", ftString}, {"SUBSTRING", ftString},
      {"YEAR", ftInteger},    {"MONTH", ftInteger},    {"DAY", ftInteger},
      {"HOUR", ftInteger},    {"MINUTE", ftInteger},   {"SECOND", ftInteger},
      {"GETDATE", ftDateTime}, {"DATE", ftDate},       {"TIME", ftTime}};
  for (const auto& f : kFunctions)
    if (rtl::SameText(name, f.name)) return f.type;
  return ftUnknown;
}

// Each level of precedence has its own method, which calls the next tighter one: OR, AND, NOT,
// comparison, sum, product, unary minus, primary. On entry tok_ is the first token of the
// construct, and on return it is the first token after it. Nodes are handed around as indices into
// out_.nodes, which stay valid as the list grows. An object parses one text, because Run moves the
// result out.
class Parser {
public:
  // The text and the resolver are not copied, so both must outlive the parser.
  Parser(std::string_view text, TParserOptions options, const TFilterFieldResolver& resolver)
      : text_(text), lex_(text), options_(options), resolver_(resolver) {}

  ParsedExpr Run() {
    Advance();
    if (tok_.kind == Tok::End) lex_.Fail("Filter expression is empty", tok_.offset);
    out_.root = ParseOr();
    if (tok_.kind != Tok::End)
      lex_.Fail(rtl::Format("Filter expression incorrectly terminated: unexpected %s",
                            {Describe(tok_)}),
                tok_.offset);
    // A filter that is only NULL or (NULL) has no operator around it to refuse it, so it is caught
    // here.
    RejectNull(out_.root);
    return std::move(out_);
  }

private:
  // Counts one level of nesting for the life of the object.
  class Nest {
  public:
    // ParseOr, ParseNot and ParseUnary each hold one of these. The whole expression takes the
    // first level, and call arguments and IN items count as well, because ParseList goes through
    // ParseOr.
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.nesting_ > kMaxNesting)
        p_.lex_.Fail(rtl::Format("Filter expression nested too deeply (more than %d levels)",
                                 {kMaxNesting}),
                     p_.tok_.offset);
    }
    ~Nest() { --p_.nesting_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

  private:
    Parser& p_;
  };

  void Advance() { tok_ = lex_.Next(); }
  ExprNode& N(int i) { return out_.nodes[size_t(i)]; }

  // Appends a node and returns its index. Children are added before their parent, so their depth
  // is known by now: a leaf gets 1, a parent one more than its deepest child. The chain 1+1+1
  // leans left and reaches depth 3, so 1025 such operands exceed the limit of 1024.
  int Add(ExprNode n) {
    if (out_.nodes.size() >= kMaxTreeNodes)
      lex_.Fail("Filter expression too large", n.offset);
    int depth = 0;
    auto deeper = [&](int child) {
      // A negative index stands for an absent child.
      if (child >= 0) depth = std::max(depth, N(child).depth);
    };
    deeper(n.left);
    deeper(n.right);
    for (int a : n.args) deeper(a);
    n.depth = depth + 1;
    if (n.depth > kMaxFilterDepth)
      lex_.Fail(rtl::Format("Filter expression too complex (more than %d levels of operations)",
                            {kMaxFilterDepth}),
                n.offset);
    out_.nodes.push_back(std::move(n));
    return int(out_.nodes.size() - 1);
  }

  void RejectNull(int i) {
    if (i >= 0 && N(i).kind == NodeKind::Null) lex_.Fail(kNullMessage, N(i).offset);
  }

  // An operator with one operand passes -1 as right, which both RejectNull and Add accept.
  int AddOperator(TCANOperator op, size_t offset, int left, int right, TFieldType type) {
    RejectNull(left);
    RejectNull(right);
    ExprNode n;
    n.kind = NodeKind::Operator;
    n.op = op;
    n.offset = offset;
    n.left = left;
    n.right = right;
    n.dataType = type;
    return Add(std::move(n));
  }

  // Parses "item { , item } )" after the opening parenthesis; `open` is its offset.
  std::vector<int> ParseList(size_t open) {
    std::vector<int> items;
    for (;;) {
      // The caller must rule out an empty list first, since ParseOr cannot start at ")". For the
      // same reason a trailing comma, as in "(1,)", is an error.
      int item = ParseOr();
      RejectNull(item);
      items.push_back(item);
      if (tok_.kind == Tok::Comma) {
        Advance();
        continue;
      }
      if (tok_.kind == Tok::RParen) {
        Advance();
        return items;
      }
      if (tok_.kind == Tok::End) lex_.Fail("Missing closing parenthesis for '('", open);
      lex_.Fail(rtl::Format("')' or ',' expected but %s found", {Describe(tok_)}), tok_.offset);
    }
  }

  // A left-associative run of binary operators over the next level: "a op b op c".
  struct BinaryOp {
    Tok tok;
    TCANOperator op;
  };
  using Level = int (Parser::*)();
  // Folds to the left: for "a - b - c" the first round builds a - b, which becomes the left
  // operand of the second. When no operator follows, the operand is returned as it is, so a plain
  // value climbs through the levels without gaining nodes.
  int Chain(Level next, std::initializer_list<BinaryOp> ops) {
    int left = (this->*next)();
    for (;;) {
      const BinaryOp* hit = nullptr;
      for (const BinaryOp& o : ops)
        if (o.tok == tok_.kind) hit = &o;
      if (!hit) return left;
      const size_t at = tok_.offset;
      Advance();
      const int right = (this->*next)();
      // AND and OR always yield a Boolean and check their operands only for NULL; arithmetic has
      // type checks and a result type to work out.
      left = hit->op == coAND || hit->op == coOR
                 ? AddOperator(hit->op, at, left, right, ftBoolean)
                 : MakeArithmetic(hit->op, at, left, right);
    }
  }

  int ParseOr() {
    Nest nest(*this);
    return Chain(&Parser::ParseAnd, {{Tok::Or, coOR}});
  }
  int ParseAnd() { return Chain(&Parser::ParseNot, {{Tok::And, coAND}}); }
  int ParseSum() { return Chain(&Parser::ParseProduct, {{Tok::Add, coADD}, {Tok::Sub, coSUB}}); }
  int ParseProduct() { return Chain(&Parser::ParseUnary, {{Tok::Mul, coMUL}, {Tok::Div, coDIV}}); }

  int ParseNot() {
    // NOT binds looser than a comparison, so NOT A = 1 means NOT (A = 1). "NOT NOT A" recurses
    // once per word, which is why each one holds a Nest.
    if (tok_.kind != Tok::Not) return ParseCompare();
    Nest nest(*this);
    size_t at = tok_.offset;
    Advance();
    return AddOperator(coNOT, at, ParseNot(), -1, ftBoolean);
  }

  // Takes at most one comparison. In "A = B = C" the second "=" is left in tok_, and whoever
  // called for the expression reports it as unexpected.
  int ParseCompare() {
    int left = ParseSum();
    const size_t at = tok_.offset;
    TCANOperator op;
    switch (tok_.kind) {
      case Tok::EQ: op = coEQ; break;
      case Tok::NE: op = coNE; break;
      case Tok::LT: op = coLT; break;
      case Tok::GT: op = coGT; break;
      case Tok::LE: op = coLE; break;
      case Tok::GE: op = coGE; break;
      // A NOT that follows an operand can only begin NOT LIKE or NOT IN; a leading one has already
      // been taken by ParseNot.
      case Tok::Like: case Tok::In: case Tok::Not: return ParseLikeOrIn(left);
      case Tok::Is: return ParseIsNull(left);
      default: return left;
    }
    Advance();
    return MakeComparison(op, at, left, ParseSum());
  }

  int ParseLikeOrIn(int left) {
    // NOT LIKE and NOT IN have no operators of their own. The positive test is built first and
    // then wrapped in coNOT, which carries the offset of the word NOT.
    const size_t notAt = tok_.offset;
    const bool negate = tok_.kind == Tok::Not;
    if (negate) {
      Advance();
      if (tok_.kind != Tok::Like && tok_.kind != Tok::In)
        lex_.Fail(rtl::Format("LIKE or IN expected after NOT but %s found", {Describe(tok_)}),
                  tok_.offset);
    }
    const size_t at = tok_.offset;
    int result;
    if (tok_.kind == Tok::Like) {
      Advance();
      result = MakeComparison(coLIKE, at, left, ParseSum());
    } else {
      Advance();
      if (tok_.kind != Tok::LParen)
        lex_.Fail(rtl::Format("'(' expected after IN but %s found", {Describe(tok_)}),
                  tok_.offset);
      const size_t open = tok_.offset;
      Advance();
      if (tok_.kind == Tok::RParen) lex_.Fail("IN predicate list may not be empty", tok_.offset);
      std::vector<int> items = ParseList(open);
      CheckComparable(left, coIN, at);
      // Next to a date/time operand a text item takes that operand's type; the other items keep
      // the type they were parsed with.
      for (int item : items) BindTemporalText(item, left);
      RejectNull(left);
      // Built by hand because AddOperator takes no item list, which is also why the left operand
      // needs its own NULL check above.
      ExprNode n;
      n.kind = NodeKind::Operator;
      n.op = coIN;
      n.offset = at;
      n.left = left;
      n.args = std::move(items);
      n.dataType = ftBoolean;
      result = Add(std::move(n));
    }
    return negate ? AddOperator(coNOT, notAt, result, -1, ftBoolean) : result;
  }

  // Yields the same coISBLANK and coNOTBLANK nodes as "= NULL" and "<> NULL". The lexer delivers
  // NULL as a plain Symbol, so it is matched by its text; [NULL] is a QuotedName and is refused
  // here.
  int ParseIsNull(int left) {
    const size_t at = tok_.offset;
    Advance();
    TCANOperator op = coISBLANK;
    if (tok_.kind == Tok::Not) {
      op = coNOTBLANK;
      Advance();
    }
    if (tok_.kind != Tok::Symbol || !rtl::SameText(tok_.text, "NULL"))
      lex_.Fail(rtl::Format("NULL expected after IS but %s found", {Describe(tok_)}),
                tok_.offset);
    Advance();
    return AddOperator(op, at, left, -1, ftBoolean);
  }

  // Binary data may stand under LIKE but under no other comparison. The error points to the
  // operator, not to the operand.
  void CheckComparable(int i, TCANOperator op, size_t at) {
    TypeClass c = ClassOf(N(i).dataType);
    if (c == TypeClass::Other || (c == TypeClass::Binary && op != coLIKE))
      lex_.Fail(kTypeMismatch, at);
  }

  // A text constant compared with a date/time value is read as a date/time when compiled.
  void BindTemporalText(int c, int other) {
    ExprNode& k = N(c);
    if (k.kind == NodeKind::Const && k.literal == LiteralKind::Text &&
        ClassOf(N(other).dataType) == TypeClass::Temporal)
      k.dataType = N(other).dataType;
  }

  // A constant compared with a field takes the field's form; under LIKE it stays text (in the
  // field's text width), since a mask is text whatever the field holds.
  void BindToField(int c, int other, TCANOperator op) {
    ExprNode& k = N(c);
    const ExprNode& f = N(other);
    // MakeComparison calls this both ways round, and the call that has the constant on the other
    // side ends here. Two constants or two fields keep their types.
    if (k.kind != NodeKind::Const || f.kind != NodeKind::Field) return;
    // Compared with an ftSmallint field, the constant 5 changes from ftInteger to ftSmallint. A
    // field of unknown class leaves the constant its own type.
    const TypeClass fc = ClassOf(f.dataType);
    if (op == coLIKE)
      k.dataType = fc == TypeClass::WideText ? ftWideString : ftString;
    else if (fc != TypeClass::Unknown)
      k.dataType = f.dataType;
  }

  // The order matters: NULL is settled first because it turns the comparison into a blank test,
  // then the types are checked as parsed, and only then do the constants take over the type of the
  // other side.
  int MakeComparison(TCANOperator op, size_t at, int left, int right) {
    const bool leftNull = N(left).kind == NodeKind::Null;
    const bool rightNull = N(right).kind == NodeKind::Null;
    // The test node refers only to the other operand, so the Null node stays in the list without a
    // parent.
    if (leftNull || rightNull) {
      if (op != coEQ && op != coNE) lex_.Fail(kNullMessage, N(leftNull ? left : right).offset);
      if (leftNull && rightNull) lex_.Fail("NULL cannot be compared with NULL", at);
      // x = NULL tests for a blank value whatever x is.
      return AddOperator(op == coEQ ? coISBLANK : coNOTBLANK, at, leftNull ? right : left, -1,
                         ftBoolean);
    }
    CheckComparable(left, op, at);
    CheckComparable(right, op, at);
    BindToField(left, right, op);
    BindToField(right, left, op);
    // BindToField covers constants next to fields; this adds text next to other date/time values,
    // such as the result of GETDATE(). LIKE is left out so that its mask remains text.
    if (op != coLIKE) {
      BindTemporalText(left, right);
      BindTemporalText(right, left);
    }
    return AddOperator(op, at, left, right, ftBoolean);
  }

  // Text is let through, because "+" can join it and a subtraction can read it as a date/time.
  void CheckArithmetic(int i, size_t at) {
    TypeClass c = ClassOf(N(i).dataType);
    if (c == TypeClass::Boolean || c == TypeClass::Binary || c == TypeClass::Other)
      lex_.Fail(kTypeMismatch, at);
  }

  int MakeArithmetic(TCANOperator op, size_t at, int left, int right) {
    RejectNull(left);
    RejectNull(right);
    CheckArithmetic(left, at);
    CheckArithmetic(right, at);
    const TypeClass lc = ClassOf(N(left).dataType), rc = ClassOf(N(right).dataType);
    TFieldType type = ftUnknown;
    if (lc == TypeClass::Temporal || rc == TypeClass::Temporal) {
      // Only a subtraction gives a text constant the date/time type of the other side. Under "+"
      // the text keeps its type.
      if (op == coSUB) {
        BindTemporalText(left, right);
        BindTemporalText(right, left);
      }
      // The classes are read again because the binding above may have changed one, while lc and rc
      // still hold the old ones. With a date field D, D minus a text constant therefore counts as
      // two date/time values and gives ftFloat, while D - 1 and D + 1 give ftDateTime.
      const bool both = ClassOf(N(left).dataType) == TypeClass::Temporal &&
                        ClassOf(N(right).dataType) == TypeClass::Temporal;
      type = op == coSUB && both ? ftFloat : ftDateTime;
    } else if (lc == TypeClass::Numeric && rc == TypeClass::Numeric) {
      type = ftFloat;
    } else if (lc != TypeClass::Unknown && lc != TypeClass::Numeric && rc != TypeClass::Unknown &&
               rc != TypeClass::Numeric && op == coADD) {
      // Joining 'a' + 'b' gives ftString. Mixed operands such as 'a' + 1, or an operand of unknown
      // type, leave the result ftUnknown.
      type = ftString;
    }
    return AddOperator(op, at, left, right, type);
  }

  int ParseUnary() {
    if (tok_.kind != Tok::Sub) return ParsePrimary();
    Nest nest(*this);
    const size_t at = tok_.offset;
    Advance();
    // Recursing first lets signs pile up: "--5" turns the constant 5 into -5 and then back into 5,
    // still in a single node.
    int operand = ParseUnary();
    ExprNode& k = N(operand);
    // A signed number is one constant, as it is written; "-X" negates at run time.
    if (k.kind == NodeKind::Const &&
        (k.literal == LiteralKind::Integer || k.literal == LiteralKind::Float)) {
      // The operand's own node is rewritten and no operator is added. Since parentheses leave no
      // trace in the tree, -(5) is folded in the same way.
      Negate(k);
      k.offset = at;
      return operand;
    }
    RejectNull(operand);
    CheckArithmetic(operand, at);
    return AddOperator(coMINUS, at, operand, -1, N(operand).dataType);
  }

  void Negate(ExprNode& k) {
    // Works on the text rather than the value, because the sign decides what fits.
    // 9223372036854775808 is too large for int64 and is first a Float, but with "-" in front it
    // fits and becomes an Integer. Likewise 2147483648 is ftLargeint and -2147483648 is ftInteger.
    k.text = k.text[0] == '-' ? k.text.substr(1) : "-" + k.text;
    ClassifyNumber(k);
  }

  // Reads k.text as an integer (int64 range; ftInteger when it fits 32 bits, else ftLargeint) or,
  // failing that, as a floating-point number.
  void ClassifyNumber(ExprNode& k) {
    const char* b = k.text.data();
    const char* e = b + k.text.size();
    int64_t iv = 0;
    // from_chars ignores the locale, so the decimal separator is "." everywhere.
    auto [ip, iec] = std::from_chars(b, e, iv);
    // Both tests are needed. For "1.5" the integer read succeeds with 1 and stops at the point,
    // and only ip != e sends it on to the floating-point read. An integer beyond int64 fails the
    // first test and is read as a double too.
    if (iec == std::errc() && ip == e) {
      k.literal = LiteralKind::Integer;
      k.intValue = iv;
      k.floatValue = double(iv);
      k.dataType = iv >= std::numeric_limits<int32_t>::min() &&
                           iv <= std::numeric_limits<int32_t>::max()
                       ? ftInteger
                       : ftLargeint;
      return;
    }
    auto [fp, fec] = std::from_chars(b, e, k.floatValue);
    // The lexer checks only the form of a number, so one like 1e999, which is outside the range of
    // a double, is refused here.
    if (fec != std::errc() || fp != e || !std::isfinite(k.floatValue))
      lex_.Fail(rtl::Format("Invalid number '%s'", {k.text}), k.offset);
    k.literal = LiteralKind::Float;
    k.dataType = ftFloat;
  }

  int MakeNumber() {
    ExprNode k;
    k.kind = NodeKind::Const;
    k.offset = tok_.offset;
    k.text = tok_.text;
    ClassifyNumber(k);
    Advance();
    return Add(std::move(k));
  }

  int ParsePrimary() {
    switch (tok_.kind) {
      case Tok::LParen: {
        const size_t open = tok_.offset;
        Advance();
        // Parentheses add no node. The inner index is returned as it is, so (A) = (5) binds the
        // constant to the field just as A = 5 does.
        int inner = ParseOr();
        if (tok_.kind == Tok::End) lex_.Fail("Missing closing parenthesis for '('", open);
        if (tok_.kind != Tok::RParen)
          lex_.Fail(rtl::Format("')' expected but %s found", {Describe(tok_)}), tok_.offset);
        Advance();
        return inner;
      }
      case Tok::Number:
        return MakeNumber();
      case Tok::Text: {
        ExprNode k;
        k.kind = NodeKind::Const;
        k.literal = LiteralKind::Text;
        k.dataType = ftString;
        k.offset = tok_.offset;
        k.text = std::move(tok_.text);
        Advance();
        return Add(std::move(k));
      }
      // A quoted name is always a field: [TRUE] is not the constant, and [UPPER] does not start a
      // call even when "(" follows.
      case Tok::QuotedName:
        return MakeField();
      case Tok::Symbol:
        return ParseSymbol();
      default:
        lex_.Fail(rtl::Format("Expression expected but %s found", {Describe(tok_)}), tok_.offset);
    }
  }

  int ParseSymbol() {
    // The lexer stands just past the current symbol, so AtLParen looks at what follows the name.
    // The test comes before the constants, which makes "TRUE(" the start of a call.
    if (lex_.AtLParen()) {
      if (!options_.Contains(TParserOption::poExtSyntax))
        lex_.Fail(rtl::Format("Function calls are not allowed here: '%s'", {tok_.text}),
                  tok_.offset);
      return ParseCall();
    }
    ExprNode k;
    k.kind = NodeKind::Const;
    k.offset = tok_.offset;
    if (rtl::SameText(tok_.text, "NULL")) {
      k.kind = NodeKind::Null;
    } else if (rtl::SameText(tok_.text, "TRUE") || rtl::SameText(tok_.text, "FALSE")) {
      k.literal = LiteralKind::Boolean;
      k.boolValue = rtl::SameText(tok_.text, "TRUE");
      k.text = k.boolValue ? "True" : "False";
      k.dataType = ftBoolean;
    } else {
      return MakeField();
    }
    Advance();
    return Add(std::move(k));
  }

  int MakeField() {
    ExprNode f;
    f.kind = NodeKind::Field;
    f.offset = tok_.offset;
    // A missing resolver is treated like a name it does not know. The resolver fills f.field, from
    // which the node takes its type.
    if (!resolver_ || !resolver_(tok_.text, f.field))
      throw rtl::EDatabaseError(rtl::Format("Field '%s' not found", {tok_.text}));
    // The resolver may leave the name empty; the name as written in the filter is then used.
    if (f.field.Name.empty()) f.field.Name = tok_.text;
    f.dataType = f.field.DataType;
    Advance();
    return Add(std::move(f));
  }

  // Runs with tok_ on the name and "(" known to follow, so the two Advance calls below need no
  // check of what they step over.
  int ParseCall() {
    ExprNode fn;
    fn.kind = NodeKind::Function;
    fn.op = coFUNC2;
    fn.offset = tok_.offset;
    fn.text = tok_.text;
    fn.dataType = FunctionResultType(fn.text);
    Advance();  // the name
    const size_t open = tok_.offset;
    Advance();  // "("
    // A call without arguments, such as GETDATE(), is settled here because ParseList needs at
    // least one item.
    if (tok_.kind == Tok::RParen)
      Advance();
    else
      fn.args = ParseList(open);
    return Add(std::move(fn));
  }

  std::string_view text_;
  Lexer lex_;
  Token tok_;
  TParserOptions options_;
  const TFilterFieldResolver& resolver_;
  int nesting_ = 0;
  ParsedExpr out_;
};

}  // namespace

ParsedExpr ParseFilterText(std::string_view text, TParserOptions options,
                           const TFilterFieldResolver& resolver) {
  // The parser lives only until the end of this statement, so the text and the resolver outlast
  // the references it keeps to them.
  return Parser(text, options, resolver).Run();
}

}  // namespace db::filter_detail
