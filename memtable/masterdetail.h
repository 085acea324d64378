#pragma once
// TvrlMasterDetail: a table following the current row of a master dataset. The master link
// (MasterSource, MasterFields), the detail fields, the detail index, and the master's values in
// new rows.
//
// Each master row change fills this service's key record from the MasterFields values and
// restricts the index "__MT__DETAIL_" (over DetailFields, else IndexFieldNames, built on the
// current index) to the rows with that key. Re-ranging costs a binary search in the detail
// index's base plus the rows of the new range when the base is ordered by the key fields (make
// IndexFieldNames the detail fields for a large detail); over the row-order index it is a pass
// over every row. New rows take the master's values.
//
// Ownership and lifetime: one per table, in the table's service set (MasterDetail(table)); it
// lives as long as the table, and owns the master link (the data source is not owned) and its key
// record (a record of the table's store, kept from first use until the table closes). The link
// leaves its data source when the table starts being destroyed. The detail index and its key
// index belong to the table's index set; this service names them and forgets them when the set
// destroys them (IndexRemoved). Locking: re-ranging takes the store lock, after reading the
// master's values (the master may be a table of another store).
#include <memory>
#include <string>

#include "db/datasource.h"
#include "memtable/fieldlist.h"
#include "memtable/index.h"
#include "memtable/master_link.h"
#include "memtable/service.h"

namespace vrl {

class TvrlCustomMemTable;

class TvrlMasterDetail final : public TvrlTableService {
public:
  explicit TvrlMasterDetail(TvrlCustomMemTable& table);
  ~TvrlMasterDetail() override;
  TvrlMasterDetail(const TvrlMasterDetail&) = delete;
  TvrlMasterDetail& operator=(const TvrlMasterDetail&) = delete;

  // SetMasterSource raises the framework's "Selfreferencing master/detail relations not allowed."
  // (EDatabaseError, prefixed with the table's name) for a source that leads back to the table;
  // the old source stays then.
  db::TDataSource* MasterSource() const;
  void SetMasterSource(db::TDataSource* value);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  const std::string& DetailFields() const { return detailFieldNames_; }
  void SetDetailFields(const std::string& value);
  bool IsMasterDetailActive() const;
  // The master link's notifications: re-range on the master's row, or show every row again.
  void HandleMasterChange();
  void HandleMasterDisable();
  // The detail index while there is one (current or not), else null.
  TvrlIndex* DetailIndex() const { return detailIndex_; }
  // Whether master row changes re-range the table; a save showing every row turns it off for
  // its run.
  void SetMasterLinkUsed(bool used) { masterLinkUsed_ = used; }
  // The detail index, when there is one, is the table's index "__MT__DETAIL_" and ranges on this
  // service's key record. Raises EMemTableInvariantError otherwise; debug builds check it after
  // each re-range.
  void CheckInvariants() const;

private:
  void TableDestroying() override { link_.reset(); }
  void TableOpening() override;
  void Opened() override { HandleMasterChange(); }
  void TableClosed() override;
  void IndexRemoved(TvrlIndex* index) override;
  void IndexChanging() override { relationChanged_ = true; }
  // Copies the master's link values into the new record.
  void NewRecord() override;
  void BuildDetailFieldList();
  void ApplyDetailIndex();
  void DropDetailIndex();
  // The key fields of the relation: the detail fields, else the current index's.
  const TvrlFieldList& DetailKeyList() const;
  void FreeKeyRecord();

  TvrlCustomMemTable& table_;
  std::unique_ptr<TvrlMasterDataLink> link_;
  std::string detailFieldNames_;
  TvrlFieldList detailIndexList_;
  TvrlIndex* detailIndex_ = nullptr;
  PvrlRecord keyRecord_ = nullptr;   // the master's values: both bounds of the detail index
  bool relationChanged_ = false;
  bool masterLinkUsed_ = true;
};

// The table's master/detail service (made on first use, lives as long as the table).
TvrlMasterDetail& MasterDetail(TvrlCustomMemTable& table);

}  // namespace vrl
