// TvrlCustomMemTable: Locate, Lookup and LookupByIndex, answered by the index search with a key
// record instead of the framework's row-by-row walk.
#include <algorithm>

#include "memtable/memtable.h"

namespace vrl {

using namespace db;

namespace {

void CheckKeyDimensions(const rtl::Variant& keyValues) {
  if (keyValues.IsArray() && keyValues.DimCount() > 1) throw EMemTableError(msg::InvalidDimensionCount);
}

}  // namespace

// The engine's key-list cache, beside the search that asks it on every call.
const TvrlFieldList& TvrlTableEngine::LocateKeyList(const std::string& keyFields, TLocateOptions options) {
  // Locate is called in loops with the same key fields: the list is built once and kept while
  // the field objects stay the same ones (neither rebound nor added or removed).
  TvrlKeyListCache& c = FLocateKeys;
  const uint64_t bindGeneration = table_.FieldBindGeneration();
  if (c.valid && c.fields == keyFields && c.options == options && c.bindGeneration == bindGeneration &&
      c.fieldsGeneration == table_.Fields().Generation())
    return c.list;
  c.valid = false;
  c.list.Build(&table_, keyFields);
  c.list.LocateOptions = options;
  if (options.Contains(TLocateOption::loCaseInsensitive))
    c.list.SetOptions(&table_, TvrlifoOption::mtifoCaseInsensitive, keyFields);
  if (options.Contains(TLocateOption::loPartialKey)) c.list.SetOptions(&table_, TvrlifoOption::mtifoPartial, keyFields);
  c.fields = keyFields;
  c.options = options;
  c.bindGeneration = bindGeneration;
  c.fieldsGeneration = table_.Fields().Generation();
  // Child fields of object fields live in lists of their own: such keys are not kept.
  c.valid = std::none_of(c.list.Fields.begin(), c.list.Fields.begin() + c.list.Count(),
                         [](const TField* f) { return f->ParentField() != nullptr; });
  return c.list;
}

intptr_t TvrlCustomMemTable::LocateKeyPosition(const std::string& keyFields, const rtl::Variant& keyValues,
                                               TLocateOptions options) {
  CheckKeyDimensions(keyValues);
  CheckBrowseMode();
  CursorPosChanged();
  // Called on its own it is a search like any other (Locate and Lookup hold the lock already).
  TvrlStoreLock lock(Common());
  // The set's search takes its own copy of the list before anything can run a handler, so a
  // filter handler that locates on other fields meanwhile cannot change the one in use.
  const TvrlFieldList& list = FEngine.LocateKeyList(keyFields, options);
  TvrlRecordPtr key = Common().NewRecord();
  PopulateRecord(key.get(), list, keyValues);
  intptr_t at = -1;
  bool found = false;
  FEngine.Indexes().Search(FEngine.CurIndex(), list, key.get(), TvrlSearchType::mtstFirst, true, true,
                           FAutoAddIndexes, at, found);
  return found && at >= 0 ? at : -1;
}

bool TvrlCustomMemTable::Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                                TLocateOptions options) {
  DoBeforeScroll();
  // The position found stays the record's until the buffers are read around it.
  TvrlStoreLock lock(Common());
  const intptr_t at = LocateKeyPosition(keyFields, keyValues, options);
  SetFound(at >= 0);
  if (at >= 0) {
    FEngine.Cursor().SetPosition(at);
    Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
    DoAfterScroll();
  }
  return at >= 0;
}

rtl::Variant TvrlCustomMemTable::ReadResultFields(PvrlRecord record, const std::string& resultFields) {
  // The stored record stands in as the active record. Its calculated area is recomputed only when
  // a calculated or lookup field is asked for: a calculated field that looks up another row of
  // this table would otherwise compute that row's calculated fields too, and so on down the table.
  TvrlRecordScope scope(*this, record, TDataSetState::dsCalcFields);
  std::vector<TField*> fields;
  GetFieldList(fields, resultFields);
  if (std::any_of(fields.begin(), fields.end(), [](TField* f) { return f->FieldKind() != TFieldKind::fkData; }))
    GetCalcFields(reinterpret_cast<TRecordBuffer>(record));
  return FieldValues(resultFields);
}

rtl::Variant TvrlCustomMemTable::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                        const std::string& resultFields) {
  return Lookup(keyFields, keyValues, resultFields, {});
}

rtl::Variant TvrlCustomMemTable::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                        const std::string& resultFields, TLocateOptions options) {
  TvrlStoreLock lock(Common());
  const intptr_t at = LocateKeyPosition(keyFields, keyValues, options);
  SetFound(at >= 0);
  if (at < 0) return rtl::Variant::Null();
  return ReadResultFields(FEngine.CurIndex()->Reference(at), resultFields);
}

rtl::Variant TvrlCustomMemTable::LookupByIndex(const std::string& indexName, const rtl::Variant& keyValues,
                                               const std::string& resultFields, bool respFilter) {
  TvrlStoreLock lock(Common());
  TvrlIndex* index = FEngine.Indexes().Get(indexName);
  if (!index) return rtl::Variant::Null();
  CheckKeyDimensions(keyValues);
  CheckBrowseMode();
  CursorPosChanged();
  index->Update();
  const TvrlFieldList& list = index->IndexFieldList();
  std::string names;
  for (int i = 0; i < list.PrimaryCount(); ++i) {
    if (i) names += ';';
    names += list.Fields[i]->FieldName();
  }
  intptr_t at = -1;
  bool found = false;
  {
    TvrlRecordPtr key = Common().NewRecord();
    PopulateRecord(key.get(), names, keyValues);
    index->Search(nullptr, key.get(), TvrlSearchType::mtstFirst, true, respFilter, at, found);
  }
  found = found && at >= 0 && at < index->Count();
  SetFound(found);
  if (!found) return rtl::Variant::Null();
  return ReadResultFields(index->Reference(at), resultFields);
}

}  // namespace vrl
