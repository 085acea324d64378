// TvrlIndex::CheckInvariants: a clean index against the store it refers to and the rules its
// maintenance must keep. Tests and debugging call it between operations; nothing in the engine
// depends on it.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "memtable/errors.h"
#include "memtable/filter_parser.h"
#include "memtable/index.h"
#include "memtable/store.h"

namespace vrl {

namespace {
[[noreturn]] void brokenAt(const std::string& index, intptr_t position, const std::string& what) {
  throw EMemTableInvariantError("Index " + index + ", position " + std::to_string(position) + ": " + what);
}
}  // namespace

void TvrlIndex::CheckEntry(intptr_t pos, PvrlRecord r) const {
  auto broken = [&](const std::string& what) { brokenAt(FName, pos, what); };
  if (!FUpdateStatus.Contains(r->UpdateStatus))
    broken("lists the record of slot " + std::to_string(r->RecordID) + " with update status " +
           std::to_string(static_cast<int>(r->UpdateStatus)) + ", which the index does not list");
  // Only what depends on the record alone is held to the scope: the range and the filter
  // expression. A handler's verdict is the one it gave when the record was placed; it may have
  // been assigned, removed or changed its mind since (see HasHandlerScope).
  if (!RecordInRange(r) || (FFilterParser && !FFilterParser->Evaluate(r)))
    broken("lists the record of slot " + std::to_string(r->RecordID) + ", which is out of its scope");
  if (FPrefixed && FPrefixLocale == FHost.IndexStore().LocaleID()) {
    if (FKeyPrefixes.size() != FReferences.size()) broken("has key prefixes out of step with its references");
    const uint64_t prefix = FKeyPrefixes[static_cast<size_t>(pos)];
    if (prefix != 0 && prefix != KeyPrefixOf(FIndexFieldList, r))
      broken("carries a key prefix that is not the one of the record of slot " + std::to_string(r->RecordID));
  }
}

void TvrlIndex::CheckChangedRecord(PvrlRecord record) const {
  if (FDirty || !record) return;
  TvrlCommon& store = FHost.IndexStore();
  TvrlStoreLock lock(store);
  const intptr_t slots = store.RecordCount();
  if (Count() > slots)
    throw EMemTableInvariantError("Index " + FName + " lists " + std::to_string(Count()) + " records of a store of " +
                                  std::to_string(slots) + " slots");
  const intptr_t pos = PlaceOf(record);
  if (pos < 0) return;
  CheckEntry(pos, record);
  const bool ordered = FSorted && FType == TvrlIndexType::mtitSorted && !FRowOrder;
  // A neighbour's slot is found through its RecordID: unlike the whole check, which looks every
  // entry up by address first, this reads a neighbour that may have been freed (the sanitizers of
  // the test build report that read).
  for (intptr_t at : {pos - 1, pos + 1}) {
    if (at < 0 || at >= Count()) continue;
    const PvrlRecord n = Reference(at);
    if (n == record) brokenAt(FName, at, "lists the record of slot " + std::to_string(record->RecordID) + " again");
    if (n->RecordID < 0 || n->RecordID >= slots || store.Records(n->RecordID) != n)
      brokenAt(FName, at, "refers to a record that is not stored");
    CheckEntry(at, n);
    const PvrlRecord before = at < pos ? n : record, after = at < pos ? record : n;
    if (ordered && CompareIndexKeys(FIndexFieldList, before, after, false, false, false, false) > 0)
      brokenAt(FName, std::max(at, pos), "is out of order with the position before it");
  }
}

void TvrlIndex::CheckInvariants() const {
  // A deferred index is dirty and lists nothing until its first reader builds it.
  if (FBuildDeferred && (!FDirty || !FReferences.empty() || FPrefixed))
    throw EMemTableInvariantError("Index " + FName + " waits for its build yet " +
                                  (FDirty ? "lists records" : "is not marked dirty"));
  // A dirty index is rebuilt before anyone reads it and may hold records that are gone meanwhile.
  if (FDirty) return;
  TvrlCommon& store = FHost.IndexStore();
  TvrlStoreLock lock(store);
  auto broken = [&](intptr_t position, const std::string& what) {
    throw EMemTableInvariantError("Index " + FName + ", position " + std::to_string(position) + ": " + what);
  };

  // Entries are first looked up among the stored records by address, so that a reference to a
  // record that was freed is reported without being read.
  std::unordered_map<PvrlRecord, intptr_t> slotOf;
  const intptr_t slots = store.RecordCount();
  for (intptr_t i = 0; i < slots; ++i)
    if (PvrlRecord r = store.Records(i)) slotOf.emplace(r, i);

  const bool versioning = store.EnableVersioning();
  const bool ordered = FSorted && FType == TvrlIndexType::mtitSorted && !FRowOrder;
  std::unordered_map<PvrlRecord, intptr_t> positionOf;
  for (intptr_t pos = 0; pos < Count(); ++pos) {
    const PvrlRecord r = FReferences[static_cast<size_t>(pos)];
    if (!slotOf.contains(r)) broken(pos, "refers to a record that is not stored");
    if (r->RecordID < 0 || r->RecordID >= slots || store.Records(r->RecordID) != r)
      broken(pos, "refers to a record whose RecordID " + std::to_string(r->RecordID) + " is not its slot " +
                      std::to_string(slotOf[r]));
    auto [seen, fresh] = positionOf.emplace(r, pos);
    if (!fresh)
      broken(pos, "lists the record of slot " + std::to_string(r->RecordID) + " again (first at position " +
                      std::to_string(seen->second) + ")");
    CheckEntry(pos, r);
    // Keys in order. Ties are left alone: a rebuild breaks them by RecordNo and RecordID, while
    // maintenance puts an inserted record in front of its equals, and both are right.
    if (ordered && pos > 0 &&
        CompareIndexKeys(FIndexFieldList, FReferences[static_cast<size_t>(pos - 1)], r, false, false, false, false) > 0)
      broken(pos, "is out of order with the position before it");
  }

  // A range holds every row of its base within its bounds, not only rows within them: a bound
  // search that starts or ends the span in the wrong place loses rows no other check sees. Only
  // where nothing else narrows the range: a record test's verdict may have changed since.
  if (FIsRange && FBaseIndex && !FBaseIndex->FDirty && !HasScopeTest()) {
    for (intptr_t pos = 0; pos < FBaseIndex->Count(); ++pos) {
      const PvrlRecord r = FBaseIndex->Reference(pos);
      const bool belongs = FUpdateStatus.Contains(r->UpdateStatus) &&
                           (r->UpdateStatus != TUpdateStatus::usDeleted || versioning) && RecordInRange(r);
      if (belongs && !positionOf.contains(r))
        throw EMemTableInvariantError("Index " + FName + " misses the record of slot " + std::to_string(r->RecordID) +
                                      " of its base " + FBaseIndex->FName);
    }
  }

  // The row-order index is the table's whole set of rows when nothing narrows it down, nor did
  // since it was loaded.
  if (FRowOrder && !HasScopeTest() && !FIsRange && !FHandlerNarrowed) {
    for (intptr_t slot = 0; slot < slots; ++slot) {
      const PvrlRecord r = store.Records(slot);
      const bool belongs = r && FUpdateStatus.Contains(r->UpdateStatus) &&
                           (r->UpdateStatus != TUpdateStatus::usDeleted || versioning);
      if (belongs && !positionOf.contains(r))
        throw EMemTableInvariantError("Index " + FName + " misses the record of slot " + std::to_string(slot));
    }
  }
}

}  // namespace vrl
