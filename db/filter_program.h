#pragma once
// The prepared form of a filter buffer (internal to the evaluator): one PNode per distinct node of
// the buffer, operands as indices, constants decoded, fields resolved.
#include <cstdint>
#include <string>
#include <vector>

#include "db/filter_eval.h"
#include "db/filter_text.h"

namespace db::filter_detail {

enum class Func : uint8_t {
  Unknown, Upper, Lower, Trim, TrimLeft, TrimRight, GetDate,
  Year, Month, Day, Hour, Minute, Second, Substring, Date, Time
};

// A failure found while preparing that a plain walk of the buffer would only meet when it reaches
// the node: kept and raised then.
// Malformed is the exception: a buffer too short for its own contents is refused by Prepare.
enum class Fault : uint8_t { None, FilterError, ConvertError, Malformed };

struct PNode {
  uint8_t cls = 0;      // node class (low byte)
  uint8_t op = 0;       // operator (low byte)
  int a = -1;           // unary operand; binary/compare left; list element value
  int b = -1;           // binary/compare right; function argument list; next list element
  uint16_t caseInsensitive = 0;  // compare nodes
  uint16_t partial = 0;          // compare nodes
  TFilterFieldHandle field = 0;
  Func func = Func::Unknown;
  std::string name;     // function name as written

  // Constants: the decoded value. Other nodes: the last result, kept so that its storage is
  // reused by the next evaluation.
  rtl::Variant value;

  Fault fault = Fault::None;
  std::string faultMessage;

  // Compare nodes whose right side is a text constant: that text upper-cased (when the node asks
  // for it) and cut to `partial` characters, once.
  bool rightPrepared = false;
  std::string rightText;

  // Binary coIN whose list holds constants only: the values the list would produce, up to its
  // first empty one.
  bool constantList = false;
  std::vector<rtl::Variant> listValues;
};

struct Program {
  std::vector<PNode> nodes;
  int root = 0;
  // The locale's upper-casing maps a-z to A-Z and leaves other ASCII alone, so that pure ASCII
  // texts can be compared case-insensitively without building upper-cased copies.
  bool asciiUpperIsLocaleUpper = false;
};

// Decodes a constant value. Returns Fault::None with `out` set, or the fault to raise later.
Fault DecodeConstant(uint16_t code, const uint8_t* value, size_t available, size_t size,
                     rtl::Variant& out, std::string& message);

// The right side of a string compare as the node compares it: upper-cased (locale rules) when
// asked, then cut to `partial` characters (0: not cut).
std::string TransformText(std::string_view s, bool upper, size_t partial);

// Whether the texts of a string compare node (coEQ / coNE) are equal: `left` upper-cased (locale
// rules; `upper`) and cut to `partial` characters (0: not cut), against `right` already so
// transformed (TransformText). `asciiUpperIsLocaleUpper` is the program's flag of that name.
// `scratch` may receive an upper-cased copy of `left`.
bool CompareNodeTextsEqual(bool upper, size_t partial, bool asciiUpperIsLocaleUpper, std::string_view left,
                           std::string_view right, std::string& scratch);

}  // namespace db::filter_detail
