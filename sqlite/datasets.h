#pragma once
// TFDTable and TFDQuery: datasets over an SQLite connection.
//
// Opening runs the SELECT and keeps the whole result in memory (the framework's rowset dataset),
// so navigation, client-side filtering (Filter, Filtered, OnFilterRecord) and bookmarks work on
// that copy. The result is read in one pass: a text or blob value bound for a blob field is
// copied as its bytes from SQLite's own buffer into the row (a wide memo's text as UTF-16);
// any other value is assigned through its field. With persistent fields, only the columns that have a field are read, each converted
// by its field (TEXT as wide memo under "StringFormat=Unicode", BLOB as blob); without them, one
// field per result column is created from its declared type. Edits stay in the in-memory copy.
// Opened unidirectional (SetUniDirectional), a dataset keeps its statement and reads the rows
// as the cursor reaches them, holding only those near it (a copy that reads the table once).
//
// Ownership: the dataset refers to its connection (not owned); destroying either side detaches
// the other. Errors: rtl::EDatabaseError with SQLite's message; opening with a persistent data
// field whose column the result lacks raises the framework's "Field '%s' not found".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/rowset.h"
#include "sqlite/connection.h"

struct sqlite3_stmt;

namespace fd {

class TFDDataSetBase : public db::TRowsetDataSet {
public:
  explicit TFDDataSetBase(rtl::TComponent* owner = nullptr);
  ~TFDDataSetBase() override;
  TFDConnection* Connection() const { return connection_; }
  void SetConnection(TFDConnection* c);
  void Notification(rtl::TComponent* c, rtl::TOperation op) override;

protected:
  // The statement that produces the rows.
  virtual std::string SelectText() const = 0;
  // The statement LoadRows runs: SelectText, or one that also yields a first column the
  // descendant reads in RowLoaded (its name matches no field).
  virtual std::string LoadText() const { return SelectText(); }
  // Called after each row is stored (LastRowId() is its id) with the statement on that row.
  virtual void RowLoaded(sqlite3_stmt* /*statement*/) {}
  void InternalInitFieldDefs() override;
  void LoadRows() override;
  bool LoadMoreRows() override;
  void InternalClose() override;

private:
  class RowReader;
  TFDConnection* connection_ = nullptr;
  std::unique_ptr<RowReader> reader_;   // the statement of a unidirectional read, while it has rows
};

class TFDTable : public TFDDataSetBase {
public:
  using TFDDataSetBase::TFDDataSetBase;
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& v) { CheckInactive(); table_name_ = v; }
  // The table updates are meant for; kept for completeness of the stored settings.
  const std::string& UpdateTableName() const { return update_table_name_; }
  void SetUpdateTableName(const std::string& v) { update_table_name_ = v; }
  bool ObjectView() const { return object_view_; }
  void SetObjectView(bool v) { object_view_ = v; }
  // Off (the default): every post and delete is written to the database table at once, by the
  // row's rowid (an insert, and a row AppendRecord or InsertRecord stores, as a new row); the
  // in-memory copy changes only when the database accepted the change. On: edits stay in the
  // in-memory copy.
  bool CachedUpdates() const { return cached_updates_; }
  void SetCachedUpdates(bool v) { cached_updates_ = v; }

protected:
  std::string SelectText() const override;
  std::string LoadText() const override;
  void RowLoaded(sqlite3_stmt* statement) override;
  void InternalPost() override;
  void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalClose() override;

private:
  std::string table_name_, update_table_name_;
  bool object_view_ = true;
  bool cached_updates_ = false;
  // SQLite rowid of each row of the in-memory copy, by its row id less the first row's: row ids
  // only grow, so the list only grows at its end.
  std::vector<int64_t> rowids_;
  int64_t first_row_id_ = 0;
  void setRowid(int64_t rowId, int64_t rowid);
  int64_t rowidOf(int64_t rowId) const;
  bool writesThrough() const;
  int64_t writeRow(bool editing);
};

class TFDQuery : public TFDDataSetBase {
public:
  using TFDDataSetBase::TFDDataSetBase;
  const std::string& SQL() const { return sql_; }
  // Setting the statement closes an open query: its rows belong to the old text.
  void SetSQL(const std::string& v) {
    Close();
    sql_ = v;
  }

protected:
  std::string SelectText() const override { return sql_; }

private:
  std::string sql_;
};

// Quotes an SQL identifier ("name", with embedded quotes doubled).
std::string QuoteIdentifier(const std::string& name);
// Quotes a text as an SQL string literal ('text', with embedded quotes doubled), for statements
// that take no parameters, such as a table-valued pragma's argument.
std::string QuoteText(const std::string& text);

}  // namespace fd
