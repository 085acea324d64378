// TvrlCustomMemTable: sharing a store (AttachedTo), Standalone, Lock/Unlock, and the requests a
// store makes to the tables that use it.
#include <thread>

#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

void TvrlCustomMemTable::SetAttachedTo(TvrlCustomMemTable* value) {
  if (value == FAttachedTo) return;
  if (value == this) throw EMemTableError(msg::AttachToSelf);
  Close();
  for (TvrlIndex** i : {&FSortIndex, &FGroupIndex}) {
    if (*i) FIndexes->DeleteIndex(*i);
    *i = nullptr;
  }
  if (FAttachedTo) {
    FCommon->DeAttachTable(this);
    MakePrivateStore();
  }
  if (!value) return;
  if (value->FAttachedTo) throw EMemTableError(msg::AttachToAttachment);

  // Our own store goes (closing and detaching whatever was attached to us) and theirs is ours.
  FCommon->DeAttachTable(this);
  FCommon = nullptr;
  FOwnCommon.reset();
  {
    TvrlOnFailure ownStoreAgain([this] { MakePrivateStore(); });
    value->FCommon->AttachTable(this);
  }
  FCommon = value->FCommon;
  FAttachedTo = value;
  FCursor.SetIndex(FIndexes->RowOrderIndex());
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
  TvrlStoreLock lock(*FCommon);
  if (value == FCommon->Standalone()) return;
  if (Active()) throw EMemTableError(msg::TableMustBeClosed);
  if (FAttachedTo) throw EMemTableError(msg::TableIsAttached);
  FCommon->SetStandalone(value);
}

void TvrlCustomMemTable::Lock() {
  FCommon->Lock();
  FCommon->SetThreadProtected(true);
}

void TvrlCustomMemTable::Unlock() {
  FCommon->SetThreadProtected(false);
  FCommon->Unlock();
}

void TvrlCustomMemTable::DataEvent(TDataEvent event, intptr_t info) {
  if (!FCommon || !FCommon->ThreadProtected()) {
    TDataSet::DataEvent(event, info);
    return;
  }
  // While a thread holds the store for a multi-step change, the controls see field changes only.
  if (event != TDataEvent::deFieldChange) return;
  TvrlControlsDisabled controls(*this);
  TDataSet::DataEvent(event, info);
}

// ---- Requests of the store ----------------------------------------------------------------------

void TvrlCustomMemTable::StoreEmptying() {
  TvrlStateScope busy(*this, TvrlState::mtstEmpty);
  CheckBrowseMode();
  ClearBuffers();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FIndexes->EmptyAll();
  FCursor.Reset();
  FServices.ForEach([](TvrlTableService& s) { s.StoreEmptying(); });
}

void TvrlCustomMemTable::StoreRefresh() { Refresh(); }

void TvrlCustomMemTable::StoreRequestRefresh() {
  FRefreshRequested.store(true, std::memory_order_release);
  if (OnRefreshRequest) OnRefreshRequest(this);
}

bool TvrlCustomMemTable::StoreOnOwnerThread() const {
  return FOwnerThread == std::thread::id() || FOwnerThread == std::this_thread::get_id();
}

bool TvrlCustomMemTable::RefreshIfRequested() {
  if (!FRefreshRequested.load(std::memory_order_acquire) || !Active() || State() != TDataSetState::dsBrowse)
    return false;
  // Held for the whole re-read: the buffers come from one state of the store.
  TvrlStoreLock lock(*FCommon);
  FRefreshRequested.store(false, std::memory_order_relaxed);
  Refresh();
  return true;
}

void TvrlCustomMemTable::StoreResync() { Resync({}); }

void TvrlCustomMemTable::StoreReflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord,
                                      intptr_t recordPos, bool dontVersion, bool caller) {
  if (caller) {
    FCursor.SetReposition(
        FIndexes->ReflectToIndexes(FCursor.Index(), how, oldRecord, newRecord, recordPos, dontVersion));
    return;
  }
  if (StoreOnOwnerThread()) {
    FIndexes->ReflectToIndexes(FCursor.Index(), how, oldRecord, newRecord, -1, dontVersion);
    return;
  }
  // Another thread's change: the indexes whose maintenance would run this table's code (its
  // filters, handlers, calculated fields, its own comparison) wait dirty for this table's thread,
  // and the cursor is left alone (its thread re-finds its record by the buffers' handles).
  const bool allOwnCode = FRecalcOnIndex || static_cast<bool>(OnCompareFields);
  for (int i = 0; i < FIndexes->Count(); ++i)
    if (TvrlIndex* idx = FIndexes->Items(i); allOwnCode || idx->HasScopeTest()) idx->MarkDirty();
  FIndexes->ReflectToIndexes(nullptr, how, oldRecord, newRecord, -1, dontVersion);
}

}  // namespace vrl
