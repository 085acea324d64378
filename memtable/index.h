#pragma once
// TvrlIndex and TvrlIndexes: ordered lists of references to the records of a table's store.
//
// Every table owns one TvrlIndexes that always holds the table's row-order index (named
// "__MT__ROWORDER_"), which lists the stored records in the order they were added. The cursor
// walks the table's current index. An index refers to stored records but owns none of them; the
// store owns the records and tells every open table of a change (TvrlCommon::ReflectToIndexes).
//
// This is the set's first cut: the row-order index is maintained on every change; indexes made
// from index definitions are kept in store order and marked unsorted until ordering by keys
// arrives (their IsSorted stays false, so nobody mistakes them for ordered ones).
//
// Locking: callers hold the store lock while they change or read references.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/fielddefs.h"
#include "memtable/vrlMemTypes.h"

namespace vrl {

class TvrlCustomMemTable;

inline constexpr const char* kRowOrderIndexName = "__MT__ROWORDER_";

class TvrlIndex {
public:
  TvrlIndex(TvrlIndex* base, std::string name, TvrlCustomMemTable* dataSet, std::string fields,
            TvrlMemTableCompareOptions options, TvrlIndexType indexType);
  // From an index definition: its name, fields and the options that convert member by member.
  TvrlIndex(TvrlIndex* base, const db::TIndexDef& indexDef, TvrlCustomMemTable* dataSet);

  const std::string& Name() const { return FName; }
  TvrlCustomMemTable* Dataset() const { return FDataSet; }
  const std::string& IndexFields() const { return FIndexFields; }
  TvrlMemTableCompareOptions IndexOptions() const { return FIndexOptions; }
  TvrlIndexType IndexType() const { return FType; }
  TvrlIndex* Base() const { return FBaseIndex; }
  bool IsRowOrder() const { return FRowOrder; }
  void SetRowOrder(bool value) { FRowOrder = value; }
  bool IsSorted() const { return FSorted; }
  bool IsDirty() const { return FDirty; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }

  const std::vector<PvrlRecord>& References() const { return FReferences; }
  intptr_t Count() const { return static_cast<intptr_t>(FReferences.size()); }
  PvrlRecord Reference(intptr_t position) const { return FReferences[static_cast<size_t>(position)]; }
  // Position of that very record (pointer comparison, never dereferenced), or -1.
  intptr_t IndexOfRecord(PvrlRecord record) const;

  void Clear() { FReferences.clear(); FDirty = false; }
  void MarkDirty() { FDirty = true; }
  // Reloads the references from the store, in store order.
  void Rebuild();
  // Rebuilds when dirty.
  void Update();
  // Applies one change of the store. `position` is where the caller's cursor inserted the record
  // (-1: at the end).
  void Reflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord, intptr_t position);

private:
  std::vector<PvrlRecord> FReferences;
  std::string FName;
  TvrlCustomMemTable* FDataSet;
  std::string FIndexFields;
  TvrlMemTableCompareOptions FIndexOptions;
  bool FSorted = false;
  bool FDirty = false;
  TvrlIndexType FType;
  bool FRowOrder = false;
  bool FEnabled = true;
  TvrlIndex* FBaseIndex;
};

// The options of an index definition as compare options (and back): ixUnique, ixDescending,
// ixCaseInsensitive and ixNonMaintained convert; every other member is dropped.
TvrlMemTableCompareOptions IndexOptionsToCompareOptions(db::TIndexOptions options);
db::TIndexOptions CompareOptionsToIndexOptions(TvrlMemTableCompareOptions options);

class TvrlIndexes {
public:
  explicit TvrlIndexes(TvrlCustomMemTable* dataSet) : FDataSet(dataSet) {}
  TvrlIndexes(const TvrlIndexes&) = delete;
  TvrlIndexes& operator=(const TvrlIndexes&) = delete;

  int Count() const { return static_cast<int>(FIndexes.size()); }
  TvrlIndex* Items(int i) const { return FIndexes.at(static_cast<size_t>(i)).get(); }
  // Takes ownership; returns the index.
  TvrlIndex* Add(std::unique_ptr<TvrlIndex> index);
  // The first index of that name (case-insensitive), or null.
  TvrlIndex* Find(std::string_view name) const;
  TvrlIndex* RowOrderIndex() const { return FRowOrderIndex; }
  // Makes a fresh row-order index the set's (replacing any earlier one).
  TvrlIndex* AddRowOrderIndex();
  // Deletes one index (not the row-order index).
  void DeleteIndex(TvrlIndex* index);
  // Removes every index but the row-order one, and empties that.
  void Clear();
  void EmptyAll();
  void RebuildAll();
  void MarkAllDirty();
  void UpdateAll();
  void Reflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord, intptr_t position);

private:
  std::vector<std::unique_ptr<TvrlIndex>> FIndexes;
  TvrlIndex* FRowOrderIndex = nullptr;
  TvrlCustomMemTable* FDataSet;
};

}  // namespace vrl
