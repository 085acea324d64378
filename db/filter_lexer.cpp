/*
 * Cuts a filter text into tokens and words the errors found on the way. Next skips blanks, then
 * goes by the first character: operators are built in place, quotes go to Quoted, digits to
 * NumberToken, and names are read and matched against the keywords. All of them share the cursor
 * p_, which moves only forward, so a token cannot be put back; AtLParen looks ahead with a copy of
 * it instead. Errors pass through FailAt, which turns a byte offset into a character position.
 */
#include "db/filter_lexer.h"

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace db::filter_detail {

namespace {

// NUL is left out so that Next meets it and reports it, rather than skipping it like the other
// control characters.
bool IsBlank(unsigned char c) { return c <= ' ' && c != 0; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }

}  // namespace

size_t Lexer::PositionOf(size_t offset) const {
  // Characters, not bytes: a user reading the message counts what they see.
  size_t pos = 1;
  // UTF-8 continuation bytes (10xxxxxx) are not counted. In "éé=1" the "=" lies at byte offset 4
  // and gets position 3.
  for (size_t i = 0; i < offset && i < src_.size(); ++i)
    if ((static_cast<unsigned char>(src_[i]) & 0xC0) != 0x80) ++pos;
  return pos;
}

void FailAt(std::string_view source, std::string_view message, size_t offset) {
  Lexer l(source);
  throw rtl::EDatabaseError(
      rtl::Format("%s at position %d", {message, static_cast<long long>(l.PositionOf(offset))}));
}

void Lexer::Fail(std::string_view message, size_t offset) const { FailAt(src_, message, offset); }

void Lexer::SkipBlanks() {
  while (p_ < src_.size() && IsBlank(static_cast<unsigned char>(src_[p_]))) ++p_;
}

bool Lexer::AtLParen() const {
  size_t q = p_;
  while (q < src_.size() && IsBlank(static_cast<unsigned char>(src_[q]))) ++q;
  return q < src_.size() && src_[q] == '(';
}

// Expects p_ on the opening quote and leaves it just past the closing one. A doubled quote adds
// one quote to the text and the loop goes on, so 'it''s' gives it's, while '' alone gives an empty
// text.
Token Lexer::Quoted(char quote, Tok kind, std::string_view what) {
  Token t;
  t.kind = kind;
  t.offset = p_;
  ++p_;
  for (;;) {
    if (p_ >= src_.size())
      Fail(rtl::Format("Unterminated %s: missing closing %s", {what, std::string(1, quote)}),
           t.offset);
    char c = src_[p_++];
    if (c == quote) {
      if (p_ < src_.size() && src_[p_] == quote) {
        t.text.push_back(quote);
        ++p_;
        continue;
      }
      return t;
    }
    if (c == '\0') Fail("Invalid character (NUL) in filter expression", p_ - 1);
    t.text.push_back(c);
  }
}

Token Lexer::NumberToken() {
  Token t;
  t.kind = Tok::Number;
  t.offset = p_;
  auto digits = [&] {
    size_t start = p_;
    while (p_ < src_.size() && IsDigit(static_cast<unsigned char>(src_[p_]))) ++p_;
    return p_ > start;
  };
  // `any` stays true while the number is well formed. Digits on one side of the point are enough,
  // so "1." and ".5" pass, but "1e+" has no exponent digits and is refused.
  bool any = digits();
  if (p_ < src_.size() && src_[p_] == '.') {
    ++p_;
    any = digits() || any;
  }
  if (any && p_ < src_.size() && (src_[p_] == 'e' || src_[p_] == 'E')) {
    ++p_;
    if (p_ < src_.size() && (src_[p_] == '+' || src_[p_] == '-')) ++p_;
    if (!digits()) any = false;
  }
  // "12abc" or "1.2.3" is one malformed number, not a number followed by a name.
  while (p_ < src_.size() && (IsNameChar(static_cast<unsigned char>(src_[p_])))) {
    ++p_;
    any = false;
  }
  t.text.assign(src_.substr(t.offset, p_ - t.offset));
  if (!any) Fail(rtl::Format("Invalid number '%s'", {t.text}), t.offset);
  return t;
}

Token Lexer::Next() {
  SkipBlanks();
  Token t;
  t.offset = p_;
  // A default token is an End token and p_ stays put, so further calls keep returning End.
  if (p_ >= src_.size()) return t;
  const unsigned char c = static_cast<unsigned char>(src_[p_]);
  auto op = [&](Tok k, size_t len) {
    t.kind = k;
    p_ += len;
    return t;
  };
  const char next = p_ + 1 < src_.size() ? src_[p_ + 1] : '\0';
  switch (c) {
    case '(': return op(Tok::LParen, 1);
    case ')': return op(Tok::RParen, 1);
    case ',': return op(Tok::Comma, 1);
    case '=': return op(Tok::EQ, 1);
    case '+': return op(Tok::Add, 1);
    case '-': return op(Tok::Sub, 1);
    case '*': return op(Tok::Mul, 1);
    case '/': return op(Tok::Div, 1);
    case '<':
      if (next == '>') return op(Tok::NE, 2);
      if (next == '=') return op(Tok::LE, 2);
      return op(Tok::LT, 1);
    case '>':
      if (next == '=') return op(Tok::GE, 2);
      return op(Tok::GT, 1);
    case '\'': return Quoted('\'', Tok::Text, "text constant");
    case '"': return Quoted('"', Tok::QuotedName, "field name");
    case '[': {
      // Brackets have no escape: the name runs to the first "]", so a name that contains one needs
      // the double-quoted form.
      size_t close = src_.find(']', p_ + 1);
      if (close == std::string_view::npos)
        Fail("Unterminated field name: missing closing ]", p_);
      t.kind = Tok::QuotedName;
      t.text.assign(src_.substr(p_ + 1, close - p_ - 1));
      if (t.text.find('\0') != std::string::npos)
        Fail("Invalid character (NUL) in filter expression", p_);
      p_ = close + 1;
      return t;
    }
    default: break;
  }
  if (IsDigit(c) || (c == '.' && IsDigit(static_cast<unsigned char>(next)))) return NumberToken();
  if (IsNameStart(c)) {
    while (p_ < src_.size() && IsNameChar(static_cast<unsigned char>(src_[p_]))) ++p_;
    t.text.assign(src_.substr(t.offset, p_ - t.offset));
    static constexpr struct { std::string_view word; Tok kind; } kKeywords[] = {
        {"AND", Tok::And}, {"OR", Tok::Or}, {"NOT", Tok::Not},
        {"LIKE", Tok::Like}, {"IN", Tok::In}, {"IS", Tok::Is}};
    t.kind = Tok::Symbol;
    // A keyword keeps its text as written, which Describe then quotes. Quoted names do not pass
    // here, so [Like] is a field name.
    for (const auto& k : kKeywords)
      if (rtl::SameText(t.text, k.word)) t.kind = k.kind;
    return t;
  }
  if (c == 0) Fail("Invalid character (NUL) in filter expression", p_);
  Fail(rtl::Format("Invalid character '%s' in filter expression", {std::string(1, char(c))}), p_);
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case Tok::End: return "end of expression";
    case Tok::Text: return "text constant '" + t.text + "'";
    case Tok::QuotedName: return "field name [" + t.text + "]";
    default: break;
  }
  // Symbols, numbers and keywords carry their text; operators leave it empty and are spelled out
  // below. Text constants and quoted names are handled above because theirs may be empty too.
  if (!t.text.empty()) return "'" + t.text + "'";
  switch (t.kind) {
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::Comma: return "','";
    case Tok::EQ: return "'='";
    case Tok::NE: return "'<>'";
    case Tok::LT: return "'<'";
    case Tok::GT: return "'>'";
    case Tok::LE: return "'<='";
    case Tok::GE: return "'>='";
    case Tok::Add: return "'+'";
    case Tok::Sub: return "'-'";
    case Tok::Mul: return "'*'";
    case Tok::Div: return "'/'";
    default: return "token";
  }
}

}  // namespace db::filter_detail
