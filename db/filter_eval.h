#pragma once
// TFilterEvaluator: evaluates a compiled filter (db/filter_nodes.h) against the current record of
// whatever supplies field values. Datasets without an evaluator of their own (the table dataset's
// client-side filter) derive from it; so does the in-memory table's parser, which only swaps the
// error class and the way fields are read.
//
// Semantics of a node (the values are rtl::Variant; "missing" means null or empty):
// * no short-circuit: every operand is evaluated;
// * comparisons (=, <>, <, >, <=, >=, LIKE, IN) with a missing operand are False, and so are AND
//   and OR with a missing operand; arithmetic with a missing operand is null;
// * LIKE matches the left text against the right as a file-name mask (rtl::MatchesMask);
// * IN compares against a list's values up to its first empty one;
// * a list element node makes an array of its values (at least 51 places, empty beyond the
//   values); a list of one value is that value as text (null when missing), so the last value of a
//   longer list arrives as text too;
// * string compare nodes upper-case both sides (locale rules) and/or cut both to the leading
//   characters the node names before comparing; their LIKE matches the full texts;
// * functions UPPER LOWER TRIM TRIMLEFT TRIMRIGHT GETDATE YEAR MONTH DAY HOUR MINUTE SECOND
//   SUBSTRING DATE TIME (names in any case);
// * the root value is converted to a Boolean by the runtime's conversion, whose failure (a null
//   root, say) passes through.
// Errors reported through RaiseFilterError: "Operator not supported (%d).", "Unknown operator (%d)",
// "Unknown fieldtype (%d)", "Invalid function name %s", "Invalid or missing parameter for function
// %s", "iClass Out of range (%d)". They are raised when the node is evaluated, as a plain walk of
// the buffer would. Conversion and arithmetic errors of the runtime pass through unchanged.
//
// Cost: Prepare walks the buffer once: it decodes every constant, resolves every field name to a
// handle (ResolveField), checks the structure (offsets inside the buffer, no cycles, at most
// kMaxFilterDepth levels) and precomputes what depends on constants only (the texts of string
// compare nodes, constant IN lists). Evaluate then reads fields through GetFieldValue into
// per-node slots that keep their storage from record to record, so comparisons of fields with
// constants allocate nothing after the first record.
//
// Threads and reentrancy: an evaluator belongs to one thread; Evaluate must not be called again
// on the same object from inside GetFieldValue (it raises). The buffer passed to Prepare is not
// kept: everything needed is copied.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/filter_nodes.h"
#include "rtl/exceptions.h"
#include "rtl/formatsettings.h"
#include "rtl/variant.h"

namespace db {

// The default class of evaluation errors. The in-memory table raises its own class with the same
// messages (see RaiseFilterError).
class EFilterError : public rtl::EDatabaseError {
public:
  using rtl::EDatabaseError::EDatabaseError;
};

// Whatever identifies a field to the evaluator's owner: an index, or a pointer stored as an integer.
using TFilterFieldHandle = uintptr_t;

namespace filter_detail {
struct Program;
struct PNode;
}

class TFilterEvaluator {
public:
  TFilterEvaluator();
  virtual ~TFilterEvaluator();
  TFilterEvaluator(const TFilterEvaluator&) = delete;
  TFilterEvaluator& operator=(const TFilterEvaluator&) = delete;

  // Prepares the buffer for evaluation (see above). Throws what ResolveField throws for an
  // unknown field, and raises a filter error (RaiseFilterError) for a buffer whose structure is
  // broken: too short, offsets outside it, a cycle, or nodes nested deeper than kMaxFilterDepth.
  // On failure the evaluator is left unprepared.
  void Prepare(const std::vector<uint8_t>& buffer);
  void Prepare(const uint8_t* data, size_t size);
  void Unprepare() noexcept;
  bool IsPrepared() const noexcept { return FProgram != nullptr; }

  // The filter's verdict for the current record. Throws EFilterError (or the override's class),
  // the runtime's conversion errors, and whatever GetFieldValue throws. Precondition: prepared
  // (otherwise raises a filter error).
  bool Evaluate();
  // The root value before its conversion to a Boolean.
  rtl::Variant EvaluateValue();

protected:
  // Maps a field name (as stored in the buffer) to a handle, or throws the dataset's "field not
  // found" error. Called by Prepare only.
  virtual TFilterFieldHandle ResolveField(std::string_view name) = 0;
  // Stores the field's current value in `value` (assign into it: its storage is reused).
  virtual void GetFieldValue(TFilterFieldHandle field, rtl::Variant& value) = 0;
  // A shortcut for the commonest test, a text field against a text constant: when the field's
  // value is text that can be shown in place, set `text` to it (or `isNull` for no value) and
  // return true; the view must stay valid until the evaluation ends. The default returns false,
  // and GetFieldValue is asked instead. The answer must be what GetFieldValue's value would give.
  virtual bool GetFieldText(TFilterFieldHandle field, std::string_view& text, bool& isNull);
  // Raises the filter error with `message`. The default throws EFilterError. An override must
  // throw (should it return, EFilterError is thrown after all).
  virtual void RaiseFilterError(const std::string& message);
  // The settings each evaluation starts from (DATE and TIME may change a private copy of them).
  // The default is the process settings.
  virtual const rtl::TFormatSettings& BaseFormatSettings() const;
  // The prepared form of the buffer (db/filter_program.h), for an owner that compiles parts of it
  // its own way; null while unprepared. Lives until the next Prepare or Unprepare.
  const filter_detail::Program* PreparedProgram() const noexcept { return FProgram.get(); }

private:
  using PNode = filter_detail::PNode;

  const rtl::Variant& Eval(int index);
  const rtl::Variant& EvalUnary(PNode& n);
  const rtl::Variant& EvalBinary(PNode& n);
  const rtl::Variant& EvalCompare(PNode& n);
  const rtl::Variant& EvalFunction(PNode& n);
  const rtl::Variant& EvalList(PNode& n);
  bool EvalIn(PNode& n, const rtl::Variant& l);
  // Whether node `index` is a field whose text GetFieldText shows in place (see there).
  bool FieldTextAt(int index, std::string_view& text, bool& isNull);

  // Functions (filter_functions.cpp).
  void CallFunction(PNode& n, const rtl::Variant& a);
  void Substring(PNode& n, const rtl::Variant& a);
  void DateOrTime(PNode& n, const rtl::Variant& a, bool date);
  [[noreturn]] void RaiseMissingParameter(const PNode& n);

  [[noreturn]] void Raise(const std::string& message);
  std::string_view TextOf(const rtl::Variant& v, std::string& buffer) const;
  rtl::TFormatSettings& WritableSettings();

  std::unique_ptr<filter_detail::Program> FProgram;
  // Settings of the running evaluation: the base ones until DATE/TIME change a copy.
  const rtl::TFormatSettings* FSettings = nullptr;
  std::unique_ptr<rtl::TFormatSettings> FSettingsCopy;
  bool FEvaluating = false;
  std::string FScratchLeft, FScratchRight;
};

}  // namespace db
