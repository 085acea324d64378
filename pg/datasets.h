#pragma once
// TPGTable and TPGQuery: datasets over a PostgreSQL connection, of the same shape as the SQLite
// ones (sqlite/datasets.h) so that program code reads and writes both alike.
//
// A query's values travel as bound parameters ($1, $2 ...: SetParamValues), never inside its
// SQL text; a table's name is quoted wherever it is used.
//
// Opening describes the statement (the field definitions come from the result's column types),
// then runs it once with results in binary form, read row by row in libpq's single-row mode:
// one round trip for the whole result, no copy of it in libpq. The rows land in the framework's
// rowset dataset, so navigation, client-side filters and bookmarks work on that copy.
// Opened unidirectional (SetUniDirectional), a dataset reads the rows as the cursor reaches them
// and holds the connection until the last row is read or the dataset closes.
//
// Column types and the fields they give (without persistent fields):
//   boolean ftBoolean; smallint ftSmallint; integer ftInteger; bigint ftLargeint;
//   real ftSingle; double precision ftFloat; numeric ftFMTBcd (exact, up to 64 digits);
//   text, varchar, char, name ftMemo (ftWideMemo under "StringFormat=Unicode");
//   bytea ftBlob; date ftDate; time ftTime; timestamp ftDateTime (milliseconds kept);
//   any other type is read as its text (ftMemo / ftWideMemo).
// With persistent fields, each column is read into the field of its name, converted by the
// field where the types differ.
//
// TPGTable writes every post and delete through to the server table by its primary key (an
// insert as a new row; key values the server makes, such as a serial's, come back into the row);
// outside a transaction each change is one statement, inside the connection's transaction the
// changes are sent in batches (TPGConnection). A change the server refuses raises its error; the
// in-memory copy changes only where the server accepted the change or the transaction is to be
// rolled back. An update or delete that finds no row of its key raises EPGRowChanged.
//
// Ownership: the dataset refers to its connection (not owned); destroying either side detaches
// the other. Errors: rtl::EDatabaseError with the server's message; a persistent data field
// whose column the result lacks raises the framework's "Field '%s' not found".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/rowset.h"
#include "pg/connection.h"
#include "pg/values.h"
#include "pg/writer.h"

namespace pg {

class TPGDataSetBase : public db::TRowsetDataSet {
public:
  explicit TPGDataSetBase(rtl::TComponent* owner = nullptr);
  ~TPGDataSetBase() override;
  TPGConnection* Connection() const { return connection_; }
  void SetConnection(TPGConnection* c);
  void Notification(rtl::TComponent* c, rtl::TOperation op) override;
  // The result's columns as the server describes them (valid while open).
  const std::vector<TPGColumn>& Columns() const { return columns_; }

protected:
  virtual std::string SelectText() const = 0;
  // The values bound to the statement's $1, $2 ... (none for a table).
  virtual const TPGParams* SelectParams() const { return nullptr; }
  // Called after each row is stored (LastRowId() is its id), with the values of the columns
  // KeyColumns names, decoded.
  virtual void RowLoaded(const std::vector<rtl::Variant>& /*keys*/) {}
  // Positions in Columns() whose values RowLoaded gets.
  virtual std::vector<int> KeyColumns() const { return {}; }
  void InternalInitFieldDefs() override;
  void LoadRows() override;
  bool LoadMoreRows() override;
  void InternalClose() override;

private:
  class RowReader;
  friend class RowReader;
  TPGConnection* connection_ = nullptr;
  std::vector<TPGColumn> columns_;
  std::unique_ptr<RowReader> reader_;
};

class TPGTable : public TPGDataSetBase {
public:
  using TPGDataSetBase::TPGDataSetBase;
  ~TPGTable() override;
  const std::string& TableName() const { return table_name_; }
  // One identifier, quoted wherever it is used (never spliced into SQL as it is).
  void SetTableName(const std::string& v) { CheckInactive(); table_name_ = v; }
  // On: edits stay in the in-memory copy.
  bool CachedUpdates() const { return cached_updates_; }
  void SetCachedUpdates(bool v) { cached_updates_ = v; }
  // The primary key's column names in key order (read when the table opens for writing).
  const std::vector<std::string>& KeyFields() const { return key_names_; }

protected:
  std::string SelectText() const override;
  std::vector<int> KeyColumns() const override { return key_columns_; }
  void RowLoaded(const std::vector<rtl::Variant>& keys) override;
  void LoadRows() override;
  void InternalPost() override;
  void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalClose() override;

private:
  std::vector<rtl::Variant> writeInsert();
  void checkKeyed() const;
  bool writes() const { return !cached_updates_ && !OnePass(); }
  TPGTableWriter& writer();
  const std::vector<rtl::Variant>& keysOf(int64_t rowId) const;
  void setKeys(int64_t rowId, std::vector<rtl::Variant> keys);

  std::string table_name_;
  bool cached_updates_ = false;
  std::vector<std::string> key_names_;
  std::vector<int> key_columns_;   // positions in Columns()
  // Key values of each row of the copy, by its row id less the first row's (see the SQLite
  // table's rowids: row ids only grow).
  std::vector<std::vector<rtl::Variant>> keys_;
  int64_t first_row_id_ = 0;
  std::unique_ptr<TPGTableWriter> writer_;
};

class TPGQuery : public TPGDataSetBase {
public:
  using TPGDataSetBase::TPGDataSetBase;
  const std::string& SQL() const { return sql_; }
  void SetSQL(const std::string& v) {
    Close();
    sql_ = v;
  }
  // The values of the statement's parameters $1, $2 ..., bound when it opens (pg/values.h,
  // AddVariant, says as what type); setting them closes an open query.
  const std::vector<rtl::Variant>& ParamValues() const { return param_values_; }
  void SetParamValues(std::vector<rtl::Variant> values) {
    Close();
    param_values_ = std::move(values);
  }

protected:
  std::string SelectText() const override { return sql_; }
  const TPGParams* SelectParams() const override;

private:
  std::string sql_;
  std::vector<rtl::Variant> param_values_;
  mutable TPGParams params_;
};

// The primary key of `table` (column names in key order; none for a table without one). Raises
// the server's error for a missing table.
std::vector<std::string> PrimaryKeyOf(TPGConnection& connection, const std::string& table);
// The columns of `table` as the server describes SELECT * of it.
std::vector<TPGColumn> ColumnsOf(TPGConnection& connection, const std::string& table);

}  // namespace pg
