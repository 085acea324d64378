// TvrlCommon::CheckInvariants: the record store against the rules every operation must leave it in.
// Tests and debugging call it between operations; nothing in the engine depends on it.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "memtable/errors.h"
#include "memtable/store.h"

namespace vrl {

namespace {

[[noreturn]] void broken(const std::string& what) { throw EMemTableInvariantError("Record store: " + what); }

std::string slotName(intptr_t slot) { return "slot " + std::to_string(slot); }

// What a stored record in slot `i` must be by itself, whatever the other slots hold.
void checkSlotRecord(intptr_t i, PvrlRecord r, intptr_t uniqueIDCounter, int32_t level) {
  if (r->RecordID != i) broken(slotName(i) + " holds a record whose RecordID is " + std::to_string(r->RecordID));
  if (!(r->Flag & kRecordFlagStored)) broken(slotName(i) + " holds a record without the stored flag");
  // A unique id the counter will give again would let a bookmark land on the wrong row.
  if (r->UniqueRecordID < 0 || r->UniqueRecordID >= uniqueIDCounter)
    broken(slotName(i) + " holds unique record id " + std::to_string(r->UniqueRecordID) + ", not below the counter " +
           std::to_string(uniqueIDCounter));
  if (r->Flag & ~(kRecordFlagStored | kRecordFlagKeep))
    broken(slotName(i) + " holds a record with flag bits " + std::to_string(r->Flag) + " that mean nothing");
  // Every record is stamped with the level it was changed at; commit and rollback move the
  // records of the level they end one level down, so none can stand above the store's level.
  if (r->TransactionLevel > level)
    broken(slotName(i) + " holds a record at transaction level " + std::to_string(r->TransactionLevel) +
           ", above the store's level " + std::to_string(level));
}

// What a prior version `v` must be by itself; `where` names it.
void checkVersion(const std::string& where, PvrlRecord v, int32_t level) {
  // A version owns the chain below it: without the stored flag freeing the record would stop
  // there and lose the rest.
  if (!(v->Flag & kRecordFlagStored)) broken(where + " lacks the stored flag");
  if (v->TransactionLevel > level)
    broken(where + " stands at transaction level " + std::to_string(v->TransactionLevel) + ", above the store's level " +
           std::to_string(level));
  if (v->Flag & ~(kRecordFlagStored | kRecordFlagKeep))
    broken(where + " has flag bits " + std::to_string(v->Flag) + " that mean nothing");
}

// FRecordID is where the next append at the end lands; any other value makes two records share
// a slot number or leaves a hole no free-slot entry names.
void checkRecordCounter(intptr_t recordID, intptr_t slots) {
  if (recordID != slots)
    broken("the record counter is " + std::to_string(recordID) + " but the list has " + std::to_string(slots) +
           " slots");
}

}  // namespace

void TvrlCommon::CheckInvariants() const {
  TvrlStoreLock lock(*this);
  const intptr_t slots = static_cast<intptr_t>(FRecords.size());
  checkRecordCounter(FRecordID, slots);

  intptr_t freeSlots = 0, heldDeleted = 0;
  std::unordered_map<intptr_t, intptr_t> slotOfUniqueID;
  for (intptr_t i = 0; i < slots; ++i) {
    const PvrlRecord r = FRecords[static_cast<size_t>(i)];
    if (!r) {
      ++freeSlots;
      continue;
    }
    checkSlotRecord(i, r, FUniqueRecordID, FTransactionLevel);
    // Bookmarks trust the unique id: two records sharing one would let a bookmark land on the
    // wrong row.
    auto [at, fresh] = slotOfUniqueID.emplace(r->UniqueRecordID, i);
    if (!fresh)
      broken(slotName(at->second) + " and " + slotName(i) + " share unique record id " +
             std::to_string(r->UniqueRecordID));
    if (r->UpdateStatus == TUpdateStatus::usDeleted) ++heldDeleted;
  }
  CheckVersionChains();
  // A tag belongs to a stored record: one left behind by a freed record would be read by nobody,
  // but a tag whose record is gone means a delete that missed the map.
  for (const auto& [unique, tag] : FTags) {
    if (tag == 0) broken("a record tag of 0 is held for unique record id " + std::to_string(unique));
    if (!slotOfUniqueID.contains(unique))
      broken("a record tag is held for unique record id " + std::to_string(unique) + ", which no slot holds");
  }

  std::vector<bool> listed(static_cast<size_t>(slots), false);
  for (intptr_t slot : FDeletedRecords) {
    if (slot < 0 || slot >= slots) broken("the free-slot list names " + slotName(slot) + ", outside the list");
    if (FRecords[static_cast<size_t>(slot)]) broken("the free-slot list names " + slotName(slot) + ", which holds a record");
    if (listed[static_cast<size_t>(slot)]) broken("the free-slot list names " + slotName(slot) + " twice");
    listed[static_cast<size_t>(slot)] = true;
  }
  // Every name on the list is a distinct free slot by now, so equal counts mean none is missing.
  if (static_cast<intptr_t>(FDeletedRecords.size()) != freeSlots) {
    for (intptr_t i = 0; i < slots; ++i)
      if (!FRecords[static_cast<size_t>(i)] && !listed[static_cast<size_t>(i)])
        broken(slotName(i) + " is free but not on the free-slot list");
  }
  // Deletes under versioning raise the deleted count and a check point sets it back; rollback and
  // undo leave it as it is, so it may run ahead of the records held as deleted, never behind them:
  // behind, the tables would stop filtering them out.
  if (FDeletedCount < heldDeleted)
    broken(std::to_string(heldDeleted) + " record(s) held as deleted but the deleted count is " +
           std::to_string(FDeletedCount));
}

void TvrlCommon::CheckVersionChains() const {
  // The store owns each version exactly once: a version is in one chain, at one place, and is
  // never a slot's record (freeing the slot's record with its versions would free it twice).
  std::unordered_map<const TvrlRecord*, intptr_t> slotOf;
  for (intptr_t i = 0; i < static_cast<intptr_t>(FRecords.size()); ++i)
    if (const PvrlRecord r = FRecords[static_cast<size_t>(i)]) slotOf.emplace(r, i);
  std::unordered_map<const TvrlRecord*, intptr_t> chainOf;
  for (intptr_t i = 0; i < static_cast<intptr_t>(FRecords.size()); ++i) {
    const PvrlRecord r = FRecords[static_cast<size_t>(i)];
    if (!r) continue;
    int depth = 0;
    for (PvrlRecord v = r->PrevRecordVersion; v; v = v->PrevRecordVersion) {
      ++depth;
      const std::string where = slotName(i) + ", version " + std::to_string(depth);
      if (auto s = slotOf.find(v); s != slotOf.end())
        broken(where + " is the record of " + slotName(s->second));
      auto [at, fresh] = chainOf.emplace(v, i);
      if (!fresh)
        broken(where + (at->second == i ? " closes a cycle in its own chain" : " is shared with " + slotName(at->second)));
      checkVersion(where, v, FTransactionLevel);
    }
  }
  // A version's tag goes with the version: one held for an address no chain holds is a free or a
  // restore that missed the map, and a later record at that address would inherit it.
  for (const auto& [version, tag] : FVersionTags) {
    if (tag == 0) broken("a version tag of 0 is held");
    auto at = chainOf.find(version);
    if (at == chainOf.end()) broken("a tag is held for a prior version that no version chain holds");
    if (version->UniqueRecordID != FRecords[static_cast<size_t>(at->second)]->UniqueRecordID)
      broken(slotName(at->second) + " holds a tagged version of another record");
  }
}

void TvrlCommon::CheckChangedRecord(PvrlRecord record) const {
  TvrlStoreLock lock(*this);
  const intptr_t slots = static_cast<intptr_t>(FRecords.size());
  checkRecordCounter(FRecordID, slots);
  // The slot handed out next must be free; the rest of the list waits for the whole check.
  if (!FDeletedRecords.empty()) {
    const intptr_t slot = FDeletedRecords.back();
    if (slot < 0 || slot >= slots) broken("the free-slot list names " + slotName(slot) + ", outside the list");
    if (FRecords[static_cast<size_t>(slot)]) broken("the free-slot list names " + slotName(slot) + ", which holds a record");
  }
  if (static_cast<intptr_t>(FDeletedRecords.size()) > slots)
    broken("the free-slot list names " + std::to_string(FDeletedRecords.size()) + " slots of " + std::to_string(slots));
  if (FDeletedCount < 0) broken("the deleted count is " + std::to_string(FDeletedCount));
  if (!record) return;
  const intptr_t slot = record->RecordID;
  if (slot < 0 || slot >= slots || FRecords[static_cast<size_t>(slot)] != record)
    broken("the changed record (RecordID " + std::to_string(slot) + ") is not the record of its slot");
  checkSlotRecord(slot, record, FUniqueRecordID, FTransactionLevel);
  // Its own chain: well formed and no cycle. Whether a version is shared with another slot's chain
  // is left to the whole check, which sees every chain.
  std::unordered_set<const TvrlRecord*> seen;
  int depth = 0;
  for (PvrlRecord v = record->PrevRecordVersion; v; v = v->PrevRecordVersion) {
    const std::string where = slotName(slot) + ", version " + std::to_string(++depth);
    if (v == record || !seen.insert(v).second) broken(where + " closes a cycle in its own chain");
    checkVersion(where, v, FTransactionLevel);
  }
}

}  // namespace vrl
