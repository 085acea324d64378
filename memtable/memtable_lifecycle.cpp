// TvrlCustomMemTable: construction and destruction, opening and closing, definitions, and the
// whole-table operations (CreateTable, DeleteTable, EmptyTable, PackTable).
#include <algorithm>
#include <strings.h>

#include "db/dbconsts.h"
#include "memtable/guards.h"
#include "memtable/indexing.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "memtable/versions.h"
#include "rtl/format.h"

namespace vrl {

using namespace db;

TvrlCustomMemTable::TvrlCustomMemTable(rtl::TComponent* owner)
    : TDataSet(owner) {}

TvrlCustomMemTable::~TvrlCustomMemTable() {
  // Links to other datasets go first: a master moving during our destruction reaches no one.
  FServices.ForEach([](TvrlTableService& s) { s.TableDestroying(); });
  try {
    Close();
  } catch (...) {
    // Destruction goes on: the store below still frees every record it holds.
  }
  FServices.Clear();
  FKeyRecord = nullptr;
  FEngine.ReleaseStore();
}

// ---- Activation -------------------------------------------------------------------------------------

void TvrlCustomMemTable::SetActive(bool value) {
  if (ComponentState().Contains(rtl::TComponentStateItem::csReading)) {
    // A stored active state is applied when loading ends (Loaded), after every property is read.
    FStreamedActive = value;
    return;
  }
  if (value && FInterceptActive) return;
  if (!value && Active()) FServices.ForEach([](TvrlTableService& s) { s.BeforeDeactivate(); });
  TDataSet::SetActive(value);
}

void TvrlCustomMemTable::Loaded() {
  FInterceptActive = !FEngine.Settings().DesignActivation;
  TvrlOnExit reset([this] {
    FInterceptActive = false;
    FStreamedActive = false;
  });
  TDataSet::Loaded();
  if (FStreamedActive) SetActive(true);
}

void TvrlCustomMemTable::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  if (operation == rtl::TOperation::opRemove) {
    if (component == FAttachedTo) FAttachedTo = nullptr;
    FServices.ForEach([component](TvrlTableService& s) { s.ComponentRemoved(component); });
  }
  TDataSet::Notification(component, operation);
}

// ---- Opening --------------------------------------------------------------------------------------------

void TvrlCustomMemTable::InternalOpen() {
  if (FAttachedTo) {
    // Asked under the lock: the owner may be in use on another thread.
    bool ownerOpen;
    {
      TvrlStoreLock lock(Common());
      ownerOpen = FAttachedTo->Engine().IsOpenForRecords();
    }
    if (!ownerOpen) FAttachedTo->Open();
  }
  TvrlStoreLock lock(Common());
  {
    TvrlOnFailure rollback([this] {
      FEngine.SetOpenForRecords(false);
      FEngine.Indexes().Clear();
      FEngine.Cursor().SetIndex(FEngine.Indexes().RowOrderIndex());
      BindFields(false);
      if (DefaultFields()) DestroyFields();
    });
    InternalInitFieldDefs();
    // The field objects: made from the definitions (DefaultFields) or taken as they are, the
    // definitions then rebuilt from them; an attached table takes its owner's definitions.
    if (!FAttachedTo) {
      if (DefaultFields()) {
        if (FieldDefs().Count() == 0) throw EMemTableError(msg::NoFields);
        // Refused before any field object is made: an array makes one per element.
        CheckFieldDefs(FieldDefs());
        CreateFields();
      } else {
        RebuildFieldDefsFromFields();
      }
      ResetAutoIncState();
    } else if (DefaultFields()) {
      CreateFields();
    }
    SetBookmarkSize(kTableBookmarkSize);
    BindFieldsToDefs();
    if (!FAttachedTo) Common().LayoutRecord(FieldCount());
    SetCalcFieldsOffset(kRecordHeaderSize + Common().StartCalculated());
    FEngine.SetOpenForRecords(true);
    FEngine.ClearRefreshRequest();
    FEngine.Cursor().SetPosition(-1);
    FEngine.Cursor().SetReposition(-1);
    FEngine.RecreateIndexes(IndexDefs());
  }
  ClearBuffers();
  FServices.ForEach([](TvrlTableService& s) { s.TableOpening(); });
  FBeforeCloseCalled = false;
}

void TvrlCustomMemTable::InternalInitFieldDefs() {
  if (FAttachedTo) {
    FAutoIncField = FAttachedTo->FAutoIncField;
    FieldDefs().Clear();
    for (const auto& d : FAttachedTo->FieldDefs()) FieldDefs().Add(d->Name(), d->DataType(), d->Size(), d->Required());
    return;
  }
  if (FieldCount() > 0) RebuildFieldDefsFromFields();
  ResetAutoIncState();
}

namespace {
// A definition like `f` in `defs`, with the children of an object field: an ADT's members, and
// for an array one element definition (from its first element) and Size the element count.
void addFieldDefFrom(TFieldDefs& defs, TField* f, const std::string& name) {
  TFieldDef& d = defs.AddFieldDef();
  d.SetName(name);
  d.SetDataType(f->DataType());
  d.SetSize(f->Size());
  d.SetRequired(f->Required());
  if (f->FieldKind() != TFieldKind::fkData) d.SetInternalCalcField(true);
  if (f->ReadOnly()) d.SetAttributes(d.Attributes() + TFieldAttributes{TFieldAttribute::faReadonly});
  if (auto* bcd = dynamic_cast<TBCDField*>(f)) d.SetPrecision(bcd->Precision());
  auto* obj = dynamic_cast<TObjectField*>(f);
  if (!obj || obj->Fields().empty()) return;
  if (f->DataType() == ftArray) {
    d.SetSize(static_cast<int>(obj->Fields().size()));
    addFieldDefFrom(d.ChildDefs(), obj->Fields()[0], name);
    return;
  }
  for (TField* c : obj->Fields()) addFieldDefFrom(d.ChildDefs(), c, c->FieldName());
}
}  // namespace

void TvrlCustomMemTable::RebuildFieldDefsFromFields() {
  TFieldDefs& defs = FieldDefs();
  defs.Clear();
  for (TField* f : Fields()) addFieldDefFrom(defs, f, f->FieldName());
}

void TvrlCustomMemTable::ResetAutoIncState() {
  FAutoIncField = nullptr;
  Common().SetAutoIncMax(Common().AutoIncMin() - 1);
  for (TField* f : Fields())
    if (f->DataType() == ftAutoInc) {
      FAutoIncField = f;
      break;
    }
}

namespace {
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <typename F>
void forEachField(const std::vector<TField*>& fields, F&& f) {
  for (TField* field : fields) {
    f(field);
    if (auto* obj = dynamic_cast<TObjectField*>(field)) forEachField(obj->Fields(), f);
  }
}
}  // namespace

void TvrlCustomMemTable::BindFieldsToDefs() {
  FFieldDefList = FlattenFieldDefs(FieldDefs());
  // Slot k belongs to field number k + 1. A definition listed more than once (an array's element)
  // keeps the number of its first listing.
  for (size_t k = FFieldDefList.size(); k-- > 0;) FFieldDefList[k].Def->SetFieldNo(static_cast<int>(k) + 1);
  BindFields(true);
  FEngine.FieldsRebound();
  std::vector<TField*> top(Fields().begin(), Fields().end());
  forEachField(top, [&](TField* f) {
    if (!f->ParentField()) return;   // top-level fields were bound by name above
    int no = 0;
    for (size_t k = 0; k < FFieldDefList.size() && no == 0; ++k)
      if (sameText(FFieldDefList[k].FullName, f->FullName())) no = static_cast<int>(k) + 1;
    f->SetFieldNo(no);
  });
}

TField* TvrlCustomMemTable::FindFieldByNo(int fieldNo) const {
  TField* found = nullptr;
  std::vector<TField*> top(Fields().begin(), Fields().end());
  forEachField(top, [&](TField* f) {
    if (!found && f->FieldNo() == fieldNo && f->FieldKind() == TFieldKind::fkData) found = f;
  });
  return found;
}

void TvrlCustomMemTable::DoAfterOpen() {
  if (!FDuringAfterOpen) {
    FDuringAfterOpen = true;
    TvrlOnExit done([this] { FDuringAfterOpen = false; });
    {
      // Other threads' posts maintain the index set meanwhile.
      TvrlStoreLock lock(Common());
      FEngine.Indexes().MarkAllDirty();
      Indexing(*this).UpdateIndexes();
      if (!FEngine.IndexFieldNames().empty()) SetIndexFieldNames(std::string(FEngine.IndexFieldNames()));
      else if (!FEngine.IndexName().empty()) SetIndexName(std::string(FEngine.IndexName()));
      if (Filtered()) {
        // Compiles the text set while the table was closed.
        SetFiltered(false);
        SetFiltered(true);
      }
      FServices.ForEach([](TvrlTableService& s) { s.Opened(); });
    }
  }
  TDataSet::DoAfterOpen();
  FServices.ForEach([](TvrlTableService& s) { s.AfterOpen(); });
}

// ---- Closing ----------------------------------------------------------------------------------------------

void TvrlCustomMemTable::DoBeforeClose() { BeforeCloseStep(); }

void TvrlCustomMemTable::BeforeCloseStep() {
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) Cancel();
  if (!FBeforeCloseCalled) {
    TDataSet::DoBeforeClose();
    FBeforeCloseCalled = true;
  }
}

void TvrlCustomMemTable::InternalClose() {
  if (!FBeforeCloseCalled) BeforeCloseStep();
  {
    // The index set and the open mark change under the lock: other threads' posts maintain the
    // indexes of every open table of the store.
    TvrlStoreLock lock(Common());
    if (!FAttachedTo) {
      EmptyTable();
      Common().CloseTables(&FEngine);
    }
    FEngine.Cursor().SetPosition(-1);
    FEngine.Indexes().Clear();
    FEngine.Cursor().SetIndex(FEngine.Indexes().RowOrderIndex());
    FEngine.SetOpenForRecords(false);
  }
  FEngine.ClearIndexList();
  BindFields(false);
  FEngine.FieldsRebound();
  FKeyRecord = nullptr;   // the key search service frees the buffers (TableClosed)
  if (DefaultFields()) DestroyFields();
  FServices.ForEach([](TvrlTableService& s) { s.TableClosed(); });
}

// ---- Definition ----------------------------------------------------------------------------------------------

namespace {
// Destroys every field object of the table, whoever owns it: a table definition replaces them all.
void destroyAllFields(TDataSet& ds) {
  std::vector<TField*> fields(ds.Fields().begin(), ds.Fields().end());
  for (TField* f : fields) delete f;
}
}  // namespace

void TvrlCustomMemTable::CreateTable() {
  FEngine.CloseStoreTables();
  // The indexes are emptied and made again under the lock, as everywhere else.
  TvrlStoreLock lock(Common());
  if (FieldDefs().Count() == 0)
    for (TField* f : Fields())
      if (f->FieldKind() == TFieldKind::fkData) FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
  FEngine.Indexes().Clear();
  destroyAllFields(*this);
  CheckFieldDefs(FieldDefs());
  CreateFields();
  BindFieldsToDefs();
  if (!FAttachedTo) Common().LayoutRecord(FieldCount());
  SetDefaultFields(true);
  FEngine.RecreateIndexes(IndexDefs());
  ResetAutoIncState();
}

void TvrlCustomMemTable::DeleteTable() {
  FEngine.CloseStoreTables();
  destroyAllFields(*this);
}

TField* TvrlCustomMemTable::CreateFieldAs(TField* field, bool forceAsData) {
  if (!field || !TvrlCommon::IsSupportedFieldType(field->DataType())) return nullptr;
  // A table without owner keeps the field itself, so that someone owns it.
  rtl::TComponent* owner = Owner() ? Owner() : this;
  TField* f = CreateDefaultField(owner, field->DataType());
  if (!f) return nullptr;
  try {
    f->SetSize(field->Size());
    f->SetFieldName(field->FieldName());
    if (forceAsData) {
      f->SetFieldKind(TFieldKind::fkData);
    } else {
      f->SetFieldKind(field->FieldKind());
      f->SetKeyFields(field->KeyFields());
      f->SetLookupDataSet(field->LookupDataSet());
      f->SetLookupResultField(field->LookupResultField());
      f->SetLookupKeyFields(field->LookupKeyFields());
    }
    if (auto* src = dynamic_cast<TBCDField*>(field))
      if (auto* dst = dynamic_cast<TBCDField*>(f)) dst->SetPrecision(src->Precision());
    f->SetDataSet(this);
  } catch (...) {
    delete f;
    throw;
  }
  return f;
}

// ---- Whole-table operations ---------------------------------------------------------------------------------

void TvrlCustomMemTable::EmptyTable() {
  Progress(0, TvrlProgressCode::mtpcEmpty);
  TvrlOnExit done([this] { Progress(100, TvrlProgressCode::mtpcEmpty); });
  TvrlControlsDisabled controls(*this);
  Common().EmptyTables();
}

void TvrlCustomMemTable::PackTable() {
  Cancel();
  // Pending transactions are committed (one level, as Commit does) and the history dropped.
  TvrlVersions& versions = Versions(*this);
  versions.Commit();
  versions.CheckPoint(false, false);
  Progress(0, TvrlProgressCode::mtpcPack);
  TvrlOnExit done([this] {
    FEngine.Settings().State = TvrlState::mtstBrowse;
    Progress(100, TvrlProgressCode::mtpcPack);
  });
  FEngine.Settings().State = TvrlState::mtstPack;
  TvrlControlsDisabled controls(*this);
  // Packing renumbers the records every table of the store lists: no other thread may look
  // meanwhile.
  {
    TvrlStoreLock lock(Common());
    ClearBuffers();
    Common().PackRecords();
  }
  if (Active()) First();
  Common().CheckInvariantsAfterBulkChange();
}

void TvrlCustomMemTable::Progress(int percentage, TvrlProgressCode code) {
  if (OnProgress && FEngine.Settings().ProgressFlags.Contains(code)) OnProgress(this, percentage, code);
}

void TvrlCustomMemTable::SetAutoUpdateFieldVariables(bool v) {
  FEngine.Settings().AutoUpdateFieldVariables = v;
  if (v && Active()) UpdateFieldVariables();
}

void TvrlCustomMemTable::UpdateFieldVariables() {
  rtl::TComponent* owner = Owner();
  if (!owner || ComponentCount() == 0 || owner->ComponentCount() == 0 ||
      ComponentState().Contains(rtl::TComponentStateItem::csDesigning))
    return;
  for (int i = FieldCount() - 1; i >= 0; --i) {
    TField* f = Fields()[i];
    const std::string name = Name() + f->FieldName();
    // Only the table's own (automatic) fields move, and only under a name that can be a variable.
    if (f->Owner() != this || !rtl::IsValidIdent(name) || owner->FindComponent(name)) continue;
    f->SetName(name);
    owner->InsertComponent(f);
  }
}

bool TvrlCustomMemTable::GetModifiedFlags(int index) const {
  TvrlStoreLock lock(Common());
  if (index < 0 || index >= FieldCount()) throw rtl::ERangeError(rtl::Format(msg::OutOfRange, {index}));
  return Common().GetModifiedFlag(index);
}

// ---- What the framework asks of the table's services -------------------------------------------

// The framework walks DataSource() to refuse circular links: a detail table answers its master
// source, a table that follows none (no service made) answers none.
db::TDataSource* TvrlCustomMemTable::DataSource() const {
  const TvrlMasterDetail* link = FServices.Find<TvrlMasterDetail>();
  return link ? link->MasterSource() : nullptr;
}

// The framework's protocol for a component's stored description: the rows are the service's.
void TvrlCustomMemTable::DefineProperties(rtl::TFiler& filer) {
  TDataSet::DefineProperties(filer);
  Persistence(*this).DefineProperties(filer);
}

}  // namespace vrl
