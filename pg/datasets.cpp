/*
 * Reads the result of a PostgreSQL statement into a rowset dataset and, for tables, writes edits
 * back by primary key. Opening first has the server describe the statement, which fills columns_
 * and the field definitions; a RowReader then sends the query, and each Next call stores one row
 * and passes its key values to RowLoaded. The connection stays busy from the send until the reader
 * reaches the end or is destroyed, so other statements have to run before or after that span.
 * TPGTable keeps the key values of its rows by row id, because an edited buffer no longer tells
 * under which key the server knows the row. Its posts and deletes go to the server first and to
 * the in-memory copy second.
 */
#include "pg/datasets.h"

#include <libpq-fe.h>

#include <cstring>

#include "db/connection_link.h"
#include "db/dbconsts.h"
#include "db/fields.h"
#include "pg/writer.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace pg {

namespace {

bool isTextBlob(db::TFieldType t) {
  return t == db::ftMemo || t == db::ftWideMemo || t == db::ftFmtMemo || t == db::ftOraClob;
}

// The columns of `sql`'s result, described by the server without running it.
std::vector<TPGColumn> describe(TPGConnection& c, const std::string& sql, const TPGParams* params = nullptr) {
  c.CheckReady();
  c.Flush();
  // The unnamed statement is replaced by the next unnamed prepare, so nothing has to be
  // deallocated. The parameter types go along so that $1, $2 are resolved here as they will be
  // when the query is sent.
  TPGResult prepared(PQprepare(c.Handle(), "", sql.c_str(), params ? static_cast<int>(params->Count()) : 0,
                               params ? params->Types() : nullptr));
  c.CountRoundTrip();
  if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) c.RaiseError("", prepared.get());
  TPGResult d(PQdescribePrepared(c.Handle(), ""));
  c.CountRoundTrip();
  if (!d || PQresultStatus(d.get()) != PGRES_COMMAND_OK) c.RaiseError("", d.get());
  std::vector<TPGColumn> out;
  for (int i = 0; i < PQnfields(d.get()); ++i)
    out.push_back({PQfname(d.get(), i), static_cast<unsigned>(PQftype(d.get(), i)), PQfmod(d.get(), i)});
  return out;
}

}  // namespace

std::vector<TPGColumn> ColumnsOf(TPGConnection& connection, const std::string& table) {
  return describe(connection, "SELECT * FROM " + QuoteIdent(table));
}

std::vector<std::string> PrimaryKeyOf(TPGConnection& connection, const std::string& table) {
  TPGParams p;
  // The cast to regclass parses its text as an identifier and folds unquoted names to lower case,
  // so the name is quoted even inside a parameter: Orders has to arrive as "Orders".
  p.AddText(oid::kText, QuoteIdent(table));
  // The join alone gives the key columns in no fixed order. array_position sorts them by their
  // place in the index, so a key declared (b, a) comes back as b, a even when a is the earlier
  // column of the table.
  TPGResult r = connection.Exec(
      "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
      "WHERE i.indrelid = $1::regclass AND i.indisprimary ORDER BY array_position(i.indkey::int2[], a.attnum)",
      p);
  std::vector<std::string> out;
  for (int i = 0; i < PQntuples(r.get()); ++i) out.emplace_back(PQgetvalue(r.get(), i, 0));
  return out;
}

// Reads the rows of the dataset's statement in single-row mode, one at a time, as LoadRows needs
// them. While it lives, the connection is busy with it.
class TPGDataSetBase::RowReader {
public:
  explicit RowReader(TPGDataSetBase& ds) : ds_(ds), c_(*ds.connection_) {
    // Checked before anything is sent, so a persistent field without a column raises its error
    // while the connection is still free.
    for (const db::TField* f : ds_.Fields())
      if (f->FieldKind() == db::TFieldKind::fkData && ds_.FieldDefs().IndexOf(f->FieldName()) < 0)
        db::DatabaseError(rtl::Format(db::msg::FieldNotFound, {f->FieldName()}), &ds_);
    const std::vector<TPGColumn>& cols = ds_.columns_;
    // Types without a binary decoder here are asked for as text.
    bool allDecoded = true;
    for (const TPGColumn& col : cols) allDecoded = allDecoded && DecodedType(col.type);
    std::string sql = ds_.SelectText();
    if (!allDecoded) {
      std::string list;
      // The list has one entry per column in the original order, so positions in columns_ stay
      // valid for the wrapped statement. With n decoded and id not, it becomes SELECT q."n",
      // q."id"::text FROM (...) AS q.
      for (size_t i = 0; i < cols.size(); ++i)
        list += (i ? ", " : "") + std::string("q.") + QuoteIdent(cols[i].name) + (DecodedType(cols[i].type) ? "" : "::text");
      sql = "SELECT " + list + " FROM (" + sql + ") AS q";
    }
    for (size_t i = 0; i < cols.size(); ++i) {
      // IndexOf counts from 0 and FieldByNumber from 1, hence k + 1. Columns without a data field
      // are not loaded.
      const int k = ds_.FieldDefs().IndexOf(cols[i].name);
      db::TField* f = k >= 0 ? ds_.Fields().FieldByNumber(k + 1) : nullptr;
      if (!f || f->FieldKind() != db::TFieldKind::fkData) continue;
      columns_.push_back({static_cast<int>(i), DecodedType(cols[i].type) ? cols[i].type : oid::kText, f});
    }
    keys_ = ds_.KeyColumns();
    keyValues_.resize(keys_.size());
    wide_.resize(columns_.size());
    c_.CheckReady();
    // Changes still batched on the connection go out first, so that this query sees them and its
    // results do not mix with theirs.
    c_.Flush();
    const TPGParams* p = ds_.SelectParams();
    const int n = p ? static_cast<int>(p->Count()) : 0;
    // The closing 1 asks for every result column in binary form, which is what the decoders
    // expect; a column cast to text has the same bytes either way.
    if (!PQsendQueryParams(c_.Handle(), sql.c_str(), n, p ? p->Types() : nullptr, p ? p->Values() : nullptr,
                           p ? p->Lengths() : nullptr, p ? p->Formats() : nullptr, 1))
      c_.RaiseError("");
    c_.CountRoundTrip();
    reading_ = true;
    // libpq accepts this only right after the send and before the first PQgetResult. Without it
    // the whole result would be gathered in memory first.
    PQsetSingleRowMode(c_.Handle());
    c_.SetBusy(&ds_);
  }

  ~RowReader() {
    if (!reading_) return;
    // Left before its end: the rest of the result is not wanted.
    if (PGcancel* cancel = PQgetCancel(c_.Handle())) {
      char err[256];
      PQcancel(cancel, err, sizeof err);
      PQfreeCancel(cancel);
    }
    // A cancel only asks the server to stop. Rows already under way, or the error the cancel
    // causes, must still be read up to the null result before libpq takes another command.
    finish();
  }

  // Stores the next row; false when the result has none.
  bool Next() {
    if (!reading_) return false;
    TPGResult r(PQgetResult(c_.Handle()));
    if (!r) {
      finish();
      return false;
    }
    const ExecStatusType t = PQresultStatus(r.get());
    // In single-row mode the rows are followed by one result with this status and no rows. For an
    // empty table it is the first result to arrive.
    if (t == PGRES_TUPLES_OK) {
      finish();
      return false;
    }
    if (t != PGRES_SINGLE_TUPLE) {
      // The connection is released before the error is raised, so the caller can use it again; r
      // still holds the message.
      finish();
      c_.RaiseError("", r.get());
    }
    PGresult* row = r.get();
    ds_.BeginLoadRow();
    for (size_t c = 0; c < columns_.size(); ++c) {
      const Column& col = columns_[c];
      // A null is stored by loading nothing for the field.
      if (PQgetisnull(row, 0, col.index)) continue;
      const auto bytes = value(row, col.index);
      const db::TFieldType target = col.field->DataType();
      if (col.field->IsBlob()) {
        if (target == db::ftWideMemo) {
          const std::u16string w = rtl::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
          // Two bytes per UTF-16 unit: "abc" is 3 bytes as UTF-8 and 6 here. Each column has its
          // own buffer, so a second wide memo in the row leaves the first one's bytes untouched
          // until EndLoadRow.
          wide_[c].resize(w.size() * 2);
          if (!w.empty()) std::memcpy(wide_[c].data(), w.data(), wide_[c].size());
          ds_.LoadBlob(col.field, wide_[c]);
        } else if (col.type == oid::kBytea || isTextBlob(target) || !DecodedType(col.type) || col.type == oid::kText ||
                   col.type == oid::kVarchar || col.type == oid::kBpchar || col.type == oid::kName) {
          ds_.LoadBlob(col.field, bytes);
        } else {
          ds_.LoadValue(col.field, DecodeValue(col.type, bytes));
        }
      } else if (DecodeNative(col.type, target, bytes, native_)) {
        ds_.LoadData(col.field, native_);
      } else {
        // This column type has no direct native form for the field's type, so the value travels as
        // a Variant and the field converts it.
        ds_.LoadValue(col.field, DecodeValue(col.type, bytes));
      }
    }
    ds_.EndLoadRow();
    // Comes after EndLoadRow because RowLoaded files the keys under LastRowId(), which must
    // already be this row's id.
    if (!keys_.empty()) {
      for (size_t k = 0; k < keys_.size(); ++k) {
        const int i = keys_[k];
        keyValues_[k] = PQgetisnull(row, 0, i) ? rtl::Variant::Null()
                                                : DecodeValue(ds_.columns_[static_cast<size_t>(i)].type, value(row, i));
      }
      ds_.RowLoaded(keyValues_);
    }
    return true;
  }

private:
  struct Column {
    int index;
    unsigned type;   // as sent: text for the types read as text
    db::TField* field;
  };
  // A view into the libpq result, valid only until that result is cleared.
  static std::span<const uint8_t> value(PGresult* row, int i) {
    return {reinterpret_cast<const uint8_t*>(PQgetvalue(row, 0, i)), static_cast<size_t>(PQgetlength(row, 0, i))};
  }
  // Reads what is left of the result and frees the connection.
  void finish() {
    // Cleared first, so later calls of Next return false and the destructor has nothing left to
    // cancel.
    reading_ = false;
    while (PGresult* rest = PQgetResult(c_.Handle())) PQclear(rest);
    c_.SetBusy(nullptr);
  }

  TPGDataSetBase& ds_;
  TPGConnection& c_;
  std::vector<Column> columns_;
  std::vector<int> keys_;
  std::vector<rtl::Variant> keyValues_;
  std::vector<std::vector<uint8_t>> wide_;
  std::vector<uint8_t> native_;
  bool reading_ = false;
};

TPGDataSetBase::TPGDataSetBase(rtl::TComponent* owner) : db::TRowsetDataSet(owner) {}

// Close comes before the unlinking because destroying an unfinished reader still needs the
// connection. Errors are swallowed since a destructor must not throw.
TPGDataSetBase::~TPGDataSetBase() {
  if (Active()) {
    try { Close(); } catch (...) {}
  }
  SetConnection(nullptr);
}

void TPGDataSetBase::SetConnection(TPGConnection* c) { db::RelinkConnection(this, connection_, c); }

void TPGDataSetBase::Notification(rtl::TComponent* c, rtl::TOperation op) {
  db::TRowsetDataSet::Notification(c, op);
  if (op == rtl::TOperation::opRemove && c == connection_) connection_ = nullptr;
}

void TPGDataSetBase::InternalInitFieldDefs() {
  if (!connection_) db::DatabaseError("Connection is not defined", this);
  // columns_ keeps repeated names while FieldDefs drops them: a result a, b, a gives three columns
  // but two definitions. Positions in the two lists can therefore differ, and fields are looked up
  // by name.
  columns_ = describe(*connection_, SelectText(), SelectParams());
  FieldDefs().Clear();
  const bool unicode = rtl::SameText(connection_->Param("StringFormat"), "Unicode");
  for (const TPGColumn& col : columns_) {
    if (FieldDefs().IndexOf(col.name) >= 0) continue;   // a repeated column name keeps its first column
    int size = 0, precision = 0;
    const db::TFieldType type = FieldTypeOf(col, unicode, size, precision);
    FieldDefs().Add(col.name, type, size).SetPrecision(precision);
  }
}

void TPGDataSetBase::LoadRows() {
  // The old reader must be gone before the new one is built, as its destructor drains the
  // connection that the new constructor sends on.
  reader_.reset();
  db::StartRead(reader_, std::make_unique<RowReader>(*this), OnePass());
}

bool TPGDataSetBase::LoadMoreRows() { return db::ReadAhead(reader_); }

void TPGDataSetBase::InternalClose() {
  reader_.reset();
  db::TRowsetDataSet::InternalClose();
}

// ---- TPGTable --------------------------------------------------------------------------------

TPGTable::~TPGTable() = default;

std::string TPGTable::SelectText() const {
  if (table_name_.empty()) db::DatabaseError("Table name is not specified", this);
  return "SELECT * FROM " + QuoteIdent(table_name_);
}

void TPGTable::LoadRows() {
  key_names_.clear();
  key_columns_.clear();
  writer_.reset();
  // The key is read before the base loads rows for two reasons: the reader occupies the
  // connection, and its constructor takes its copy of KeyColumns() at once. For columns a, b, c
  // and the key (b, a), key_columns_ becomes 1, 0.
  if (writes()) {
    key_names_ = PrimaryKeyOf(*Connection(), table_name_);
    for (const std::string& k : key_names_)
      for (size_t i = 0; i < Columns().size(); ++i)
        if (Columns()[i].name == k) key_columns_.push_back(static_cast<int>(i));
  }
  TPGDataSetBase::LoadRows();
}

// The first row stored fixes the base id, and rowId must not lie below it. With a base of 5, row 7
// goes to slot 2 and any slot skipped on the way stays empty.
void TPGTable::setKeys(int64_t rowId, std::vector<rtl::Variant> keys) {
  if (keys_.empty()) first_row_id_ = rowId;
  const size_t at = static_cast<size_t>(rowId - first_row_id_);
  if (at >= keys_.size()) keys_.resize(at + 1);
  keys_[at] = std::move(keys);
}

// An empty slot counts as not found, which covers deleted rows. The reference holds only until the
// next setKeys, which may move or replace the entry.
const std::vector<rtl::Variant>& TPGTable::keysOf(int64_t rowId) const {
  const int64_t at = rowId - first_row_id_;
  if (at < 0 || at >= static_cast<int64_t>(keys_.size()) || keys_[static_cast<size_t>(at)].empty())
    db::DatabaseError(db::msg::RecordNotFound, this);
  return keys_[static_cast<size_t>(at)];
}

void TPGTable::RowLoaded(const std::vector<rtl::Variant>& keys) { setKeys(LastRowId(), keys); }

// The writer over the table's columns that have a data field, with the primary key.
TPGTableWriter& TPGTable::writer() {
  // Built at the first write, so a table that is only read may lack field objects for its key.
  // LoadRows and InternalClose drop it because the columns may differ at the next open.
  if (writer_) return *writer_;
  std::vector<TPGColumn> columns;
  std::vector<int> keys(key_names_.size(), -1);
  for (const TPGColumn& col : Columns()) {
    const db::TField* f = FindField(col.name);
    if (!f || f->FieldKind() != db::TFieldKind::fkData) continue;
    // These positions count the written columns, not Columns(). If a, b, c has no field for a and
    // the key is c, the position here is 1, while key_columns_ holds 2.
    for (size_t k = 0; k < key_names_.size(); ++k)
      if (key_names_[k] == col.name) keys[k] = static_cast<int>(columns.size());
    columns.push_back(col);
  }
  for (size_t k = 0; k < keys.size(); ++k)
    if (keys[k] < 0) db::DatabaseError("The key field " + QuoteIdent(key_names_[k]) + " has no field object", this);
  writer_ = std::make_unique<TPGTableWriter>(*Connection(), table_name_, std::move(columns), std::move(keys), false);
  return *writer_;
}

// Rows of a table without a primary key can be added, not found again to be changed.
void TPGTable::checkKeyed() const {
  if (key_names_.empty())
    db::DatabaseError("Table " + QuoteIdent(table_name_) + " has no primary key: its rows cannot be changed by key", this);
}

void TPGTable::InternalPost() {
  if (!writes() || !Connection()) {
    TPGDataSetBase::InternalPost();
    return;
  }
  if (State() != db::TDataSetState::dsEdit) {
    // The server goes first, so a refused insert raises before the copy gains the row. The keys
    // are filed last because the row id exists only once the base has stored the row.
    std::vector<rtl::Variant> keys = writeInsert();
    TPGDataSetBase::InternalPost();
    setKeys(LastRowId(), std::move(keys));
    return;
  }
  TPGTableWriter& w = writer();
  checkKeyed();
  std::vector<rtl::Variant> values;
  for (const TPGColumn& col : w.Columns()) values.push_back(FieldValue(FindField(col.name)));
  std::vector<rtl::Variant> newKeys;
  for (int k : w.Keys()) newKeys.push_back(values[static_cast<size_t>(k)]);
  // The old key comes from keys_, not from the buffer, since the user may have edited the key
  // field. If 7 was changed to 8, values holds 8 and the row must still be found as 7.
  const std::vector<rtl::Variant>& oldKeys = keysOf(BufferRowId(ActiveBuffer()));
  // One slot per written column, of which only the key slots are filled.
  std::vector<rtl::Variant> old(values.size());
  for (size_t k = 0; k < w.Keys().size(); ++k) old[static_cast<size_t>(w.Keys()[k])] = oldKeys[k];
  w.Update(old, values);
  // The next edit has to find the row under its new key. This replaces the entry oldKeys refers
  // to, so oldKeys must not be used after it.
  setKeys(BufferRowId(ActiveBuffer()), newKeys);
  TPGDataSetBase::InternalPost();
}

void TPGTable::InternalAddRecord(db::TRecordBuffer buffer, bool append) {
  if (!writes() || !Connection()) {
    TPGDataSetBase::InternalAddRecord(buffer, append);
    return;
  }
  // Same order as for an inserted post: server, copy, then the keys under the new row's id.
  std::vector<rtl::Variant> keys = writeInsert();
  TPGDataSetBase::InternalAddRecord(buffer, append);
  setKeys(LastRowId(), std::move(keys));
}

// Writes the row being inserted (the active buffer's); returns its key values.
std::vector<rtl::Variant> TPGTable::writeInsert() {
  TPGTableWriter& w = writer();
  std::vector<rtl::Variant> values;
  for (const TPGColumn& col : w.Columns()) values.push_back(FieldValue(FindField(col.name)));
  std::vector<rtl::Variant> keys;
  bool keyMissing = false;
  for (int k : w.Keys()) {
    keys.push_back(values[static_cast<size_t>(k)]);
    keyMissing = keyMissing || keys.back().IsMissing();
  }
  // One missing part of a compound key is enough to need the server's answer. A table without a
  // primary key has nothing missing, so it takes the plain insert and returns no keys.
  if (!keyMissing) {
    w.Insert(values);
    return keys;
  }
  // The server gives the key (a serial, a default): the row learns it before it is stored.
  keys = w.InsertReturningKeys(values);
  for (size_t k = 0; k < w.Keys().size(); ++k)
    FindField(w.Columns()[static_cast<size_t>(w.Keys()[k])].name)->SetAsVariant(keys[k]);
  return keys;
}

void TPGTable::InternalDelete() {
  if (writes() && Connection()) {
    TPGTableWriter& w = writer();
    checkKeyed();
    const int64_t id = BufferRowId(ActiveBuffer());
    const std::vector<rtl::Variant>& keys = keysOf(id);
    std::vector<rtl::Variant> old(w.Columns().size());
    for (size_t k = 0; k < w.Keys().size(); ++k) old[static_cast<size_t>(w.Keys()[k])] = keys[k];
    w.Delete(old);
    // The slot is emptied, not erased, so the offsets of later rows stay right. The reference keys
    // points into this slot and is done with by now.
    setKeys(id, {});
  }
  TPGDataSetBase::InternalDelete();
}

void TPGTable::InternalClose() {
  // With keys_ empty, the first setKeys after reopening sets a new base row id.
  keys_ = {};
  writer_.reset();
  TPGDataSetBase::InternalClose();
}

// ---- TPGQuery --------------------------------------------------------------------------------

const TPGParams* TPGQuery::SelectParams() const {
  // Rebuilt on each call, and opening calls it for the describe and again for the read. The
  // returned pointer refers to the member, so its contents last until the next call.
  params_.Clear();
  for (const rtl::Variant& v : param_values_) AddVariant(params_, v);
  return &params_;
}

}  // namespace pg
