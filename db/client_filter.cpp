#include "db/client_filter.h"

#include "db/dataset.h"
#include "db/filter_compiler.h"
#include "db/filter_eval.h"

namespace db {

// Field names are resolved once, when the filter is prepared; every evaluation then reads the
// field objects' values of the record under test.
struct TClientFilter::Impl : TFilterEvaluator {
  explicit Impl(TDataSet& ds) : dataset(ds) {}
  TDataSet& dataset;
  std::vector<TField*> fields;

  TFilterFieldHandle ResolveField(std::string_view name) override {
    fields.push_back(dataset.FieldByName(name));
    return fields.size() - 1;
  }
  void GetFieldValue(TFilterFieldHandle handle, rtl::Variant& value) override {
    value = fields[handle]->AsVariant();
  }
};

TClientFilter::TClientFilter(TDataSet& dataset, const std::string& text, TFilterOptions options)
    : impl_(std::make_unique<Impl>(dataset)) {
  TFilterFieldResolver resolver = [&dataset](std::string_view name, TFilterFieldInfo& info) {
    TField* f = dataset.FindField(name);
    if (!f) return false;
    info.Name = f->FieldName();
    info.DataType = f->DataType();
    info.FieldNo = f->FieldNo();
    return true;
  };
  TExprParser parser(text, options, TParserOptions{TParserOption::poExtSyntax}, resolver);
  impl_->Prepare(parser.FilterData());
}

TClientFilter::~TClientFilter() = default;

bool TClientFilter::Evaluate() { return impl_->Evaluate(); }

}  // namespace db
