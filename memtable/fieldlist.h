#pragma once
// TvrlFieldList: an ordered list of fields of one in-memory table, each with its own comparison
// options. Indexes, key searches, ranges, grouping and uniqueness checks describe "which fields,
// in which order, compared how" with one of these, and the record store's CompareRecordKeys
// (memtable/compare.h) walks it over two stored records.
//
// A list is built from a text such as "Name;Age:DN": field names separated by ";", each
// optionally followed by ":" and option letters, or by an aggregate word ("Price:SUM") or an
// extraction word ("Born:DATE:N").
//
// Ownership: the list refers to field objects and to the table it was built for (its field
// host, memtable/field_host.h); it owns neither, and must not outlive a re-open of the table
// (field objects and slot offsets change).
// Errors: Build raises the framework's EDatabaseError for an unknown field name and for a field
// that cannot be compared ("Can't index on field %s"); entries added before the failing name stay.
// No lock is taken: callers hold the store's lock when the table is shared.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/fieldtypes.h"
#include "rtl/enumset.h"

namespace db {
class TDataSet;
class TField;
}  // namespace db

namespace vrl {

class TvrlFieldHost;

// Per-field options. The bit numbers are part of stored index definitions: never reorder.
enum class TvrlifoOption : uint8_t {
  mtifoDescending,       // 0
  mtifoCaseInsensitive,  // 1
  mtifoPartial,          // 2
  mtifoIgnoreNull,       // 3
  mtifoIgnoreLocale,     // 4
  mtifoAggregate,        // 5
  mtifoAggSum,           // 6
  mtifoAggMin,           // 7
  mtifoAggMax,           // 8
  mtifoAggCount,         // 9
  mtifoAggAvg,           // 10
  mtifoAggStdDev,        // 11
  mtifoAggUsr1,          // 12
  mtifoAggUsr2,          // 13
  mtifoAggUsr3,          // 14
  mtifoIgnoreNonSpace,   // 15
  mtifoIgnoreKanatype,   // 16
  mtifoIgnoreSymbols,    // 17
  mtifoIgnoreWidth,      // 18
  mtifoExtract,          // 19
  mtifoAsDate,           // 20
  mtifoAsTime,           // 21
  mtifoAsDateTime,       // 22
  mtifoNullFirst         // 23
};
using TvrlifoOptions = rtl::EnumSet<TvrlifoOption>;

// The option set as the 32-bit word stored in files (member n is bit n), and back.
inline uint32_t OptionsToWord(TvrlifoOptions o) { return static_cast<uint32_t>(o.Bits()); }
inline TvrlifoOptions OptionsFromWord(uint32_t w) { return TvrlifoOptions::FromBits(w & 0xFFFFFFu); }

// Lets a table decide the order of two stored values itself (its OnCompareFields). `keyField`
// and `aField` point at the value bytes behind the presence bytes; the handler sets `result`
// (negative, 0, positive) and may clear `fullCompare` after a partial match. It owns the whole
// decision, descending order included.
using TvrlOnCompareFields = std::function<void(
    db::TDataSet* dataSet, db::TField* aFld, const uint8_t* keyField, const uint8_t* aField,
    db::TFieldType fieldType, int fieldSize, int keyFieldBytes, int fieldBytes, TvrlifoOptions options,
    bool& fullCompare, int& result)>;

// The aggregate and extraction words of a field list text (Build reads them). GroupBy names its
// destination's fields through the destination's grouping (memtable/grouping.h), which starts
// from GetAggregateFieldName.
// "_SUM", "_MIN" ... appended for the first aggregate function present; the name unchanged
// without one.
std::string GetAggregateFieldName(std::string_view fieldName, TvrlifoOptions options);
// "MAX", "MIN", "COUNT", "SUM", "STDDEV", "AVG", "USR1".."USR3" (exactly); else the empty set.
TvrlifoOptions GetAggregateFieldOption(std::string_view aggregateFunction);
// "DATE", "TIME", "DATETIME" or "N", optionally followed by ":N"; else the empty set.
TvrlifoOptions GetExtractFieldOption(std::string_view extractOption);

namespace msg {
inline constexpr const char* CantIndexOnField = "Can't index on field %s";
}  // namespace msg

class TvrlFieldList {
public:
  TvrlFieldList() { Clear(); }

  int Count() const { return FCount; }
  int PrimaryCount() const { return FPrimaryCount; }
  // The table the entries were added for (null while empty and never filled).
  TvrlFieldHost* DataSet() const { return FDataSet; }

  // Clears the list and fills it from `fieldNames`; ends with PrimaryCount == Count. A calculated
  // field switches the table's RecalcOnIndex on.
  void Build(TvrlFieldHost* dataSet, std::string_view fieldNames, bool aggregateFieldNaming = false);
  // Appends one entry (slot offset from the table's store); returns its position. Raises
  // "Can't index on field %s" for a field the current layout gives no slot.
  int Add(TvrlFieldHost* dataSet, db::TField* field, TvrlifoOptions value);
  // Appends an entry that names a slot directly, without a field object: records laid out by hand
  // (tests, tools). `slotBytes` is what the slot holds behind its presence byte and `flags` the
  // store's field flags (var-length, compress). Such an entry's Fields item is null and its name
  // in GetAsString is "#" and `fieldNo`.
  int AddSlot(int fieldNo, int offset, db::TFieldType dataType, int size, int slotBytes, uint8_t flags,
              TvrlifoOptions value);
  void Clear();
  int IndexOf(const db::TField* item) const;
  // First entry whose field name equals `fieldName` exactly (case matters), or null.
  db::TField* FindField(std::string_view fieldName) const;
  void ClearOptions();
  // The field names joined with ";".
  std::string GetAsString() const;
  // Replaces `target`'s entries, Count and PrimaryCount with this list's (not LocateOptions).
  void AssignTo(TvrlFieldList& target) const;
  // ORs this list's options into `target`'s, position by position, over the shorter length.
  void MergeOptionsTo(TvrlFieldList& target) const;
  // Appends each field of `order` that this list lacks, with its options there; the appended
  // entries lie behind PrimaryCount.
  void DefineAdditionalOrderFields(TvrlFieldHost* dataSet, const TvrlFieldList& order);
  // Sets `option` on the entries whose field `fieldNames` names and clears it on all others.
  void SetOptions(TvrlFieldHost* dataSet, TvrlifoOption option, std::string_view fieldNames);
  // Whether the first n entries name the same fields as `list` (n = its PrimaryCount when
  // `onlyPrimary`, else its Count; false when this list is shorter) and, with `sameCase`, agree in
  // mtifoCaseInsensitive. A longer receiver still matches, so both answer the same question.
  bool IsEqualTo(const TvrlFieldList& list, bool sameCase, bool onlyPrimary) const;
  bool StartsWith(const TvrlFieldList& list, bool sameCase, bool onlyPrimary) const;

  // Declared for stored definitions; no operation here maintains it.
  int FieldCount = 0;
  // Per entry (all four the same length; entries at or beyond Count carry no meaning).
  std::vector<int> FieldNo;
  std::vector<int> FieldOfs;
  std::vector<TvrlifoOptions> Options;
  db::TLocateOptions LocateOptions;
  std::vector<db::TField*> Fields;

  // What comparing entry i needs besides its slot offset, taken when the entry is added (like
  // FieldOfs it holds while the table stays open): the data type, the Size, the bytes an inline
  // slot holds, and the store's field flags (var-length, compress).
  struct TvrlEntryInfo {
    db::TFieldType DataType = db::ftUnknown;
    uint8_t Flags = 0;
    int Size = 0;
    int SlotBytes = 0;
  };
  const TvrlEntryInfo& EntryInfo(int i) const { return FEntryInfo[static_cast<size_t>(i)]; }

private:
  static constexpr int kGrowth = 20;
  int append(db::TField* field, int fieldNo, int offset, const TvrlEntryInfo& info, TvrlifoOptions value);
  std::vector<TvrlEntryInfo> FEntryInfo;
  int FCount = 0;
  int FPrimaryCount = 0;
  TvrlFieldHost* FDataSet = nullptr;
};

}  // namespace vrl
