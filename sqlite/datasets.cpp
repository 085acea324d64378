#include "sqlite/datasets.h"

#include <sqlite3.h>

#include <memory>

#include "db/dbconsts.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace fd {

std::string QuoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt prepare(TFDConnection& c, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(c.Handle(), sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    c.RaiseError("");
  if (!s) throw rtl::EDatabaseError("The SQL text holds no statement");
  return Stmt(s);
}

// The field type for a result column without a persistent field, from its declared type, as
// SQLite's own type affinity rules read it.
db::TFieldType typeOfColumn(const char* declared, bool unicode) {
  std::string t = rtl::UpperCaseAscii(declared ? declared : "");
  if (t.find("INT") != std::string::npos) return db::ftLargeint;
  if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos || t.find("TEXT") != std::string::npos)
    return unicode ? db::ftWideMemo : db::ftMemo;
  if (t.find("BLOB") != std::string::npos) return db::ftBlob;
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos || t.find("DOUB") != std::string::npos)
    return db::ftFloat;
  return db::ftFloat;   // NUMERIC affinity
}

rtl::Variant columnValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: return rtl::Variant(static_cast<int64_t>(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT: return rtl::Variant(sqlite3_column_double(s, i));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return rtl::Variant(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i))));
    }
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(s, i);
      return rtl::Variant::FromBytes(p, static_cast<size_t>(sqlite3_column_bytes(s, i)));
    }
    default: return rtl::Variant::Null();
  }
}

}  // namespace

TFDDataSetBase::TFDDataSetBase(rtl::TComponent* owner) : db::TRowsetDataSet(owner) {}

TFDDataSetBase::~TFDDataSetBase() {
  if (Active()) {
    try { Close(); } catch (...) {}
  }
  SetConnection(nullptr);
}

void TFDDataSetBase::SetConnection(TFDConnection* c) {
  if (c == connection_) return;
  if (Active()) Close();
  if (connection_) {
    connection_->RemoveDataSet(this);
    connection_->RemoveFreeNotification(this);
  }
  connection_ = c;
  if (connection_) {
    connection_->AddDataSet(this);
    connection_->FreeNotification(this);
  }
}

void TFDDataSetBase::Notification(rtl::TComponent* c, rtl::TOperation op) {
  db::TRowsetDataSet::Notification(c, op);
  if (op == rtl::TOperation::opRemove && c == connection_) connection_ = nullptr;
}

void TFDDataSetBase::InternalInitFieldDefs() {
  if (!connection_) db::DatabaseError("Connection is not defined", this);
  connection_->Open();
  Stmt s = prepare(*connection_, SelectText());
  FieldDefs().Clear();
  bool unicode = connection_->UnicodeStrings();
  int n = sqlite3_column_count(s.get());
  // An expression column has no declared type: the first row's value says what it holds.
  bool haveRow = sqlite3_step(s.get()) == SQLITE_ROW;
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(s.get(), i);
    std::string nm = name ? name : "";
    if (FieldDefs().IndexOf(nm) >= 0) continue;   // a repeated column name keeps its first column
    const char* declared = sqlite3_column_decltype(s.get(), i);
    db::TFieldType type = typeOfColumn(declared, unicode);
    if (!declared && haveRow) {
      switch (sqlite3_column_type(s.get(), i)) {
        case SQLITE_INTEGER: type = db::ftLargeint; break;
        case SQLITE_FLOAT: type = db::ftFloat; break;
        case SQLITE_BLOB: type = db::ftBlob; break;
        default: type = unicode ? db::ftWideMemo : db::ftMemo; break;
      }
    }
    FieldDefs().Add(nm, type);
  }
}

void TFDDataSetBase::LoadRows() {
  Stmt s = prepare(*connection_, SelectText());
  int n = sqlite3_column_count(s.get());
  // Column i feeds field definition k when a field object reads it; other columns are not read.
  std::vector<int> defOfColumn(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(s.get(), i);
    int k = FieldDefs().IndexOf(name ? name : "");
    db::TField* f = k >= 0 ? Fields().FieldByNumber(k + 1) : nullptr;
    if (f && f->FieldKind() == db::TFieldKind::fkData) defOfColumn[static_cast<size_t>(i)] = k;
  }
  int limit = connection_->FetchOptions().RecsMax;
  int count = 0;
  std::vector<rtl::Variant> values(static_cast<size_t>(FieldDefs().Count()));
  for (;;) {
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) connection_->RaiseError("");
    if (limit >= 0 && count >= limit) break;
    for (auto& v : values) v = rtl::Variant::Null();
    for (int i = 0; i < n; ++i) {
      int k = defOfColumn[static_cast<size_t>(i)];
      if (k >= 0) values[static_cast<size_t>(k)] = columnValue(s.get(), i);
    }
    AppendRowValues(values);
    ++count;
  }
}

std::string TFDTable::SelectText() const {
  if (table_name_.empty()) db::DatabaseError("Table name is not specified", this);
  return "SELECT * FROM " + QuoteIdentifier(table_name_);
}

}  // namespace fd
