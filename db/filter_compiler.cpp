/*
 * Does all the compiling in the constructor: the filter text is parsed into a tree, which is then
 * written as the node buffer kept in FFilterData.
 */
#include "db/filter_compiler.h"

#include "db/filter_ast.h"

namespace db {

TExprParser::TExprParser(std::string_view text, TFilterOptions filterOptions,
                         TParserOptions parserOptions, const TFilterFieldResolver& resolver,
                         const TFilterFieldMap& fieldMap)
    : FText(text), FFilterOptions(filterOptions), FParserOptions(parserOptions) {
  const filter_detail::ParsedExpr tree =
      filter_detail::ParseFilterText(FText, parserOptions, resolver);
  FFilterData = filter_detail::WriteFilterBuffer(tree, FText, filterOptions, fieldMap);
}

}  // namespace db
