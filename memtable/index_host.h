#pragma once
// TvrlIndexHost: what an index and an index set need from the table whose records they order.
// The in-memory table's engine (engine.h) implements it; tests implement it over a bare store to
// exercise indexes on hand-made records. An index reaches its table through nothing else.
//
// Every call is made under the store lock held by the operation that reached the index.
#include <cstdint>

#include "memtable/vrlMemTypes.h"

namespace vrl {

class TvrlCommon;
class TvrlFieldHost;
class TvrlIndex;

class TvrlIndexHost {
public:
  virtual ~TvrlIndexHost() = default;

  // The store whose records the indexes list.
  virtual TvrlCommon& IndexStore() const = 0;
  // The table whose field objects field lists name (memtable/field_host.h); null for indexes
  // built from slot lists.
  virtual TvrlFieldHost* IndexTable() const = 0;
  // Whether there are records to load: rebuilding an index of a closed table only marks it.
  virtual bool IndexesHoldRecords() const = 0;
  // Whether indexes are maintained at all (a table may switch maintenance off).
  virtual bool IndexesEnabled() const = 0;
  // Long index work reports progress and shows in the table's state while it runs.
  virtual void IndexProgress(int percentage, TvrlProgressCode code) = 0;
  virtual TvrlState IndexBusyState() const = 0;
  virtual void SetIndexBusyState(TvrlState state) = 0;
  // Whether the table has a record test of its own for every index (its OnFilterIndex).
  virtual bool HasIndexFilterHandler() const = 0;
  // Whether `record` passes `index`'s handlers and filter expression (the range is the index's).
  virtual bool IndexAccepts(TvrlIndex& index, PvrlRecord record) = 0;
  // The table's own comparison of field values replaces the built-in one (sort keys cannot be
  // used then).
  virtual bool HasOwnComparison() const = 0;
  // Calculated fields take part in the keys: recompute a record's before comparing it.
  virtual bool RecalcOnIndexNeeded() const = 0;
  virtual void RecalcIndexRecord(PvrlRecord record) = 0;
  // The table's record filter, for searches that respect it.
  virtual bool RecordFilterActive() const = 0;
  virtual bool RecordFilterAccepts(PvrlRecord record) = 0;
  // `index` is leaving the set: forget it as current, sort, range ... index (called before the
  // index and the ones depending on it are destroyed, for each of them).
  virtual void IndexRemoved(TvrlIndex* index) = 0;
  // `index` was reloaded and may have shrunk.
  virtual void IndexReloaded(TvrlIndex* index) = 0;
};

}  // namespace vrl
