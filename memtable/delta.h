#pragma once
// TvrlCustomDeltaHandler: hands the changes recorded in an in-memory table to code that applies
// them elsewhere (a database, another table). With versioning on, every stored record keeps its
// older versions; Resolve walks the store, works out one net change per record and calls one
// overridable operation per kind of change:
//
//   record's status  oldest version's status   net change
//   usDeleted        usInserted                usUnmodified (inserted and deleted again: nothing)
//   usDeleted        anything else             usDeleted
//   anything else    usInserted                usInserted   (inserted, then edited: one insert)
//   anything else    anything else             the record's own status (edits: one update)
//
// Inside the operations the descendant reads the record's current values (Values) and the values
// it had at the last check point (OrigValues: the oldest version; a record without older versions
// gives its own). The base class applies nothing: every per-record operation is empty. The
// accessors are for the resolve operations: outside Resolve no record is being resolved.
//
// Ownership: a handler belongs to whoever created it (its owner component); the table's delta
// link (TvrlDeltaLink below) only refers to it, and the link is cleared at both ends when either
// the handler or the table is destroyed. The records stay the store's: a resolution changes no
// record, status or version.
// Locking: Resolve holds the store lock for its whole walk (none for a standalone store); the
// operations run on the caller's thread under that lock and must not change the table's records.
// Errors: EMemTableError "Delta handler is not assigned to any memorytables." from Resolve and the
// value accessors without a table; the framework's "Field '%s' not found" for an unknown name;
// what a resolve operation raises ends the walk (AfterResolveRecord still runs for that record).
#include <functional>
#include <string>

#include "memtable/service.h"
#include "memtable/vrlMemTypes.h"
#include "rtl/component.h"
#include "rtl/variant.h"

namespace db {
class TField;
}

namespace vrl {

class TvrlCustomMemTable;
class TvrlCustomDeltaHandler;

// May replace a current value while it is read (Values, ValuesByName); the record keeps its own.
using TvrlDeltaHandlerGetValue =
    std::function<void(TvrlCustomDeltaHandler* deltaHandler, db::TField* field, rtl::Variant& value)>;

namespace msg {
inline constexpr const char* DeltaHandlerNotAssigned = "Delta handler is not assigned to any memorytables.";
}

class TvrlCustomDeltaHandler : public rtl::TComponent {
public:
  explicit TvrlCustomDeltaHandler(rtl::TComponent* owner = nullptr);
  // Leaves the table it serves (the table's delta link becomes empty).
  ~TvrlCustomDeltaHandler() override;

  // The table whose changes are resolved; set through the table's delta link.
  TvrlCustomMemTable* DataSet() const { return FDataSet; }

  // Resolves every stored record of the table (see the table at the top of this file).
  void Resolve();

  // The record being resolved (valid only inside the resolve operations).
  int FieldCount() const;
  db::TField* GetFields(int index) const;
  std::string GetFieldNames(int index) const;
  rtl::Variant GetValues(int index);
  rtl::Variant GetValuesByName(const std::string& name);
  rtl::Variant GetOrigValues(int index);
  rtl::Variant GetOrigValuesByName(const std::string& name);
  db::TField* Fields(int index) const { return GetFields(index); }
  std::string FieldNames(int index) const { return GetFieldNames(index); }
  rtl::Variant Values(int index) { return GetValues(index); }
  rtl::Variant ValuesByName(const std::string& name) { return GetValuesByName(name); }
  rtl::Variant OrigValues(int index) { return GetOrigValues(index); }
  rtl::Variant OrigValuesByName(const std::string& name) { return GetOrigValuesByName(name); }
  // The record's RecordNo + 1 and its UniqueRecordID, taken when it was resolved: after Resolve
  // those of the last record resolved; 0 before any record was resolved. No table needed.
  intptr_t RecNo() const { return FRecNo; }
  intptr_t UniqueRecID() const { return FUniqueRecID; }

  TvrlDeltaHandlerGetValue OnGetValue;

protected:
  // The per-record operations, all empty here. `retry` is false on entry: set it to be called
  // again; change `state` (with `retry`) to have another operation called next.
  virtual void BeforeResolveRecord() {}
  virtual void ResolveInsertedRecord(bool& /*retry*/, TUpdateStatus& /*state*/) {}
  virtual void ResolveDeletedRecord(bool& /*retry*/, TUpdateStatus& /*state*/) {}
  virtual void ResolveModifiedRecord(bool& /*retry*/, TUpdateStatus& /*state*/) {}
  virtual void ResolveUnmodifiedRecord(bool& /*retry*/, TUpdateStatus& /*state*/) {}
  virtual void AfterResolveRecord() {}

private:
  friend class TvrlDeltaLink;   // sets and clears FDataSet
  void CheckDataSet() const;
  // The value of `field` in `record`, read through the field object with the record shown as the
  // table's active record.
  rtl::Variant ReadValue(PvrlRecord record, db::TField* field);

  // Forgets the record resolved (and its numbers unless `keepNumbers`).
  void ForgetRecord(bool keepNumbers);

  TvrlCustomMemTable* FDataSet = nullptr;
  // The record being resolved (its current version) and its oldest version, or the record
  // itself; null outside Resolve, where the table may free them at any time: the value accessors
  // then read null, as before the first resolution.
  PvrlRecord FPRecord = nullptr;
  PvrlRecord FPOrigRecord = nullptr;
  intptr_t FRecNo = 0;
  intptr_t FUniqueRecID = 0;
};

// The net change of a stored record since the last check point (the table above).
TUpdateStatus NetUpdateStatus(PvrlRecord record, PvrlRecord& oldestVersion);

// A table's link to its delta handler: the table's service that holds the reference. Not owned;
// set both ways (the handler's DataSet becomes the table) and cleared at both ends when either
// goes: the handler's destructor empties the link, the link's (the table's destruction) clears the
// handler's DataSet. Moving either component to another owner keeps the link. A handler serves
// one table: linking it to another lets the first one go.
class TvrlDeltaLink final : public TvrlTableService {
public:
  explicit TvrlDeltaLink(TvrlCustomMemTable& table) : table_(table) {}
  ~TvrlDeltaLink() override { SetDeltaHandler(nullptr); }
  TvrlDeltaLink(const TvrlDeltaLink&) = delete;
  TvrlDeltaLink& operator=(const TvrlDeltaLink&) = delete;

  TvrlCustomDeltaHandler* DeltaHandler() const { return handler_; }
  void SetDeltaHandler(TvrlCustomDeltaHandler* handler);

private:
  TvrlCustomMemTable& table_;
  TvrlCustomDeltaHandler* handler_ = nullptr;
};

// The table's delta link (made on first use, lives as long as the table).
TvrlDeltaLink& DeltaLink(TvrlCustomMemTable& table);

}  // namespace vrl
