#pragma once
// TvrlTableSettings: a table's own settings and the counters of its last transfer, kept by its
// engine (TvrlTableEngine::Settings()) so that the dataset class around it holds none of this
// state. The table's published properties read and write these fields one to one; the table's
// own sources, its engine, its services and the stream formats use the fields directly.
//
// Ownership and lifetime: a plain value inside the engine, as long-lived as the table.
// Threads: belongs to the table's thread like the table; the engine reads State on another
// thread's index upkeep only through its owner-thread check (engine.cpp). Nothing here locks.
#include <cstdint>
#include <string>

#include "memtable/vrlMemTypes.h"
#include "rtl/formatsettings.h"

namespace vrl {

struct TvrlTableSettings {
  // What the table is busy with (sorting, loading, saving, packing ...); browse when idle. Long
  // operations set it for their run and put it back (TvrlCustomMemTable::TvrlStateScope).
  TvrlState State = TvrlState::mtstBrowse;

  // Editing.
  bool ReadOnly = false;
  bool IgnoreReadOnly = false;          // writes pass even while ReadOnly or a field is read-only
  bool IgnoreAutoIncPopulation = false; // new records keep the auto-increment value they were given

  // Opening and calculated fields.
  bool DesignActivation = true;         // false: an Active read from a stored form is not applied
  bool AutoUpdateFieldVariables = false;
  bool RecalcOnFetch = true;            // calculated fields are computed for every fetched record
  bool RecalcOnIndex = false;           // ... and before an index or filter looks at a record

  // After a post or delete: attached tables re-read (AttachedAutoRefresh), the cursor follows the
  // record to where the current index put it (AutoReposition).
  bool AttachedAutoRefresh = true;
  bool AutoReposition = false;

  // Which long operations report progress (OnProgress).
  TvrlProgressCodes ProgressFlags{TvrlProgressCode::mtpcLoad, TvrlProgressCode::mtpcSave, TvrlProgressCode::mtpcCopy};
  // How text is read as numbers and dates and numbers and dates written as text (filters,
  // extraction, text formats).
  rtl::TFormatSettings FormatSettings = rtl::FormatSettings();

  // Loads and saves (streams, files, other datasets): the most rows one takes (-1 or 0: all),
  // the rows the last one took (-1: none yet) and whether it took every row there was.
  intptr_t LoadLimit = -1;
  intptr_t LoadCount = -1;
  bool LoadedCompletely = false;
  intptr_t SaveLimit = -1;
  intptr_t SaveCount = -1;
  bool SavedCompletely = false;

  // The Version text a stored form sets; kept only so that such forms load (Version reads the
  // component's own).
  std::string VersionText;
};

}  // namespace vrl
