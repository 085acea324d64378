// TvrlCustomMemTable: Locate and Lookup, answered by the index search with a key record instead
// of the framework's row-by-row walk (the key search service finds the position).
#include <algorithm>

#include "memtable/keysearch.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

bool TvrlCustomMemTable::Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                                TLocateOptions options) {
  DoBeforeScroll();
  // The position found stays the record's until the buffers are read around it.
  TvrlStoreLock lock(Common());
  const intptr_t at = KeySearch(*this).LocateKeyPosition(keyFields, keyValues, options);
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
  const intptr_t at = KeySearch(*this).LocateKeyPosition(keyFields, keyValues, options);
  SetFound(at >= 0);
  if (at < 0) return rtl::Variant::Null();
  return ReadResultFields(FEngine.CurIndex()->Reference(at), resultFields);
}

}  // namespace vrl
