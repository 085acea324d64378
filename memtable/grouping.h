#pragma once
// TvrlGrouping: the set-oriented reads of a table, a service of the table (memtable/service.h).
// Grouping (GroupBy, Distinct, Aggregate; grouping.cpp) and extraction (Extract, GetRows;
// extraction.cpp) are one service: they read the same field list texts, the same rows (those of
// the current index, so a range narrows them, that the table's record filter shows; GetRows moves
// the cursor and sees what it sees), and extraction keeps no state of its own.
//
// Field list texts are those TvrlFieldList::Build reads; an aggregate entry is "Name:SUM" (MIN,
// MAX, COUNT, AVG, STDDEV, USR1..USR3), an extraction entry "Name:DATE" (TIME, DATETIME, N,
// "...:N"). Unknown names and unusable fields raise Build's errors.
//
// State: the group index the service made for the last grouping (dropped by the next grouping,
// gone with the table's indexes when it closes and forgotten when the index is removed), the
// user aggregate handler and the aggregate field naming.
//
// Ownership and lifetime: one per table, owned by the table's service set (made on first use by
// Grouping(table), destroyed with the table); it holds a reference to its table.
//
// Locking: each operation takes the table's store lock for its run; GroupBy posts into its
// destination, which takes the destination's lock (a different store, or the same re-entrant
// lock). Threads: a service belongs to its table's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/dataset.h"
#include "memtable/fieldlist.h"
#include "memtable/group_types.h"
#include "memtable/service.h"
#include "rtl/strings.h"
#include "rtl/variant.h"

namespace vrl {

class TvrlCustomMemTable;
class TvrlIndex;

// Names the destination field of an aggregate entry: `name` holds the standard name ("F_SUM")
// and may be changed; `fieldName` and `options` are the entry's.
using TvrlAggregateFieldNameEvent = std::function<void(db::TDataSet* dataSet, const std::string& fieldName,
                                                       TvrlifoOptions options, std::string& name)>;

class TvrlGrouping final : public TvrlTableService {
public:
  explicit TvrlGrouping(TvrlCustomMemTable& table);

  // ---- Grouping (grouping.cpp) ----
  // Fills `dest` (Reset first, then defined from the lists: group fields keep their type, an
  // aggregate "F:FN" becomes "F_FN" as dest's grouping names it, ftFloat for AVG/STDDEV/USRn,
  // ftInteger for COUNT, the source's type otherwise) with one row per group in the group fields'
  // order. Raises rtl::Exception "Field must be listed as group field or be covered by aggregate
  // function." for a plain aggregate-list entry that is not a group field (dest keeps the rows
  // posted so far). USR1..USR3 call dest's grouping's OnUserAggregate.
  void GroupBy(TvrlCustomMemTable* dest, const std::string& groupFields, const std::string& aggregateFields);
  // The grouping engine on ready lists: `sourceGroup` and `sourceAggregate` over this table,
  // `destAggregate` over the open `dest`, entry for entry with `sourceAggregate`. With no
  // aggregate entries no group is formed and nothing is posted.
  void GroupBy(TvrlCustomMemTable* dest, const TvrlFieldList& sourceGroup, const TvrlFieldList& sourceAggregate,
               const TvrlFieldList& destAggregate);
  // A new table without owner, grouped into; the caller owns it.
  std::unique_ptr<TvrlCustomMemTable> GroupBy(const std::string& groupFields, const std::string& aggregateFields);
  void Distinct(TvrlCustomMemTable* dest, const std::string& distinctFields);
  std::unique_ptr<TvrlCustomMemTable> Distinct(const std::string& distinctFields);
  // Null for an empty list; one result value for one entry; else a 0-based array of them.
  // USR1..USR3 call this service's OnUserAggregate.
  rtl::Variant Aggregate(const std::string& aggregateFields);
  // Closes the table and drops its definition: index, master and filter settings, indexes,
  // field objects, index and field definitions; clears the modified flags. GroupBy does this to
  // its destination.
  void Reset();
  // The destination field name of an aggregate entry: GetAggregateFieldName (fieldlist.h), then
  // OnGetAggregateFieldName when one is assigned.
  std::string GetAggregateFieldName(const std::string& fieldName, TvrlifoOptions options) const;
  // The index the last grouping walked, when this service made it (dropped by the next one).
  TvrlIndex* GroupIndex() const { return groupIndexOwned_ ? groupIndex_ : nullptr; }

  // ---- Extraction (extraction.cpp) ----
  // Clears `list` and adds one line per visible row (see extraction.cpp); returns its Count.
  // EMemTableError "Unsupported field type in Extract: <type number>" for a field whose type has
  // no argument form (the lines added so far stay). With `firstFieldAsObject` each line carries a
  // new TvrlVariantObject that the caller owns.
  int Extract(const std::string& extractFields, rtl::TStrings& list, const std::string& format,
              bool firstFieldAsObject);
  std::unique_ptr<rtl::TStrings> Extract(const std::string& extractFields, const std::string& format,
                                         bool firstFieldAsObject);
  // A two-dimensional array [field][row] of up to `rows` rows (kGetRowsAll: to the end) from
  // `start`: 1 the first row, 2 the last, a bookmark as BookmarkToVariant makes it, empty the
  // current row. A bookmark that cannot be reached is ignored. `fields`: empty for all fields, a
  // field number or name, or an array of them. The cursor ends behind the last row read.
  static constexpr uint32_t kGetRowsAll = 0xFFFFFFFFu;
  rtl::Variant GetRows(uint32_t rows, const rtl::Variant& start, const rtl::Variant& fields);
  rtl::Variant GetRows(const rtl::Variant& fields) { return GetRows(kGetRowsAll, 1, fields); }
  rtl::Variant GetRows() { return GetRows(kGetRowsAll, 1, rtl::Variant()); }
  // A bookmark carried in a variant: a byte array of its bytes (an empty bookmark: empty).
  static rtl::Variant BookmarkToVariant(const db::TBookmark& bookmark);

  // USR1..USR3 of GroupBy into this table and of this table's Aggregate.
  TvrlUserAggregateEvent OnUserAggregate;
  // How GroupBy into this table names its aggregate fields.
  TvrlAggregateFieldNameEvent OnGetAggregateFieldName;

private:
  // The table closed: its indexes, the group index among them, are gone.
  void TableClosed() override;
  void IndexRemoved(TvrlIndex* index) override;
  // The index a grouping walks over `groupList`: a borrowed ordered index over exactly those
  // fields while the current index covers every record, else a fresh "__MT__GROUP_" index on
  // the current index, owned (groupIndexOwned_) until the next grouping or close.
  TvrlIndex* ChooseGroupIndex(const TvrlFieldList& groupList);
  void DropGroupIndex();

  TvrlCustomMemTable& table_;
  TvrlIndex* groupIndex_ = nullptr;
  bool groupIndexOwned_ = false;
};

// The table's grouping service (made on first use, lives as long as the table).
TvrlGrouping& Grouping(TvrlCustomMemTable& table);

}  // namespace vrl
