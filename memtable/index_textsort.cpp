// Sorting an index by the sort keys of its leading text field.
//
// Sorting by a leading text field collates each value once instead of at every comparison: the
// values' sort keys order them exactly as the comparison does, and only records whose leading
// values tie are compared in full.
//
// The keys live end to end in one buffer, and each entry carries eight of its key's bytes as a
// big-endian number. Entries are sorted eight key bytes at a time: by the first eight, then each
// run that shares them by the next eight, loaded once per entry and level, and so on until a run
// holds equal keys, which only the tie orders. A comparison therefore never reaches into the key
// buffer or a record's memory; the buffer is read once per entry and level, not at every
// comparison, which is what keeps large tables with many equal or similar keys from waiting on
// memory at every step of the sort.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "memtable/compare.h"
#include "memtable/index.h"
#include "memtable/index_host.h"
#include "memtable/store.h"
#include "memtable/typetable.h"

namespace vrl {

using O = TvrlifoOption;

namespace {

constexpr uint32_t kNullKey = UINT32_MAX;
constexpr size_t kChunk = 8;

struct Entry {
  uint64_t chunk;   // key bytes [depth, depth + 8) of the level being sorted, zero-padded
  int64_t tie;      // unplaced records by their id, placed ones after them, all alike
  PvrlRecord record;
  uint32_t offset;  // of the key in the buffer
  uint32_t length;  // of the key; kNullKey for a null value
};
static_assert(sizeof(Entry) == 32);

// Zero padding sorts below every key byte, so a key ending inside the chunk sorts before the keys
// that go on; the clamped length below settles keys that hold zero bytes themselves.
uint64_t ChunkAt(std::string_view key, size_t depth) {
  uint64_t chunk = 0;
  for (size_t k = 0; k < kChunk; ++k) {
    const size_t at = depth + k;
    chunk = (chunk << 8) | (at < key.size() ? static_cast<uint8_t>(key[at]) : 0u);
  }
  return chunk;
}

std::string_view KeyOf(std::string_view keys, const Entry& e) { return keys.substr(e.offset, e.length); }

size_t Clamped(const Entry& e, size_t depth) { return std::min<size_t>(e.length, depth + kChunk); }

// Sorts `entries` (no nulls) ascending or descending by their keys, equal keys by `tieLess`.
template <typename TieLess>
void SortByChunks(std::vector<Entry>& entries, std::string_view keys, bool descending, const TieLess& tieLess) {
  struct Run {
    size_t begin, end, depth;
  };
  std::vector<Run> pending{{0, entries.size(), 0}};
  while (!pending.empty()) {
    const Run run = pending.back();
    pending.pop_back();
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(run.begin);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(run.end);
    const size_t depth = run.depth;
    for (auto it = first; it != last; ++it) it->chunk = ChunkAt(KeyOf(keys, *it), depth);
    auto order = [depth](const Entry& x, const Entry& y) {
      if (x.chunk != y.chunk) return x.chunk < y.chunk ? -1 : 1;
      const size_t cx = Clamped(x, depth), cy = Clamped(y, depth);
      return cx < cy ? -1 : cx > cy ? 1 : 0;
    };
    std::sort(first, last, [&](const Entry& x, const Entry& y) {
      const int c = order(x, y);
      return descending ? c > 0 : c < 0;
    });
    for (auto i = first; i != last;) {
      auto j = i + 1;
      while (j != last && order(*i, *j) == 0) ++j;
      if (j - i > 1) {
        // Keys still going past this chunk are told apart at the next level; keys that all end
        // within it are equal.
        if (Clamped(*i, depth) == depth + kChunk) {
          pending.push_back({static_cast<size_t>(i - entries.begin()), static_cast<size_t>(j - entries.begin()),
                             depth + kChunk});
        } else {
          std::sort(i, j, tieLess);
        }
      }
      i = j;
    }
  }
}

}  // namespace

bool TvrlIndex::TextKeysApply() const {
  const TvrlFieldList& list = FIndexFieldList;
  if (list.Count() == 0 || FHost.HasOwnComparison()) return false;
  const TvrlFieldList::TvrlEntryInfo& info = list.EntryInfo(0);
  if (FieldTypeInfo(info.DataType).compare != TvrlCompareKind::AnsiText) return false;
  return !(info.Flags & (kFieldFlagVarLength | kFieldFlagCompress)) && !list.Options[0].Contains(O::mtifoPartial);
}

uint64_t TvrlIndex::KeyPrefixOf(const TvrlFieldList& list, PvrlRecord record) const {
  const uint8_t* slot = record->Data + list.FieldOfs[0];
  if (slot[0] != kPresenceValue) return 0;
  std::string key;
  if (!AnsiTextSortKey(slot + 1, list.EntryInfo(0).SlotBytes, FHost.IndexStore().LocaleID(), list.Options[0], key))
    return 0;
  return ChunkAt(key, 0);
}

// A search list may use the prefixes when its leading entry compares exactly as the index's does:
// the same slot under the same options and locale, and records whose values stay as stored.
bool TvrlIndex::PrefixesServe(const TvrlFieldList& list, bool primaryOnly) const {
  if (!FPrefixed || FDirty || !FSorted || FRowOrder) return false;
  if ((primaryOnly ? list.PrimaryCount() : list.Count()) == 0) return false;
  if (list.FieldOfs[0] != FIndexFieldList.FieldOfs[0] || list.Options[0] != FIndexFieldList.Options[0]) return false;
  if (list.EntryInfo(0).DataType != FIndexFieldList.EntryInfo(0).DataType) return false;
  return FPrefixLocale == FHost.IndexStore().LocaleID() && !FHost.HasOwnComparison() &&
         !FHost.RecalcOnIndexNeeded();
}

void TvrlIndex::AdoptKeyPrefixes(std::vector<uint64_t> prefixes) {
  if (!TextKeysApply() || FHost.RecalcOnIndexNeeded()) return DropKeyPrefixes();
  FKeyPrefixes = std::move(prefixes);
  FPrefixLocale = FHost.IndexStore().LocaleID();
  FPrefixed = true;
}

// Declines (returns false, nothing changed) where no such key exists: another leading type,
// indirect values, the table's own comparison, an unassigned value, a partial key.
bool TvrlIndex::SortByTextKeys() {
  if (!TextKeysApply()) return false;
  const TvrlFieldList& list = FIndexFieldList;
  const TvrlFieldList::TvrlEntryInfo& info = list.EntryInfo(0);
  const TvrlifoOptions options = list.Options[0];
  const int ofs = list.FieldOfs[0];
  const int32_t localeID = FHost.IndexStore().LocaleID();

  // One buffer for all keys: a million records make one allocation, not a million.
  std::vector<Entry> values, nulls;
  values.reserve(FReferences.size());
  std::string keys, key;
  for (PvrlRecord r : FReferences) {
    const uint8_t* slot = r->Data + ofs;
    if (slot[0] == kPresenceUnassigned) return false;
    Entry e{0, r->RecordNo >= 0 ? INT64_MAX : static_cast<int64_t>(r->RecordID), r,
            static_cast<uint32_t>(keys.size()), kNullKey};
    if (slot[0] == kPresenceNull) {
      nulls.push_back(e);
      continue;
    }
    if (!AnsiTextSortKey(slot + 1, info.SlotBytes, localeID, options, key)) return false;
    // Offsets are 32-bit to keep an entry small; a buffer beyond that sorts the generic way.
    if (keys.size() + key.size() >= kNullKey) return false;
    if (keys.empty()) keys.reserve(FReferences.size() * (key.size() + 8));
    keys += key;
    e.length = static_cast<uint32_t>(key.size());
    values.push_back(e);
  }

  // As CompareRecordKeys orders the leading field: nulls after values ascending, before them
  // descending, mtifoNullFirst reversing that; two nulls tie.
  const bool descending = options.Contains(O::mtifoDescending);
  const bool nullsFirst = descending != options.Contains(O::mtifoNullFirst);
  // Equal keys are equal values: with nothing but this field to compare, only the tie is left to
  // break (as TieBreak does), and no record needs to be read again.
  const bool singleField = list.Count() == 1;
  auto tieLess = [&](const Entry& x, const Entry& y) {
    if (singleField) return descending ? x.tie > y.tie : x.tie < y.tie;
    return CompareIndexKeys(list, x.record, y.record, false, true, false, false) < 0;
  };
  SortByChunks(values, keys, descending, tieLess);
  std::sort(nulls.begin(), nulls.end(), tieLess);

  std::vector<uint64_t> prefixes(FReferences.size());
  size_t at = 0;
  auto place = [&](const std::vector<Entry>& part) {
    for (const Entry& e : part) {
      prefixes[at] = e.length == kNullKey ? 0 : ChunkAt(KeyOf(keys, e), 0);
      FReferences[at++] = e.record;
    }
  };
  place(nullsFirst ? nulls : values);
  place(nullsFirst ? values : nulls);
  AdoptKeyPrefixes(std::move(prefixes));
  return true;
}

}  // namespace vrl
