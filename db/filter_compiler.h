#pragma once
// TExprParser: the dataset framework's filter expression compiler. It turns a filter text such as
// "DTYPE='J'" into the node buffer of db/filter_nodes.h, which an evaluator walks per record.
//
// Grammar (lowest precedence first; keywords in any case):
//   expr     := and { OR and }
//   and      := not { AND not }
//   not      := NOT not | compare
//   compare  := sum [ (= | <> | < | > | <= | >=) sum
//                   | [NOT] LIKE sum
//                   | [NOT] IN ( expr { , expr } )
//                   | IS [NOT] NULL ]
//   sum      := product { (+ | -) product }
//   product  := unary { (* | /) unary }
//   unary    := - unary | primary
//   primary  := ( expr ) | number | 'text' | NULL | TRUE | FALSE
//             | name | [name] | "name" | name ( [ expr { , expr } ] )    (calls need poExtSyntax)
// A double-quoted token is a field name, never text: text takes single quotes.
//
// What the buffer holds beyond a literal translation of the text:
// * a comparison with the constant on the left and the field on the right is stored exchanged,
//   with the operator mirrored;
// * "x = NULL" / "x <> NULL" become unary coISBLANK / coNOTBLANK of x ("IS [NOT] NULL" likewise);
//   NULL anywhere else is an error;
// * a Boolean field standing alone as a condition (the root, or an operand of AND, OR, NOT) is
//   stored as "field <> False", so that a null value rejects the record instead of failing;
// * a field compared (=, <>, LIKE) with a non-empty text constant becomes a string compare node
//   when the filter options hold foCaseInsensitive, or, for = and <>, when the constant has at
//   least two characters, ends with "*" and foNoPartialCompare is absent: the "*" is dropped and
//   the node compares that many leading characters. LIKE keeps its mask whole: a trailing "*" is
//   already a wildcard there, and dropping it would turn "NAME LIKE 'Sm*'" into an exact match;
// * constants compared with a field are stored in the field type's form and marked with the field
//   map's code for that form (see db/filter_constants.h); a number the field's form cannot hold
//   exactly (1.5 against an integer field, 100000 against a 16-bit one) keeps its own form, so the
//   comparison stays numerically right; text compared with a date/time value is converted with
//   the process format settings at compile time;
// * IN lists and argument lists are chains of list element nodes.
//
// Limits: at most 256 levels of parentheses / NOT / unary minus, at most kMaxFilterDepth levels
// of operations in all, and the 64 KiB of the buffer (offsets are 16-bit). Exceeding one is an
// error, never a wrapped offset or a deep recursion.
//
// Errors: rtl::EDatabaseError. The framework's own texts where it has one ("Field 'X' not found",
// "NULL only allowed with '=' and '<>'", "Type mismatch in expression"), followed by
// " at position N" (1-based character position) where a place in the text is to blame.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/fieldtypes.h"
#include "db/filter_nodes.h"

namespace db {

// What the compiler needs to know about a field named in a filter.
struct TFilterFieldInfo {
  std::string Name;                 // written into the buffer (the field's own name, or its origin)
  TFieldType DataType = ftUnknown;  // chooses the form of constants compared with the field
  int FieldNo = 0;                  // written as the field node's informational operand
};

// Looks up a field by the name written in the filter (the dataset decides case rules); returns
// false when there is none. May throw; the exception passes through the compiler.
using TFilterFieldResolver = std::function<bool(std::string_view name, TFilterFieldInfo& info)>;

class TExprParser {
public:
  // Compiles `text`. Throws rtl::EDatabaseError for a text that does not compile; the object is
  // then never constructed. The resolver and the map are used during construction only.
  TExprParser(std::string_view text, TFilterOptions filterOptions, TParserOptions parserOptions,
              const TFilterFieldResolver& resolver,
              const TFilterFieldMap& fieldMap = DefaultFilterFieldMap());
  virtual ~TExprParser() = default;

  TExprParser(const TExprParser&) = delete;
  TExprParser& operator=(const TExprParser&) = delete;

  // The compiled buffer; lives as long as the parser.
  const std::vector<uint8_t>& FilterData() const { return FFilterData; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  TParserOptions ParserOptions() const { return FParserOptions; }
  const std::string& Text() const { return FText; }

private:
  std::string FText;
  TFilterOptions FFilterOptions;
  TParserOptions FParserOptions;
  std::vector<uint8_t> FFilterData;
};

}  // namespace db
