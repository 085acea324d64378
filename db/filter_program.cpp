/*
 * Defines a filter object that keeps nothing from its constructor arguments and answers true to
 * every evaluation.
 */
#include "db/filter_program.h"

#include "db/dataset.h"

namespace db {

struct TFilterProgram::Impl {};

TFilterProgram::TFilterProgram(TDataSet&, const std::string&, TFilterOptions) : impl_(std::make_unique<Impl>()) {}
TFilterProgram::~TFilterProgram() = default;
bool TFilterProgram::Evaluate() { return true; }

}  // namespace db
