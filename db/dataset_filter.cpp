// TDataSet: the client-side filter properties and the record test built on them.
#include "db/dataset.h"
#include "db/client_filter.h"
#include "rtl/text.h"

namespace db {

bool TDataSet::HasActiveFilter() const {
  // Switching filtering on has no effect until there is a compiled expression or a handler.
  return filtered_ && (filter_program_ || on_filter_record_);
}

void TDataSet::CompileFilter() {
  filter_program_.reset();
  std::string text = rtl::Trim(filter_text_);
  if (!text.empty()) filter_program_ = std::make_unique<TClientFilter>(*this, text, filter_options_);
}

bool TDataSet::FilterAccepts(TRecordBuffer buffer) {
  if (!HasActiveFilter()) return true;
  // Field reads during the test are meant for the candidate row, so both the state and
  // filter_buffer_ are switched. The previous values are put back even on an exception, which lets
  // tests nest.
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  TRecordBuffer oldFilter = filter_buffer_;
  filter_buffer_ = buffer;
  bool accept = true;
  try {
    if (on_filter_record_) on_filter_record_(this, accept);
    // The expression is evaluated only if the handler has accepted the row, so both must agree.
    if (accept && filter_program_) accept = filter_program_->Evaluate();
  } catch (...) {
    filter_buffer_ = oldFilter;
    RestoreState(old);
    throw;
  }
  filter_buffer_ = oldFilter;
  RestoreState(old);
  return accept;
}

void TDataSet::SetFilterText(const std::string& value) {
  // Repeating the same text still goes through when an open, filtered dataset has no compiled
  // program.
  if (value == filter_text_ && (filter_program_ || !filtered_ || !Active())) return;
  filter_text_ = value;
  filter_program_.reset();
  if (Active()) {
    CompileFilter();
    if (filtered_) First();
  }
}

void TDataSet::SetFiltered(bool value) {
  if (value == filtered_) return;
  filtered_ = value;
  if (!Active()) return;
  if (filtered_ && !filter_program_) CompileFilter();
  First();
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  if (value == filter_options_) return;
  filter_options_ = value;
  if (Active() && filter_program_) {
    // The options are passed to the program when it is built, so a change needs a new one.
    CompileFilter();
    if (filtered_) First();
  }
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  on_filter_record_ = std::move(handler);
  if (Active() && filtered_) First();
}


}  // namespace db
