#pragma once
// A filter text compiled for one dataset and evaluated against its current record: the
// client-side filter of datasets that do not bring an evaluator of their own.
//
// Compiling resolves field names once; each Evaluate reads field values through the dataset's
// field objects (so the dataset must be in a state whose record is the one under test, e.g.
// dsFilter). Compile errors and evaluation errors are rtl::EDatabaseError-derived.
#include <memory>
#include <string>

#include "db/fieldtypes.h"

namespace db {

class TDataSet;

class TClientFilter {
public:
  TClientFilter(TDataSet& dataset, const std::string& text, TFilterOptions options);
  ~TClientFilter();
  bool Evaluate();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace db
