#pragma once
// TFDTable and TFDQuery: datasets over an SQLite connection.
//
// Opening runs the SELECT and keeps the whole result in memory (the framework's rowset dataset),
// so navigation, client-side filtering (Filter, Filtered, OnFilterRecord) and bookmarks work on
// that copy. With persistent fields, only the columns that have a field are read, each converted
// by its field (TEXT as wide memo under "StringFormat=Unicode", BLOB as blob); without them, one
// field per result column is created from its declared type. Edits stay in the in-memory copy.
//
// Ownership: the dataset refers to its connection (not owned); destroying either side detaches
// the other. Errors: rtl::EDatabaseError with SQLite's message.
#include <string>

#include "db/rowset.h"
#include "sqlite/connection.h"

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
  void InternalInitFieldDefs() override;
  void LoadRows() override;

private:
  TFDConnection* connection_ = nullptr;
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

protected:
  std::string SelectText() const override;

private:
  std::string table_name_, update_table_name_;
  bool object_view_ = true;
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

}  // namespace fd
