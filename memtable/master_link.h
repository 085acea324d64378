#pragma once
// TvrlMasterDataLink: the link of a detail in-memory table to its master's data source.
//
// It is the framework's master data link (field names resolved to the master's field objects,
// master-changed and master-disabled notifications) with one change to when a master row change
// counts: while the master is editing, only a change of one of the link's master fields does;
// while the master is entering a key, none does.
//
// Ownership: the detail table creates and owns its link; the link does not own its data source.
// Threads: the link runs on the detail table's thread; it takes no lock (the table's handlers do).
#include "db/datasource.h"

namespace vrl {

class TvrlMasterDataLink : public db::TMasterDataLink {
public:
  using db::TMasterDataLink::TMasterDataLink;

protected:
  void RecordChanged(db::TField* field) override;
};

}  // namespace vrl
