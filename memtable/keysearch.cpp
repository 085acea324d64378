// TvrlKeySearch: the key buffers, SetKey/EditKey, GotoKey/GotoNearest, FindKey/FindNearest, the
// key positions of Locate and Lookup, and LookupByIndex, answered by the index search with a key
// record instead of a row-by-row walk.
//
// A search reads its key straight from a record of the store's layout, like any other record:
// the key buffers are such records, and field writes in dsSetKey land in them (the table's key
// record).
#include "memtable/keysearch.h"

#include <algorithm>

#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

namespace {

void CheckKeyDimensions(const rtl::Variant& keyValues) {
  if (keyValues.IsArray() && keyValues.DimCount() > 1) throw EMemTableError(msg::InvalidDimensionCount);
}

}  // namespace

TvrlKeySearch& KeySearch(TvrlCustomMemTable& table) { return table.Services().Get<TvrlKeySearch>(); }

TvrlKeySearch::TvrlKeySearch(TvrlCustomMemTable& table) : table_(table) {}

// The table destroys its services before its store: the buffers go back to the store they came from.
TvrlKeySearch::~TvrlKeySearch() { FreeBuffers(); }

void TvrlKeySearch::TableClosed() { FreeBuffers(); }

void TvrlKeySearch::FreeBuffers() {
  table_.SetKeyRecord(nullptr);
  for (PvrlRecord& b : buffers_) {
    if (b) table_.Common().InternalFreeRecord(b, true, false);
    b = nullptr;
  }
}

PvrlRecord TvrlKeySearch::PrepareKeyBuffer(int n, bool clear) {
  PvrlRecord& buffer = buffers_[n];
  TvrlCommon& store = table_.Common();
  if (!buffer) {
    buffer = store.InternalAllocRecord();   // comes cleared
  } else if (clear) {
    store.ReleaseVarLengths(buffer);
    store.ResetRecord(buffer);
  }
  table_.SetKeyRecord(buffer);
  return buffer;
}

void TvrlKeySearch::EnterKey(int n, bool clear, bool takeIndexList) {
  table_.CheckBrowseMode();
  {
    TvrlStoreLock lock(table_.Common());
    if (takeIndexList) table_.Engine().TakeIndexList();
    PrepareKeyBuffer(n, clear);
  }
  table_.SetState(TDataSetState::dsSetKey);
  table_.DataEvent(TDataEvent::deDataSetChange, 0);
}

void TvrlKeySearch::SetKey() { EnterKey(0, true, false); }

void TvrlKeySearch::EditKey() { EnterKey(0, false, false); }

bool TvrlKeySearch::GotoKeyBy(TvrlSearchType searchType, bool ownFields) {
  TvrlCustomMemTable& t = table_;
  if (t.State() == TDataSetState::dsEdit || t.State() == TDataSetState::dsInsert) t.CheckBrowseMode();
  t.CheckActive();
  if (!buffers_[0]) {
    if (t.State() == TDataSetState::dsSetKey) t.SetState(TDataSetState::dsBrowse);
    return false;
  }
  t.SetState(TDataSetState::dsBrowse);
  t.CursorPosChanged();
  bool moved = false;
  TvrlOnExit found([&] { t.SetFound(moved); });
  TvrlControlsDisabled controls(t);
  intptr_t at = -1;
  {
    TvrlStoreLock lock(t.Common());
    PvrlRecord key = buffers_[0];
    t.SetKeyRecord(key);
    bool equal = false;
    TvrlIndex* index = t.CurIndex();
    index->Search(ownFields ? nullptr : &t.Engine().IndexList(), key, searchType, true, true, at, equal);
    moved = searchType == TvrlSearchType::mtstFirst ? equal && at >= 0 : at >= 0 && at < index->Count();
    if (moved) t.Engine().Cursor().SetPosition(at);
  }
  if (moved) {
    t.Resync({TResyncMode::rmExact, TResyncMode::rmCenter});
    t.DoAfterScroll();
  }
  return moved;
}

bool TvrlKeySearch::GotoKey() { return GotoKeyBy(TvrlSearchType::mtstFirst, true); }

bool TvrlKeySearch::GotoNearest() { return GotoKeyBy(TvrlSearchType::mtstNearestAfter, false); }

bool TvrlKeySearch::FindKeyBy(const std::vector<rtl::Variant>& keyValues, bool nearest) {
  table_.CheckBrowseMode();
  if (!nearest && table_.Engine().IndexFieldNames().empty()) throw EMemTableError(msg::NoFields);
  {
    TvrlStoreLock lock(table_.Common());
    PvrlRecord key = PrepareKeyBuffer(0, true);
    table_.Engine().TakeIndexList();
    const TvrlFieldList& list = table_.Engine().IndexList();
    const size_t n = std::min(keyValues.size(), static_cast<size_t>(list.PrimaryCount()));
    for (size_t i = 0; i < n; ++i) table_.PopulateField(key, list.Fields[i], keyValues[i]);
  }
  return nearest ? GotoNearest() : GotoKey();
}

bool TvrlKeySearch::FindKey(const std::vector<rtl::Variant>& keyValues) { return FindKeyBy(keyValues, false); }

bool TvrlKeySearch::FindNearest(const std::vector<rtl::Variant>& keyValues) { return FindKeyBy(keyValues, true); }

const TvrlFieldList& TvrlKeySearch::LocateKeyList(const std::string& keyFields, TLocateOptions options) {
  // Locate is called in loops with the same key fields: the list is built once and kept while
  // the field objects stay the same ones (neither rebound nor added or removed).
  KeyListCache& c = locateKeys_;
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

intptr_t TvrlKeySearch::LocateKeyPosition(const std::string& keyFields, const rtl::Variant& keyValues,
                                          TLocateOptions options) {
  CheckKeyDimensions(keyValues);
  table_.CheckBrowseMode();
  table_.CursorPosChanged();
  // Called on its own it is a search like any other (Locate and Lookup hold the lock already).
  TvrlCommon& store = table_.Common();
  TvrlStoreLock lock(store);
  // The set's search takes its own copy of the list before anything can run a handler, so a
  // filter handler that locates on other fields meanwhile cannot change the one in use.
  const TvrlFieldList& list = LocateKeyList(keyFields, options);
  TvrlRecordPtr key = store.NewRecord();
  table_.PopulateRecord(key.get(), list, keyValues);
  intptr_t at = -1;
  bool found = false;
  table_.Indexes().Search(table_.CurIndex(), list, key.get(), TvrlSearchType::mtstFirst, true, true,
                          table_.Engine().AutoAddIndexes(), at, found);
  return found && at >= 0 ? at : -1;
}

rtl::Variant TvrlKeySearch::LookupByIndex(const std::string& indexName, const rtl::Variant& keyValues,
                                          const std::string& resultFields, bool respFilter) {
  TvrlCommon& store = table_.Common();
  TvrlStoreLock lock(store);
  TvrlIndex* index = table_.Indexes().Get(indexName);
  if (!index) return rtl::Variant::Null();
  CheckKeyDimensions(keyValues);
  table_.CheckBrowseMode();
  table_.CursorPosChanged();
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
    TvrlRecordPtr key = store.NewRecord();
    table_.PopulateRecord(key.get(), names, keyValues);
    index->Search(nullptr, key.get(), TvrlSearchType::mtstFirst, true, respFilter, at, found);
  }
  found = found && at >= 0 && at < index->Count();
  table_.SetFound(found);
  if (!found) return rtl::Variant::Null();
  return table_.ReadResultFields(index->Reference(at), resultFields);
}

}  // namespace vrl
