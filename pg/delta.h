#pragma once
// TPGDeltaHandler: applies the changes recorded in an in-memory table (since its last check
// point) to a PostgreSQL table, by key, in one transaction: all of them or none.
//
// Apply checks the server table and the key before it changes anything, starts a transaction on
// the connection, resolves the table (memtable/delta.h: one net change per record) and sends an
// INSERT, UPDATE or DELETE per changed record through statements prepared once, in batches of
// the connection's BatchSize (one round trip per batch), then commits. An update or delete finds
// its row by the key's original values and by the original value of every other column it
// writes: a row that someone changed or deleted since it was read is not found, which raises
// EPGRowChanged. Whatever fails (the server refuses a value or a constraint, the row is gone,
// the connection is lost half-way) rolls the whole transaction back and passes the error on;
// the table's records, statuses and versions are never changed, so a program may mend the cause
// and apply again, or make a check point once Apply succeeded.
//
// The columns written are the server table's columns that the in-memory table has a data field
// for (by name); the key is KeyFields ("A;B") or, when empty, the server table's primary key.
// The table must keep record versions (EnableVersioning), else an edit could not be told from
// its original.
//
// Ownership: refers to its connection (not owned), which must outlive Apply. The handler is
// linked to its table through the table's delta link (vrl::DeltaLink(table).SetDeltaHandler).
// Errors (nothing is changed on the server by any of them): the connection's errors (server
// unreachable, wrong password), the server's for a missing table, rtl::EDatabaseError for a key
// field missing on either side, for a table without versioning or without a connection,
// EMemTableError for a handler linked to no table, EPGRowChanged, EPGConstraintError.
#include <memory>
#include <string>
#include <vector>

#include "memtable/delta.h"
#include "pg/connection.h"

namespace pg {

class TPGTableWriter;

class TPGDeltaHandler : public vrl::TvrlCustomDeltaHandler {
public:
  explicit TPGDeltaHandler(rtl::TComponent* owner = nullptr);
  ~TPGDeltaHandler() override;

  TPGConnection* Connection() const { return connection_; }
  void SetConnection(TPGConnection* c) { connection_ = c; }
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& v) { table_name_ = v; }
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(const std::string& v) { key_fields_ = v; }

  // Applies every change; returns the number of rows inserted, updated and deleted.
  int Apply();
  int Inserted() const { return inserted_; }
  int Updated() const { return updated_; }
  int Deleted() const { return deleted_; }

protected:
  void ResolveInsertedRecord(bool& retry, vrl::TUpdateStatus& state) override;
  void ResolveModifiedRecord(bool& retry, vrl::TUpdateStatus& state) override;
  void ResolveDeletedRecord(bool& retry, vrl::TUpdateStatus& state) override;

private:
  std::vector<rtl::Variant> values(bool original);

  TPGConnection* connection_ = nullptr;
  std::string table_name_, key_fields_;
  std::unique_ptr<TPGTableWriter> writer_;   // while Apply runs
  std::vector<int> fields_;                  // the table's field index per written column
  int inserted_ = 0, updated_ = 0, deleted_ = 0;
};

}  // namespace pg
