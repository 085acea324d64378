// TvrlCustomDeltaHandler: resolving a table's changes one net change per record, and the table's
// side of the link (TvrlCustomMemTable::SetDeltaHandler).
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
  // Goes through the table's setter so that the table's own pointer to this handler is cleared as
  // well.
  if (FDataSet) FDataSet->SetDeltaHandler(nullptr);
}

void TvrlCustomDeltaHandler::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  // The test for a non-null component keeps a null argument from matching a null FDataSet. The
  // table is going away, so its setter is not called here.
  if (operation == rtl::TOperation::opRemove && component && component == static_cast<rtl::TComponent*>(FDataSet)) {
    FDataSet = nullptr;
    FPRecord = FPOrigRecord = nullptr;
  }
  rtl::TComponent::Notification(component, operation);
}

void TvrlCustomDeltaHandler::CheckDataSet() const {
  if (!FDataSet) throw EMemTableError(msg::DeltaHandlerNotAssigned);
}

void TvrlCustomDeltaHandler::Resolve() {
  CheckDataSet();
  TvrlCustomMemTable& table = *FDataSet;
  TvrlCommon& store = table.Common();
  const bool autoRefresh = table.AttachedAutoRefresh();
  table.SetAttachedAutoRefresh(false);
  // After the lock is gone, whatever happened: the switch back, the other tables refreshed.
  TvrlOnExit restore([&table, &store, autoRefresh] {
    table.SetAttachedAutoRefresh(autoRefresh);
    if (autoRefresh) store.RefreshTables(&table);
  });
  // Declared after `restore` and therefore destroyed before it, also on an exception: the other
  // tables are refreshed only once this lock is released.
  TvrlStoreLock lock(store);
  const intptr_t count = store.RecordCount();
  // The count taken at the start keeps records added during the walk out of it; the second test
  // stops the walk if the store has shrunk.
  for (intptr_t i = 0; i < count && i < store.RecordCount(); ++i) {
    PvrlRecord record = store.Records(i);
    if (!record) continue;
    PvrlRecord oldest = nullptr;
    TUpdateStatus state = NetUpdateStatus(record, oldest);
    FPRecord = record;
    FPOrigRecord = oldest;
    BeforeResolveRecord();
    // Created after BeforeResolveRecord, so if that call throws, AfterResolveRecord does not run.
    // It fires at the end of each pass, with the lock still held and FPRecord still set.
    TvrlOnExit after([this] { AfterResolveRecord(); });
    bool retry = false;
    do {
      // Cleared before every call, so an operation must ask again each time. `state` carries over:
      // setting it to usInserted along with `retry` in ResolveModifiedRecord leads to
      // ResolveInsertedRecord next.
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

void TvrlCustomMemTable::SetDeltaHandler(TvrlCustomDeltaHandler* handler) {
  if (handler == FDeltaHandler) return;
  if (FDeltaHandler) {
    // Clearing the old handler's pointers makes its value accessors throw instead of reading
    // records of a table it no longer serves.
    FDeltaHandler->FDataSet = nullptr;
    FDeltaHandler->FPRecord = FDeltaHandler->FPOrigRecord = nullptr;
    RemoveFreeNotification(FDeltaHandler);
  }
  FDeltaHandler = handler;
  if (handler) {
    // A handler serves one table: the one it served before lets it go.
    if (handler->FDataSet && handler->FDataSet != this) handler->FDataSet->SetDeltaHandler(nullptr);
    // Must follow the release above, because the former table's SetDeltaHandler(nullptr) sets this
    // same pointer to null.
    handler->FDataSet = this;
    FreeNotification(handler);
  }
}

}  // namespace vrl
