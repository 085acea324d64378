#pragma once
// The compiler's intermediate tree: what the parser (filter_parser.cpp) makes of the text and the
// writer (filter_writer.cpp) lays out as the node buffer. Nodes live in one vector and refer to
// each other by index, so a tree is freed in one piece and never by a deep recursion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/filter_compiler.h"

namespace db::filter_detail {

enum class NodeKind : uint8_t { Field, Const, Null, Operator, Function };
// The kind of a literal as written.
enum class LiteralKind : uint8_t { Integer, Float, Text, Boolean };

struct ExprNode {
  NodeKind kind = NodeKind::Const;
  TCANOperator op = coNOTDEFINED;   // Operator: the operation
  size_t offset = 0;                // byte offset in the text, for messages
  // Field: the field's type. Const: the type whose form the constant takes (the literal's own
  // type until a comparison binds it to a field's). Operator/Function: the result type where it
  // is known, else ftUnknown.
  TFieldType dataType = ftUnknown;
  int depth = 1;                    // levels of operations below and including this node

  TFilterFieldInfo field;           // Field

  LiteralKind literal = LiteralKind::Text;  // Const
  std::string text;                 // Const: text as written (numbers too); Function: name
  int64_t intValue = 0;             // Const Integer
  double floatValue = 0;            // Const Integer and Float
  bool boolValue = false;           // Const Boolean

  int left = -1, right = -1;        // Operator operands (right is -1 for unary operators)
  std::vector<int> args;            // IN list values / function arguments
};

struct ParsedExpr {
  std::vector<ExprNode> nodes;
  int root = -1;
};

inline constexpr int kMaxNesting = 256;

// How a field type takes part in comparisons and arithmetic.
enum class TypeClass : uint8_t {
  Unknown,   // ftUnknown, ftVariant, results nobody knows: anything goes, checked at run time
  Text,      // single-byte text, also text blobs (memo)
  WideText,  // UTF-16 text, also wide memo
  Numeric,
  Temporal,
  Boolean,
  Binary,    // bytes and binary blobs: only IS NULL and LIKE
  Other      // objects, references, data sets...: only IS NULL
};
TypeClass ClassOf(TFieldType t);

ParsedExpr ParseFilterText(std::string_view text, TParserOptions options,
                           const TFilterFieldResolver& resolver);

std::vector<uint8_t> WriteFilterBuffer(const ParsedExpr& expr, std::string_view text,
                                       TFilterOptions options, const TFilterFieldMap& map);

}  // namespace db::filter_detail
