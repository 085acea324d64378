// TvrlCustomMemTable: sharing a store (AttachedTo), Standalone, Lock/Unlock, and the requests a
// store makes to the tables that use it.
#include "memtable/guards.h"
#include "memtable/memtable.h"

namespace vrl {

using namespace db;

void TvrlCustomMemTable::SetAttachedTo(TvrlCustomMemTable* value) {
  if (value == FAttachedTo) return;
  if (value == this) throw EMemTableError(msg::AttachToSelf);
  Close();
  for (TvrlIndex** i : {&FSortIndex, &FDetailIndex, &FRangeIndex, &FGroupIndex}) {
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

// ---- Requests of the store ----------------------------------------------------------------------

void TvrlCustomMemTable::StoreEmptying() {
  TvrlStateScope busy(*this, TvrlState::mtstEmpty);
  CheckBrowseMode();
  ClearBuffers();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FIndexes->EmptyAll();
  FCursor.Reset();
}

void TvrlCustomMemTable::StoreRefresh() { Refresh(); }

void TvrlCustomMemTable::StoreResync() { Resync({}); }

void TvrlCustomMemTable::StoreReflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord,
                                      intptr_t recordPos, bool dontVersion) {
  FCursor.SetReposition(FIndexes->ReflectToIndexes(FCursor.Index(), how, oldRecord, newRecord, recordPos, dontVersion));
}

}  // namespace vrl
