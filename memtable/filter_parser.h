#pragma once
// TvrlExprParser: a filter text compiled for one in-memory table and evaluated against a record
// of it. Compiling is the framework's (db::TExprParser, with the table's FilterFieldMap);
// evaluating is the framework's evaluator (db::TFilterEvaluator) with the table's hooks: field
// values come from the record handed to Evaluate (field objects that must read it themselves see
// it as the table's active record for that read only), errors are EMemTableFilterError, and the
// DATE and TIME functions start from the table's FormatSettings.
//
// Cost: field names are resolved once per compiled text, and again only after the table bound
// new field objects (a close and reopen); inline values of fields of the framework's own classes
// are decoded straight from the record's slot by the slot codec (slotcodec.h), which reads them as
// those classes do, so evaluating "DTYPE='J'" allocates nothing. A filter whose every node is a
// simple comparison of such a field with a constant, IS [NOT] NULL, AND, OR or NOT is compiled to
// a native test of the record's slots (TvrlFilterPredicate), with the evaluator's verdicts.
//
// Ownership and lifetime: the parser refers to its table and must not outlive it (the table and
// its indexes own their parsers). It survives closing and reopening the table.
// Threads: a parser belongs to the thread that uses its table. Evaluate is re-entrant: a handler
// that runs during an evaluation (a field's OnGetText, a calculated field) may evaluate the same
// parser on another record; the nested evaluation gets an evaluator of its own.
// Errors: construction raises the compiler's rtl::EDatabaseError (unknown field, syntax, types);
// Evaluate raises EMemTableFilterError with the evaluator's messages, the runtime's conversion
// errors, and the framework's "Field 'X' not found" when a field went away since compiling.
#include <memory>
#include <string_view>
#include <vector>

#include "db/filter_compiler.h"
#include "memtable/vrlMemTypes.h"

namespace vrl {

class TvrlCustomMemTable;
class TvrlFilterPredicate;

// Constant type codes by field type for this engine's filters: the identity, with the entries
// that the engine stores differently (ftCurrency 6, ftAutoInc 3, memo and blob kinds 15, ...).
const db::TFilterFieldMap& FilterFieldMap();

class TvrlExprParser : public db::TExprParser {
public:
  TvrlExprParser(TvrlCustomMemTable* dataSet, std::string_view text, db::TFilterOptions options);
  ~TvrlExprParser() override;

  TvrlCustomMemTable* DataSet() const { return FDataset; }
  // The filter's verdict for `record` (a stored record or a buffer of the table).
  bool Evaluate(PvrlRecord record);
  // The verdict of the native test alone (TvrlFilterPredicate): false, with `result` untouched,
  // when it does not apply (a node it does not compile, a field only its object reads, fields
  // not yet bound since the table last bound new field objects, no record or a closed table).
  // It reads no field object and calls no user code, so the caller need not show the record as
  // the table's active record.
  bool TryEvaluateInPlace(PvrlRecord record, bool& result);
  // Whether evaluations take the native test with the fields as they are bound now (binding
  // them first; that throws the framework's error for a field that went away).
  bool EvaluatesInPlace();
  // The native test as TryEvaluateInPlace would apply it to a record now, for a walk that tests
  // many records; null when it does not apply. Valid until the table binds new field objects or
  // the parser is evaluated again by its evaluator.
  const TvrlFilterPredicate* InPlaceTest();
  // Off: every evaluation walks the filter with the evaluator (tests compare the two roads).
  void SetInPlace(bool enabled) { FInPlace = enabled; }

private:
  class Evaluator;
  TvrlCustomMemTable* FDataset;
  // One evaluator per nesting depth; [0] always exists, deeper ones are made when first needed.
  std::vector<std::unique_ptr<Evaluator>> FEvaluators;
  size_t FDepth = 0;
  bool FInPlace = true;
};

}  // namespace vrl
