#pragma once
// TvrlCopying: copying rows, structure and field properties between a table and any other
// dataset (LoadFromDataSet, SaveToDataSet, UpdateToDataSet, CopyRecords, AssignRecord,
// CreateTableAs, the field property copies). The other dataset is reached only through the
// framework's public dataset and field operations (db/dataset.h, db/fields.h), so it may be of
// any kind; the table through its public face and its engine interface (memtable.h). Its parts:
// the field map and value rules (copy_map.h), which rows of a source a copy reads
// (copy_source_rows.h), the options and events (copy_types.h).
//
// Ownership and lifetime: one instance per table, made on first use by the table's service set
// (memtable/service.h) and destroyed with the table; it keeps a reference to its table and owns
// only its settings (OnSetupFieldProperties). The counters a load or save reports (LoadCount,
// SaveCount, LoadedCompletely, SavedCompletely), the row limits and the load and save events stay
// on the table: stream loads and saves share them.
//
// Locking: a copy holds no store lock as a whole; the posts and the index rebuilds it causes take
// it. A load that stores its rows directly (LoadFromDataSet, see copying.cpp) holds the lock over
// its walk of the source, handlers of the source and OnProgress included (the lock is
// re-entrant); when the source is a table of another store it holds that store's lock too, the
// two taken in one order for every such load (the store at the lower address first), so that
// loads in opposite directions between two stores cannot wait for each other. Threads: as the
// table (its own thread only).
//
// Errors: what the other dataset and the table raise pass on; LoadFromDataSet adds its own
// EMemTableError (see there), UpdateToDataSet the key checks.
#include <cstdint>
#include <string>

#include "memtable/copy_types.h"
#include "memtable/service.h"

namespace db {
class TDataSet;
class TField;
}  // namespace db

namespace vrl {

class TvrlCustomMemTable;

class TvrlCopying final : public TvrlTableService {
public:
  explicit TvrlCopying(TvrlCustomMemTable& table) : table_(table) {}

  // The other dataset is left open or closed, and its controls enabled or disabled, as found.
  // Between two tables of one store a copy reads each row the source held when it began, once,
  // never the rows it adds itself (copy_source_rows.h). LoadFromDataSet keeps every table of
  // the store on the order its IndexFieldNames or IndexName chose (index_order.h).
  // A load that nothing watches row by row stores its rows through the store's bulk port instead
  // of posting each one, with the same outcome (rows, errors, progress, counters).
  // LoadFromDataSet: EMemTableError "Cannot both append and copy structure." for mtcpoAppend with
  // mtcpoStructure or mtcpoProperties; on any failure the clean-up runs (indexes restored and
  // rebuilt, Filtered/IgnoreReadOnly/controls/state put back) and the exception passes on.
  // Sets the table's LoadCount (LoadLimit rows at most) and LoadedCompletely.
  void LoadFromDataSet(db::TDataSet* source, TvrlMemTableCopyTableOptions copyOptions, const std::string& mapping);
  // Appends the table's rows to `destination` (only mtcpoIgnoreErrors and mtcpoWideStringUTF8
  // count); sets SaveCount (SaveLimit rows at most) and SavedCompletely.
  void SaveToDataSet(db::TDataSet* destination, TvrlMemTableCopyTableOptions copyOptions, const std::string& mapping);
  // Edits (mtufEdit) or appends (mtufAppend) destination rows by the key `keyFields` names; a key
  // text naming no field, or a field this table lacks, is refused before any row is touched.
  void UpdateToDataSet(db::TDataSet* destination, const std::string& keyFields, TvrlMemTableUpdateFlags flags,
                       const std::string& mapping);
  void UpdateToDataSet(db::TDataSet* destination, const std::string& keyFields, const std::string& mapping);
  // Appends up to `count` (<= 0: all) rows from the source's position on; returns the rows posted.
  // Sets the table's LoadedCompletely (SavedCompletely inside SaveToDataSet); the table's
  // progress and record and field events count where the table is source or destination.
  intptr_t CopyRecords(db::TDataSet* source, db::TDataSet* destination, intptr_t count, bool ignoreErrors,
                       const std::string& mapping, bool wideStringAsUTF8);
  // Copies the source's current row into the destination's current row (edited and posted).
  void AssignRecord(db::TDataSet* source, db::TDataSet* destination);
  // Closes every table of the store and gives the table the source's structure (field
  // definitions, and by the options lookup and calculated fields and properties); no index
  // remains.
  void CreateTableAs(db::TDataSet* source, TvrlMemTableCopyTableOptions copyOptions);
  void CopyFieldProperties(db::TField* source, db::TField* destination);
  void CopyFieldsProperties(db::TDataSet* source, db::TDataSet* destination);

  // After properties were copied onto a field; gets the table as the dataset.
  TvrlOnSetupFieldProperties OnSetupFieldProperties;

private:
  // The rows of `source` whose key is found in `destination` edited, the others appended, as
  // `flags` allow; returns the rows posted.
  intptr_t UpdateRecords(db::TDataSet* source, db::TDataSet* destination, const std::string& mapping,
                         TvrlMemTableUpdateFlags flags, intptr_t count, const std::string& keyFields);

  TvrlCustomMemTable& table_;
  bool bulkLoad_ = false;      // CopyRecords runs for LoadFromDataSet (which ends on the first row)
  bool copyForSave_ = false;   // CopyRecords sets SavedCompletely instead of LoadedCompletely
};

// The table's copying service (made on first use, lives as long as the table).
TvrlCopying& Copying(TvrlCustomMemTable& table);

}  // namespace vrl
