#include "sqlite/datasets.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>

#include "db/connection_link.h"
#include "db/dbconsts.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace fd {

namespace {
std::string quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}
}  // namespace

std::string QuoteIdentifier(const std::string& name) { return quoted(name, '"'); }

std::string QuoteText(const std::string& text) { return quoted(text, '\''); }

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

bool isTextBlob(db::TFieldType t) {
  return t == db::ftMemo || t == db::ftWideMemo || t == db::ftFmtMemo || t == db::ftOraClob;
}

// How a loaded value reaches its field: through the field object, or as the bytes a blob holds
// (the text's own, or the text as UTF-16 for a wide memo).
enum class Load { Value, Bytes, Utf16 };

// `utf8` as UTF-16 code units in native byte order (a wide memo's bytes) into `out`. Most texts
// are ASCII and are widened in place, without building a string.
void toUtf16(std::string_view utf8, std::vector<uint8_t>& out) {
  if (rtl::IsAscii(utf8)) {
    out.resize(utf8.size() * 2);
    for (size_t i = 0; i < utf8.size(); ++i) {
      const char16_t unit = static_cast<unsigned char>(utf8[i]);
      std::memcpy(out.data() + 2 * i, &unit, 2);
    }
    return;
  }
  const std::u16string w = rtl::Utf8ToUtf16(utf8);
  out.resize(w.size() * 2);
  if (!w.empty()) std::memcpy(out.data(), w.data(), out.size());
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

// Reads the rows of LoadText into the dataset, one at a time, as LoadRows needs them.
class TFDDataSetBase::RowReader {
public:
  explicit RowReader(TFDDataSetBase& ds) : ds_(ds) {
    // A persistent field the result has no column for would read nothing and fail later, far
    // from the cause; it is reported here by name.
    for (const db::TField* f : ds_.Fields())
      if (f->FieldKind() == db::TFieldKind::fkData && ds_.FieldDefs().IndexOf(f->FieldName()) < 0)
        db::DatabaseError(rtl::Format(db::msg::FieldNotFound, {f->FieldName()}), &ds_);
    statement_ = prepare(*ds_.connection_, ds_.LoadText());
    sqlite3_stmt* s = statement_.get();
    const int n = sqlite3_column_count(s);
    // Column i feeds field definition k when a field object reads it; other columns are not
    // read. Text and blob values go into blob fields as their bytes, with no variant or stream
    // between; the rest goes through the field, which converts and checks it as an assignment
    // would.
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(s, i);
      const int k = ds_.FieldDefs().IndexOf(name ? name : "");
      db::TField* f = k >= 0 ? ds_.Fields().FieldByNumber(k + 1) : nullptr;
      if (!f || f->FieldKind() != db::TFieldKind::fkData) continue;
      Column c{i, f, Load::Value, Load::Value};
      if (f->IsBlob()) {
        c.text = f->DataType() == db::ftWideMemo ? Load::Utf16 : Load::Bytes;
        c.blob = isTextBlob(f->DataType()) ? Load::Value : Load::Bytes;
      }
      columns_.push_back(c);
    }
    wide_.resize(columns_.size());
    limit_ = ds_.connection_->FetchOptions().RecsMax;
  }

  // Stores the next row; false when the result (or the fetch limit) has none.
  bool Next() {
    sqlite3_stmt* s = statement_.get();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) ds_.connection_->RaiseError("");
    if (limit_ >= 0 && count_ >= limit_) return false;
    ds_.BeginLoadRow();
    for (size_t c = 0; c < columns_.size(); ++c) {
      const Column& col = columns_[c];
      const int type = sqlite3_column_type(s, col.index);
      if (type == SQLITE_NULL) continue;
      const Load how = type == SQLITE_TEXT ? col.text : type == SQLITE_BLOB ? col.blob : Load::Value;
      if (how == Load::Value) {
        ds_.LoadValue(col.field, columnValue(s, col.index));
        continue;
      }
      // The pointer is taken before the size, as SQLite asks: the size is then the converted value's.
      const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, col.index))
                                          : sqlite3_column_blob(s, col.index);
      const size_t size = static_cast<size_t>(sqlite3_column_bytes(s, col.index));
      if (how == Load::Utf16) {
        toUtf16(std::string_view(static_cast<const char*>(p), p ? size : 0), wide_[c]);
        ds_.LoadBlob(col.field, wide_[c]);
      } else {
        ds_.LoadBlob(col.field, std::span(static_cast<const uint8_t*>(p), p ? size : 0));
      }
    }
    ds_.EndLoadRow();
    ds_.RowLoaded(s);
    ++count_;
    return true;
  }

private:
  struct Column {
    int index;
    db::TField* field;
    Load text;   // how a TEXT value is stored
    Load blob;   // how a BLOB value is stored
  };
  TFDDataSetBase& ds_;
  Stmt statement_;
  std::vector<Column> columns_;
  // Converted texts, alive until the row is stored; reused from row to row.
  std::vector<std::vector<uint8_t>> wide_;
  int limit_ = -1;
  int count_ = 0;
};

TFDDataSetBase::TFDDataSetBase(rtl::TComponent* owner) : db::TRowsetDataSet(owner) {}

TFDDataSetBase::~TFDDataSetBase() {
  if (Active()) {
    try { Close(); } catch (...) {}
  }
  SetConnection(nullptr);
}

void TFDDataSetBase::SetConnection(TFDConnection* c) { db::RelinkConnection(this, connection_, c); }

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
  reader_.reset();
  db::StartRead(reader_, std::make_unique<RowReader>(*this), OnePass());
}

bool TFDDataSetBase::LoadMoreRows() { return db::ReadAhead(reader_); }

void TFDDataSetBase::InternalClose() {
  reader_.reset();
  db::TRowsetDataSet::InternalClose();
}

std::string TFDTable::SelectText() const {
  if (table_name_.empty()) db::DatabaseError("Table name is not specified", this);
  return "SELECT * FROM " + QuoteIdentifier(table_name_);
}

namespace {
constexpr const char* kRowidColumn = "vrl$rowid";

// Binds bytes as a blob; no bytes are an empty blob (SQLite takes a null pointer for NULL, and an
// empty vector may have none).
int bindBytes(sqlite3_stmt* s, int i, const std::vector<uint8_t>& b) {
  return b.empty() ? sqlite3_bind_zeroblob(s, i, 0) : sqlite3_bind_blob64(s, i, b.data(), b.size(), SQLITE_TRANSIENT);
}

// Binds `field`'s value to parameter `i` as the column type SQLite would store it as; byte
// strings as blobs.
void bindField(TFDConnection& c, sqlite3_stmt* s, int i, db::TField* field) {
  int rc;
  if (field->IsNull()) {
    rc = sqlite3_bind_null(s, i);
  } else if (field->IsBlob() && !isTextBlob(field->DataType())) {
    rc = bindBytes(s, i, field->AsBytes());
  } else {
    switch (field->DataType()) {
      case db::ftSmallint: case db::ftInteger: case db::ftWord: case db::ftAutoInc: case db::ftLargeint:
      case db::ftShortint: case db::ftByte: case db::ftLongWord: case db::ftBoolean:
        rc = sqlite3_bind_int64(s, i, field->AsLargeInt());
        break;
      case db::ftFloat: case db::ftCurrency: case db::ftSingle: case db::ftExtended: case db::ftBCD:
      case db::ftFMTBcd:
        rc = sqlite3_bind_double(s, i, field->AsFloat());
        break;
      case db::ftBytes: case db::ftVarBytes: rc = bindBytes(s, i, field->AsBytes()); break;
      default: {
        std::string t = field->AsString();
        rc = sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
  }
  if (rc != SQLITE_OK) c.RaiseError("");
}

void stepDone(TFDConnection& c, sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) c.RaiseError("");
}
}  // namespace

std::string TFDTable::LoadText() const {
  // A unidirectional read cannot be edited: it needs no rowids.
  if (cached_updates_ || OnePass()) return SelectText();
  return std::string("SELECT rowid AS ") + QuoteIdentifier(kRowidColumn) + ", * FROM " + QuoteIdentifier(table_name_);
}

// Marks a row of the copy that has no database row (any rowid, 0 and negatives included, is valid).
constexpr int64_t kNoRowid = INT64_MIN;

void TFDTable::setRowid(int64_t rowId, int64_t rowid) {
  if (rowids_.empty()) first_row_id_ = rowId;
  const size_t at = static_cast<size_t>(rowId - first_row_id_);
  if (at >= rowids_.size()) rowids_.resize(at + 1, kNoRowid);
  rowids_[at] = rowid;
}

int64_t TFDTable::rowidOf(int64_t rowId) const {
  const int64_t at = rowId - first_row_id_;
  const int64_t rowid =
      at >= 0 && at < static_cast<int64_t>(rowids_.size()) ? rowids_[static_cast<size_t>(at)] : kNoRowid;
  if (rowid == kNoRowid) db::DatabaseError(db::msg::RecordNotFound, this);
  return rowid;
}

void TFDTable::RowLoaded(sqlite3_stmt* statement) {
  if (!cached_updates_ && !OnePass()) setRowid(LastRowId(), sqlite3_column_int64(statement, 0));
}

void TFDTable::InternalPost() {
  if (!writesThrough()) {
    TFDDataSetBase::InternalPost();
    return;
  }
  if (State() != db::TDataSetState::dsEdit) {
    const int64_t rowid = writeRow(false);
    TFDDataSetBase::InternalPost();
    setRowid(LastRowId(), rowid);
    return;
  }
  writeRow(true);
  TFDDataSetBase::InternalPost();
}

// AppendRecord and InsertRecord store their row here rather than through InternalPost: it is
// written to the database the same way, first, so that a refused row is stored nowhere.
void TFDTable::InternalAddRecord(db::TRecordBuffer buffer, bool append) {
  if (!writesThrough()) {
    TFDDataSetBase::InternalAddRecord(buffer, append);
    return;
  }
  const int64_t rowid = writeRow(false);
  TFDDataSetBase::InternalAddRecord(buffer, append);
  setRowid(LastRowId(), rowid);
}

bool TFDTable::writesThrough() const { return !cached_updates_ && Connection(); }

// Writes the active buffer's row: an UPDATE by its rowid when `editing`, else an INSERT. Returns
// the row's rowid (the one the database gave a new row).
int64_t TFDTable::writeRow(bool editing) {
  TFDConnection* c = Connection();
  std::vector<db::TField*> fields;
  for (db::TField* f : Fields())
    if (f->FieldKind() == db::TFieldKind::fkData && FieldDefs().IndexOf(f->FieldName()) >= 0) fields.push_back(f);
  int64_t rowid = 0;
  if (editing) rowid = rowidOf(BufferRowId(ActiveBuffer()));
  if (fields.empty() && editing) return rowid;
  std::string sql;
  if (editing) {
    sql = "UPDATE " + QuoteIdentifier(table_name_) + " SET ";
    for (size_t i = 0; i < fields.size(); ++i) sql += (i ? ", " : "") + QuoteIdentifier(fields[i]->FieldName()) + " = ?";
    sql += " WHERE rowid = ?";
  } else if (fields.empty()) {
    sql = "INSERT INTO " + QuoteIdentifier(table_name_) + " DEFAULT VALUES";
  } else {
    sql = "INSERT INTO " + QuoteIdentifier(table_name_) + " (";
    for (size_t i = 0; i < fields.size(); ++i) sql += (i ? ", " : "") + QuoteIdentifier(fields[i]->FieldName());
    sql += ") VALUES (";
    for (size_t i = 0; i < fields.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
  }
  Stmt s = prepare(*c, sql);
  for (size_t i = 0; i < fields.size(); ++i) bindField(*c, s.get(), static_cast<int>(i) + 1, fields[i]);
  if (editing && sqlite3_bind_int64(s.get(), static_cast<int>(fields.size()) + 1, rowid) != SQLITE_OK)
    c->RaiseError("");
  stepDone(*c, s.get());
  return editing ? rowid : sqlite3_last_insert_rowid(c->Handle());
}

void TFDTable::InternalDelete() {
  TFDConnection* c = Connection();
  if (!cached_updates_ && c) {
    const int64_t id = BufferRowId(ActiveBuffer());
    Stmt s = prepare(*c, "DELETE FROM " + QuoteIdentifier(table_name_) + " WHERE rowid = ?");
    if (sqlite3_bind_int64(s.get(), 1, rowidOf(id)) != SQLITE_OK) c->RaiseError("");
    stepDone(*c, s.get());
    setRowid(id, kNoRowid);
  }
  TFDDataSetBase::InternalDelete();
}

void TFDTable::InternalClose() {
  rowids_ = {};
  TFDDataSetBase::InternalClose();
}

}  // namespace fd
