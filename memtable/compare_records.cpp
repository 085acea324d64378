// TvrlCommon::CompareRecordKeys: two records compared over a field list.
#include <vector>

#include "memtable/compare.h"
#include "memtable/fieldcodec.h"
#include "memtable/memtable.h"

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

}  // namespace

int TvrlCommon::CompareRecordKeys(const TvrlFieldList& fieldList, int maxFields, PvrlRecord keyRecord,
                                  PvrlRecord aRecord, bool ignoreNull, bool partial, bool nullsDiffer,
                                  int stopRule) const {
  if (!keyRecord || !aRecord) return 0;
  TvrlCustomMemTable* table = fieldList.DataSet() ? fieldList.DataSet() : FOwner;
  const int count = fieldList.Count();
  const int n = maxFields > 0 && maxFields < count ? maxFields : count;

  // The value bytes of an indirect slot: the record's own block, or, for a cursor buffer that
  // holds none, the block of the stored record it was fetched from.
  auto locate = [this](PvrlRecord record, int ofs, const uint8_t*& bytes, int& size) {
    PvrlVarLength block = SlotReference(record->Data + ofs);
    if (!block && !(record->Flag & kRecordFlagStored)) {
      const intptr_t id = record->RecordID;
      if (id < 0 || id >= static_cast<intptr_t>(FRecords.size()) || !FRecords[static_cast<size_t>(id)])
        throw EMemTableInvalidRecord(msg::InvalidRecord);
      block = SlotReference(FRecords[static_cast<size_t>(id)]->Data + ofs);
    }
    bytes = block ? VarLengthBytes(block) : nullptr;
    size = block ? VarLengthSize(block) : 0;
  };
  std::vector<uint8_t> keyScratch, valueScratch;   // only compress handlers ever fill them

  bool fullCompare = true;
  int result = 0;
  for (int i = 0; i < n; ++i) {
    const size_t e = static_cast<size_t>(i);
    TvrlifoOptions options = fieldList.Options[e];
    if (stopRule != 0) options.Exclude(O::mtifoDescending);
    if (partial) options.Include(O::mtifoPartial);
    const int ofs = fieldList.FieldOfs[e];
    const uint8_t* keySlot = keyRecord->Data + ofs;
    const uint8_t* valueSlot = aRecord->Data + ofs;

    if (keySlot[0] == kPresenceNull && (ignoreNull || options.Contains(O::mtifoIgnoreNull))) continue;
    // An unassigned value takes no part, on either side: skipping it for the key only would
    // make a.compare(b) and b.compare(a) disagree, which no sort survives.
    if (keySlot[0] == kPresenceUnassigned || valueSlot[0] == kPresenceUnassigned) continue;

    if (keySlot[0] != kPresenceNull && valueSlot[0] != kPresenceNull) {
      TField* field = fieldList.Fields[e];
      const TFieldType type = field->DataType();
      const int fieldNo = fieldList.FieldNo[e];
      const uint8_t flags = fieldNo >= 1 && fieldNo <= static_cast<int>(FFieldFlags.size())
                                ? FFieldFlags[static_cast<size_t>(fieldNo - 1)] : uint8_t{0};
      const uint8_t* keyBytes = keySlot + 1;
      const uint8_t* valueBytes = valueSlot + 1;
      int keySize, valueSize;
      if (fieldNo < 1) {
        keySize = valueSize = field->DataSize();   // the room the framework gave the calculated slot
      } else if (flags & kFieldFlagVarLength) {
        locate(keyRecord, ofs, keyBytes, keySize);
        locate(aRecord, ofs, valueBytes, valueSize);
        if (flags & kFieldFlagCompress) {
          if (keyBytes) DecompressFieldValue(*table, field, keyBytes, keySize, keyScratch);
          if (valueBytes) DecompressFieldValue(*table, field, valueBytes, valueSize, valueScratch);
        }
        // A missing block is an empty value; give the comparators something to point at.
        static const uint8_t kNothing[4] = {};
        if (!keyBytes) keyBytes = kNothing, keySize = 0;
        if (!valueBytes) valueBytes = kNothing, valueSize = 0;
      } else {
        keySize = valueSize = GetFieldSize(type, field->Size());
      }
      if (table && table->OnCompareFields) {
        result = 0;
        table->OnCompareFields(table, field, keyBytes, valueBytes, type, field->Size(), keySize, valueSize, options,
                               fullCompare, result);
      } else {
        result = CompareFieldValue(keyBytes, valueBytes, type, field->Size(), keySize, valueSize, FLocaleID, options,
                                   fullCompare);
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
