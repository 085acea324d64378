#pragma once
// TvrlRecordFilter: which records a table's cursor shows. It owns the table's status filter, its
// compiled filter expression and the verdict whether records must be tested one by one at all;
// the engine runs the test (TvrlTableEngine::FilterRecord) and leaves the user's part to the
// table, because the user's handler and calculated fields must see the record as the table's
// active record.
//
// Ownership: owned by its table's engine; owns the compiled expression.
// Locking: read under the store lock held by the table's operation; changed only by the table's
// property setters on the table's thread. Nothing here throws.
#include <memory>

#include "memtable/filter_parser.h"
#include "memtable/filter_predicate.h"
#include "memtable/index.h"
#include "memtable/vrlMemTypes.h"

namespace vrl {

class TvrlRecordFilter {
public:
  TUpdateStatusSet StatusFilter() const { return FStatusFilter; }
  void SetStatusFilter(TUpdateStatusSet value) { FStatusFilter = value; }
  // The table's compiled Filter text, or null (a blank text, or a closed table).
  TvrlExprParser* Expression() const { return FExpression.get(); }
  std::unique_ptr<TvrlExprParser>& ExpressionSlot() { return FExpression; }

  // Whether the cursor must test records one by one.
  bool Active() const { return FActive; }
  // Recomputes Active: a status filter, records kept deleted by versioning, or the Filtered switch
  // with an expression or a handler to apply.
  void Update(bool filteredSwitch, bool hasHandler, intptr_t deletedCount) {
    FActive = !FStatusFilter.Empty() || deletedCount > 0 || (filteredSwitch && (FExpression || hasHandler));
  }
  // The status test, the part of the filter that needs no field value.
  bool StatusPasses(PvrlRecord record) const {
    return FStatusFilter.Empty() || FStatusFilter.Contains(record->UpdateStatus);
  }

  // Whether the compiled expression is all the table's part of the test asks (the filter applies,
  // no OnFilterRecord handler, no calculated fields recomputed per test): then its native test,
  // where it has one, decides without the record being shown to field objects.
  static bool ExpressionAlone(bool filterApplies, bool hasHandler, bool recalcOnIndex) {
    return filterApplies && !hasHandler && !recalcOnIndex;
  }
  // Counts the records of `index` the filter accepts (status test, then the expression's native
  // test) when `expressionAlone` holds and the expression is tested natively with its fields as
  // bound now; false, leaving `accepted` alone, when each record must go through the table's test.
  // Throws what the native test throws (a malformed BCD).
  bool CountInPlace(const TvrlIndex& index, bool expressionAlone, intptr_t& accepted) const {
    const TvrlFilterPredicate* test = expressionAlone && FExpression ? FExpression->InPlaceTest() : nullptr;
    if (!test) return false;
    intptr_t n = 0;
    // The walk waits on memory, record after record: ask a few steps ahead for the record's first
    // two cache lines, its header and the start of its data block that follows the header in the
    // same allocation (a hint only: nothing is read from it).
    constexpr intptr_t kAhead = 12;
    for (intptr_t i = 0, count = index.Count(); i < count; ++i) {
      if (i + kAhead < count) {
        if (const char* ahead = reinterpret_cast<const char*>(index.Reference(i + kAhead))) {
          __builtin_prefetch(ahead);
          __builtin_prefetch(ahead + 64);
        }
      }
      const PvrlRecord r = index.Reference(i);
      if (r && StatusPasses(r) && test->Accepts(r->Data)) ++n;
    }
    accepted = n;
    return true;
  }

private:
  TUpdateStatusSet FStatusFilter;
  std::unique_ptr<TvrlExprParser> FExpression;
  bool FActive = false;
};

}  // namespace vrl
