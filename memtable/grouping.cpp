// TvrlGrouping: GroupBy, Distinct, Aggregate and Reset, and the accumulators they share.
//
// The rows taken are those of the current index (a range narrows it) that the record filter
// shows. Grouping walks an index ordered by the group fields, so equal groups lie side by side:
// one sort (or none, when an ordered index over the group fields exists) and one pass.
//
// Choices made here:
// - COUNT gives an ftInteger field: a count written into the source's type would be cut by a short
//   text field, overflow a small integer and mean nothing in a date field.
// - MIN and MAX of a text-like field work on the text; every other function reads a text-like
//   field as a number (a text that is no number raises the variant's conversion error), and its
//   result follows the number rules. The first value of a group starts the text minimum, so an
//   empty text counts like any other.
// - GroupBy from texts puts every group field that the aggregate list does not name as a plain
//   entry in front of it: the destination always holds the group values.
// - The grouping engine with no aggregate entries forms no group and posts nothing; without group
//   fields every row is one group.
// - A destination that is this table, or shares its store, is refused: the posts would change
//   the index being walked.
#include <cmath>
#include <cstring>
#include <limits>

#include "memtable/grouping.h"

#include "memtable/guards.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"
#include "memtable/slotcodec.h"
#include "memtable/typetable.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;
using O = TvrlifoOption;

namespace {

constexpr const char* kGroupIntoSameStore = "GroupBy: the destination must be another table with a store of its own.";
constexpr const char* kGroupListsDiffer = "GroupBy: the destination list does not match the aggregate list.";
constexpr const char* kNoDestination = "GroupBy: no destination table.";

enum class TvrlAggFn : uint8_t { None, Sum, Min, Max, Count, Avg, StdDev, Usr1, Usr2, Usr3 };

// The first function present, in the order the aggregate names take their suffix.
TvrlAggFn FunctionOf(TvrlifoOptions o) {
  if (!o.Contains(O::mtifoAggregate)) return TvrlAggFn::None;
  static constexpr struct { O option; TvrlAggFn fn; } kOrder[] = {
      {O::mtifoAggSum, TvrlAggFn::Sum},     {O::mtifoAggMin, TvrlAggFn::Min},   {O::mtifoAggMax, TvrlAggFn::Max},
      {O::mtifoAggCount, TvrlAggFn::Count}, {O::mtifoAggAvg, TvrlAggFn::Avg},   {O::mtifoAggStdDev, TvrlAggFn::StdDev},
      {O::mtifoAggUsr1, TvrlAggFn::Usr1},   {O::mtifoAggUsr2, TvrlAggFn::Usr2}, {O::mtifoAggUsr3, TvrlAggFn::Usr3}};
  for (const auto& e : kOrder)
    if (o.Contains(e.option)) return e.fn;
  return TvrlAggFn::None;
}

// The field type an aggregate entry gets in a destination table.
TFieldType ResultType(TvrlAggFn fn, TFieldType source) {
  switch (fn) {
    case TvrlAggFn::Avg: case TvrlAggFn::StdDev: case TvrlAggFn::Usr1: case TvrlAggFn::Usr2: case TvrlAggFn::Usr3:
      return ftFloat;
    case TvrlAggFn::Count:
      return ftInteger;
    default:
      return source;
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Running values of one list of aggregate entries over the records handed to Accumulate; reads
// slots directly where the bytes are what the field object would give, else through the field
// object with the record shown as the table's active record.
class TvrlAggregator {
public:
  TvrlAggregator(TvrlCustomMemTable& table, const TvrlFieldList& list, const TvrlUserAggregateEvent* userHandler)
      : table_(table), userHandler_(userHandler) {
    const TvrlCommon& store = table.Common();
    for (int i = 0; i < list.Count(); ++i) {
      const size_t k = static_cast<size_t>(i);
      Entry e;
      e.field = list.Fields[k];
      e.fn = FunctionOf(list.Options[k]);
      const TvrlFieldList::TvrlEntryInfo& info = list.EntryInfo(i);
      e.type = info.DataType;
      e.ofs = list.FieldOfs[k];
      e.slotBytes = info.SlotBytes;
      e.kind = FieldTypeInfo(info.DataType).value;
      e.asText = FieldTypeInfo(e.type).aggregate == TvrlAggregateKind::Text &&
                 (e.fn == TvrlAggFn::Min || e.fn == TvrlAggFn::Max);
      e.direct = e.field && e.field->FieldKind() == TFieldKind::fkData && !(info.Flags & kFieldFlagVarLength) &&
                 !(info.Flags & kFieldFlagCompress) && IsFrameworkFieldClass(*e.field) &&
                 e.kind != TvrlValueKind::None && store.HasSlot(e.field);
      if (e.fn != TvrlAggFn::None && !e.direct) needScope_ = true;
      if (e.fn >= TvrlAggFn::Usr1) needScope_ = true;   // the handler may read the record's fields
      if (e.field && e.field->FieldKind() != TFieldKind::fkData) recalc_ = true;
      if (e.fn != TvrlAggFn::None) ++aggregates_;
      entries_.push_back(e);
    }
    accs_.resize(entries_.size());
  }

  int AggregateCount() const { return aggregates_; }

  void Reset() {
    for (Acc& a : accs_) a = Acc{};
  }

  void Accumulate(PvrlRecord record) {
    if (!needScope_) return accumulateFrom(record);
    TvrlCustomMemTable::TvrlRecordScope scope(table_, record, TDataSetState::dsCalcFields);
    if (recalc_) table_.RecalcRecord(record);
    accumulateFrom(record);
  }

  // Entry i's result: null for a plain entry (and where the rules give none).
  rtl::Variant Result(int i) const {
    const Entry& e = entries_[static_cast<size_t>(i)];
    const Acc& a = accs_[static_cast<size_t>(i)];
    switch (e.fn) {
      case TvrlAggFn::None: return rtl::Variant::Null();
      case TvrlAggFn::Count: return rtl::Variant(static_cast<int64_t>(a.count));
      default: break;
    }
    if (e.asText) return a.count > 0 ? rtl::Variant(a.text) : rtl::Variant::Null();
    if (std::isnan(a.number)) return rtl::Variant::Null();
    if (e.fn == TvrlAggFn::Avg) return a.count > 0 ? rtl::Variant(a.number / static_cast<double>(a.count)) : rtl::Variant::Null();
    if (e.fn == TvrlAggFn::StdDev)
      return a.count > 1 ? rtl::Variant(std::sqrt(a.number / static_cast<double>(a.count - 1))) : rtl::Variant(0.0);
    return rtl::Variant(a.number);
  }

  // Writes every aggregate entry's result into the field at the same position of `dest`.
  void WriteResults(const TvrlFieldList& dest) const {
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
      if (entries_[static_cast<size_t>(i)].fn == TvrlAggFn::None) continue;
      TField* f = dest.Fields[static_cast<size_t>(i)];
      const rtl::Variant v = Result(i);
      if (v.IsNull()) f->Clear();
      else f->SetValue(v);
    }
  }

private:
  struct Entry {
    TField* field = nullptr;
    TvrlAggFn fn = TvrlAggFn::None;
    TFieldType type = ftUnknown;
    TvrlValueKind kind = TvrlValueKind::None;
    int ofs = 0;
    int slotBytes = 0;
    bool asText = false;   // MIN/MAX of a text-like field
    bool direct = false;   // the slot's bytes are what the field object reads
  };
  struct Acc {
    double number = kNaN;
    std::string text;
    double mean = 0;
    int64_t count = 0;
  };

  void accumulateFrom(PvrlRecord record) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.fn == TvrlAggFn::None) continue;
      Acc& a = accs_[i];
      if (e.asText) {
        if (e.direct && e.kind == TvrlValueKind::AnsiText) {
          const uint8_t* slot = record->Data + e.ofs;
          if (slot[0] != kPresenceValue) continue;
          const char* s = reinterpret_cast<const char*>(slot + 1);
          addText(e, a, std::string_view(s, strnlen(s, static_cast<size_t>(e.slotBytes))));
        } else {
          const rtl::Variant v = readValue(e, record);
          if (v.IsMissing()) continue;
          addText(e, a, v.AsString());
        }
        continue;
      }
      double value = 0;
      if (e.fn == TvrlAggFn::Count) {
        if (!present(e, record)) continue;
      } else if (!readNumber(e, record, value)) {
        continue;
      }
      addNumber(e, a, value);
    }
  }

  bool present(const Entry& e, PvrlRecord record) const {
    if (e.direct) return record->Data[e.ofs] == kPresenceValue;
    return !e.field->IsNull();
  }

  rtl::Variant readValue(const Entry& e, PvrlRecord record) const {
    if (e.direct) {
      const uint8_t* slot = record->Data + e.ofs;
      if (slot[0] != kPresenceValue) return rtl::Variant::Null();
      return DecodeSlotValue(e.type, slot + 1, e.slotBytes);
    }
    return e.field->IsNull() ? rtl::Variant::Null() : e.field->Value();
  }

  // The value as a number; false for a null value.
  bool readNumber(const Entry& e, PvrlRecord record, double& value) const {
    if (e.direct) {
      const uint8_t* slot = record->Data + e.ofs;
      if (slot[0] != kPresenceValue) return false;
      switch (e.kind) {   // the common kinds without a detour through a variant
        case TvrlValueKind::Double: std::memcpy(&value, slot + 1, sizeof value); return true;
        case TvrlValueKind::Int32: { int32_t v; std::memcpy(&v, slot + 1, sizeof v); value = v; return true; }
        case TvrlValueKind::Int64: { int64_t v; std::memcpy(&v, slot + 1, sizeof v); value = static_cast<double>(v); return true; }
        default: break;
      }
    }
    const rtl::Variant v = readValue(e, record);
    if (v.IsMissing()) return false;
    value = v.AsDouble();
    return true;
  }

  static void addText(const Entry& e, Acc& a, std::string_view value) {
    // Ordinal order: bytes of UTF-8 sort as their code points do.
    if (e.fn == TvrlAggFn::Min ? (a.count == 0 || value < a.text) : (a.count == 0 || value > a.text)) a.text = value;
    ++a.count;
  }

  void addNumber(const Entry& e, Acc& a, double value) {
    switch (e.fn) {
      case TvrlAggFn::Sum:
      case TvrlAggFn::Avg:
        a.number = std::isnan(a.number) ? value : a.number + value;
        break;
      case TvrlAggFn::Min:
        if (std::isnan(a.number) || value < a.number) a.number = value;
        break;
      case TvrlAggFn::Max:
        if (std::isnan(a.number) || value > a.number) a.number = value;
        break;
      case TvrlAggFn::StdDev:
        // Welford's running mean and sum of squared deviations: no cancellation of large sums.
        if (a.count == 0) {
          a.number = 0;
          a.mean = value;
        } else {
          const double oldMean = a.mean;
          a.mean = oldMean + (value - oldMean) / static_cast<double>(a.count + 1);
          a.number += (value - oldMean) * (value - a.mean);
        }
        break;
      case TvrlAggFn::Usr1:
      case TvrlAggFn::Usr2:
      case TvrlAggFn::Usr3:
        if (userHandler_ && *userHandler_)
          (*userHandler_)(&table_, static_cast<int>(e.fn) - static_cast<int>(TvrlAggFn::Usr1) + 1,
                          static_cast<int>(a.count), value, a.number);
        break;
      default:
        break;
    }
    ++a.count;
  }

  TvrlCustomMemTable& table_;
  const TvrlUserAggregateEvent* userHandler_;
  std::vector<Entry> entries_;
  std::vector<Acc> accs_;
  int aggregates_ = 0;
  bool needScope_ = false;
  bool recalc_ = false;
};

// Whether two records of one sorted run belong to different groups. Identical slot bytes decide
// most pairs without a comparison; anything else is left to the comparison the index sorted by.
class TvrlGroupBreak {
public:
  TvrlGroupBreak(const TvrlCommon& store, const TvrlFieldList& list) : store_(store), list_(list) {
    for (int i = 0; i < list.Count(); ++i) {
      const TvrlFieldList::TvrlEntryInfo& info = list.EntryInfo(i);
      const bool inlineSlot = list.Fields[static_cast<size_t>(i)] &&
                              list.Fields[static_cast<size_t>(i)]->FieldKind() == TFieldKind::fkData &&
                              !(info.Flags & (kFieldFlagVarLength | kFieldFlagCompress));
      if (!inlineSlot) bytewise_ = false;
      text_.push_back(FieldTypeInfo(info.DataType).value == TvrlValueKind::AnsiText);
    }
  }

  bool Differ(PvrlRecord first, PvrlRecord record) const {
    if (bytewise_ && sameBytes(first, record)) return false;
    return store_.CompareRecordKeys(list_, 0, first, record, false, false, false, 0) != 0;
  }

private:
  bool sameBytes(PvrlRecord a, PvrlRecord b) const {
    for (int i = 0; i < list_.Count(); ++i) {
      const size_t k = static_cast<size_t>(i);
      const uint8_t* x = a->Data + list_.FieldOfs[k];
      const uint8_t* y = b->Data + list_.FieldOfs[k];
      if (x[0] != y[0]) return false;
      if (x[0] != kPresenceValue) continue;
      const size_t n = static_cast<size_t>(list_.EntryInfo(i).SlotBytes);
      if (text_[k]) {
        // Text ends at its terminator; the bytes behind it may differ.
        const char* s = reinterpret_cast<const char*>(x + 1);
        const size_t len = strnlen(s, n);
        if (std::memcmp(x + 1, y + 1, std::min(len + 1, n)) != 0) return false;
      } else if (std::memcmp(x + 1, y + 1, n) != 0) {
        return false;
      }
    }
    return true;
  }

  const TvrlCommon& store_;
  const TvrlFieldList& list_;
  std::vector<bool> text_;
  bool bytewise_ = true;
};

// The names of the group entries that `aggregateFields` does not name as plain entries, joined
// with ";" (empty when there are none).
std::string MissingGroupFields(const TvrlFieldList& group, const TvrlFieldList& aggregate) {
  std::string out;
  for (int i = 0; i < group.Count(); ++i) {
    TField* f = group.Fields[static_cast<size_t>(i)];
    bool named = false;
    for (int k = 0; k < aggregate.Count(); ++k)
      if (aggregate.Fields[static_cast<size_t>(k)] == f && FunctionOf(aggregate.Options[static_cast<size_t>(k)]) == TvrlAggFn::None)
        named = true;
    if (named) continue;
    if (!out.empty()) out += ';';
    out += f->FieldName();
  }
  return out;
}

}  // namespace

// ---- The service ----------------------------------------------------------------------------------

TvrlGrouping& Grouping(TvrlCustomMemTable& table) { return table.Services().Get<TvrlGrouping>(); }

TvrlGrouping::TvrlGrouping(TvrlCustomMemTable& table) : table_(table) {}

void TvrlGrouping::TableClosed() {
  // Closing removed every index of the table; nothing is left to drop.
  groupIndex_ = nullptr;
  groupIndexOwned_ = false;
}

void TvrlGrouping::IndexRemoved(TvrlIndex* index) {
  if (index != groupIndex_) return;
  groupIndex_ = nullptr;
  groupIndexOwned_ = false;
}

std::string TvrlGrouping::GetAggregateFieldName(const std::string& fieldName, TvrlifoOptions options) const {
  std::string name = vrl::GetAggregateFieldName(fieldName, options);
  if (OnGetAggregateFieldName) OnGetAggregateFieldName(&table_, fieldName, options, name);
  return name;
}

// ---- Reset ----------------------------------------------------------------------------------------------

void TvrlGrouping::Reset() {
  TvrlCustomMemTable& t = table_;
  t.Close();
  t.SetIndexName("");
  TvrlMasterDetail* link = t.Services().Find<TvrlMasterDetail>();
  if (link) link->SetMasterFields("");
  t.SetIndexFieldNames("");
  if (link) link->SetMasterSource(nullptr);
  {
    // Every index but the row order goes; the cursor, on an index that depended on one of them,
    // is moved back to the row order as each goes.
    TvrlStoreLock lock(t.Common());
    t.Engine().Indexes().Clear();
  }
  t.DeleteTable();
  t.IndexDefs().Clear();
  t.FieldDefs().Clear();
  t.SetFiltered(false);
  t.ClearModified();
}

// ---- The group index ---------------------------------------------------------------------------------

void TvrlGrouping::DropGroupIndex() {
  if (groupIndex_ && groupIndexOwned_) table_.Engine().Indexes().DeleteIndex(groupIndex_);   // IndexRemoved forgets it
  groupIndex_ = nullptr;
  groupIndexOwned_ = false;
}

TvrlIndex* TvrlGrouping::ChooseGroupIndex(const TvrlFieldList& groupList) {
  TvrlIndexes& indexes = table_.Engine().Indexes();
  TvrlIndex* current = table_.Engine().CurIndex();
  current->Update();
  if (current->IsFullScope()) {
    const std::string names = groupList.GetAsString();
    for (int i = 0; i < indexes.Count(); ++i) {
      TvrlIndex* idx = indexes.Items(i);
      // The fields first: asking for the order builds a deferred index.
      if (!rtl::SameText(idx->IndexFields(), names) || !idx->IsFullScope() || !idx->IsOrdered()) continue;
      // Its order must put equal groups side by side: the same fields compared the same way.
      const TvrlFieldList& own = idx->IndexFieldList();
      bool same = own.Count() >= groupList.Count();
      for (int k = 0; same && k < groupList.Count(); ++k)
        same = own.Fields[static_cast<size_t>(k)] == groupList.Fields[static_cast<size_t>(k)] &&
               (own.Options[static_cast<size_t>(k)] - TvrlifoOptions{O::mtifoDescending}) ==
                   (groupList.Options[static_cast<size_t>(k)] - TvrlifoOptions{O::mtifoDescending});
      if (!same) continue;
      groupIndex_ = idx;
      groupIndexOwned_ = false;
      return idx;
    }
  }
  auto made = std::make_unique<TvrlIndex>(current, kGroupIndexName, current->Host(), groupList,
                                          TvrlMemTableCompareOptions{}, TvrlIndexType::mtitSorted);
  TvrlIndex* idx = indexes.AddIndex(std::move(made));
  groupIndex_ = idx;
  groupIndexOwned_ = true;
  idx->Rebuild();
  return idx;
}

// ---- GroupBy and Distinct ------------------------------------------------------------------------------

void TvrlGrouping::GroupBy(TvrlCustomMemTable* dest, const TvrlFieldList& sourceGroup,
                           const TvrlFieldList& sourceAggregate, const TvrlFieldList& destAggregate) {
  TvrlCustomMemTable& t = table_;
  if (!dest) throw EMemTableError(kNoDestination);
  if (dest == &t || &dest->Common() == &t.Common()) throw EMemTableError(kGroupIntoSameStore);
  if (destAggregate.Count() != sourceAggregate.Count()) throw EMemTableError(kGroupListsDiffer);
  for (int i = 0; i < sourceAggregate.Count(); ++i)
    if (FunctionOf(sourceAggregate.Options[static_cast<size_t>(i)]) == TvrlAggFn::None &&
        sourceGroup.IndexOf(sourceAggregate.Fields[static_cast<size_t>(i)]) < 0)
      throw rtl::Exception(msg::NotGroupField);
  t.CheckActive();
  TvrlStoreLock lock(t.Common());
  DropGroupIndex();
  t.First();
  if (sourceAggregate.Count() == 0) return;

  TvrlIndex* walk = sourceGroup.Count() > 0 ? ChooseGroupIndex(sourceGroup) : t.Engine().CurIndex();
  walk->Update();
  TvrlAggregator acc(t, sourceAggregate, &Grouping(*dest).OnUserAggregate);
  const TvrlGroupBreak groupBreak(t.Common(), sourceGroup);
  const bool filtering = t.Engine().IsFiltered();

  // The group values come from the group's first record, shown to the field objects.
  auto startGroup = [&](PvrlRecord first) {
    dest->Append();
    acc.Reset();
    TvrlCustomMemTable::TvrlRecordScope scope(t, first, TDataSetState::dsCalcFields);
    if (t.Engine().Settings().RecalcOnIndex) t.RecalcRecord(first);
    for (int i = 0; i < sourceAggregate.Count(); ++i) {
      const size_t k = static_cast<size_t>(i);
      if (FunctionOf(sourceAggregate.Options[k]) != TvrlAggFn::None) continue;
      TField* from = sourceAggregate.Fields[k];
      if (from->IsNull()) destAggregate.Fields[k]->Clear();
      else destAggregate.Fields[k]->SetValue(from->Value());
    }
  };
  // A failure leaves the rows posted so far, not a half-made one.
  TvrlOnFailure dropPending([dest] {
    if (dest->State() == TDataSetState::dsInsert) dest->Cancel();
  });
  TvrlControlsDisabled quiet(*dest);
  PvrlRecord groupFirst = nullptr;
  // By position: a filter handler that reaches the indexes cannot leave this loop on a stale list.
  for (intptr_t i = 0; i < walk->Count(); ++i) {
    PvrlRecord r = walk->Reference(i);
    if (!r || (filtering && !t.Engine().FilterRecord(r, false))) continue;
    if (!groupFirst) {
      startGroup(r);
      groupFirst = r;
    } else if (groupBreak.Differ(groupFirst, r)) {
      acc.WriteResults(destAggregate);
      dest->Post();
      startGroup(r);
      groupFirst = r;
    }
    acc.Accumulate(r);
  }
  if (dest->State() == TDataSetState::dsInsert) {
    acc.WriteResults(destAggregate);
    dest->Post();
  }
}

void TvrlGrouping::GroupBy(TvrlCustomMemTable* dest, const std::string& groupFields,
                           const std::string& aggregateFields) {
  TvrlCustomMemTable* const self = &table_;
  if (!dest) throw EMemTableError(kNoDestination);
  if (dest == self || &dest->Common() == &self->Common()) throw EMemTableError(kGroupIntoSameStore);
  TvrlFieldList group, sourceAggregate, destAggregate;
  group.Build(self, groupFields);
  sourceAggregate.Build(self, aggregateFields);
  const std::string missing = MissingGroupFields(group, sourceAggregate);
  std::string fields = aggregateFields;
  if (!missing.empty()) {
    fields = rtl::Trim(aggregateFields).empty() ? missing : missing + ";" + aggregateFields;
    sourceAggregate.Build(self, fields);
  }
  TvrlGrouping& into = Grouping(*dest);
  into.Reset();
  std::vector<std::string> names;
  for (int i = 0; i < sourceAggregate.Count(); ++i) {
    const size_t k = static_cast<size_t>(i);
    TField* f = sourceAggregate.Fields[k];
    const TvrlAggFn fn = FunctionOf(sourceAggregate.Options[k]);
    const TFieldType type = ResultType(fn, f->DataType());
    names.push_back(into.GetAggregateFieldName(f->FieldName(), sourceAggregate.Options[k]));
    dest->FieldDefs().Add(names.back(), type, type == f->DataType() ? f->Size() : 0, false);
  }
  dest->CreateTable();
  dest->Open();
  // Entry for entry with the source list, under the names the destination gave its fields.
  for (int i = 0; i < sourceAggregate.Count(); ++i)
    destAggregate.Add(dest, dest->FieldByName(names[static_cast<size_t>(i)]), sourceAggregate.Options[static_cast<size_t>(i)]);
  GroupBy(dest, group, sourceAggregate, destAggregate);
}

std::unique_ptr<TvrlCustomMemTable> TvrlGrouping::GroupBy(const std::string& groupFields,
                                                          const std::string& aggregateFields) {
  auto dest = std::make_unique<TvrlMemTable>();
  GroupBy(dest.get(), groupFields, aggregateFields);
  return dest;
}

void TvrlGrouping::Distinct(TvrlCustomMemTable* dest, const std::string& distinctFields) {
  GroupBy(dest, distinctFields, distinctFields);
}

std::unique_ptr<TvrlCustomMemTable> TvrlGrouping::Distinct(const std::string& distinctFields) {
  auto dest = std::make_unique<TvrlMemTable>();
  Distinct(dest.get(), distinctFields);
  return dest;
}

// ---- Aggregate ---------------------------------------------------------------------------------------------

rtl::Variant TvrlGrouping::Aggregate(const std::string& aggregateFields) {
  TvrlCustomMemTable& t = table_;
  t.CheckActive();
  TvrlStoreLock lock(t.Common());
  TvrlFieldList list;
  list.Build(&t, aggregateFields);
  if (list.Count() == 0) return rtl::Variant::Null();
  TvrlIndex* walk = t.Engine().CurIndex();
  walk->Update();
  TvrlAggregator acc(t, list, &OnUserAggregate);
  const bool filtering = t.Engine().IsFiltered();
  for (intptr_t i = 0; i < walk->Count(); ++i) {
    PvrlRecord r = walk->Reference(i);
    if (!r || (filtering && !t.Engine().FilterRecord(r, false))) continue;
    acc.Accumulate(r);
  }
  if (list.Count() == 1) return acc.Result(0);
  std::vector<rtl::Variant> values;
  for (int i = 0; i < list.Count(); ++i) values.push_back(acc.Result(i));
  return rtl::Variant::VarArrayOf(std::move(values));
}

}  // namespace vrl
