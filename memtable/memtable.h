#pragma once
// TvrlMemTable: the in-memory table as programs use it. The dataset adapter TvrlCustomMemTable
// (custom_memtable.h) maps the framework's dataset protocol onto the table's engine
// (TvrlTableEngine, engine.h); this class adds the component's published property set. The
// features built on the table are services of their own headers, reached through the table:
//   indexing.h     AddIndex and friends, UpdateIndexes, sorting      vrl::Indexing(t)
//   keysearch.h    SetKey ... FindNearest, LookupByIndex             vrl::KeySearch(t)
//   ranges.h       SetRange ... ApplyRange, CancelRange, ExactRange  vrl::Ranges(t)
//   masterdetail.h MasterSource, MasterFields, DetailFields          vrl::MasterDetail(t)
//   copying.h      LoadFromDataSet, SaveToDataSet, UpdateToDataSet   vrl::Copying(t)
//   persistence.h  SaveToFile, LoadFromFile, CommaText, AllData,
//                  the persistent file and the form-stored rows      vrl::Persistence(t)
//   versions.h     StartTransaction, Commit, Rollback, Undo,
//                  CheckPoint, the versions of a record              vrl::Versions(t)
//   grouping.h     GroupBy, Distinct, Aggregate, Extract, GetRows    vrl::Grouping(t)
//   roworder.h     MoveRecord, CopyRecord, MoveCurRecord             vrl::RowOrder(t)
//   delta.h        the delta handler and the table's link to it      vrl::DeltaLink(t)
#include "memtable/custom_memtable.h"

namespace vrl {

// The published table: the component's property set over the adapter. It adds no state: each
// property reads and writes the engine's settings (table_settings.h), the engine's index
// settings or the store's settings. Setting a property here only records it; properties whose
// change does something at once (IndexFieldNames, IndexName, AttachedTo, Standalone, Filter,
// StatusFilter, AutoUpdateFieldVariables, RecalcOnIndex) are set through the adapter's own
// operations, which this class inherits. Properties of a feature are its service's (the
// persistent file: persistence.h; MasterSource: masterdetail.h; ExactRange: ranges.h ...).
// Threads and errors as the adapter's: a property belongs to the table's thread; the store's
// settings raise what the store's setters raise (store.h).
class TvrlMemTable : public TvrlCustomMemTable {
public:
  using TvrlCustomMemTable::TvrlCustomMemTable;

  // ---- The store's settings (store.h) ----------------------------------------------------------
  bool Standalone() const { return Common().Standalone(); }
  TvrlPerformance Performance() const { return Common().Performance(); }
  void SetPerformance(TvrlPerformance v) { Common().SetPerformance(v); }
  TvrlVersioningMode VersioningMode() const { return Common().VersioningMode(); }
  void SetVersioningMode(TvrlVersioningMode v) { Common().SetVersioningMode(v); }
  bool EnableVersioning() const { return Common().EnableVersioning(); }
  void SetEnableVersioning(bool v) { Common().SetEnableVersioning(v); }
  int AttachMaxCount() const { return Common().AttachMaxCount(); }
  void SetAttachMaxCount(int v) { Common().SetAttachMaxCount(v); }
  int32_t AutoIncMinValue() const { return Common().AutoIncMin(); }
  void SetAutoIncMinValue(int32_t v) { Common().SetAutoIncMin(v); }
  int32_t LanguageID() const { return Common().LanguageID(); }
  void SetLanguageID(int32_t v) { Common().SetLanguageID(v); }
  int32_t SortID() const { return Common().SortID(); }
  void SetSortID(int32_t v) { Common().SetSortID(v); }
  int32_t SubLanguageID() const { return Common().SubLanguageID(); }
  void SetSubLanguageID(int32_t v) { Common().SetSubLanguageID(v); }
  int32_t LocaleID() const { return Common().LocaleID(); }
  void SetLocaleID(int32_t v) { Common().SetLocaleID(v); }

  // ---- The table's own settings and counters ---------------------------------------------------
  bool AttachedAutoRefresh() const { return Engine().Settings().AttachedAutoRefresh; }
  void SetAttachedAutoRefresh(bool v) { Engine().Settings().AttachedAutoRefresh = v; }
  bool RefreshRequested() const { return Engine().RefreshRequested(); }
  std::string Version() const { return msg::Version; }
  void SetVersion(const std::string& v) { Engine().Settings().VersionText = v; }   // kept only so stored forms load
  // What long operations (sorting, searching, loading ...) set while they run; they restore it.
  TvrlState TableState() const { return Engine().Settings().State; }
  bool DesignActivation() const { return Engine().Settings().DesignActivation; }
  void SetDesignActivation(bool v) { Engine().Settings().DesignActivation = v; }
  TvrlProgressCodes ProgressFlags() const { return Engine().Settings().ProgressFlags; }
  void SetProgressFlags(TvrlProgressCodes v) { Engine().Settings().ProgressFlags = v; }
  bool EnableIndexes() const { return Engine().EnableIndexes(); }
  void SetEnableIndexes(bool v) { Engine().SetEnableIndexes(v); }
  bool AutoAddIndexes() const { return Engine().AutoAddIndexes(); }
  void SetAutoAddIndexes(bool v) { Engine().SetAutoAddIndexes(v); }
  bool AutoUpdateFieldVariables() const { return Engine().Settings().AutoUpdateFieldVariables; }
  bool AutoReposition() const { return Engine().Settings().AutoReposition; }
  void SetAutoReposition(bool v) { Engine().Settings().AutoReposition = v; }
  bool RecalcOnFetch() const { return Engine().Settings().RecalcOnFetch; }
  void SetRecalcOnFetch(bool v) { Engine().Settings().RecalcOnFetch = v; }
  bool RecalcOnIndex() const { return Engine().Settings().RecalcOnIndex; }
  bool ReadOnly() const { return Engine().Settings().ReadOnly; }
  void SetReadOnly(bool v) { Engine().Settings().ReadOnly = v; }
  bool IgnoreReadOnly() const { return Engine().Settings().IgnoreReadOnly; }
  void SetIgnoreReadOnly(bool v) { Engine().Settings().IgnoreReadOnly = v; }
  intptr_t LoadLimit() const { return Engine().Settings().LoadLimit; }
  void SetLoadLimit(intptr_t v) { Engine().Settings().LoadLimit = v; }
  intptr_t LoadCount() const { return Engine().Settings().LoadCount; }
  bool LoadedCompletely() const { return Engine().Settings().LoadedCompletely; }
  intptr_t SaveLimit() const { return Engine().Settings().SaveLimit; }
  void SetSaveLimit(intptr_t v) { Engine().Settings().SaveLimit = v; }
  intptr_t SaveCount() const { return Engine().Settings().SaveCount; }
  bool SavedCompletely() const { return Engine().Settings().SavedCompletely; }
  TvrlMemTableCompareOptions SortOptions() const { return Engine().SortOptions(); }
  void SetSortOptions(TvrlMemTableCompareOptions v) { Engine().SetSortOptions(v); }
  const rtl::TFormatSettings& FormatSettings() const { return Engine().Settings().FormatSettings; }
  void SetFormatSettings(const rtl::TFormatSettings& v) { Engine().Settings().FormatSettings = v; }
  bool IgnoreAutoIncPopulation() const { return Engine().Settings().IgnoreAutoIncPopulation; }
  void SetIgnoreAutoIncPopulation(bool v) { Engine().Settings().IgnoreAutoIncPopulation = v; }
  const std::string& IndexFieldNames() const { return Engine().IndexFieldNames(); }
  const std::string& IndexName() const { return Engine().IndexName(); }
  const std::string& SortFields() const { return Engine().SortFieldNames(); }
  void SetSortFields(const std::string& v) { Engine().SetSortFieldNames(v); }
  TUpdateStatusSet StatusFilter() const { return Engine().RecordFilter().StatusFilter(); }
};

}  // namespace vrl
