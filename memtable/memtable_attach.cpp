// TvrlCustomMemTable: sharing a store (AttachedTo), Standalone, Lock/Unlock, and the requests a
// store makes to the tables that use it.
#include <thread>

#include "memtable/guards.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

void TvrlCustomMemTable::SetAttachedTo(TvrlCustomMemTable* value) {
  if (value == FAttachedTo) return;
  if (value == this) throw EMemTableError(msg::AttachToSelf);
  Close();
  if (TvrlIndexing* indexing = FServices.Find<TvrlIndexing>()) indexing->DeleteSortIndex();
  if (FAttachedTo) {
    Common().DeAttachTable(&FEngine);
    EngineStoreDetached();
  }
  if (!value) return;
  if (value->FAttachedTo) throw EMemTableError(msg::AttachToAttachment);

  FEngine.AttachToStore(value->Common());
  FAttachedTo = value;
  FreeNotification(value);

  const bool designing = ComponentState().Contains(rtl::TComponentStateItem::csDesigning);
  if (designing && !value->Active()) {
    try {
      value->InternalInitFieldDefs();
    } catch (...) {
      // Designing goes on with whatever definitions the other table has.
    }
  }
  FieldDefs().Clear();
  for (const auto& d : value->FieldDefs()) FieldDefs().Add(d->Name(), d->DataType(), d->Size(), d->Required());
  if (designing) return;
  for (TField* src : value->Fields()) {
    if (FindField(src->FullName())) continue;
    if (TField* f = CreateFieldAs(src, false)) f->AssignProperties(*src);
  }
}

void TvrlCustomMemTable::SetStandalone(bool value) {
  TvrlStoreLock lock(Common());
  if (value == Common().Standalone()) return;
  if (Active()) throw EMemTableError(msg::TableMustBeClosed);
  if (FAttachedTo) throw EMemTableError(msg::TableIsAttached);
  Common().SetStandalone(value);
}

void TvrlCustomMemTable::Lock() {
  Common().Lock();
  Common().SetThreadProtected(true);
}

void TvrlCustomMemTable::Unlock() {
  Common().SetThreadProtected(false);
  Common().Unlock();
}

void TvrlCustomMemTable::DataEvent(TDataEvent event, intptr_t info) {
  if (!FEngine.CommonPtr() || !Common().ThreadProtected()) {
    TDataSet::DataEvent(event, info);
    return;
  }
  // While a thread holds the store for a multi-step change, the controls see field changes only.
  if (event != TDataEvent::deFieldChange) return;
  TvrlControlsDisabled controls(*this);
  TDataSet::DataEvent(event, info);
}

// ---- Requests of the store ----------------------------------------------------------------------

void TvrlCustomMemTable::EngineStoreEmptying() {
  TvrlStateScope busy(*this, TvrlState::mtstEmpty);
  CheckBrowseMode();
  ClearBuffers();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FEngine.EmptyPositions();
  FServices.ForEach([](TvrlTableService& s) { s.StoreEmptying(); });
}

bool TvrlCustomMemTable::RefreshIfRequested() {
  if (!FEngine.RefreshRequested() || !Active() || State() != TDataSetState::dsBrowse)
    return false;
  // Held for the whole re-read: the buffers come from one state of the store.
  TvrlStoreLock lock(Common());
  FEngine.ClearRefreshRequest();
  Refresh();
  return true;
}

void TvrlCustomMemTable::EngineStoreDetached() {
  FAttachedTo = nullptr;
  FEngine.MakePrivateStore();
}

}  // namespace vrl
