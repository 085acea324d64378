// TvrlTableEngine: the store link, positioning, the record filter's verdict, storing new records,
// and the engine's side of the index-host and store-client interfaces. What the table's fetch and
// field reads call per row and per field stays in their sources, where it can be inlined:
// buffers, handles and cursor steps in memtable_cursor.cpp, slot reads and writes in
// memtable_fields.cpp; PopulateField and PopulateRecord are in populate.cpp.
#include "memtable/engine.h"

#include <algorithm>

#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

TvrlTableEngine::TvrlTableEngine(TvrlCustomMemTable& table, TvrlEngineHost& host) : table_(table), host_(host) {
  FIndexes = std::make_unique<TvrlIndexes>(static_cast<TvrlIndexHost&>(*this));
  MakePrivateStore();
}

TvrlTableEngine::~TvrlTableEngine() = default;

// ---- The store link -----------------------------------------------------------------------------

void TvrlTableEngine::MakePrivateStore() {
  FCommon = nullptr;
  FOwnCommon = std::make_unique<TvrlCommon>(this);
  FCommon = FOwnCommon.get();
  FCommon->AttachTable(this);   // the only table of a fresh store: slot 0
  FCursor.SetIndex(FIndexes->AddRowOrderIndex());
#ifndef NDEBUG
  CheckInvariants();
#endif
}

void TvrlTableEngine::AttachToStore(TvrlCommon& store) {
  // Our own store goes (closing and detaching whatever was attached to us) and theirs is ours.
  FCommon->DeAttachTable(this);
  FCommon = nullptr;
  FOwnCommon.reset();
  {
    TvrlOnFailure ownStoreAgain([this] { host_.EngineStoreDetached(); });
    store.AttachTable(this);
  }
  FCommon = &store;
  FCursor.SetIndex(FIndexes->RowOrderIndex());
#ifndef NDEBUG
  CheckInvariants();
#endif
}

void TvrlTableEngine::CheckInvariants() const {
  auto broken = [](const std::string& what) { throw EMemTableInvariantError("Table engine: " + what); };
  if (!FCommon) broken("no store");
  if (FOwnCommon && FOwnCommon.get() != FCommon) broken("a private store it does not use");
  if (FCommon->AttachedTables(FTableID) != &table_)
    broken("slot " + std::to_string(FTableID) + " of its store names another table");
  TvrlIndex* current = FCursor.Index();
  bool inSet = !current;
  for (int i = 0; i < FIndexes->Count() && !inSet; ++i) inSet = FIndexes->Items(i) == current;
  if (!inSet) broken("the cursor is on an index outside its set");
}

void TvrlTableEngine::ReleaseStore() {
  FCursor.SetIndex(nullptr);
  FIndexes.reset();
  if (FCommon) FCommon->DeAttachTable(this);
  // Our own store closes and detaches the tables still attached to it (each gets its own).
  FOwnCommon.reset();
  FCommon = nullptr;
}

void TvrlTableEngine::EmptyPositions() {
  FIndexes->EmptyAll();
  FCursor.Reset();
}

void TvrlTableEngine::SetOpenForRecords(bool open) {
  FOpenForRecords = open;
  FOwnerThread = open ? std::this_thread::get_id() : std::thread::id();
}

// ---- The cursor and the record filter -------------------------------------------------------------

bool TvrlTableEngine::OnVisibleRecord() {
  const intptr_t at = FCursor.Position();
  TvrlIndex* index = FCursor.Index();
  return at >= 0 && at < index->Count() && (!FRecordFilter.Active() || FilterRecord(index->Reference(at), false));
}

intptr_t TvrlTableEngine::VisibleCount() {
  TvrlIndex* index = FCursor.Index();
  if (!FRecordFilter.Active()) return index->Count();
  intptr_t n = 0;
  // Where the compiled filter alone decides and is tested natively, no record goes to the table.
  const bool expressionAlone = TvrlRecordFilter::ExpressionAlone(
      table_.Filtered(), static_cast<bool>(table_.OnFilterRecord()), FSettings.RecalcOnIndex);
  if (FRecordFilter.CountInPlace(*index, expressionAlone, n)) return n;
  for (intptr_t i = 0; i < index->Count(); ++i)
    if (FilterRecord(index->Reference(i), false)) ++n;
  return n;
}

void TvrlTableEngine::PositionOnBuffer(PvrlRecord buffer) {
  TvrlIndex* index = FCursor.Index();
  PvrlRecord stored = BufferStoredRecord(buffer);
  if (!stored) return;
  // The fetch position is a hint; the record itself decides (an index may have moved on).
  const intptr_t hint = buffer->RecordNo;
  if (hint >= 0 && hint < index->Count() && index->Reference(hint) == stored) {
    FCursor.SetPosition(hint);
    return;
  }
  intptr_t at = -1;
  index->SearchRecord(buffer, at, true, false);
  if (at >= 0 && index->Reference(at) == stored) FCursor.SetPosition(at);
}

void TvrlTableEngine::PositionOnRecord(PvrlRecord record) {
  TvrlIndex* index = FCursor.Index();
  index->Update();
  intptr_t at = -1;
  index->SearchRecord(record, at, true, true);
  if (at >= 0 && at < index->Count()) FCursor.SetPosition(at);
}

int TvrlTableEngine::CompareInCurrentOrder(PvrlRecord a, PvrlRecord b) const {
  TvrlIndex* index = FCursor.Index();
  intptr_t d;
  if (index->IsRowOrder()) {
    d = a->RecordID - b->RecordID;
  } else {
    d = index->CompareIndexKeys(index->IndexFieldList(), a, b, true, true, false, false);
    if (d == 0) d = a->RecordNo - b->RecordNo;
    if (d == 0) d = a->RecordID - b->RecordID;
  }
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

bool TvrlTableEngine::FilterRecord(PvrlRecord record, bool forceUseFilter) {
  if (!forceUseFilter && !FRecordFilter.Active()) return true;
  if (!record) return false;
  if (!FRecordFilter.StatusPasses(record)) return false;
  return table_.UserFilterAccepts(record, forceUseFilter);
}

bool TvrlTableEngine::EvaluateParserOnRecord(PvrlRecord record, TvrlExprParser& parser) {
  TvrlStoreLock lock(*FCommon);
  return parser.Evaluate(record);
}

void TvrlTableEngine::CreateFilterParser(std::unique_ptr<TvrlExprParser>& parser, const std::string& text,
                                         TFilterOptions options) {
  parser.reset();
  const std::string trimmed = rtl::Trim(text);
  if (!trimmed.empty()) parser = std::make_unique<TvrlExprParser>(&table_, trimmed, options);
}

// ---- Storing records ---------------------------------------------------------------------------------

void TvrlTableEngine::PopulateAutoInc(PvrlRecord record) {
  TField* autoInc = table_.AutoIncField();
  if (!autoInc || FSettings.IgnoreAutoIncPopulation) return;
  PopulateField(record, autoInc, rtl::Variant(static_cast<int32_t>(FCommon->AutoIncMax() + 1)));
}

// ---- What the indexes ask of the table ---------------------------------------------------------------

TvrlFieldHost* TvrlTableEngine::IndexTable() const { return &table_; }
TvrlFieldHost& TvrlTableEngine::StoreFieldHost() { return table_; }
// The store lets go of this table: it leaves the store for a private one of its own.
void TvrlTableEngine::StoreLeave() { table_.SetAttachedTo(nullptr); }

bool TvrlTableEngine::IndexesHoldRecords() const { return FOpenForRecords || table_.Active(); }

bool TvrlTableEngine::IndexAccepts(TvrlIndex& index, PvrlRecord record) {
  return table_.IndexScopeAccepts(index, record);
}

bool TvrlTableEngine::IndexesEnabled() const { return FEnableIndexes; }

void TvrlTableEngine::SelectIndex(TvrlIndex* target, bool positioned, intptr_t recordID) {
  // The row-order index is kept current by every change while another index is in use;
  // reloading it would put the rows back into slot order and lose inserts and moves.
  if (!target->IsOrdered() && !(target->IsRowOrder() && !target->IsDirty())) target->Rebuild();
  const bool rowOrder = target == FIndexes->RowOrderIndex();
  SetIndexFieldNames(rowOrder ? std::string() : target->IndexFields());
  SetIndexName(rowOrder ? std::string() : target->Name());
  FCursor.SetIndex(target);
  FCursor.SetPosition(std::min(FCursor.Position(), target->Count() - 1));
  if (positioned && FCursor.Position() >= 0) {
    intptr_t at = -1;
    if (recordID >= 0) target->SearchRecordID(recordID, at);
    if (at < 0 || !FilterRecord(target->Reference(at), false)) {
      FCursor.BeforeFirst();
      CursorStepForward(false);
    } else {
      FCursor.SetPosition(at);
    }
  }
}

void TvrlTableEngine::RecreateIndexes(const db::TIndexDefs& defs) {
  TvrlStoreLock lock(*FCommon);
  FIndexes->Clear();
  for (const auto& def : defs) FIndexes->Add(*def);
  FCursor.SetIndex(FIndexes->RowOrderIndex());
  FCursor.Index()->Rebuild();
  FIndexList.Clear();
}

void TvrlTableEngine::DeleteDerivedIndex(TvrlIndex* index) {
  if (!index) return;
  TvrlStoreLock lock(*FCommon);
  const std::string names = FIndexFieldNames, name = FIndexName;
  FIndexes->DeleteIndex(index);   // the cursor falls back to the base (the host's EngineIndexRemoved)
  FIndexFieldNames = names;
  FIndexName = name;
}

TvrlState TvrlTableEngine::IndexBusyState() const {
  return StoreOnOwnerThread() ? FSettings.State : TvrlState::mtstBrowse;
}

void TvrlTableEngine::SetIndexBusyState(TvrlState state) {
  if (StoreOnOwnerThread()) FSettings.State = state;
}

bool TvrlTableEngine::HasIndexFilterHandler() const { return static_cast<bool>(table_.OnFilterIndex); }

bool TvrlTableEngine::HasOwnComparison() const { return static_cast<bool>(table_.OnCompareFields); }

bool TvrlTableEngine::RecalcOnIndexNeeded() const { return FSettings.RecalcOnIndex; }

// ---- What the store asks of the table ------------------------------------------------------------------

void TvrlTableEngine::StoreRequestRefresh() {
  FRefreshRequested.store(true, std::memory_order_release);
  host_.EngineRefreshRequested();
}

bool TvrlTableEngine::StoreTableOpen() const { return FOpenForRecords; }

bool TvrlTableEngine::StoreOnOwnerThread() const {
  return FOwnerThread == std::thread::id() || FOwnerThread == std::this_thread::get_id();
}

void TvrlTableEngine::StoreReflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord,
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
  const bool allOwnCode = RecalcOnIndexNeeded() || HasOwnComparison();
  for (int i = 0; i < FIndexes->Count(); ++i)
    if (TvrlIndex* idx = FIndexes->Items(i); allOwnCode || idx->HasScopeTest()) idx->MarkDirty();
  FIndexes->ReflectToIndexes(nullptr, how, oldRecord, newRecord, -1, dontVersion);
}

void TvrlTableEngine::SaveRecordVersion(PvrlRecord stored, PvrlRecord buffer) {
  PvrlRecord version = FCommon->SaveVersion(stored);
  // A post moves the buffer's header into the stored record: it must name the new chain.
  if (buffer) buffer->PrevRecordVersion = version;
}

void TvrlTableEngine::CloseStoreTables() {
  if (FCommon->IsAnyTableActive()) FCommon->CloseTables(nullptr);
}

// ---- Row-order moves ------------------------------------------------------------------------------

bool TvrlTableEngine::MoveRecord(intptr_t source, intptr_t destination) {
  if (!CurIndex() || !CurIndex()->IsRowOrder()) return false;
  // Another table's change reaches this row-order index too: its count and order are read and
  // changed under the lock.
  TvrlStoreLock lock(*FCommon);
  const intptr_t count = CurIndex()->Count();
  if (source == destination || source < 1 || source > count || destination < 1 || destination > count) return false;
  CurIndex()->MoveReference(source - 1, destination - 1);
  return true;
}

bool TvrlTableEngine::CopyRecord(intptr_t source, intptr_t destination) {
  if (!CurIndex() || !CurIndex()->IsRowOrder()) return false;
  // The stored record is read, the indexes checked and the copy stored as one step.
  TvrlStoreLock lock(*FCommon);
  const intptr_t count = CurIndex()->Count();
  if (source == destination || source < 1 || source > count || destination < -1 || destination > count) return false;
  const PvrlRecord original = CurIndex()->Reference(source - 1);
  TvrlRecordPtr owned(FCommon->DuplicateRecord(original, true), {FCommon});
  PvrlRecord copy = owned.get();
  copy->RecordID = -1;
  copy->UniqueRecordID = -1;
  copy->PrevRecordVersion = nullptr;   // versions stay with the original
  copy->UpdateStatus = TUpdateStatus::usUnmodified;
  copy->Flag = 0;
  PopulateAutoInc(copy);
  // A copy that duplicated a unique key would leave the index unable to tell the two apart.
  Indexes().CheckRecordUniqueness(copy, nullptr);
  if (table_.AutoIncField() && !FSettings.IgnoreAutoIncPopulation)
    FCommon->SetAutoIncMax(FCommon->AutoIncMax() + 1);
  copy->TransactionLevel = FCommon->TransactionLevel();
  StoreNewRecord(owned, TvrlIndexUpdateHow::mtiuhInsert, destination == 0 ? 1 : destination);
  // The store keeps tags by unique id, and the copy has an id of its own: the tag goes with it.
  if (const intptr_t tag = FCommon->RecordTag(original)) FCommon->SetRecordTag(copy, tag);
  FCommon->CheckInvariantsAfterChange(copy);
  return true;
}

}  // namespace vrl
