// TvrlCommon::CompareRecordKeys: two records compared over a field list.
//
// The loop is the inner step of every sort and binary search, so the common case (an inline
// slot, no OnCompareFields handler) goes straight from the slot bytes to CompareFieldValue with
// what the field list cached per entry; indirect values and the handler take the slower path.
#include <vector>

#include "memtable/compare.h"
#include "memtable/errors.h"
#include "memtable/field_host.h"
#include "memtable/fieldcodec.h"
#include "memtable/store.h"

namespace vrl {

using namespace db;
using O = TvrlifoOption;

namespace {

// The null rules: nulls after values in ascending order, before them in descending order,
// mtifoNullFirst reversing that. `base` is the result for the plain ascending case.
int nullOrder(int base, TvrlifoOptions options) {
  if (options.Contains(O::mtifoDescending)) base = -base;
  if (options.Contains(O::mtifoNullFirst)) base = -base;
  return base;
}

bool stops(int stopRule, int result, bool fullCompare) {
  switch (stopRule) {
    case 0: return result != 0 || !fullCompare;
    case 1: return result < 0;
    case 2: return result > 0;
    case 3: return result <= 0;
    case 4: return result >= 0;
    default: return false;
  }
}

// The value bytes of an indirect slot: the record's own block, or, for a cursor buffer that
// holds none, the block of the stored record it was fetched from. A missing block is an empty
// value.
[[gnu::noinline, gnu::cold]] const uint8_t* locateValue(const TvrlCommon& store, PvrlRecord record, int ofs, int& size) {
  PvrlVarLength block = SlotReference(record->Data + ofs);
  if (!block && !(record->Flag & kRecordFlagStored)) {
    PvrlRecord stored = store.Resolve(HandleOf(record));
    if (!stored) throw EMemTableInvalidRecord(msg::InvalidRecord);
    block = SlotReference(stored->Data + ofs);
  }
  static const uint8_t kNothing[4] = {};
  size = block ? VarLengthSize(block) : 0;
  return block ? VarLengthBytes(block) : kNothing;
}

// The slower path: indirect (perhaps compressed) values, and the table's own comparison.
// Kept out of line so that the loop below stays small: sorting is bound by the memory latency
// of reaching scattered records, and a small loop lets the processor reach ahead.
[[gnu::noinline]] int compareSlow(const TvrlCommon& store, TvrlFieldHost* table, const TvrlFieldList& list, int entry,
                PvrlRecord keyRecord, PvrlRecord aRecord, int32_t localeID, TvrlifoOptions options,
                bool& fullCompare) {
  const TvrlFieldList::TvrlEntryInfo& info = list.EntryInfo(entry);
  TField* field = list.Fields[static_cast<size_t>(entry)];
  const int ofs = list.FieldOfs[static_cast<size_t>(entry)];
  const uint8_t* keyBytes = keyRecord->Data + ofs + 1;
  const uint8_t* valueBytes = aRecord->Data + ofs + 1;
  int keySize = info.SlotBytes, valueSize = info.SlotBytes;
  std::vector<uint8_t> keyScratch, valueScratch;   // only decompression handlers fill them
  if (info.Flags & kFieldFlagVarLength) {
    keyBytes = locateValue(store, keyRecord, ofs, keySize);
    valueBytes = locateValue(store, aRecord, ofs, valueSize);
    if (info.Flags & kFieldFlagCompress) {
      DecompressFieldValue(*table, field, keyBytes, keySize, keyScratch);
      DecompressFieldValue(*table, field, valueBytes, valueSize, valueScratch);
    }
  }
  if (table && table->OnCompareFields) {
    int result = 0;
    table->OnCompareFields(&table->FieldDataSet(), field, keyBytes, valueBytes, info.DataType, info.Size, keySize, valueSize, options,
                           fullCompare, result);
    return result;
  }
  return CompareFieldValue(keyBytes, valueBytes, info.DataType, info.Size, keySize, valueSize, localeID, options,
                           fullCompare);
}

}  // namespace

int TvrlCommon::CompareRecordKeys(const TvrlFieldList& fieldList, int maxFields, PvrlRecord keyRecord,
                                  PvrlRecord aRecord, bool ignoreNull, bool partial, bool nullsDiffer,
                                  int stopRule) const {
  if (!keyRecord || !aRecord) return 0;
  TvrlFieldHost* table = fieldList.DataSet() ? fieldList.DataSet() : FOwner ? &FOwner->StoreFieldHost() : nullptr;
  const bool ownComparison = table && table->OnCompareFields;
  const int count = fieldList.Count();
  const int n = maxFields > 0 && maxFields < count ? maxFields : count;

  // Both data blocks are asked for at once, before anything depends on either.
  const uint8_t* const keyData = keyRecord->Data;
  const uint8_t* const valueData = aRecord->Data;
  bool fullCompare = true;
  int result = 0;
  for (int i = 0; i < n; ++i) {
    const size_t e = static_cast<size_t>(i);
    TvrlifoOptions options = fieldList.Options[e];
    if (stopRule != 0) options.Exclude(O::mtifoDescending);
    if (partial) options.Include(O::mtifoPartial);
    const int ofs = fieldList.FieldOfs[e];
    const uint8_t* keySlot = keyData + ofs;
    const uint8_t* valueSlot = valueData + ofs;

    if (keySlot[0] == kPresenceNull && (ignoreNull || options.Contains(O::mtifoIgnoreNull))) continue;
    // An unassigned value takes no part, on either side: skipping it for the key only would
    // make a.compare(b) and b.compare(a) disagree, which no sort survives.
    if (keySlot[0] == kPresenceUnassigned || valueSlot[0] == kPresenceUnassigned) continue;

    if (keySlot[0] != kPresenceNull && valueSlot[0] != kPresenceNull) {
      const TvrlFieldList::TvrlEntryInfo& info = fieldList.EntryInfo(i);
      if (!ownComparison && !(info.Flags & kFieldFlagVarLength)) {
        result = CompareFieldValue(keySlot + 1, valueSlot + 1, info.DataType, info.Size, info.SlotBytes,
                                   info.SlotBytes, FLocaleID, options, fullCompare);
      } else {
        result = compareSlow(*this, table, fieldList, i, keyRecord, aRecord, FLocaleID, options, fullCompare);
      }
    } else if (keySlot[0] != kPresenceNull) {
      result = nullOrder(-1, options);
    } else if (valueSlot[0] != kPresenceNull) {
      result = nullOrder(1, options);
    } else {
      result = nullsDiffer ? nullOrder(-1, options) : 0;
    }
    if (stops(stopRule, result, fullCompare)) return result;
  }
  return result;
}

}  // namespace vrl
