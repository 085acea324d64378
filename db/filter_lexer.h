#pragma once
// Tokens of the filter language, read one at a time from a filter text (UTF-8).
//
//   names      letters, digits, "_" and "." starting with a letter or "_" (bytes of non-ASCII
//              characters count as letters, so CJK field names need no quoting); [any name] and
//              "any name" ("" inside stands for one ")
//   text       'single quoted', '' inside stands for one '
//   numbers    digits [. digits] [E [+|-] digits]; the separator is always "." so that a filter
//              means the same under every locale. A sign is an operator of its own.
//   operators  = <> < > <= >= + - * / ( ) ,
//   keywords   AND OR NOT LIKE IN IS NULL TRUE FALSE, in any case (NULL/TRUE/FALSE are told apart
//              by the parser)
// Blanks and control characters separate tokens. Anything else is an error.
//
// Errors are rtl::EDatabaseError with the 1-based character position of the fault.
#include <cstddef>
#include <string>
#include <string_view>

namespace db::filter_detail {

enum class Tok {
  End, Symbol, QuotedName, Text, Number,
  LParen, RParen, Comma,
  EQ, NE, LT, GT, LE, GE,
  Add, Sub, Mul, Div,
  And, Or, Not, Like, In, Is
};

struct Token {
  Tok kind = Tok::End;
  std::string text;   // symbol or number as written, decoded quoted name or text
  size_t offset = 0;  // byte offset of the token's first character
};

class Lexer {
public:
  explicit Lexer(std::string_view source) : src_(source) {}

  // Reads the next token; throws EDatabaseError on an unterminated quote or a stray character.
  Token Next();
  // True when the next non-blank character is "(" (a function call follows a symbol).
  bool AtLParen() const;

  // 1-based character position of a byte offset, for messages.
  size_t PositionOf(size_t offset) const;
  [[noreturn]] void Fail(std::string_view message, size_t offset) const;

private:
  Token Quoted(char quote, Tok kind, std::string_view what);
  Token NumberToken();
  void SkipBlanks();

  std::string_view src_;
  size_t p_ = 0;
};

// A short description of a token for messages: "end of expression", "'('", "'abc'".
std::string Describe(const Token& t);

// Raises EDatabaseError "<message> at position <n>".
[[noreturn]] void FailAt(std::string_view source, std::string_view message, size_t offset);

}  // namespace db::filter_detail
