// The stream format framework: option sets, field maps, and the table made quiet for a save or a
// load and restored afterwards.
#include "memtable/streamformat.h"

#include "memtable/guards.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "memtable/ranges.h"
#include "memtable/typetable.h"

namespace vrl {

using db::TField;
using db::TFieldKind;

bool IsStreamBlobType(db::TFieldType type) { return FieldTypeInfo(type).IsBlob(); }

// Each flag is set only after its call has returned, so if Lock raises, FControlsDisabled is
// already true and FLocked still false, and the End phase gives back just what was taken. A
// standalone store is not locked here, and FLocked stays false for it.
void TvrlCustomStreamFormat::QuietTable(TvrlCustomMemTable& table) {
  table.DisableControls();
  FControlsDisabled = true;
  if (!table.Common().Standalone()) {
    table.Common().Lock();
    FLocked = true;
  }
}

TvrlCustomStreamFormat::TvrlCustomStreamFormat(rtl::TComponent* owner)
    : rtl::TComponent(owner), FormatSettings(rtl::TFormatSettings::Create()) {}

TvrlCustomStreamFormat::~TvrlCustomStreamFormat() = default;

void TvrlCustomStreamFormat::Assign(const rtl::TObject* source) {
  // A null source and an object of another class both give a null cast, so both raise before any
  // option set has changed.
  const auto* src = dynamic_cast<const TvrlCustomStreamFormat*>(source);
  if (!src) throw rtl::EConvertError("Cannot assign to a stream format");
  sfData = src->sfData;
  sfCalculated = src->sfCalculated;
  sfLookup = src->sfLookup;
  sfNonVisible = src->sfNonVisible;
  sfBlobs = src->sfBlobs;
  sfDef = src->sfDef;
  sfIndexDef = src->sfIndexDef;
  sfFiltered = src->sfFiltered;
  sfIgnoreRange = src->sfIgnoreRange;
  sfIgnoreMasterDetail = src->sfIgnoreMasterDetail;
  sfDeltas = src->sfDeltas;
  sfDontFilterDeltas = src->sfDontFilterDeltas;
  sfAppend = src->sfAppend;
  sfFieldKind = src->sfFieldKind;
  sfFromStart = src->sfFromStart;
}

void TvrlCustomStreamFormat::ClearStreams() {
  ReleaseWorkStream();
  FOrigStream = nullptr;
}

// FWorkStream may point to the private memory stream or to the caller's stream. Only the private
// one is held by FOwnWorkStream, so the reset frees that one and does nothing when the phases
// worked directly on the caller's stream.
void TvrlCustomStreamFormat::ReleaseWorkStream() {
  FWorkStream = nullptr;
  FOwnWorkStream.reset();
}

// ---- Table state reached for descendants ---------------------------------------------------------

void TvrlCustomStreamFormat::SetSaveProgress(TvrlCustomMemTable& table, intptr_t count, bool completely) {
  // The values replace the earlier ones and are not added to them, so a descendant reporting
  // progress passes its running total. SetLoadProgress works the same way.
  table.Engine().Settings().SaveCount = count;
  table.Engine().Settings().SavedCompletely = completely;
}

void TvrlCustomStreamFormat::SetLoadProgress(TvrlCustomMemTable& table, intptr_t count, bool completely) {
  table.Engine().Settings().LoadCount = count;
  table.Engine().Settings().LoadedCompletely = completely;
}

void TvrlCustomStreamFormat::RecalcRecord(TvrlCustomMemTable& table, TvrlRecord* record) {
  table.RecalcRecord(record);
}

void TvrlCustomStreamFormat::ResetAutoInc(TvrlCustomMemTable& table) { table.ResetAutoIncState(); }

// ---- Field choice --------------------------------------------------------------------------------

void TvrlCustomStreamFormat::DetermineSaveFields(TvrlCustomMemTable& table) {
  using D = TvrlStreamFlagData;
  const int n = table.FieldCount();
  // An entry stays -1 unless a rule below admits the field. With the default option sets, a
  // visible data field, a calculated field and another data field give {0, -1, 2}, because
  // sfCalculated starts empty.
  SaveFields.assign(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    const TField& f = *table.Fields()[i];
    int& entry = SaveFields[static_cast<size_t>(i)];
    if (IsStreamBlobType(f.DataType())) {
      if (!sfBlobs.Contains(TvrlStreamFlagBlobs::sfSaveBlobs)) continue;
      // An admitted blob has its entry before the switch runs. The listed field kinds can only set
      // the same index again; only the default branch or the visibility test below takes it away.
      entry = i;
    }
    switch (f.FieldKind()) {
      case TFieldKind::fkData: case TFieldKind::fkInternalCalc:
        if (sfData.Contains(D::sfSaveData)) entry = i;
        break;
      case TFieldKind::fkCalculated:
        if (sfCalculated.Contains(TvrlStreamFlagCalculated::sfSaveCalculated)) entry = i;
        break;
      case TFieldKind::fkLookup:
        if (sfLookup.Contains(TvrlStreamFlagLookup::sfSaveLookup)) entry = i;
        break;
      default:
        entry = -1;
    }
    if (!f.Visible() && !sfNonVisible.Contains(TvrlStreamFlagNonVisible::sfSaveNonVisible)) entry = -1;
  }
}

// The field kind must be admitted first; the blob and visibility tests can only withdraw that
// permission. A hidden blob data field therefore needs sfLoadData, sfLoadBlobs and
// sfLoadNonVisible together.
bool TvrlCustomStreamFormat::LoadAllowed(const TField& f) const {
  bool keep = false;
  switch (f.FieldKind()) {
    case TFieldKind::fkData: case TFieldKind::fkInternalCalc:
      keep = sfData.Contains(TvrlStreamFlagData::sfLoadData);
      break;
    case TFieldKind::fkCalculated: keep = sfCalculated.Contains(TvrlStreamFlagCalculated::sfLoadCalculated); break;
    case TFieldKind::fkLookup: keep = sfLookup.Contains(TvrlStreamFlagLookup::sfLoadLookup); break;
    default: keep = false;
  }
  if (IsStreamBlobType(f.DataType()) && !sfBlobs.Contains(TvrlStreamFlagBlobs::sfLoadBlobs)) keep = false;
  if (!f.Visible() && !sfNonVisible.Contains(TvrlStreamFlagNonVisible::sfLoadNonVisible)) keep = false;
  return keep;
}

void TvrlCustomStreamFormat::GetLoadFieldNames(TvrlCustomMemTable& table, std::vector<std::string>& names,
                                               bool /*afterDefinitions*/) {
  // The number of names returned fixes the number of load positions, since DetermineLoadFields
  // sizes both of its maps by it.
  names.clear();
  for (TField* f : table.Fields()) names.push_back(f->DisplayName());
}

void TvrlCustomStreamFormat::MatchLoadField(TvrlCustomMemTable&, const std::string&, int, int, int& fieldIndex,
                                            bool) {
  fieldIndex = -1;
}

// Runs twice per load: from BeginLoad with afterDefinitions false, and from Load with true once
// LoadDefinitions is done. Each run rebuilds both maps, so widths noted before the second run are
// lost.
void TvrlCustomStreamFormat::DetermineLoadFields(TvrlCustomMemTable& table, bool afterDefinitions) {
  std::vector<std::string> names;
  GetLoadFieldNames(table, names, afterDefinitions);
  const int n = static_cast<int>(names.size());
  LoadFields.assign(static_cast<size_t>(n), -1);
  LoadFieldWidths.assign(static_cast<size_t>(n), -1);
  for (int p = 0; p < n; ++p) {
    int& entry = LoadFields[static_cast<size_t>(p)];
    MatchLoadField(table, names[static_cast<size_t>(p)], n, p, entry, afterDefinitions);
    // The upper bound is tested before the entry is used to index the fields. In a table of 3
    // fields a match of 3 becomes -1, so that position's value is dropped.
    if (entry >= table.FieldCount()) entry = -1;
    if (entry >= 0 && !LoadAllowed(*table.Fields()[entry])) entry = -1;
  }
}

// ---- Save ----------------------------------------------------------------------------------------

void TvrlCustomStreamFormat::BeginSave(TvrlCustomMemTable& table) {
  // The filter state is noted and the saved indexes are cleared before QuietTable can raise, so
  // EndSave never puts back an index left from an earlier save.
  FWasFiltered = table.Filtered();
  FSavedDetailIndex = FSavedRangeIndex = nullptr;
  QuietTable(table);
  table.Engine().Settings().State = TvrlState::mtstSave;
  table.Progress(0, TvrlProgressCode::mtpcSave);
  // The current index is read once, before any switch below. Both saved pointers are taken from
  // it, so when both are set they name the same index.
  TvrlIndex* current = table.Engine().CurIndex();
  const TvrlMasterDetail* detail = table.Services().Find<TvrlMasterDetail>();
  const TvrlRanges* range = table.Services().Find<TvrlRanges>();
  FWasMasterLinkUsed = current && detail && current == detail->DetailIndex();
  FWasRangeActive = current && range && current == range->RangeIndex();
  FSavedDetailIndex = FWasMasterLinkUsed ? current : nullptr;
  FSavedRangeIndex = FWasRangeActive ? current : nullptr;
  if (FWasFiltered && sfFiltered.Contains(TvrlStreamFlagFiltered::sfSaveFiltered)) table.SetFiltered(false);
  if (FWasMasterLinkUsed && sfIgnoreMasterDetail.Contains(TvrlStreamFlagIgnoreMasterDetail::sfSaveIgnoreMasterDetail) &&
      table.Engine().CurIndex()->Base()) {
    // Derived switches both ways: the names of the user's order (IndexFieldNames, IndexName)
    // stay what they were, not those of the detail or range index put back at the end.
    table.SwitchToDerivedIndex(table.Engine().CurIndex()->Base());
    MasterDetail(table).SetMasterLinkUsed(false);
  }
  // The master-detail switch above may already have left this index. The comparison with CurIndex
  // then keeps the range branch from switching a second time.
  if (FWasRangeActive && sfIgnoreRange.Contains(TvrlStreamFlagIgnoreRange::sfSaveIgnoreRange) &&
      table.Engine().CurIndex() == FSavedRangeIndex && FSavedRangeIndex->Base())
    table.SwitchToDerivedIndex(FSavedRangeIndex->Base());
  // With a compression handler the phases write to memory, and the handler gets the finished image
  // in EndSave.
  if (OnCompress) {
    FOwnWorkStream = std::make_unique<rtl::TMemoryStream>();
    FWorkStream = FOwnWorkStream.get();
  } else {
    FWorkStream = FOrigStream;
  }
  // Append wins if both flags are set. sfSaveInsert alone leaves the stream's content and position
  // as they are, and with neither flag the old content is cut and writing starts at 0.
  if (sfAppend.Contains(TvrlStreamFlagAppend::sfSaveAppend)) {
    FWorkStream->Seek(0, rtl::TSeekOrigin::soEnd);
  } else if (!sfAppend.Contains(TvrlStreamFlagAppend::sfSaveInsert)) {
    // Only a stream holding something is cut: a device (/dev/null, a full disk's /dev/full) is
    // empty already and cannot be cut, yet takes the image.
    if (FWorkStream->Size() != 0) FWorkStream->SetSize(0);
    FWorkStream->SetPosition(0);
  }
  DetermineSaveFields(table);
  table.UpdateFilteredState();
}

void TvrlCustomStreamFormat::Save(TvrlCustomMemTable& table) {
  // An exception in any phase skips OnAfterSave. When compression is on, OnAfterSave runs before
  // the compressed image reaches the caller's stream, because OnCompress is called only in
  // EndSave.
  if (OnBeforeSave) OnBeforeSave(this);
  SaveDefinitions(table);
  SaveRecords(table);
  if (OnAfterSave) OnAfterSave(this);
}

void TvrlCustomStreamFormat::EndSave(TvrlCustomMemTable& table) {
  TvrlOnExit release([this] { ReleaseWorkStream(); });
  // FWorkStream is still null if BeginSave stopped before choosing a stream, and then there is
  // nothing to compress.
  if (OnCompress && FWorkStream && FOrigStream) OnCompress(&table, *FWorkStream, *FOrigStream);
  TvrlCleanupSteps step;
  // The index comes back before the link is marked as used, mirroring BeginSave, which left the
  // index first and then cleared the mark.
  step.Step([&] {
    if (FSavedDetailIndex && table.Engine().CurIndex() != FSavedDetailIndex)
      table.SwitchToDerivedIndex(FSavedDetailIndex);
    if (FSavedDetailIndex) MasterDetail(table).SetMasterLinkUsed(true);
  });
  step.Step([&] {
    if (FSavedRangeIndex && table.Engine().CurIndex() != FSavedRangeIndex) table.SwitchToDerivedIndex(FSavedRangeIndex);
  });
  step.Step([&] {
    if (table.Filtered() != FWasFiltered) table.SetFiltered(FWasFiltered);
  });
  FSavedDetailIndex = FSavedRangeIndex = nullptr;
  table.Engine().Settings().State = TvrlState::mtstBrowse;
  step.Step([&] { table.Progress(100, TvrlProgressCode::mtpcSave); });
  // The index and filter are put back while the lock is still held. The flag is cleared before
  // Unlock, so a repeated call cannot unlock twice.
  if (FLocked) {
    FLocked = false;
    table.Common().Unlock();
  }
  step.Step([&] { table.UpdateFilteredState(); });
  if (FControlsDisabled) {
    FControlsDisabled = false;
    step.Step([&] { table.EnableControls(); });
  }
  step.Finish();
}

// ---- Load ----------------------------------------------------------------------------------------

void TvrlCustomStreamFormat::BeginLoad(TvrlCustomMemTable& table) {
  // Both settings are read before QuietTable and before they are switched off below, so EndLoad
  // has the right values to put back even if this phase stops early.
  FWasPersistent = Persistence(table).Persistent();
  FWasEnableIndexes = table.Engine().EnableIndexes();
  QuietTable(table);
  table.Engine().Settings().State = TvrlState::mtstLoad;
  Persistence(table).SetPersistent(false);
  // Records are loaded without index upkeep; EndLoad marks the indexes dirty and rebuilds them in
  // one go.
  table.Engine().SetEnableIndexes(false);
  table.Engine().Settings().IgnoreReadOnly = true;
  table.Engine().Settings().IgnoreAutoIncPopulation = true;
  FBookmark.clear();
  // The bookmark stays empty for a closed or empty table or without AutoReposition, and
  // RestorePosition then goes to the first record.
  if (table.Active() && table.Engine().Settings().AutoReposition && !table.IsEmpty()) FBookmark = table.GetBookmark();
  table.Progress(0, TvrlProgressCode::mtpcLoad);
  const bool fromStart = sfFromStart.Contains(TvrlStreamFlagFromStart::sfLoadFromStart);
  if (OnDeCompress) {
    FOwnWorkStream = std::make_unique<rtl::TMemoryStream>();
    FWorkStream = FOwnWorkStream.get();
    if (fromStart) FOrigStream->SetPosition(0);
    OnDeCompress(&table, *FOrigStream, *FWorkStream);
    // The handler leaves the memory stream positioned after what it wrote, so it is rewound for
    // the load phases. This happens whatever sfFromStart says, as that option concerns only the
    // caller's stream.
    FWorkStream->SetPosition(0);
  } else {
    FWorkStream = FOrigStream;
    if (fromStart) FWorkStream->SetPosition(0);
  }
  DetermineLoadFields(table, false);
}

void TvrlCustomStreamFormat::Load(TvrlCustomMemTable& table) {
  if (OnBeforeLoad) OnBeforeLoad(this);
  LoadDefinitions(table);
  // LoadDefinitions may have changed the table's fields, which would make the indexes found in
  // BeginLoad point to the wrong ones.
  DetermineLoadFields(table, true);
  // Empty means that no position was named at all. A map holding only -1 passes, and its values
  // are dropped.
  if (LoadFields.empty()) throw EMemTableError("Couldnt determine field count for load.");
  LoadRecords(table);
  if (OnAfterLoad) OnAfterLoad(this);
}

void TvrlCustomStreamFormat::EndLoad(TvrlCustomMemTable& table) {
  TvrlOnExit release([this] { ReleaseWorkStream(); });
  TvrlCleanupSteps step;
  // Widths are kept per load position and reach the field through LoadFields. With LoadFields {2,
  // -1, 0} and widths {12, 5, -1}, field 2 gets width 12 and nothing else changes. The bounds are
  // tested again because the field list may have changed since the map was built.
  for (size_t p = 0; p < LoadFieldWidths.size() && p < LoadFields.size(); ++p)
    if (LoadFieldWidths[p] > 0 && LoadFields[p] >= 0 && LoadFields[p] < table.FieldCount())
      table.Fields()[LoadFields[p]]->SetDisplayWidth(LoadFieldWidths[p]);
  Persistence(table).SetPersistent(FWasPersistent);
  table.Engine().SetEnableIndexes(FWasEnableIndexes);
  table.Engine().Settings().IgnoreReadOnly = false;
  table.Engine().Settings().IgnoreAutoIncPopulation = false;
  // The indexes must be enabled again before this step. The lock taken inside covers a standalone
  // store, which QuietTable left unlocked; for other stores it nests in the lock still held.
  step.Step([&] {
    if (table.Engine().IsOpenForRecords()) {
      table.Common().MarkIndexesDirty();
      // The indexes nothing reads yet are built when something first asks for their order.
      TvrlStoreLock lock(table.Common());
      table.Engine().Indexes().DeferBuilds(table.Engine().CurIndex());
      table.Common().RebuildIndexes();
    }
  });
  if (FLocked) {
    FLocked = false;
    table.Common().Unlock();
  }
  // The cursor is placed before the controls are enabled, so they come back to the final position.
  step.Step([&] { RestorePosition(table); });
  if (FControlsDisabled) {
    FControlsDisabled = false;
    step.Step([&] { table.EnableControls(); });
  }
  step.Step([&] { table.Progress(100, TvrlProgressCode::mtpcLoad); });
  // Positioning, enabling the controls and the last progress report still run in mtstLoad; only
  // the field variables and the refresh see mtstBrowse.
  table.Engine().Settings().State = TvrlState::mtstBrowse;
  step.Step([&] {
    if (table.Engine().Settings().AutoUpdateFieldVariables) table.UpdateFieldVariables();
  });
  step.Step([&] { RefreshAfterLoad(table); });
  step.Finish();
}

void TvrlCustomStreamFormat::RestorePosition(TvrlCustomMemTable& table) {
  if (!table.Active()) {
    FBookmark.clear();
    return;
  }
  if (table.Engine().Settings().AutoReposition && !FBookmark.empty()) {
    // The bookmark is taken out of the member first, so it is used at most once even if
    // GotoBookmark raises. The clear is needed because a moved-from value need not be empty.
    const db::TBookmark mark = std::move(FBookmark);
    FBookmark.clear();
    // The load may have removed or replaced the marked record; an invalid bookmark falls through
    // to First.
    if (table.BookmarkValid(mark)) {
      table.GotoBookmark(mark);
      return;
    }
  }
  FBookmark.clear();
  table.First();
}

void TvrlCustomStreamFormat::RefreshAfterLoad(TvrlCustomMemTable& table) {
  if (table.Active()) table.Refresh();
}

}  // namespace vrl
