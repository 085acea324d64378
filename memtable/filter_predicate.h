#pragma once
// TvrlFilterPredicate: a prepared filter compiled to a test that reads the stored record's slots
// directly. It covers the commonest shapes: a field held in its slot compared with a constant
// (=, <>, <, <=, >, >= on single-byte and UTF-16 text, numbers, currency, BCD, dates and Booleans; the string compare nodes of the
// case-insensitive and partial options; LIKE on text), IS [NOT] NULL of such a field, and AND,
// OR and NOT of these. A filter with any other node is not compiled: its owner keeps walking it
// with the evaluator (db::TFilterEvaluator).
//
// Semantics: the evaluator's, exactly, for every filter compiled (tests/memtable compare the two
// on a table of filters, options and rows): a null field fails every comparison, texts compare
// byte by byte (text beside text, as two variants do), numbers across kinds as the runtime's
// variant comparison does (integers and currency exactly, the rest as doubles, NaN unordered),
// Booleans beside Booleans False < True and beside numbers as -1 / 0. No operand is skipped, so a
// value that fails to decode (a malformed BCD) raises what the evaluator would raise.
//
// Cost: compiled once per binding of the fields; a test reads each slot once and builds no
// variant and no string (a UTF-16 text is narrowed into scratch space kept from row to row; only
// non-ASCII text is converted into a fresh string, and upper-cased for a case-insensitive compare
// as the evaluator does).
//
// Ownership and threads: self-contained (copies what it needs from the program); belongs to the
// thread that uses its table. Accepts keeps scratch space and is not re-entrant, which it need
// not be: it calls no user code.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/filter_program.h"
#include "memtable/typetable.h"

namespace vrl {

// How a field named by the filter is read: from its slot (`inSlot`: the offset of its presence
// byte in the data block, the count of value bytes and their kind), or only by its field object.
struct TvrlPredicateField {
  bool inSlot = false;
  TvrlValueKind kind = TvrlValueKind::None;
  int offset = 0;
  int bytes = 0;
};

class TvrlFilterPredicate {
public:
  // The predicate for `program`, whose field handles index `fields`; null when some node is not
  // compiled (see above).
  static std::unique_ptr<TvrlFilterPredicate> Compile(const db::filter_detail::Program& program,
                                                      const std::vector<TvrlPredicateField>& fields);

  // The filter's verdict for the record whose data block is `data`. Throws only what decoding a
  // value throws (rtl::EConvertError for a malformed BCD).
  bool Accepts(const uint8_t* data) const {
    const Node& root = FNodes[size_t(FRoot)];
    return root.test(*this, root, data);
  }

  // A number as the variant comparison sees it: exact integers (Booleans as -1 / 0), currency in
  // units of 1/10000, or a double.
  struct Number {
    enum Kind : uint8_t { Int, Curr, Real } kind = Int;
    __int128 i = 0;
    double d = 0;
  };

private:
  enum class Rel : uint8_t { Eq, Ne, Lt, Gt, Le, Ge };
  struct Node;
  // The tests of the node kinds (filter_predicate.cpp); each node calls its own.
  struct Tests;
  using Test = bool (*)(const TvrlFilterPredicate& self, const Node& n, const uint8_t* data);
  struct Node {
    Test test = nullptr;
    Rel rel = Rel::Eq;
    int a = -1, b = -1;               // operands of And, Or, Not
    int offset = 0, bytes = 0;         // the field's slot
    TvrlValueKind kind = TvrlValueKind::None;
    std::string text;                  // text constant, mask, or transformed right side
    bool upper = false;                // string compare node: upper-case both sides
    uint16_t partial = 0;              // string compare node: characters compared (0: all)
    Number number;                     // numeric constant
    bool boolean = false;              // Boolean constant
  };

  int Build(const db::filter_detail::Program& program, const std::vector<TvrlPredicateField>& fields, int index,
            int depth);
  bool Eval(int index, const uint8_t* data) const {
    const Node& n = FNodes[size_t(index)];
    return n.test(*this, n, data);
  }
  // Whether `rel` holds for the outcome `c` of a comparison: -1, 0, 1, or 2 for unordered (NaN),
  // for which only <> holds.
  static bool Holds(int c, Rel rel);

  std::vector<Node> FNodes;
  int FRoot = 0;
  bool FAsciiUpperIsLocaleUpper = false;
  mutable std::string FScratch;   // an upper-cased text
  mutable std::string FWide;      // a UTF-16 field's text as UTF-8
};

}  // namespace vrl
