// TvrlExprParser: the framework's compiler and evaluator bound to an in-memory table.
#include "memtable/filter_parser.h"
#include <typeinfo>

#include "db/filter_eval.h"
#include "memtable/filter_predicate.h"
#include "memtable/memtable.h"
#include "memtable/typetable.h"
#include "memtable/slotcodec.h"

namespace vrl {

using namespace db;

const TFilterFieldMap& FilterFieldMap() {
  static const TFilterFieldMap map = [] {
    TFilterFieldMap m{};
    for (size_t i = 0; i < m.size(); ++i) m[i] = FieldTypeInfo(static_cast<TFieldType>(i)).filterCode;
    return m;
  }();
  return map;
}

// The evaluator's hooks for one table. A field is known by its position in `fields`; what reading
// it needs is taken again whenever the table bound new field objects since the last look.
class TvrlExprParser::Evaluator : public TFilterEvaluator {
public:
  explicit Evaluator(TvrlCustomMemTable& table) : table_(table) {}

  bool EvaluateOn(PvrlRecord record) {
    record_ = record;
    return Evaluate();
  }

  // The native test, when the fields are bound as they are now and every node compiled (see
  // TvrlFilterPredicate); false when the evaluator must walk the filter instead.
  bool TryInPlace(PvrlRecord record, bool& result) {
    const TvrlFilterPredicate* test = record ? ReadyPredicate() : nullptr;
    if (!test) return false;
    result = test->Accepts(record->Data);
    return true;
  }

  // The predicate, when it was compiled for the fields as bound now and records can be read.
  const TvrlFilterPredicate* ReadyPredicate() const {
    if (!predicate_ || generation_ != table_.Engine().FieldBindGeneration() || !table_.Engine().IsOpenForRecords())
      return nullptr;
    return predicate_.get();
  }

  bool HasPredicate() {
    if (generation_ != table_.Engine().FieldBindGeneration()) bindFields();
    return predicate_ != nullptr;
  }

protected:
  TFilterFieldHandle ResolveField(std::string_view name) override {
    FieldRef ref;
    ref.name = std::string(name);
    fields_.push_back(std::move(ref));
    generation_ = ~uint64_t{0};   // bind at the first evaluation
    return fields_.size() - 1;
  }

  void GetFieldValue(TFilterFieldHandle handle, rtl::Variant& value) override {
    if (generation_ != table_.Engine().FieldBindGeneration()) bindFields();
    const FieldRef& f = fields_[handle];
    PvrlRecord record = record_;
    if (!record || !table_.Engine().IsOpenForRecords()) {
      value = rtl::Variant::Null();
      return;
    }
    if (f.kind == Kind::Generic) {
      // The field object reads the table's active record: for this read it is the one under test.
      TvrlCustomMemTable::TvrlRecordScope scope(table_, record, TDataSetState::dsFilter);
      value = f.field->AsVariant();
      return;
    }
    // The same reading as the field object's, without its buffers: see bindFields for which
    // fields qualify.
    const uint8_t* slot = record->Data + f.offset;
    if (slot[0] == kPresenceNull) {
      value = rtl::Variant::Null();
      return;
    }
    value = DecodeSlotValue(f.field->DataType(), slot + 1, f.bytes);
  }

  // Single-byte text held inline is shown where it lies: the same text DecodeSlotValue would make.
  bool GetFieldText(TFilterFieldHandle handle, std::string_view& text, bool& isNull) override {
    if (generation_ != table_.Engine().FieldBindGeneration()) bindFields();
    const FieldRef& f = fields_[handle];
    if (!f.ansiText || !record_ || !table_.Engine().IsOpenForRecords()) return false;
    const uint8_t* slot = record_->Data + f.offset;
    isNull = slot[0] == kPresenceNull;
    if (!isNull) text = SlotText(slot + 1, f.bytes);
    return true;
  }

  void RaiseFilterError(const std::string& message) override { throw EMemTableFilterError(message); }

  const rtl::TFormatSettings& BaseFormatSettings() const override { return table_.Engine().Settings().FormatSettings; }

private:
  enum class Kind : uint8_t { Generic, Slot };
  struct FieldRef {
    std::string name;
    TField* field = nullptr;
    Kind kind = Kind::Generic;
    bool ansiText = false;   // read from the slot, and single-byte text
    int offset = 0;
    int bytes = 0;
  };

  // Which reading a field gets. Only plain data fields of the framework's own classes held inline
  // are read from the slot (a descendant class may read its value differently, and indirect
  // values may be compressed); everything else goes through the field object.
  Kind kindOf(TField* f) const {
    if (f->FieldKind() != TFieldKind::fkData || f->FieldNo() < 1 || !table_.Common().HasSlot(f) ||
        (table_.Common().FieldFlagsOf(f) & (kFieldFlagVarLength | kFieldFlagCompress)))
      return Kind::Generic;
    const bool slot = FieldTypeInfo(f->DataType()).filter == TvrlFilterKind::Slot && IsFrameworkFieldClass(*f);
    return slot ? Kind::Slot : Kind::Generic;
  }

  void bindFields() {
    for (FieldRef& f : fields_) {
      f.field = table_.FieldByName(f.name);   // the framework's error when it went away
      f.kind = kindOf(f.field);
      f.ansiText = f.kind == Kind::Slot && FieldTypeInfo(f.field->DataType()).value == TvrlValueKind::AnsiText;
      f.offset = f.kind == Kind::Generic ? 0 : table_.Common().GetFieldDataOffset(f.field);
      f.bytes = TvrlCommon::GetFieldSize(f.field->DataType(), f.field->Size());
    }
    std::vector<TvrlPredicateField> slots;
    slots.reserve(fields_.size());
    for (const FieldRef& f : fields_)
      slots.push_back({f.kind == Kind::Slot, FieldTypeInfo(f.field->DataType()).value, f.offset, f.bytes});
    predicate_.reset();
    if (const db::filter_detail::Program* program = PreparedProgram())
      predicate_ = TvrlFilterPredicate::Compile(*program, slots);
    generation_ = table_.Engine().FieldBindGeneration();
  }

  TvrlCustomMemTable& table_;
  PvrlRecord record_ = nullptr;   // the record under test while Evaluate runs
  std::vector<FieldRef> fields_;
  uint64_t generation_ = ~uint64_t{0};
  // The filter compiled against the fields as bound at generation_; null when some node is not.
  std::unique_ptr<TvrlFilterPredicate> predicate_;
};

namespace {
TFilterFieldResolver resolverFor(TvrlCustomMemTable* table) {
  return [table](std::string_view name, TFilterFieldInfo& info) {
    TField* f = table->FindField(name);
    if (!f) return false;
    info.Name = f->FieldName();
    info.DataType = f->DataType();
    info.FieldNo = f->FieldNo();
    return true;
  };
}
}  // namespace

TvrlExprParser::TvrlExprParser(TvrlCustomMemTable* dataSet, std::string_view text, TFilterOptions options)
    : TExprParser(text, options, TParserOptions{TParserOption::poExtSyntax}, resolverFor(dataSet), FilterFieldMap()),
      FDataset(dataSet) {
  FEvaluators.push_back(std::make_unique<Evaluator>(*dataSet));
  FEvaluators[0]->Prepare(FilterData());
}

TvrlExprParser::~TvrlExprParser() = default;

bool TvrlExprParser::TryEvaluateInPlace(PvrlRecord record, bool& result) {
  return FInPlace && FEvaluators[0]->TryInPlace(record, result);
}

bool TvrlExprParser::EvaluatesInPlace() { return FInPlace && FEvaluators[0]->HasPredicate(); }

const TvrlFilterPredicate* TvrlExprParser::InPlaceTest() { return FInPlace ? FEvaluators[0]->ReadyPredicate() : nullptr; }

bool TvrlExprParser::Evaluate(PvrlRecord record) {
  bool result;
  if (TryEvaluateInPlace(record, result)) return result;
  if (FDepth == FEvaluators.size()) {
    FEvaluators.push_back(std::make_unique<Evaluator>(*FDataset));
    FEvaluators.back()->Prepare(FilterData());
  }
  struct Depth {
    size_t& d;
    explicit Depth(size_t& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(FDepth);
  return FEvaluators[FDepth - 1]->EvaluateOn(record);
}

}  // namespace vrl
