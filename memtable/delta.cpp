// TvrlCustomDeltaHandler: resolving a table's changes one net change per record, and the table's
// side of the link (TvrlDeltaLink).
#include "memtable/delta.h"

#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

// Reduces each record's chain of versions to one net change and passes it to a handler's
// overridable operations. Resolve walks the store, points FPRecord and FPOrigRecord at the current
// and oldest version, and calls the operation that NetUpdateStatus selects; the value accessors
// read through those two pointers. Table and handler refer to each other, and SetDeltaHandler, the
// destructor and Notification clear both ends together. For a record inserted and then edited
// twice, the walk back ends at usInserted, so a single insert results.
TUpdateStatus NetUpdateStatus(PvrlRecord record, PvrlRecord& oldestVersion) {
  oldestVersion = record;
  while (oldestVersion->PrevRecordVersion) oldestVersion = oldestVersion->PrevRecordVersion;
  const bool wasInserted = oldestVersion->UpdateStatus == TUpdateStatus::usInserted;
  if (record->UpdateStatus == TUpdateStatus::usDeleted)
    return wasInserted ? TUpdateStatus::usUnmodified : TUpdateStatus::usDeleted;
  return wasInserted ? TUpdateStatus::usInserted : record->UpdateStatus;
}

TvrlCustomDeltaHandler::TvrlCustomDeltaHandler(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TvrlCustomDeltaHandler::~TvrlCustomDeltaHandler() {
  // A handler with a DataSet is in that table's link, which outlives neither of them.
  if (FDataSet) DeltaLink(*FDataSet).SetDeltaHandler(nullptr);
}

void TvrlCustomDeltaHandler::ForgetRecord(bool keepNumbers) {
  FPRecord = FPOrigRecord = nullptr;
  if (!keepNumbers) FRecNo = FUniqueRecID = 0;
}

void TvrlCustomDeltaHandler::CheckDataSet() const {
  if (!FDataSet) throw EMemTableError(msg::DeltaHandlerNotAssigned);
}

void TvrlCustomDeltaHandler::Resolve() {
  CheckDataSet();
  TvrlCustomMemTable& table = *FDataSet;
  TvrlCommon& store = table.Common();
  const bool autoRefresh = table.Engine().Settings().AttachedAutoRefresh;
  table.Engine().Settings().AttachedAutoRefresh = false;
  // After the lock is gone, whatever happened: the switch back, the other tables refreshed.
  TvrlOnExit restore([&table, &store, autoRefresh] {
    table.Engine().Settings().AttachedAutoRefresh = autoRefresh;
    if (autoRefresh) store.RefreshTables(&table.Engine());
  });
  TvrlStoreLock lock(store);
  // The records stay the table's, to free whenever it likes once the walk is over.
  TvrlOnExit forget([this] { ForgetRecord(true); });
  const intptr_t count = store.RecordCount();
  for (intptr_t i = 0; i < count && i < store.RecordCount(); ++i) {
    PvrlRecord record = store.Records(i);
    if (!record) continue;
    PvrlRecord oldest = nullptr;
    TUpdateStatus state = NetUpdateStatus(record, oldest);
    FPRecord = record;
    FPOrigRecord = oldest;
    FRecNo = record->RecordNo + 1;
    FUniqueRecID = record->UniqueRecordID;
    BeforeResolveRecord();
    TvrlOnExit after([this] { AfterResolveRecord(); });
    bool retry = false;
    do {
      retry = false;
      switch (state) {
        case TUpdateStatus::usUnmodified: ResolveUnmodifiedRecord(retry, state); break;
        case TUpdateStatus::usModified: ResolveModifiedRecord(retry, state); break;
        case TUpdateStatus::usInserted: ResolveInsertedRecord(retry, state); break;
        case TUpdateStatus::usDeleted: ResolveDeletedRecord(retry, state); break;
      }
    } while (retry);
  }
}

// ---- Values of the record being resolved ---------------------------------------------------------

int TvrlCustomDeltaHandler::FieldCount() const {
  CheckDataSet();
  return FDataSet->FieldCount();
}

TField* TvrlCustomDeltaHandler::GetFields(int index) const {
  CheckDataSet();
  return FDataSet->Fields()[index];
}

std::string TvrlCustomDeltaHandler::GetFieldNames(int index) const { return GetFields(index)->FieldName(); }

// The scope shows `record` as the table's active record just long enough for the field object to
// read it, and the result is built before scope and lock end. Without a record the answer is Null.
rtl::Variant TvrlCustomDeltaHandler::ReadValue(PvrlRecord record, TField* field) {
  if (!record) return rtl::Variant::Null();
  TvrlStoreLock lock(FDataSet->Common());
  TvrlCustomMemTable::TvrlRecordScope scope(*FDataSet, record, TDataSetState::dsCalcFields);
  return field->IsNull() ? rtl::Variant::Null() : field->Value();
}

rtl::Variant TvrlCustomDeltaHandler::GetValues(int index) {
  TField* field = GetFields(index);
  rtl::Variant value = ReadValue(FPRecord, field);
  // The handler gets a local copy, after ReadValue has ended its scope. Original values bypass
  // this event.
  if (OnGetValue) OnGetValue(this, field, value);
  return value;
}

rtl::Variant TvrlCustomDeltaHandler::GetValuesByName(const std::string& name) {
  CheckDataSet();
  TField* field = FDataSet->FieldByName(name);
  rtl::Variant value = ReadValue(FPRecord, field);
  if (OnGetValue) OnGetValue(this, field, value);
  return value;
}

rtl::Variant TvrlCustomDeltaHandler::GetOrigValues(int index) { return ReadValue(FPOrigRecord, GetFields(index)); }

rtl::Variant TvrlCustomDeltaHandler::GetOrigValuesByName(const std::string& name) {
  CheckDataSet();
  return ReadValue(FPOrigRecord, FDataSet->FieldByName(name));
}

// ---- The table's side --------------------------------------------------------------------------------

TvrlDeltaLink& DeltaLink(TvrlCustomMemTable& table) { return table.Services().Get<TvrlDeltaLink>(); }

// The link is kept by these explicit calls, not by the components' removal notifications: those
// also come when a component only moves to another owner, and clearing one end then left the other
// end pointing at a component destroyed later.
void TvrlDeltaLink::SetDeltaHandler(TvrlCustomDeltaHandler* handler) {
  if (handler == handler_) return;
  if (handler_) {
    handler_->FDataSet = nullptr;
    handler_->ForgetRecord(false);
  }
  handler_ = handler;
  if (handler) {
    // A handler serves one table: the one it served before lets it go.
    if (handler->FDataSet && handler->FDataSet != &table_) DeltaLink(*handler->FDataSet).SetDeltaHandler(nullptr);
    handler->FDataSet = &table_;
  }
}

}  // namespace vrl
