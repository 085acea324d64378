// TvrlFieldList: building from "Name;Age:DN" texts, and the list operations.
#include "memtable/fieldlist.h"

#include <algorithm>

#include "db/dataset.h"
#include "memtable/field_host.h"
#include "memtable/store.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;
using O = TvrlifoOption;

// ---- Aggregate and extraction words ------------------------------------------------------------

std::string GetAggregateFieldName(std::string_view fieldName, TvrlifoOptions options) {
  // The table order settles the suffix when several functions are set: {mtifoAggMin, mtifoAggMax}
  // gives "_MIN". mtifoAggregate has no row, so on its own it adds nothing.
  static constexpr struct { O option; const char* suffix; } kSuffixes[] = {
      {O::mtifoAggSum, "_SUM"},     {O::mtifoAggMin, "_MIN"},       {O::mtifoAggMax, "_MAX"},
      {O::mtifoAggCount, "_COUNT"}, {O::mtifoAggAvg, "_AVG"},       {O::mtifoAggStdDev, "_STDDEV"},
      {O::mtifoAggUsr1, "_USR1"},   {O::mtifoAggUsr2, "_USR2"},     {O::mtifoAggUsr3, "_USR3"}};
  std::string name(fieldName);
  for (const auto& s : kSuffixes)
    if (options.Contains(s.option)) return name + s.suffix;
  // Extraction options also end up here when Build names aggregate fields, so "Born:DATE" still
  // looks up "Born".
  return name;
}

// The match is case-sensitive; Build passes text it has already upper-cased.
TvrlifoOptions GetAggregateFieldOption(std::string_view aggregateFunction) {
  static constexpr struct { const char* word; O option; } kWords[] = {
      {"MAX", O::mtifoAggMax},   {"MIN", O::mtifoAggMin},       {"COUNT", O::mtifoAggCount},
      {"SUM", O::mtifoAggSum},   {"STDDEV", O::mtifoAggStdDev}, {"AVG", O::mtifoAggAvg},
      {"USR1", O::mtifoAggUsr1}, {"USR2", O::mtifoAggUsr2},     {"USR3", O::mtifoAggUsr3}};
  // The general mtifoAggregate flag goes in beside the function's own, so code can test for an
  // aggregate without knowing which one it is.
  for (const auto& w : kWords)
    if (aggregateFunction == w.word) return {O::mtifoAggregate, w.option};
  return {};
}

TvrlifoOptions GetExtractFieldOption(std::string_view extractOption) {
  const size_t colon = extractOption.find(':');
  const std::string_view first = extractOption.substr(0, colon);
  // Without the npos test, colon + 1 would wrap to 0 and the whole text would be taken as the
  // second word.
  const std::string_view second = colon == std::string_view::npos ? std::string_view{} : extractOption.substr(colon + 1);
  TvrlifoOptions result;
  // "DATE:N" splits into "DATE" and "N" and yields mtifoExtract, mtifoAsDate and mtifoIgnoreNull.
  // A lone "N" also carries mtifoExtract, which the letter N inside a group such as "DN" does not.
  if (first == "DATE") result = {O::mtifoExtract, O::mtifoAsDate};
  else if (first == "TIME") result = {O::mtifoExtract, O::mtifoAsTime};
  else if (first == "DATETIME") result = {O::mtifoExtract, O::mtifoAsDateTime};
  else if (first == "N") result = {O::mtifoExtract, O::mtifoIgnoreNull};
  else return {};
  // Another second word is ignored rather than refused: "TIME:X" gives the same set as "TIME".
  if (second == "N") result.Include(O::mtifoIgnoreNull);
  return result;
}

namespace {

// Each letter only adds its option, so order and repeats make no difference: "DN" and "NDN" both
// give mtifoDescending and mtifoIgnoreNull. Lower-case letters match nothing, which is why Build
// upper-cases first.
TvrlifoOptions optionsFromLetters(std::string_view text) {
  TvrlifoOptions result;
  for (char c : text) {
    switch (c) {
      case 'C': result.Include(O::mtifoCaseInsensitive); break;
      case 'D': result.Include(O::mtifoDescending); break;
      case 'N': result.Include(O::mtifoIgnoreNull); break;
      case 'Q': result.Include(O::mtifoNullFirst); break;
      case 'P': result.Include(O::mtifoPartial); break;
      case 'L': result.Include(O::mtifoIgnoreLocale); break;
      case 'S': result.Include(O::mtifoIgnoreNonSpace); break;
      case 'K': result.Include(O::mtifoIgnoreKanatype); break;
      case 'I': result.Include(O::mtifoIgnoreSymbols); break;
      case 'W': result.Include(O::mtifoIgnoreWidth); break;
      default: break;   // other characters carry no meaning
    }
  }
  return result;
}

bool isComparableKind(TFieldKind k) {
  return k == TFieldKind::fkData || k == TFieldKind::fkCalculated || k == TFieldKind::fkLookup ||
         k == TFieldKind::fkInternalCalc;
}

bool isComparableType(TFieldType t) { return FieldTypeInfo(t).comparable; }

}  // namespace

// ---- The list ---------------------------------------------------------------------------------

void TvrlFieldList::Clear() {
  // FDataSet and LocateOptions survive a Clear; only the entries and the two counts start over.
  // The arrays return to kGrowth elements even if they had grown beyond that.
  FCount = 0;
  FPrimaryCount = 0;
  FieldNo.assign(kGrowth, 0);
  FieldOfs.assign(kGrowth, 0);
  FEntryInfo.assign(kGrowth, TvrlEntryInfo{});
  Options.assign(kGrowth, TvrlifoOptions{});
  Fields.assign(kGrowth, nullptr);
}

int TvrlFieldList::Add(TvrlFieldHost* dataSet, TField* field, TvrlifoOptions value) {
  const TvrlCommon& store = dataSet->FieldStore();
  const int offset = store.GetFieldDataOffset(field);
  // A field the current layout gives no slot has nothing to compare.
  if (offset < 0) DatabaseError(rtl::Format(msg::CantIndexOnField, {field->DisplayName()}));
  TvrlEntryInfo info;
  info.DataType = field->DataType();
  info.Size = field->Size();
  // Calculated and lookup slots hold what the framework gave them room for.
  info.SlotBytes = field->FieldNo() >= 1 ? TvrlCommon::GetFieldSize(info.DataType, info.Size) : field->DataSize();
  info.Flags = store.FieldFlagsOf(field);   // 0 for calculated and lookup fields
  // The list remembers one table only, the one passed last.
  FDataSet = dataSet;
  // FPrimaryCount is left alone here: Build sets it after its last entry, and
  // DefineAdditionalOrderFields relies on it staying put so that its entries count as additional.
  return append(field, field->FieldNo(), offset, info, value);
}

int TvrlFieldList::AddSlot(int fieldNo, int offset, db::TFieldType dataType, int size, int slotBytes, uint8_t flags,
                           TvrlifoOptions value) {
  const int at = append(nullptr, fieldNo, offset, TvrlEntryInfo{dataType, flags, size, slotBytes}, value);
  FPrimaryCount = FCount;   // a slot list has no additional order entries
  return at;
}

// The size of Fields stands for all five arrays, so they must be resized together. With 20 entries
// in 20 elements, the next append grows each array to 40 before writing index 20.
int TvrlFieldList::append(TField* field, int fieldNo, int offset, const TvrlEntryInfo& info, TvrlifoOptions value) {
  if (FCount >= static_cast<int>(Fields.size())) {
    const size_t n = static_cast<size_t>(FCount + kGrowth);
    FieldNo.resize(n, 0);
    FieldOfs.resize(n, 0);
    FEntryInfo.resize(n);
    Options.resize(n);
    Fields.resize(n, nullptr);
  }
  const size_t i = static_cast<size_t>(FCount);
  Fields[i] = field;
  Options[i] = value;
  FieldNo[i] = fieldNo;
  FieldOfs[i] = offset;
  FEntryInfo[i] = info;
  return FCount++;
}

// FPrimaryCount stays 0 from Clear until the loop has finished, so a build that raises halfway
// leaves the earlier entries counted by Count but not by PrimaryCount.
void TvrlFieldList::Build(TvrlFieldHost* dataSet, std::string_view fieldNames, bool aggregateFieldNaming) {
  Clear();
  for (const std::string& item : SplitFieldNames(fieldNames)) {
    std::string name = item;
    std::string optionText;
    // Only the first colon separates the name: "Born:DATE:N" gives the name "Born" and the option
    // text "DATE:N", which GetExtractFieldOption splits further.
    if (const size_t colon = item.find(':'); colon != std::string::npos) {
      name = item.substr(0, colon);
      optionText = rtl::UpperCaseAscii(std::string_view(item).substr(colon + 1));
    }
    // Whole words have to be tried before single letters. Read as letters, "MIN" would mean
    // mtifoIgnoreSymbols and mtifoIgnoreNull, and "DATE" would mean mtifoDescending.
    TvrlifoOptions options = GetAggregateFieldOption(optionText);
    if (options.Empty()) options = GetExtractFieldOption(optionText);
    if (!options.Empty()) {
      // With aggregateFieldNaming, "Price:SUM" refers to the field "Price_SUM", and that is the
      // name looked up below.
      if (aggregateFieldNaming) name = GetAggregateFieldName(name, options);
    } else {
      options = optionsFromLetters(optionText);
    }
    TField* field = dataSet->FieldDataSet().FieldByName(name);
    // This refuses a field for its kind or data type; Add raises the same message for a field
    // without a slot.
    if (!isComparableKind(field->FieldKind()) || !isComparableType(field->DataType()))
      DatabaseError(rtl::Format(msg::CantIndexOnField, {field->DisplayName()}));
    Add(dataSet, field, options);
    // This only ever switches the flag on; building a list without calculated fields does not
    // switch it off again.
    if (field->FieldKind() == TFieldKind::fkCalculated) dataSet->SetRecalcOnIndex(true);
  }
  FPrimaryCount = FCount;
}

// Entries are matched by object identity, not by name, and the first match wins.
int TvrlFieldList::IndexOf(const TField* item) const {
  for (int i = 0; i < FCount; ++i)
    if (Fields[static_cast<size_t>(i)] == item) return i;
  return -1;
}

TField* TvrlFieldList::FindField(std::string_view fieldName) const {
  for (int i = 0; i < FCount; ++i)
    if (Fields[static_cast<size_t>(i)]->FieldName() == fieldName) return Fields[static_cast<size_t>(i)];
  return nullptr;
}

void TvrlFieldList::ClearOptions() {
  // Only the first FCount elements are reset; append keeps the array at least that long.
  std::fill_n(Options.begin(), FCount, TvrlifoOptions{});
}

std::string TvrlFieldList::GetAsString() const {
  std::string result;
  // An entry with field "Name" followed by a direct slot with number 3 reads "Name;#3".
  for (int i = 0; i < FCount; ++i) {
    if (i > 0) result += ';';
    if (const TField* f = Fields[static_cast<size_t>(i)]) {
      result += f->FieldName();
    } else {
      result += '#';
      result += std::to_string(FieldNo[static_cast<size_t>(i)]);
    }
  }
  return result;
}

void TvrlFieldList::AssignTo(TvrlFieldList& target) const {
  if (&target == this) return;
  const db::TLocateOptions keep = target.LocateOptions;
  const int fieldCount = target.FieldCount;
  // The arrays are copied whole, spare elements included, so they keep equal lengths in the target
  // and its next append can still judge them all by Fields.
  target.FieldNo = FieldNo;
  target.FieldOfs = FieldOfs;
  target.FEntryInfo = FEntryInfo;
  target.Options = Options;
  target.Fields = Fields;
  target.FCount = FCount;
  target.FPrimaryCount = FPrimaryCount;
  target.FDataSet = FDataSet;
  target.LocateOptions = keep;
  target.FieldCount = fieldCount;
}

// Entries are paired by position without checking that they name the same field, so both lists
// should have the same field order. Options the target already has are never removed.
void TvrlFieldList::MergeOptionsTo(TvrlFieldList& target) const {
  const int n = std::min(FCount, target.FCount);
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) target.Options[i] += Options[i];
}

// With "A;B" here and "B:D;C" in the order, only C is appended: B keeps its present options and
// does not become descending. IndexOf also sees entries appended by this loop, so a field repeated
// in the order is added once.
void TvrlFieldList::DefineAdditionalOrderFields(TvrlFieldHost* dataSet, const TvrlFieldList& order) {
  for (int i = 0; i < order.FCount; ++i) {
    TField* f = order.Fields[static_cast<size_t>(i)];
    if (IndexOf(f) < 0) Add(dataSet, f, order.Options[static_cast<size_t>(i)]);
  }
}

void TvrlFieldList::SetOptions(TvrlFieldHost* dataSet, TvrlifoOption option, std::string_view fieldNames) {
  // Names are resolved in a separate list first, so an unknown field raises before any option here
  // changes. Option letters in the text are parsed but not used, while a calculated field still
  // switches on the table's RecalcOnIndex.
  TvrlFieldList named;
  named.Build(dataSet, fieldNames);
  for (size_t i = 0; i < static_cast<size_t>(FCount); ++i) {
    if (named.IndexOf(Fields[i]) >= 0) Options[i].Include(option);
    else Options[i].Exclude(option);
  }
}

// The test is one-sided: "X;Y" matches the list "X", but "X" does not match "X;Y". A list with
// nothing to compare (n = 0) matches any receiver.
bool TvrlFieldList::IsEqualTo(const TvrlFieldList& list, bool sameCase, bool onlyPrimary) const {
  const int n = onlyPrimary ? list.FPrimaryCount : list.FCount;
  if (n > FCount) return false;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    // The slot offset must agree too, so the same field object recorded under a different record
    // layout does not match.
    if (Fields[i] != list.Fields[i] || FieldOfs[i] != list.FieldOfs[i]) return false;
    if (sameCase && Options[i].Contains(O::mtifoCaseInsensitive) != list.Options[i].Contains(O::mtifoCaseInsensitive))
      return false;
  }
  return true;
}

bool TvrlFieldList::StartsWith(const TvrlFieldList& list, bool sameCase, bool onlyPrimary) const {
  return IsEqualTo(list, sameCase, onlyPrimary);
}

}  // namespace vrl
