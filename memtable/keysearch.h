#pragma once
// TvrlKeySearch: a table's key searches. The entered search key (SetKey/EditKey, then
// GotoKey/GotoNearest, or FindKey/FindNearest in one step), the key positions Locate and Lookup
// search for, and LookupByIndex.
//
// The key record: field writes made while the table is in dsSetKey go to one of the key buffers
// this service keeps, the one the last SetKey/EditKey (0) or the range service's
// SetRangeStart/EditRangeStart (1) or SetRangeEnd/EditRangeEnd (2) chose: the table shows it to
// its field objects as the record of dsSetKey (SetKeyRecord). The buffers are records of the
// table's store, owned by this service from first use until the table closes; a cleared buffer
// holds only nulls. The framework's own key buffer plays no part.
//
// Ownership and lifetime: one per table, in the table's service set (KeySearch(table)); it lives
// as long as the table. Locking: every search takes the store lock for its run; the buffer
// helpers below require it held. Errors as each operation says; field list errors (an unknown
// name) pass on.
#include <cstdint>
#include <string>
#include <vector>

#include "db/dataset.h"
#include "memtable/fieldlist.h"
#include "memtable/index.h"
#include "memtable/service.h"
#include "rtl/variant.h"

namespace vrl {

class TvrlCustomMemTable;

class TvrlKeySearch final : public TvrlTableService {
public:
  explicit TvrlKeySearch(TvrlCustomMemTable& table);
  ~TvrlKeySearch() override;
  TvrlKeySearch(const TvrlKeySearch&) = delete;
  TvrlKeySearch& operator=(const TvrlKeySearch&) = delete;

  // SetKey/EditKey: enter the search key (cleared / kept); the table is in dsSetKey until a
  // GotoKey, GotoNearest, Post, Cancel or another browse operation.
  void SetKey();
  void EditKey();
  // The first row equal to the search key in the current index (primary fields, respecting the
  // filter); false without moving when none, or when no key was ever entered. Sets Found.
  bool GotoKey();
  // The last row equal to the search key, else the first one above it; false without moving
  // when there is none. Sets Found.
  bool GotoNearest();
  // Value i goes to field i of the current index (extra values ignored, missing fields null),
  // then GotoKey / GotoNearest. FindKey raises EMemTableError "There must be at least one field"
  // while IndexFieldNames is empty, before anything changes.
  bool FindKey(const std::vector<rtl::Variant>& keyValues);
  bool FindNearest(const std::vector<rtl::Variant>& keyValues);

  // KeyValues: one value, or a one-dimensional array with one element per key field; a bad value
  // list raises EMemTableError. Position in the current index of the first row matching
  // `keyValues` on `keyFields`, or -1 (the cursor stays). Locate and Lookup are answered by it.
  intptr_t LocateKeyPosition(const std::string& keyFields, const rtl::Variant& keyValues,
                             db::TLocateOptions options);
  // As Lookup on the index named `indexName` (any case; null without touching Found when none).
  rtl::Variant LookupByIndex(const std::string& indexName, const rtl::Variant& keyValues,
                             const std::string& resultFields, bool respFilter);

  // For the services that enter keys of their own (ranges). Key buffer n (0..2) of the store,
  // made on first use, and made the table's key record; `clear` empties it to nulls. Requires
  // the store lock.
  PvrlRecord PrepareKeyBuffer(int n, bool clear);
  // Enters dsSetKey on key buffer `n` (cleared or kept), after the table's copy of the current
  // index's field list is refreshed when `takeIndexList`. Raises what CheckBrowseMode raises.
  void EnterKey(int n, bool clear, bool takeIndexList);

  static constexpr int kBufferCount = 3;

private:
  void TableClosed() override;
  bool GotoKeyBy(TvrlSearchType searchType, bool ownFields);
  bool FindKeyBy(const std::vector<rtl::Variant>& keyValues, bool nearest);
  const TvrlFieldList& LocateKeyList(const std::string& keyFields, db::TLocateOptions options);
  void FreeBuffers();

  TvrlCustomMemTable& table_;
  PvrlRecord buffers_[kBufferCount] = {};
  // The key list of the last Locate/Lookup, kept for the next one with the same key fields.
  struct KeyListCache {
    bool valid = false;
    std::string fields;
    db::TLocateOptions options;
    uint64_t bindGeneration = 0;
    uint64_t fieldsGeneration = 0;
    TvrlFieldList list;
  } locateKeys_;
};

// The table's key search service (made on first use, lives as long as the table).
TvrlKeySearch& KeySearch(TvrlCustomMemTable& table);

}  // namespace vrl
