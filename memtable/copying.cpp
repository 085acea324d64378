// The copying service (copying.h): LoadFromDataSet, SaveToDataSet, UpdateToDataSet and the
// update engine, CopyRecords, AssignRecord, CreateTableAs and the field property copies. The
// field map and value rules are in copy_map.cpp.
//
// Choices made here:
//   * UpdateToDataSet refuses a key text that names no field (EMemTableError) or a field the table
//     lacks (the framework's "Field '%s' not found") before any row is touched.
//   * AssignRecord and the update engine call OnSaveField only for positions the source has a
//     field at; the positions a longer destination adds get no OnSaveField.
//   * If the copy inside LoadFromDataSet fails, the clean-up cancels the row left in insert state,
//     restores EnableIndexes and rebuilds every index of the store: no index keeps a record that
//     is gone.
#include "memtable/copying.h"

#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/dbconsts.h"
#include "memtable/bulk.h"
#include "memtable/copy_map.h"
#include "memtable/copy_source_rows.h"
#include "memtable/masterdetail.h"
#include "memtable/guards.h"
#include "memtable/index_order.h"
#include "memtable/layout.h"
#include "memtable/memtable.h"
#include "memtable/slotcodec.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;
using CO = TvrlMemTableCopyTableOption;

namespace {

constexpr const char* kCannotAppendAndCopyStructure = "Cannot both append and copy structure.";
constexpr const char* kNoKeyFields = "UpdateToDataSet: no key field given.";

// The other dataset's controls, disabled for the copy unless they already were, and its
// activity, put back at the end.
struct TvrlOtherDataSet {
  TDataSet* ds;
  bool wasActive;
  bool wasDisabled;
  explicit TvrlOtherDataSet(TDataSet* d) : ds(d), wasActive(d->Active()), wasDisabled(d->ControlsDisabled()) {}
};

// Runs `work` against `destination` as saves and updates do: the controls of both datasets
// disabled (the destination's unless they already were), the destination opened when it was
// closed and in browse mode. Afterwards, however `work` ends, the destination goes to its first
// row (after a failure only when no row is left unposted), the controls come back and a
// destination that was closed is closed again.
template <typename F>
void RunAgainstDestination(TDataSet& table, TDataSet* destination, F&& work) {
  const int uncaught = std::uncaught_exceptions();
  TvrlOtherDataSet other(destination);
  if (!other.wasDisabled) destination->DisableControls();
  table.DisableControls();
  TvrlCleanupSteps cleanup;
  auto restore = [&](bool failed) {
    cleanup.Step([&] {
      if (destination->Active() && (!failed || destination->State() == TDataSetState::dsBrowse)) destination->First();
    });
    cleanup.Step([&] { table.EnableControls(); });
    cleanup.Step([&] {
      if (!other.wasActive) destination->Close();
    });
    cleanup.Step([&] {
      if (!other.wasDisabled) destination->EnableControls();
    });
  };
  try {
    if (!other.wasActive) destination->Open();
    destination->CheckBrowseMode();
    destination->UpdateCursorPos();
    work();
  } catch (...) {
    restore(true);
    throw;
  }
  restore(false);
  cleanup.FinishUnlessUnwinding(uncaught);
}

// One step of a copy's walk over `source`: passes over a row that is not one to read (added
// by the copy or met before, see copy_source_rows.h), counts the row and reports progress at
// every 100th row when the total is known, then lets OnSaveRecord reject it when the table is
// the source. False: the row is passed over or rejected, and the source has moved past it.
bool AcceptSourceRow(TvrlCustomMemTable& table, TDataSet* source, TvrlCopySourceRows& original,
                     intptr_t total, intptr_t& rows) {
  if (!original.Meet()) {
    source->Next();
    return false;
  }
  if (total > 0 && ++rows % 100 == 0)
    table.Progress(static_cast<int>(rows * 100 / total), TvrlProgressCode::mtpcCopy);
  bool accept = true;
  if (source == &table && table.OnSaveRecord) table.OnSaveRecord(&table, accept);
  if (!accept) source->Next();
  return accept;
}

// ---- The direct copy of a load -------------------------------------------------------------------
//
// A load whose rows nothing watches one by one (no dataset, record or field event, no default
// expression or auto-increment number to give, no check but the required fields', index
// maintenance off) stores its rows through the store's bulk port: each pair's value goes from
// the source field's native bytes into the record slot, with no variant, no edit buffer and no
// post. A pair goes directly only where the bytes it writes are the bytes the pair's value rule
// would write through the field objects; a load with any other pair, or a table that is watched,
// takes the posts.

enum class TvrlDirectHow : uint8_t {
  Native,   // same type and size: the native bytes are the slot's
  Text,     // the source's text into a string, cut to Size on a character boundary (an 8-bit
            // string's or memo's bytes read in place, any other source's AsString)
  Blob,     // a blob's bytes into a byte or 8-bit text blob; no bytes store null
};

struct TvrlDirectColumn {
  TField* sf;
  TField* df;
  TvrlDirectHow how;
  int offset;   // of the destination's slot in the record's data
  int room;     // the destination slot's value bytes
};

std::optional<TvrlDirectHow> directHow(TvrlCustomMemTable& table, TField& sf, TField& df, TvrlCopyRule rule) {
  if (sf.FieldKind() != TFieldKind::fkData || !IsFrameworkFieldClass(sf) || !IsFrameworkFieldClass(df)) return {};
  if (df.OnValidate || df.OnChange) return {};
  const uint8_t flags = table.Engine().DataFieldFlags(&df);
  if (flags & kFieldFlagCompress) return {};
  const TFieldType st = sf.DataType(), dt = df.DataType();
  if (df.IsBlob()) {
    // Both blobs' text forms are their bytes (no wide memo): the value and byte rules move bytes.
    if (!(flags & kFieldFlagVarLength) || !sf.IsBlob() || st == ftWideMemo || dt == ftWideMemo) return {};
    if (rule != TvrlCopyRule::Value && rule != TvrlCopyRule::Bytes) return {};
    return TvrlDirectHow::Blob;
  }
  if (flags & kFieldFlagVarLength) return {};
  if (dt == ftString) {
    // Each of these rules is the string's SetAsString of the source's AsString.
    if (rule == TvrlCopyRule::Text || rule == TvrlCopyRule::WideToUtf8 || (st == ftString && rule == TvrlCopyRule::Value))
      return TvrlDirectHow::Text;
    return {};
  }
  if (st != dt || sf.DataSize() != df.DataSize() || table.Engine().SlotValueSize(&df) != df.DataSize()) return {};
  switch (dt) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: {
      const auto& f = static_cast<const TIntegerField&>(df);
      if (f.MinValue() != 0 || f.MaxValue() != 0) return {};   // the field's own range is checked per value
      return TvrlDirectHow::Native;
    }
    case ftFloat: {
      const auto& f = static_cast<const TFloatField&>(df);
      if (f.MinValue() != 0 || f.MaxValue() != 0) return {};
      return TvrlDirectHow::Native;
    }
    default: return {};
  }
}

// Whether nothing watches the rows of a load into `table` one by one.
bool LoadUnwatched(TvrlCustomMemTable& table, TDataSet& source) {
  if (table.Engine().EnableIndexes() || !table.CanModify() || table.DataSource()) return false;
  if (table.BeforeInsert || table.AfterInsert || table.BeforePost || table.AfterPost || table.BeforeScroll ||
      table.AfterScroll || table.OnNewRecord || table.OnCalcFields || table.OnPostError || table.OnLoadRecord ||
      table.OnLoadField || table.OnCompressBlobStream)
    return false;
  // A source of the same store sees every row the copy adds (copy_source_rows.h): it takes the posts.
  if (auto* m = dynamic_cast<TvrlCustomMemTable*>(&source); m && &m->Common() == &table.Common()) return false;
  for (TField* f : table.Fields())
    if (f->FieldKind() != TFieldKind::fkData || f->DataType() == ftAutoInc || !f->DefaultExpression().empty())
      return false;
  return true;
}

// The pairs' direct plan; empty when a pair cannot go directly or the load is watched.
std::vector<TvrlDirectColumn> DirectPlan(TvrlCustomMemTable& table, TDataSet& source,
                                         const std::vector<std::tuple<TField*, TField*, TvrlCopyRule>>& pairs) {
  std::vector<TvrlDirectColumn> plan;
  if (pairs.empty() || !LoadUnwatched(table, source)) return plan;
  for (const auto& [sf, df, rule] : pairs) {
    const std::optional<TvrlDirectHow> how = directHow(table, *sf, *df, rule);
    const int offset = table.Common().GetFieldDataOffset(df);
    if (!how || offset < 0) return {};
    plan.push_back({sf, df, *how, offset, table.Engine().SlotValueSize(df)});
  }
  return plan;
}

// Fills `data`'s slots from the source's current row by `plan`.
void CopyRowDirect(TDataSet& source, const std::vector<TvrlDirectColumn>& plan, uint8_t* data) {
  for (const TvrlDirectColumn& c : plan) {
    uint8_t* slot = data + c.offset;
    switch (c.how) {
      case TvrlDirectHow::Native:
        // A fresh record's slot is null and zero; a null source leaves it so.
        if (c.sf->GetData(std::span<uint8_t>(slot + 1, static_cast<size_t>(c.room)))) slot[0] = kPresenceValue;
        else std::memset(slot + 1, 0, static_cast<size_t>(c.room));
        break;
      case TvrlDirectHow::Text: {
        std::string_view text;
        std::vector<uint8_t> raw;
        std::string copied;
        std::span<const uint8_t> view;
        if (c.sf->DataType() == ftMemo && source.GetBlobBytes(c.sf, view)) {
          if (view.empty() && c.sf->IsNull()) break;
          text = {reinterpret_cast<const char*>(view.data()), view.size()};
        } else if (c.sf->DataType() == ftString) {
          raw.resize(static_cast<size_t>(c.sf->DataSize()));
          if (!c.sf->GetData(raw)) break;
          const char* p = reinterpret_cast<const char*>(raw.data());
          text = {p, strnlen(p, raw.size())};
        } else {
          if (c.sf->IsNull()) break;
          copied = c.sf->AsString();
          text = copied;
        }
        const std::string_view kept = rtl::TruncateUtf8(text, static_cast<size_t>(c.df->Size()));
        const size_t n = std::min(kept.size(), static_cast<size_t>(c.room));
        std::memcpy(slot + 1, kept.data(), n);
        std::memset(slot + 1 + n, 0, static_cast<size_t>(c.room) - n);
        slot[0] = kPresenceValue;
        break;
      }
      case TvrlDirectHow::Blob: {
        std::span<const uint8_t> view;
        std::vector<uint8_t> copied;
        if (!source.GetBlobBytes(c.sf, view)) {
          copied = c.sf->AsBytes();
          view = copied;
        }
        if (view.empty()) break;   // no bytes are stored as null, as a blob write of none
        if (view.size() > INT32_MAX) throw rtl::EWriteError("Stream write error");
        const PvrlVarLength block = TvrlCommon::AllocVarLength(static_cast<int32_t>(view.size()), false);
        SetSlotReference(slot, block);   // the record's from here
        slot[0] = kPresenceValue;
        std::memcpy(VarLengthBytes(block), view.data(), view.size());
        break;
      }
    }
  }
}

// The walk of a load whose pairs all go directly: its rows stored through the store's bulk port
// under the store lock, with no post; returns the rows stored. A failure leaves the rows stored
// before it, as posts would, with every index marked for a rebuild.
template <typename SetCompletely>
intptr_t CopyDirect(TvrlCustomMemTable& table_, TDataSet& source, const std::vector<TvrlDirectColumn>& plan,
                    TvrlCopySourceRows& original, intptr_t count, intptr_t total, SetCompletely& setCompletely) {
  // The fields a post would refuse to leave null.
  std::vector<TField*> required;
  for (TField* f : table_.Fields())
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData) required.push_back(f);
  TvrlCommon& store = table_.Common();
  intptr_t result = 0, rows = 0;
  RaisingOutOfMemory([&] {
    // A table of another store as the source takes its store's lock in every read, inside this
    // store's lock: two loads in opposite directions between the same two stores would each hold
    // one lock and wait for the other. Every direct load nests the two in one order, the store at
    // the lower address outside (the source's reads re-enter its lock when it is taken first).
    std::optional<TvrlStoreLock> sourceLock;
    if (auto* other = dynamic_cast<TvrlCustomMemTable*>(&source);
        other && std::less<const TvrlCommon*>{}(&other->Common(), &store))
      sourceLock.emplace(other->Common());
    TvrlStoreLock lock(store);
    TvrlBulkWriter writer = store.BeginBulkLoad();
    // What the rows stored so far are when the walk fails: the store's, as posted rows are, with
    // every index to be rebuilt.
    TvrlOnFailure commitStored([&] {
      if (writer.Stored() > 0) store.MarkIndexesDirty();
    });
    const db::TUpdateStatus status = store.EnableVersioning() ? TUpdateStatus::usInserted : TUpdateStatus::usUnmodified;
    while (!source.Eof()) {
      if (!AcceptSourceRow(table_, &source, original, total, rows)) continue;
      PvrlRecord record = writer.NewRecord();
      try {
        CopyRowDirect(source, plan, record->Data);
        for (TField* f : required)
          if (record->Data[store.GetFieldDataOffset(f)] == kPresenceNull)
            DatabaseError(rtl::Format(db::msg::FieldRequired, {f->DisplayName()}), &table_);
      } catch (...) {
        writer.Discard(record);
        throw;
      }
      record->TransactionLevel = store.TransactionLevel();
      record->UpdateStatus = status;
      writer.Append(record);
      if (result == 0) store.SetIsDataModified(true);
      ++result;
      if (count > 0 && result >= count) {
        setCompletely(source.Eof());
        break;
      }
      source.Next();
    }
    writer.Commit();
  });
  return result;
}

}  // namespace

TvrlCopying& Copying(TvrlCustomMemTable& table) { return table.Services().Get<TvrlCopying>(); }

// ---- LoadFromDataSet --------------------------------------------------------------------------------

void TvrlCopying::LoadFromDataSet(TDataSet* source, TvrlMemTableCopyTableOptions copyOptions,
                                  const std::string& mapping) {
  if (!source || source == &table_) return;
  if (copyOptions.Contains(CO::mtcpoAppend) &&
      (copyOptions.Contains(CO::mtcpoStructure) || copyOptions.Contains(CO::mtcpoProperties)))
    throw EMemTableError(kCannotAppendAndCopyStructure);

  const int uncaught = std::uncaught_exceptions();
  table_.Engine().Settings().State = TvrlState::mtstLoad;
  TvrlOnExit stateBack([this] { table_.Engine().Settings().State = TvrlState::mtstBrowse; });
  if (table_.OnLoad) table_.OnLoad(&table_, TvrlMemTableStorageType::mtstDataSet, nullptr);

  if (copyOptions.Contains(CO::mtcpoStructure)) table_.Close();
  else if (!copyOptions.Contains(CO::mtcpoAppend)) table_.EmptyTable();

  TvrlOtherDataSet other(source);
  const bool wasFiltered = table_.Filtered();
  // A detail table takes every row while loading; the relation comes back with the clean-up.
  TDataSource* const wasMasterSource = table_.DataSource();
  const bool wasEnableIndexes = table_.Engine().EnableIndexes();
  bool indexesRestored = false;
  if (!copyOptions.Contains(CO::mtcpoDontDisableIndexes)) table_.Engine().SetEnableIndexes(false);
  table_.Engine().Settings().IgnoreReadOnly = true;
  if (!other.wasDisabled) source->DisableControls();
  table_.DisableControls();

  // The clean-up every load ends with, however it ends.
  auto restore = [&](TvrlCleanupSteps& cleanup) {
    cleanup.Step([&] { table_.Engine().Settings().IgnoreReadOnly = false; });
    cleanup.Step([&] {
      if (!other.wasActive) source->Close();
    });
    cleanup.Step([&] {
      if (!other.wasDisabled) source->EnableControls();
    });
    cleanup.Step([&] {
      if (wasFiltered) table_.SetFiltered(true);
    });
    cleanup.Step([&] {
      if (wasMasterSource) MasterDetail(table_).SetMasterSource(wasMasterSource);
    });
    cleanup.Step([&] { table_.EnableControls(); });
    cleanup.Step([&] {
      if (table_.Active()) {
        table_.UpdateCursorPos();
        table_.CursorPosChanged();
      }
    });
  };
  // Every index of every table on the store is rebuilt once, over the rows now there.
  // While maintenance is off the cursor walks the row-order index, which appends keep current; a
  // sorted current index would be rebuilt before every next row. It comes back after the rebuild.
  TvrlIndex* keptIndex = nullptr;
  auto rebuildStoreIndexes = [this, &keptIndex] {
    TvrlStoreLock lock(table_.Common());
    if (keptIndex) {
      for (int i = 0; i < table_.Engine().Indexes().Count(); ++i)
        if (table_.Engine().Indexes().Items(i) == keptIndex) table_.Engine().Cursor().SetIndex(keptIndex);
      keptIndex = nullptr;
    }
    for (int i = 0; i < table_.Common().AttachMaxCount(); ++i) {
      TvrlCustomMemTable* t = table_.Common().AttachedTables(i);
      TvrlStoreClient* client = t ? &t->Engine() : nullptr;
      // Asked through the store side: whether a table of another thread is open changes only
      // under the lock held here.
      if (!client || !client->StoreTableOpen()) continue;
      t->Engine().Indexes().MarkAllDirty();
      if (!client->StoreOnOwnerThread()) {
        // Another thread's table: its indexes and cursor are its thread's, which rebuilds them
        // and re-reads when it next looks, as after another thread's post.
        client->StoreRequestRefresh();
        continue;
      }
      UpdateIndexesKeepingOrder(*t);
      if (t != &table_) t->Resync({});
    }
    if (table_.Active()) table_.First();
  };
  TBookmark mark;
  try {
    if (!other.wasActive) source->Open();
    try {
      mark = source->GetBookmark();
    } catch (...) {
      mark.clear();
    }
    if (wasFiltered) table_.SetFiltered(false);
    if (wasMasterSource) MasterDetail(table_).SetMasterSource(nullptr);
    try {
      source->CheckBrowseMode();
      source->UpdateCursorPos();
    } catch (...) {
      // The source's position is re-established as far as it lets itself.
    }
    if (copyOptions.Contains(CO::mtcpoStructure)) CreateTableAs(source, copyOptions);
    if (!table_.Active()) table_.Open();
    if (!copyOptions.Contains(CO::mtcpoAppend) && copyOptions.Contains(CO::mtcpoProperties))
      CopyFieldsProperties(source, &table_);
    table_.CheckBrowseMode();
    if (!source->Bof()) source->First();
    if (!table_.Engine().EnableIndexes() && table_.Engine().CurIndex() != table_.Engine().Indexes().RowOrderIndex()) {
      keptIndex = table_.Engine().CurIndex();
      table_.Engine().Cursor().SetIndex(table_.Engine().Indexes().RowOrderIndex());
    }

    bulkLoad_ = true;
    TvrlOnExit notBulk([this] { bulkLoad_ = false; });
    const intptr_t loaded = CopyRecords(source, &table_, table_.Engine().Settings().LoadLimit,
                                        copyOptions.Contains(CO::mtcpoIgnoreErrors), mapping,
                                        copyOptions.Contains(CO::mtcpoWideStringUTF8));
    table_.Engine().Settings().LoadCount = loaded;

    table_.First();
    table_.Engine().SetEnableIndexes(wasEnableIndexes);
    indexesRestored = true;
    rebuildStoreIndexes();
    if (!mark.empty()) {
      try {
        source->GotoBookmark(mark);
      } catch (...) {
        // A bookmark the source no longer knows leaves it where the copy ended.
      }
      source->FreeBookmark(mark);
    }
  } catch (...) {
    // The failure's own clean-up: the row the copy left half-filled goes, and the indexes (off
    // while rows were added) are switched back on and rebuilt over the rows that are there.
    TvrlCleanupSteps failed;
    failed.Step([&] {
      if (table_.State() == TDataSetState::dsInsert || table_.State() == TDataSetState::dsEdit) table_.Cancel();
    });
    if (!indexesRestored) {
      table_.Engine().SetEnableIndexes(wasEnableIndexes);
      failed.Step(rebuildStoreIndexes);
    }
    failed.Step([&] {
      if (!mark.empty()) source->FreeBookmark(mark);
    });
    restore(failed);
    throw;
  }
  TvrlCleanupSteps cleanup;
  restore(cleanup);
  cleanup.FinishUnlessUnwinding(uncaught);
  table_.Common().CheckInvariantsAfterBulkChange();
}

// ---- CopyRecords ------------------------------------------------------------------------------------

intptr_t TvrlCopying::CopyRecords(TDataSet* source, TDataSet* destination, intptr_t count, bool ignoreErrors,
                                  const std::string& mapping, bool wideStringAsUTF8) {
  if (!source || !destination || source == destination) return 0;
  const std::vector<int> map = BuildCopyFieldMap(*source, *destination, mapping, true);
  struct Pair {
    int position;
    TField* sf;
    TField* df;
    TvrlCopyRule rule;
  };
  std::vector<Pair> pairs;
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i] < 0) continue;
    TField* sf = source->Fields()[map[i]];
    TField* df = destination->Fields()[static_cast<int>(i)];
    pairs.push_back({static_cast<int>(i), sf, df, ChooseCopyRule(*sf, *df, wideStringAsUTF8)});
  }

  table_.Progress(0, TvrlProgressCode::mtpcCopy);
  const intptr_t total = table_.OnProgress ? source->RecordCount() : -1;
  if (total <= 0) table_.Progress(50, TvrlProgressCode::mtpcCopy);
  // Set before the walk: complete unless the count stops the copy before the source's end.
  auto setCompletely = [this](bool completely) {
    (copyForSave_ ? table_.Engine().Settings().SavedCompletely : table_.Engine().Settings().LoadedCompletely) = completely;
  };
  setCompletely(true);
  const bool tableIsSource = source == &table_, tableIsDestination = destination == &table_;
  TvrlCopySourceRows original(*source, *destination);
  intptr_t result = 0, rows = 0;
  if (bulkLoad_ && tableIsDestination && !ignoreErrors) {
    std::vector<std::tuple<TField*, TField*, TvrlCopyRule>> rules;
    for (const Pair& p : pairs) rules.emplace_back(p.sf, p.df, p.rule);
    if (const std::vector<TvrlDirectColumn> plan = DirectPlan(table_, *source, rules); !plan.empty()) {
      result = CopyDirect(table_, *source, plan, original, count, total, setCompletely);
      table_.Progress(100, TvrlProgressCode::mtpcCopy);
      return result;
    }
  }
  while (!source->Eof()) {
    if (!AcceptSourceRow(table_, source, original, total, rows)) continue;
    destination->Append();
    for (const Pair& p : pairs) {
      try {
        if (tableIsSource && table_.OnSaveField) table_.OnSaveField(&table_, p.position, p.sf);
        CopyFieldValue(*p.sf, *p.df, p.rule);
        if (tableIsDestination && table_.OnLoadField) table_.OnLoadField(&table_, p.position, p.df);
      } catch (...) {
        if (!ignoreErrors) throw;
      }
    }
    bool accept = true;
    if (tableIsDestination && table_.OnLoadRecord) table_.OnLoadRecord(&table_, accept);
    if (accept) {
      try {
        destination->Post();
      } catch (...) {
        if (!ignoreErrors) throw;
        destination->Cancel();
      }
      ++result;
      if (count > 0 && result >= count) {
        setCompletely(source->Eof());
        break;
      }
    } else {
      destination->Cancel();
    }
    source->Next();
  }
  table_.Progress(100, TvrlProgressCode::mtpcCopy);
  return result;
}

// ---- SaveToDataSet and UpdateToDataSet --------------------------------------------------------------

void TvrlCopying::SaveToDataSet(TDataSet* destination, TvrlMemTableCopyTableOptions copyOptions,
                                const std::string& mapping) {
  if (!destination || destination == &table_) return;
  table_.Engine().Settings().State = TvrlState::mtstSave;
  TvrlOnExit stateBack([this] { table_.Engine().Settings().State = TvrlState::mtstBrowse; });
  if (table_.OnSave) table_.OnSave(&table_, TvrlMemTableStorageType::mtstDataSet, nullptr);
  RunAgainstDestination(table_, destination, [&] {
    table_.Open();
    table_.CheckBrowseMode();
    table_.First();
    copyForSave_ = true;
    TvrlOnExit forSave([this] { copyForSave_ = false; });
    const intptr_t saved = CopyRecords(&table_, destination, table_.Engine().Settings().SaveLimit,
                                       copyOptions.Contains(CO::mtcpoIgnoreErrors), mapping,
                                       copyOptions.Contains(CO::mtcpoWideStringUTF8));
    table_.Engine().Settings().SaveCount = saved;
  });
}

void TvrlCopying::UpdateToDataSet(TDataSet* destination, const std::string& keyFields, const std::string& mapping) {
  UpdateToDataSet(destination, keyFields, {TvrlMemTableUpdateFlag::mtufEdit, TvrlMemTableUpdateFlag::mtufAppend},
                  mapping);
}

void TvrlCopying::UpdateToDataSet(TDataSet* destination, const std::string& keyFields,
                                  TvrlMemTableUpdateFlags flags, const std::string& mapping) {
  table_.CheckBrowseMode();
  if (!destination || destination == &table_) return;
  // Refused before anything changes: no key at all, or a key field the table does not have.
  if (SplitFieldNames(keyFields).empty()) throw EMemTableError(kNoKeyFields);
  {
    std::vector<TField*> keys;
    table_.GetFieldList(keys, keyFields);
  }
  if (table_.OnSave) table_.OnSave(&table_, TvrlMemTableStorageType::mtstDataSet, nullptr);
  RunAgainstDestination(table_, destination, [&] {
    // The destination must know the key fields too, before any of its rows is touched.
    std::vector<TField*> destinationKeys;
    destination->GetFieldList(destinationKeys, keyFields);
    table_.Open();
    table_.CheckBrowseMode();
    UpdateRecords(&table_, destination, mapping, flags, -1, keyFields);
  });
}

intptr_t TvrlCopying::UpdateRecords(TDataSet* source, TDataSet* destination, const std::string& mapping,
                                    TvrlMemTableUpdateFlags flags, intptr_t count, const std::string& keyFields) {
  table_.Progress(0, TvrlProgressCode::mtpcUpdate);
  table_.Engine().Settings().State = TvrlState::mtstUpdate;
  TvrlOnExit stateBack([this] { table_.Engine().Settings().State = TvrlState::mtstBrowse; });
  std::vector<TField*> keys;
  table_.GetFieldList(keys, keyFields);
  const std::vector<int> map = BuildCopyFieldMap(*source, *destination, mapping, false);
  const bool tableIsSource = source == &table_, tableIsDestination = destination == &table_;

  source->First();
  const intptr_t total = source->RecordCount();
  if (total < 1) table_.Progress(50, TvrlProgressCode::mtpcCopy);
  TvrlCopySourceRows original(*source, *destination);
  intptr_t result = 0, rows = 0;
  while (!source->Eof()) {
    if (!AcceptSourceRow(table_, source, original, total, rows)) continue;
    rtl::Variant keyValues;
    if (keys.size() == 1) {
      keyValues = keys[0]->AsVariant();
    } else {
      keyValues = rtl::VarArrayCreate({{0, static_cast<int>(keys.size()) - 1}});
      for (size_t i = 0; i < keys.size(); ++i) keyValues.SetAt(static_cast<int>(i), keys[i]->AsVariant());
    }
    if (destination->Locate(keyFields, keyValues, {})) {
      if (!flags.Contains(TvrlMemTableUpdateFlag::mtufEdit)) {
        source->Next();
        continue;
      }
      destination->Edit();
    } else {
      if (!flags.Contains(TvrlMemTableUpdateFlag::mtufAppend)) {
        source->Next();
        continue;
      }
      destination->Append();
    }
    for (int i = 0; i < destination->FieldCount(); ++i) {
      TField* df = destination->Fields()[i];
      if (tableIsSource && table_.OnSaveField && i < source->FieldCount())
        table_.OnSaveField(&table_, i, source->Fields()[i]);
      if (map[static_cast<size_t>(i)] >= 0) {
        TField* sf = source->Fields()[map[static_cast<size_t>(i)]];
        if (sf->IsNull()) df->Clear();
        else df->SetAsString(sf->AsString());
      }
      if (tableIsDestination && table_.OnLoadField) table_.OnLoadField(&table_, i, df);
    }
    bool accept = true;
    if (tableIsDestination && table_.OnLoadRecord) table_.OnLoadRecord(&table_, accept);
    if (accept) {
      destination->Post();
      ++result;
      if (count > 0 && result >= count) break;
    } else {
      destination->Cancel();
    }
    source->Next();
  }
  table_.Progress(100, TvrlProgressCode::mtpcUpdate);
  return result;
}

// ---- AssignRecord -----------------------------------------------------------------------------------

void TvrlCopying::AssignRecord(TDataSet* source, TDataSet* destination) {
  if (!source || !destination || source == destination) return;
  const std::vector<int> map = BuildCopyFieldMap(*source, *destination, "", false);
  table_.Progress(0, TvrlProgressCode::mtpcCopy);
  const bool tableIsSource = source == &table_, tableIsDestination = destination == &table_;
  bool accept = true;
  if (tableIsSource && table_.OnSaveRecord) table_.OnSaveRecord(&table_, accept);
  if (!accept) return;
  destination->Edit();
  for (int i = 0; i < destination->FieldCount(); ++i) {
    TField* df = destination->Fields()[i];
    if (tableIsSource && table_.OnSaveField && i < source->FieldCount())
      table_.OnSaveField(&table_, i, source->Fields()[i]);
    if (map[static_cast<size_t>(i)] >= 0) AssignFieldValue(*source->Fields()[map[static_cast<size_t>(i)]], *df);
    if (tableIsDestination && table_.OnLoadField) table_.OnLoadField(&table_, i, df);
  }
  accept = true;
  if (tableIsDestination && table_.OnLoadRecord) table_.OnLoadRecord(&table_, accept);
  if (accept) destination->Post();
  else destination->Cancel();
  table_.Progress(100, TvrlProgressCode::mtpcCopy);
}

// ---- Structure ----------------------------------------------------------------------------------------

void TvrlCopying::CreateTableAs(TDataSet* source, TvrlMemTableCopyTableOptions copyOptions) {
  table_.Engine().CloseStoreTables();
  if (!source) return;
  if (!source->Active()) source->FieldDefs().Update();
  table_.DeleteTable();   // every field object goes: the source's structure replaces them all
  table_.FieldDefs().Clear();
  {
    TvrlStoreLock lock(table_.Common());   // the indexes are emptied under the lock, as everywhere else
    table_.Engine().Indexes().Clear();
  }
  table_.Engine().Cursor().SetIndex(table_.Engine().Indexes().RowOrderIndex());

  const TFieldDefs& from = source->FieldDefs();
  for (int i = 0; i < from.Count(); ++i) table_.FieldDefs().AddFieldDef().Assign(from[i]);
  for (int i = table_.FieldDefs().Count() - 1; i >= 0; --i) {
    TFieldDef& d = table_.FieldDefs()[i];
    if (!TvrlCommon::IsSupportedFieldType(d.DataType()) ||
        (copyOptions.Contains(CO::mtcpoOnlyActiveFields) && !source->FindField(d.Name())) || d.InternalCalcField()) {
      table_.FieldDefs().Delete(i);
      continue;
    }
    if (copyOptions.Contains(CO::mtcpoStringAsWideString) && (d.DataType() == ftString || d.DataType() == ftFixedChar))
      d.SetDataType(ftWideString);
  }
  for (int i = 0; i < table_.FieldDefs().Count(); ++i) table_.FieldDefs()[i].SetFieldNo(i + 1);

  table_.DestroyFields();
  const bool copiesFields = (copyOptions.Contains(CO::mtcpoLookup) || copyOptions.Contains(CO::mtcpoCalculated));
  bool anyCopied = false;
  if (copiesFields)
    for (TField* f : source->Fields())
      if ((f->FieldKind() == TFieldKind::fkLookup && copyOptions.Contains(CO::mtcpoLookup)) ||
          (f->FieldKind() == TFieldKind::fkCalculated && copyOptions.Contains(CO::mtcpoCalculated)))
        anyCopied = true;
  // Data fields must exist beside copied lookup or calculated fields, or the open would take the
  // field objects for the whole structure.
  if ((!source->DefaultFields() && source->FieldCount() > 0) || anyCopied) {
    CheckFieldDefs(table_.FieldDefs());
    table_.CreateFields();
    table_.SetDefaultFields(true);
  }
  if (anyCopied) {
    std::vector<TField*> sourceFields(source->Fields().begin(), source->Fields().end());
    for (TField* f : sourceFields) {
      TField* copy = nullptr;
      if (f->FieldKind() == TFieldKind::fkLookup && copyOptions.Contains(CO::mtcpoLookup))
        copy = table_.CreateFieldAs(f, copyOptions.Contains(CO::mtcpoLookupAsData));
      else if (f->FieldKind() == TFieldKind::fkCalculated && copyOptions.Contains(CO::mtcpoCalculated))
        copy = table_.CreateFieldAs(f, copyOptions.Contains(CO::mtcpoCalculatedAsData));
      if (copy && copyOptions.Contains(CO::mtcpoFieldIndex)) copy->SetIndex(f->Index());
    }
  }
  if (copyOptions.Contains(CO::mtcpoProperties)) CopyFieldsProperties(source, &table_);
  table_.ResetAutoIncState();
}

void TvrlCopying::CopyFieldProperties(TField* source, TField* destination) {
  if (!source || !destination || source == destination) return;
  destination->SetEditMask(source->EditMask());
  destination->SetDisplayWidth(source->DisplayWidth());
  destination->SetDisplayLabel(source->DisplayLabel());
  destination->SetRequired(source->Required());
  destination->SetReadOnly(source->ReadOnly());
  destination->SetVisible(source->Visible());
  destination->SetDefaultExpression(source->DefaultExpression());
  destination->SetAlignment(source->Alignment());
  destination->SetProviderFlags(source->ProviderFlags());
  if (!destination->DataSet() || !destination->DataSet()->Active()) {
    if (source->Lookup()) destination->SetFieldKind(TFieldKind::fkLookup);
    else if (destination->Lookup()) destination->SetFieldKind(TFieldKind::fkData);
    destination->SetLookupCache(source->LookupCache());
    destination->SetLookupDataSet(source->LookupDataSet());
    destination->SetLookupKeyFields(source->LookupKeyFields());
    destination->SetLookupResultField(source->LookupResultField());
    destination->SetKeyFields(source->KeyFields());
  }
  if (auto* s = dynamic_cast<TNumericField*>(source))
    if (auto* d = dynamic_cast<TNumericField*>(destination)) {
      d->SetDisplayFormat(s->DisplayFormat());
      d->SetEditFormat(s->EditFormat());
    }
  if (auto* s = dynamic_cast<TIntegerField*>(source))
    if (auto* d = dynamic_cast<TIntegerField*>(destination)) {
      d->SetMaxValue(s->MaxValue());
      d->SetMinValue(s->MinValue());
    }
  if (auto* s = dynamic_cast<TDateTimeField*>(source))
    if (auto* d = dynamic_cast<TDateTimeField*>(destination)) d->SetDisplayFormat(s->DisplayFormat());
  if (auto* s = dynamic_cast<TStringField*>(source)) destination->SetTransliterate(s->Transliterate());
  if (auto* s = dynamic_cast<TFloatField*>(source))
    if (auto* d = dynamic_cast<TFloatField*>(destination)) {
      d->SetMaxValue(s->MaxValue());
      d->SetMinValue(s->MinValue());
      d->SetPrecision(s->Precision());
      d->SetCurrency(s->Currency());
    }
  if (auto* s = dynamic_cast<TBCDField*>(source))
    if (auto* d = dynamic_cast<TBCDField*>(destination)) d->SetPrecision(s->Precision());
  if (auto* s = dynamic_cast<TBlobField*>(source)) destination->SetTransliterate(s->Transliterate());
  if (OnSetupFieldProperties) OnSetupFieldProperties(&table_, destination);
}

void TvrlCopying::CopyFieldsProperties(TDataSet* source, TDataSet* destination) {
  if (!source || !destination || source == destination) return;
  std::vector<TField*> fields(destination->Fields().begin(), destination->Fields().end());
  for (TField* df : fields)
    if (TField* sf = source->FindField(df->FieldName())) CopyFieldProperties(sf, df);
}

}  // namespace vrl
