// Sorting an index by the sort keys of its leading text field.
//
// Sorting by a leading text field collates each value once instead of at every comparison: the
// values' sort keys order them exactly as the comparison does, and only records whose leading
// values tie are compared in full.
//
// Each entry carries eight of its key's bytes as a big-endian number, first the key's first eight;
// what a key holds past them lives in one buffer beside, end to end with the others, each ended by a
// zero byte (a sort key holds none of its own). Entries are sorted
// eight key bytes at a time: by the first eight, then each run that shares them by the next eight,
// loaded once per entry and level, and so on until a run holds equal keys, which only the tie
// orders. A comparison therefore never reaches into the key buffer or a record's memory; the buffer
// is read once per entry and level, not at every comparison, which is what keeps large tables with
// many equal or similar keys from waiting on memory at every step of the sort.
//
// The build's own memory is what sets a large table's peak while its index is made: an entry is
// 16 bytes (the record by its position in the reference list, which takes the sorted order at the
// end), and the entries and the keys are mapped blocks that go back to the system as
// soon as the sort is done, before the index's prefixes are made, instead of staying in the
// general allocator's heap.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memtable/alloc_faults.h"
#include "memtable/compare.h"
#include "memtable/index.h"
#include "memtable/index_host.h"
#include "memtable/store.h"
#include "memtable/typetable.h"
#include "rtl/exceptions.h"
#include "rtl/hugepages.h"

namespace vrl {

using O = TvrlifoOption;

namespace {

constexpr size_t kChunk = 8;
constexpr size_t kPage = 4096;
// Positions and key offsets are 32-bit to keep an entry small; a larger index sorts the generic way.
constexpr uint32_t kMostPositions = UINT32_MAX;

template <typename T>
using TBuildList = std::vector<T, rtl::THugePageAllocator<T>>;

struct Entry {
  uint64_t chunk;    // key bytes [depth, depth + 8) of the level being sorted, zero-padded
  uint32_t offset;   // of the key in the buffer (unused for a null)
  uint32_t position; // of the record in the reference list
};
static_assert(sizeof(Entry) == 16);

// The key's bytes from `depth` on, up to its zero byte, padded with zeros: a key ending inside the
// chunk sorts before the keys that go on. Only reads past `depth` for keys that reach it.
uint64_t ChunkAt(const char* key, size_t depth) {
  uint64_t chunk = 0;
  size_t k = 0;
  for (const char* p = key + depth; k < kChunk && *p; ++k, ++p) chunk = (chunk << 8) | static_cast<uint8_t>(*p);
  return k == 0 ? 0 : chunk << (8 * (kChunk - k));
}

// Keys hold no zero byte, so a chunk whose last byte is zero holds the end of its key: two such
// chunks that are equal belong to equal keys, and only chunks filled to the end lead further.
bool GoesOn(uint64_t chunk) { return (chunk & 0xFF) != 0; }

// Sorts `entries` (no nulls) ascending or descending by their keys, equal keys by `tieLess`. Each
// entry comes with its key's first eight bytes in `chunk` and, where the key goes on past them, the
// rest of it at `offset` in `keys`; it leaves with those first eight bytes in `chunk` again.
template <typename TieLess>
void SortByChunks(TBuildList<Entry>& entries, const char* keys, bool descending, const TieLess& tieLess) {
  struct Run {
    size_t begin, end, depth;
  };
  // The runs that went past the first level, with the first eight bytes all their keys share.
  struct FirstLevelRun {
    size_t begin, end;
    uint64_t chunk;
  };
  std::vector<FirstLevelRun> deeper;
  std::vector<Run> pending{{0, entries.size(), 0}};
  while (!pending.empty()) {
    const Run run = pending.back();
    pending.pop_back();
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(run.begin);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(run.end);
    const size_t depth = run.depth;
    if (depth > 0)
      for (auto it = first; it != last; ++it) it->chunk = ChunkAt(keys + it->offset, depth - kChunk);
    if (descending) std::sort(first, last, [](const Entry& x, const Entry& y) { return x.chunk > y.chunk; });
    else std::sort(first, last, [](const Entry& x, const Entry& y) { return x.chunk < y.chunk; });
    for (auto i = first; i != last;) {
      auto j = i + 1;
      while (j != last && j->chunk == i->chunk) ++j;
      if (j - i > 1) {
        // Keys still going past this chunk are told apart at the next level; keys that all end
        // within it are equal.
        const auto b = static_cast<size_t>(i - entries.begin()), e = static_cast<size_t>(j - entries.begin());
        if (GoesOn(i->chunk)) {
          if (depth == 0) deeper.push_back({b, e, i->chunk});
          pending.push_back({b, e, depth + kChunk});
        } else {
          std::sort(i, j, tieLess);
        }
      }
      i = j;
    }
  }
  // A deeper level sorts within its run only: the run's entries are still where it began.
  for (const FirstLevelRun& r : deeper)
    for (size_t k = r.begin; k < r.end; ++k) entries[k].chunk = r.chunk;
}

// A build list of n items, asked at the engine's growth point first. A mapped one (from a huge page
// on) is kept in ordinary pages: a build's memory is fresh each time, and a huge page makes the
// fault that first touches it wait while the system finds and clears 2 MiB (a fresh process's
// build took a tenth longer). `filled`: every item will be written, so the pages are faulted in as
// one step now rather than one trap each.
template <typename T>
void ReserveBuildList(TBuildList<T>& list, size_t n, bool filled) {
  if (n > list.capacity() && AllocationFails()) rtl::OutOfMemoryError();
  list.reserve(n);
  const size_t bytes = list.capacity() * sizeof(T) / kPage * kPage;
  if (list.capacity() * sizeof(T) < rtl::kHugePage) return;
  madvise(list.data(), bytes, MADV_NOHUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  if (filled) madvise(list.data(), n * sizeof(T) / kPage * kPage, MADV_POPULATE_WRITE);
#endif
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
  // A key holding a zero byte has no prefix the sort would give it.
  if (std::memchr(key.data(), 0, key.size())) return 0;
  return ChunkAt(key.c_str(), 0);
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
// indirect values, the table's own comparison, an unassigned value, a partial key, a key holding a
// zero byte.
bool TvrlIndex::SortByTextKeys() {
  if (!TextKeysApply()) return false;
  const TvrlFieldList& list = FIndexFieldList;
  const TvrlFieldList::TvrlEntryInfo& info = list.EntryInfo(0);
  const TvrlifoOptions options = list.Options[0];
  const int ofs = list.FieldOfs[0];
  const int32_t localeID = FHost.IndexStore().LocaleID();
  const size_t count = FReferences.size();
  if (count >= kMostPositions) return false;

  // Records that no cursor placed keep their store order before the placed ones (as TieBreak
  // orders them). Where the reference list already holds them in that order, which a rebuild from
  // the store gives, a record's position breaks the tie; otherwise the ties are kept beside.
  auto tieOf = [](PvrlRecord r) { return r->RecordNo >= 0 ? INT64_MAX : static_cast<int64_t>(r->RecordID); };
  bool tiesInOrder = true;

  // One buffer for all keys: a million records make one allocation, not a million.
  TBuildList<Entry> values, nulls;
  ReserveBuildList(values, count, true);
  TBuildList<char> keys;
  std::string key;
  int64_t lastTie = INT64_MIN;
  for (size_t i = 0; i < count; ++i) {
    const PvrlRecord r = FReferences[i];
    const uint8_t* slot = r->Data + ofs;
    if (slot[0] == kPresenceUnassigned) return false;
    const int64_t tie = tieOf(r);
    if (tie < lastTie) tiesInOrder = false;
    lastTie = tie;
    Entry e{0, 0, static_cast<uint32_t>(i)};
    if (slot[0] == kPresenceNull) {
      nulls.push_back(e);
      continue;
    }
    if (!AnsiTextSortKey(slot + 1, info.SlotBytes, localeID, options, key)) return false;
    if (std::memchr(key.data(), 0, key.size())) return false;
    // The first eight bytes go in the entry; only a key going on past them keeps the rest.
    e.chunk = ChunkAt(key.c_str(), 0);
    if (GoesOn(e.chunk)) {
      if (keys.size() + key.size() + 1 >= kMostPositions) return false;
      // Room for keys twice as long as the first: the mapping takes memory only as the keys are
      // written, while growing it would hold the old buffer and the new one at once.
      if (keys.empty()) ReserveBuildList(keys, count * (2 * key.size() + 16), false);
      e.offset = static_cast<uint32_t>(keys.size());
      keys.insert(keys.end(), key.begin() + kChunk, key.end());
      keys.push_back(0);
    }
    values.push_back(e);
  }
  TBuildList<int64_t> ties;
  if (!tiesInOrder) {
    ReserveBuildList(ties, count, true);
    for (PvrlRecord r : FReferences) ties.push_back(tieOf(r));
  }

  // As CompareRecordKeys orders the leading field: nulls after values ascending, before them
  // descending, mtifoNullFirst reversing that; two nulls tie.
  const bool descending = options.Contains(O::mtifoDescending);
  const bool nullsFirst = descending != options.Contains(O::mtifoNullFirst);
  // Equal keys are equal values: with nothing but this field to compare, only the tie is left to
  // break (as TieBreak does), and no record needs to be read again.
  const bool singleField = list.Count() == 1;
  auto tieLess = [&](const Entry& x, const Entry& y) {
    if (singleField) {
      const int64_t tx = tiesInOrder ? x.position : ties[x.position];
      const int64_t ty = tiesInOrder ? y.position : ties[y.position];
      return descending ? tx > ty : tx < ty;
    }
    return CompareIndexKeys(list, FReferences[x.position], FReferences[y.position], false, true, false, false) < 0;
  };
  SortByChunks(values, keys.data(), descending, tieLess);
  std::sort(nulls.begin(), nulls.end(), tieLess);

  // Each entry's prefix is in its chunk: the keys go before the prefixes are made.
  TBuildList<char>().swap(keys);
  TBuildList<int64_t>().swap(ties);
  if (AllocationFails()) rtl::OutOfMemoryError();
  std::vector<uint64_t> prefixes(count);

  // From here on nothing can fail. The entry at sorted place j names the position its record comes
  // from; once its prefix is taken, its chunk holds that record, so that the references are read
  // each on its own (not one after another along the permutation's cycles, each waiting on the
  // last) and written in order.
  TBuildList<Entry>& front = nullsFirst ? nulls : values;
  TBuildList<Entry>& back = nullsFirst ? values : nulls;
  auto at = [&](size_t j) -> Entry& { return j < front.size() ? front[j] : back[j - front.size()]; };
  for (size_t j = 0; j < count; ++j) {
    Entry& e = at(j);
    prefixes[j] = e.chunk;   // 0 for a null
    e.chunk = reinterpret_cast<uintptr_t>(FReferences[e.position]);
  }
  for (size_t j = 0; j < count; ++j) FReferences[j] = reinterpret_cast<PvrlRecord>(at(j).chunk);
  AdoptKeyPrefixes(std::move(prefixes));
  return true;
}

}  // namespace vrl
