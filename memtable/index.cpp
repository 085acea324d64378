#include "memtable/index.h"

#include <algorithm>
#include <strings.h>

#include "memtable/memtable.h"
#include "memtable/store.h"

namespace vrl {

using Opt = TvrlMemTableCompareOption;
using db::TIndexOption;

TvrlMemTableCompareOptions IndexOptionsToCompareOptions(db::TIndexOptions options) {
  TvrlMemTableCompareOptions out;
  if (options.Contains(TIndexOption::ixUnique)) out.Include(Opt::mtcoUnique);
  if (options.Contains(TIndexOption::ixDescending)) out.Include(Opt::mtcoDescending);
  if (options.Contains(TIndexOption::ixCaseInsensitive)) out.Include(Opt::mtcoCaseInsensitive);
  if (options.Contains(TIndexOption::ixNonMaintained)) out.Include(Opt::mtcoNonMaintained);
  return out;
}

db::TIndexOptions CompareOptionsToIndexOptions(TvrlMemTableCompareOptions options) {
  db::TIndexOptions out;
  if (options.Contains(Opt::mtcoUnique)) out.Include(TIndexOption::ixUnique);
  if (options.Contains(Opt::mtcoDescending)) out.Include(TIndexOption::ixDescending);
  if (options.Contains(Opt::mtcoCaseInsensitive)) out.Include(TIndexOption::ixCaseInsensitive);
  if (options.Contains(Opt::mtcoNonMaintained)) out.Include(TIndexOption::ixNonMaintained);
  return out;
}

// ---- TvrlIndex -------------------------------------------------------------------------------

TvrlIndex::TvrlIndex(TvrlIndex* base, std::string name, TvrlCustomMemTable* dataSet, std::string fields,
                     TvrlMemTableCompareOptions options, TvrlIndexType indexType)
    : FName(std::move(name)),
      FDataSet(dataSet),
      FIndexFields(std::move(fields)),
      FIndexOptions(options),
      FType(indexType),
      FBaseIndex(base) {}

TvrlIndex::TvrlIndex(TvrlIndex* base, const db::TIndexDef& indexDef, TvrlCustomMemTable* dataSet)
    : TvrlIndex(base, indexDef.Name(), dataSet, indexDef.Fields(), IndexOptionsToCompareOptions(indexDef.Options()),
                indexDef.Fields().empty() ? TvrlIndexType::mtitNonSorted : TvrlIndexType::mtitSorted) {}

intptr_t TvrlIndex::IndexOfRecord(PvrlRecord record) const {
  auto it = std::find(FReferences.begin(), FReferences.end(), record);
  return it == FReferences.end() ? -1 : static_cast<intptr_t>(it - FReferences.begin());
}

void TvrlIndex::Rebuild() {
  FReferences.clear();
  const TvrlCommon& store = FDataSet->Common();
  const intptr_t n = store.RecordCount();
  FReferences.reserve(static_cast<size_t>(n - store.DeletedRecordCount()));
  for (intptr_t i = 0; i < n; ++i)
    if (PvrlRecord r = store.Records(i)) FReferences.push_back(r);
  FDirty = false;
}

void TvrlIndex::Update() {
  if (FDirty) Rebuild();
}

void TvrlIndex::Reflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord, intptr_t position) {
  if (!FEnabled || FDirty) return;
  switch (how) {
    case TvrlIndexUpdateHow::mtiuhAppend:
    case TvrlIndexUpdateHow::mtiuhInsert:
      if (!newRecord) return;
      if (how == TvrlIndexUpdateHow::mtiuhInsert && position >= 0 && position < Count())
        FReferences.insert(FReferences.begin() + position, newRecord);
      else
        FReferences.push_back(newRecord);
      break;
    case TvrlIndexUpdateHow::mtiuhDelete: {
      intptr_t at = IndexOfRecord(oldRecord ? oldRecord : newRecord);
      if (at >= 0) FReferences.erase(FReferences.begin() + at);
      break;
    }
    case TvrlIndexUpdateHow::mtiuhEdit:
      // Store order does not depend on values; a stored record edited in place keeps its place.
      if (oldRecord && newRecord && oldRecord != newRecord) {
        intptr_t at = IndexOfRecord(oldRecord);
        if (at >= 0) FReferences[static_cast<size_t>(at)] = newRecord;
      }
      break;
  }
}

// ---- TvrlIndexes -----------------------------------------------------------------------------

TvrlIndex* TvrlIndexes::Add(std::unique_ptr<TvrlIndex> index) {
  FIndexes.push_back(std::move(index));
  return FIndexes.back().get();
}

TvrlIndex* TvrlIndexes::Find(std::string_view name) const {
  for (const auto& i : FIndexes)
    if (i->Name().size() == name.size() && strncasecmp(i->Name().data(), name.data(), name.size()) == 0)
      return i.get();
  return nullptr;
}

TvrlIndex* TvrlIndexes::AddRowOrderIndex() {
  if (FRowOrderIndex) {
    TvrlIndex* old = FRowOrderIndex;
    FRowOrderIndex = nullptr;
    std::erase_if(FIndexes, [old](const auto& p) { return p.get() == old; });
  }
  auto index = std::make_unique<TvrlIndex>(nullptr, kRowOrderIndexName, FDataSet, std::string(),
                                           TvrlMemTableCompareOptions{}, TvrlIndexType::mtitNonSorted);
  index->SetRowOrder(true);
  FRowOrderIndex = index.get();
  FIndexes.insert(FIndexes.begin(), std::move(index));
  return FRowOrderIndex;
}

void TvrlIndexes::DeleteIndex(TvrlIndex* index) {
  if (!index || index == FRowOrderIndex) return;
  std::erase_if(FIndexes, [index](const auto& p) { return p.get() == index; });
}

void TvrlIndexes::Clear() {
  std::erase_if(FIndexes, [this](const auto& p) { return p.get() != FRowOrderIndex; });
  if (FRowOrderIndex) FRowOrderIndex->Clear();
}

void TvrlIndexes::EmptyAll() {
  for (auto& i : FIndexes) i->Clear();
}

void TvrlIndexes::RebuildAll() {
  for (auto& i : FIndexes) i->Rebuild();
}

void TvrlIndexes::MarkAllDirty() {
  for (auto& i : FIndexes) i->MarkDirty();
}

void TvrlIndexes::UpdateAll() {
  for (auto& i : FIndexes) i->Update();
}

void TvrlIndexes::Reflect(TvrlIndexUpdateHow how, PvrlRecord oldRecord, PvrlRecord newRecord, intptr_t position) {
  for (auto& i : FIndexes) i->Reflect(how, oldRecord, newRecord, i.get() == FRowOrderIndex ? position : -1);
}

}  // namespace vrl
