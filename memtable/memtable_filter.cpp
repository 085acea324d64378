// TvrlCustomMemTable: which records the cursor shows (Filter, Filtered, OnFilterRecord,
// StatusFilter), the user's part of the record test (the engine tests the status), one-off tests.
#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

// ---- Filter expressions --------------------------------------------------------------------------

// ---- The record filter -----------------------------------------------------------------------------

void TvrlCustomMemTable::UpdateFilteredState() {
  TvrlStoreLock lock(Common());
  FEngine.RecordFilter().Update(Filtered(), static_cast<bool>(OnFilterRecord()), Common().DeletedCount());
}

void TvrlCustomMemTable::RecalcRecord(PvrlRecord record) {
  TRecordBuffer buffer = reinterpret_cast<TRecordBuffer>(record);
  ClearCalcFields(buffer);
  GetCalcFields(buffer);
}

bool TvrlCustomMemTable::UserFilterAccepts(PvrlRecord record, bool forceUseFilter) {
  // Only the filter text applies and its native test reads the slots itself: no field object,
  // handler or calculated field sees the record, so it need not become the active record.
  TvrlExprParser* expression = FEngine.RecordFilter().Expression();
  bool accept = true;
  if (expression &&
      TvrlRecordFilter::ExpressionAlone(forceUseFilter || Filtered(), static_cast<bool>(OnFilterRecord()),
                                        FEngine.Settings().RecalcOnIndex) &&
      expression->TryEvaluateInPlace(record, accept))
    return accept;
  // The record under test is what field objects read, for the handler and for calculated fields.
  TvrlRecordScope scope(*this, record, TDataSetState::dsFilter);
  if (FEngine.Settings().RecalcOnIndex) RecalcRecord(record);
  if (forceUseFilter || Filtered()) {
    if (const TFilterRecordEvent& handler = OnFilterRecord()) handler(this, accept);
    // The handler may have replaced the filter: take it afresh.
    if (accept && FEngine.RecordFilter().Expression()) accept = FEngine.RecordFilter().Expression()->Evaluate(record);
  }
  return accept;
}

bool TvrlCustomMemTable::TestFilter(const std::string& filter, TFilterOptions filterOptions) {
  if (rtl::Trim(filter).empty() || !Active()) return Active();
  std::unique_ptr<TvrlExprParser> parser;
  FEngine.CreateFilterParser(parser, filter, filterOptions);
  return FEngine.EvaluateParserOnRecord(GetActiveRecord(), *parser);
}

// ---- The properties ----------------------------------------------------------------------------------

void TvrlCustomMemTable::RefilterFromFirst() {
  ClearBuffers();
  First();
}

void TvrlCustomMemTable::SetFilterText(const std::string& value) {
  StoreFilterText(value);
  FEngine.RecordFilter().ExpressionSlot().reset();
  if (!Active()) return;
  {
    // The old filter is gone already: whether or not the new one compiles, the state must say
    // what is there.
    TvrlOnExit update([this] { UpdateFilteredState(); });
    FEngine.CreateFilterParser(FEngine.RecordFilter().ExpressionSlot(), value, FilterOptions());
  }
  if (Filtered()) RefilterFromFirst();
}

void TvrlCustomMemTable::SetFiltered(bool value) {
  if (value == Filtered()) return;
  StoreFiltered(value);
  if (!Active()) return;
  if (value && !FEngine.RecordFilter().Expression() && !rtl::Trim(Filter()).empty()) {
    SetFilterText(Filter());
    UpdateFilteredState();
    return;
  }
  UpdateFilteredState();
  RefilterFromFirst();
}

// Only stores the options; they take effect when a parser is next created from them.
void TvrlCustomMemTable::SetFilterOptions(TFilterOptions value) { StoreFilterOptions(value); }

void TvrlCustomMemTable::SetOnFilterRecord(TFilterRecordEvent handler) {
  StoreOnFilterRecord(std::move(handler));
  UpdateFilteredState();
}

void TvrlCustomMemTable::SetStatusFilter(TUpdateStatusSet value) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  if (value == FEngine.RecordFilter().StatusFilter()) return;
  FEngine.RecordFilter().SetStatusFilter(value);
  UpdateFilteredState();
  if (Active()) Refresh();
}

}  // namespace vrl
