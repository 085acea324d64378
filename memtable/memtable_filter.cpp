// TvrlCustomMemTable: which records the cursor shows (Filter, Filtered, OnFilterRecord,
// StatusFilter), the record filter itself, one-off tests, and the filter expression helpers.
#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

// ---- Filter expressions --------------------------------------------------------------------------

void TvrlCustomMemTable::CreateFilterParser(std::unique_ptr<TvrlExprParser>& parser, const std::string& text,
                                            TFilterOptions options) {
  // Emptied before compiling, so a constructor that throws leaves the caller's slot null, not
  // holding the old filter. Blank text leaves it null too.
  parser.reset();
  const std::string trimmed = rtl::Trim(text);
  if (!trimmed.empty()) parser = std::make_unique<TvrlExprParser>(this, trimmed, options);
}

bool TvrlCustomMemTable::EvaluateParserOnRecord(PvrlRecord record, TvrlExprParser& parser) {
  TvrlStoreLock lock(*FCommon);
  return parser.Evaluate(record);
}

// ---- The record filter -----------------------------------------------------------------------------

void TvrlCustomMemTable::UpdateFilteredState() {
  TvrlStoreLock lock(*FCommon);
  // The handler counts only as set or not set, so this has to run again after any of these inputs
  // changes.
  FRecordFilter.Update(Filtered(), static_cast<bool>(OnFilterRecord()), FCommon->DeletedCount());
}

void TvrlCustomMemTable::CallFilterRecordHandler(TDataSet* dataSet, bool& accept) {
  if (const TFilterRecordEvent& handler = OnFilterRecord()) handler(dataSet, accept);
}

void TvrlCustomMemTable::RecalcRecord(PvrlRecord record) {
  TRecordBuffer buffer = reinterpret_cast<TRecordBuffer>(record);
  ClearCalcFields(buffer);
  GetCalcFields(buffer);
}

// A record must pass the status test, then the handler, then the expression; the first refusal
// decides. With forceUseFilter the last two run even while Filtered is false. Without it, an
// inactive filter accepts even a null record.
bool TvrlCustomMemTable::FilterRecord(PvrlRecord record, bool forceUseFilter) {
  if (!forceUseFilter && !FRecordFilter.Active()) return true;
  if (!record) return false;
  if (!FRecordFilter.StatusPasses(record)) return false;
  // The record under test is what field objects read, for the handler and for calculated fields.
  TvrlRecordScope scope(*this, record, TDataSetState::dsFilter);
  // Done inside the scope and before the tests, so that the handler and expression see calculated
  // values of this record.
  if (FRecalcOnIndex) RecalcRecord(record);
  bool accept = true;
  if (forceUseFilter || Filtered()) {
    CallFilterRecordHandler(this, accept);
    if (accept && FRecordFilter.Expression()) accept = FRecordFilter.Expression()->Evaluate(record);
  }
  return accept;
}

bool TvrlCustomMemTable::TestFilter(const std::string& filter, TFilterOptions filterOptions) {
  // Blank text gives true on an active table, and a closed table gives false for any text. Past
  // this line the trimmed text is not empty, so CreateFilterParser does create the parser
  // dereferenced below.
  if (rtl::Trim(filter).empty() || !Active()) return Active();
  std::unique_ptr<TvrlExprParser> parser;
  CreateFilterParser(parser, filter, filterOptions);
  return EvaluateParserOnRecord(GetActiveRecord(), *parser);
}

// ---- The properties ----------------------------------------------------------------------------------

void TvrlCustomMemTable::RefilterFromFirst() {
  ClearBuffers();
  First();
}

void TvrlCustomMemTable::SetFilterText(const std::string& value) {
  StoreFilterText(value);
  FreeFilterParser(FRecordFilter.ExpressionSlot());
  // On a closed table only the text is kept; SetFiltered can compile it later.
  if (!Active()) return;
  {
    // The old filter is gone already: whether or not the new one compiles, the state must say
    // what is there.
    TvrlOnExit update([this] { UpdateFilteredState(); });
    CreateFilterParser(FRecordFilter.ExpressionSlot(), value, FilterOptions());
  }
  if (Filtered()) RefilterFromFirst();
}

void TvrlCustomMemTable::SetFiltered(bool value) {
  if (value == Filtered()) return;
  StoreFiltered(value);
  if (!Active()) return;
  // Text stored while the table was closed has no parser yet. StoreFiltered has already run, so
  // SetFilterText sees Filtered as true and moves to the first record itself.
  if (value && !FRecordFilter.Expression() && !rtl::Trim(Filter()).empty()) {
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
    // Settles a pending edit while the old status filter still applies, even if the value proves
    // unchanged.
    CheckBrowseMode();
    UpdateCursorPos();
  }
  if (value == FRecordFilter.StatusFilter()) return;
  FRecordFilter.SetStatusFilter(value);
  UpdateFilteredState();
  if (Active()) Refresh();
}

}  // namespace vrl
