/*
 * Builds parameterised INSERT, UPDATE and DELETE statements for one table and binds row values to
 * them. Insert, Update and Delete prepare their text through the connection and queue one
 * execution per row, whereas InsertReturningKeys executes at once because it must read the result.
 * The statement text, its list of parameter types and the bound values are produced by separate
 * loops, which must visit the columns in the same order. All four operations share `params_` and
 * clear it before filling it.
 */
#include "pg/writer.h"

#include <libpq-fe.h>

namespace pg {

TPGTableWriter::TPGTableWriter(TPGConnection& connection, std::string table, std::vector<TPGColumn> columns,
                               std::vector<int> keys, bool compareAll)
    : connection_(connection), table_(std::move(table)), columns_(std::move(columns)), keys_(std::move(keys)),
      compareAll_(compareAll) {}

namespace {
bool isKey(const std::vector<int>& keys, size_t i) {
  for (int k : keys)
    if (static_cast<size_t>(k) == i) return true;
  return false;
}
std::string placeholder(size_t n) {
  std::string out(1, '$');
  out += std::to_string(n);
  return out;
}
}  // namespace

// Names the row by its old key values for the description passed along with a queued statement. A
// missing value is shown as NULL here instead of being converted.
std::string TPGTableWriter::what(const std::vector<rtl::Variant>& oldValues) const {
  std::string out = "The row of " + QuoteIdent(table_) + " with ";
  for (size_t i = 0; i < keys_.size(); ++i) {
    const auto k = static_cast<size_t>(keys_[i]);
    out += (i ? ", " : "") + QuoteIdent(columns_[k].name) + " = " +
           (oldValues[k].IsMissing() ? std::string("NULL") : oldValues[k].AsString());
  }
  return out;
}

// Appends to `types` one entry per placeholder, so the caller must already have added those
// numbered below `first`. With three columns, one key and compareAll, an update sets $1 to $3,
// matches the key with $4 and the other two columns with $5 and $6.
std::string TPGTableWriter::where(size_t first, std::vector<unsigned>& types) const {
  std::string sql = " WHERE ";
  size_t n = first;
  bool any = false;
  for (int k : keys_) {
    // Plain equality is enough for keys, since addWhere refuses a key without a value.
    sql += (any ? " AND " : "") + QuoteIdent(columns_[static_cast<size_t>(k)].name) + " = " + placeholder(n++);
    types.push_back(DecodedType(columns_[static_cast<size_t>(k)].type) ? columns_[static_cast<size_t>(k)].type : 0);
    any = true;
  }
  if (compareAll_) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (isKey(keys_, i)) continue;
      // With "=", a column whose old value was NULL would never match, and the unchanged row would
      // not be found; this operator treats two NULLs as equal.
      sql += " AND " + QuoteIdent(columns_[i].name) + " IS NOT DISTINCT FROM " + placeholder(n++);
      types.push_back(DecodedType(columns_[i].type) ? columns_[i].type : 0);
    }
  }
  return sql;
}

// Must bind in exactly the order in which where numbers its placeholders: keys in key order, then
// the remaining columns in column order. A missing key throws before the statement is queued; the
// parameters added so far are discarded by the next operation's Clear.
void TPGTableWriter::addWhere(TPGParams& params, const std::vector<rtl::Variant>& oldValues) const {
  for (int k : keys_) {
    const auto i = static_cast<size_t>(k);
    if (oldValues[i].IsMissing())
      throw rtl::EDatabaseError("The row of " + QuoteIdent(table_) + " has no value of its key " + QuoteIdent(columns_[i].name));
    AddValue(params, columns_[i].type, oldValues[i]);
  }
  if (compareAll_)
    for (size_t i = 0; i < columns_.size(); ++i)
      if (!isKey(keys_, i)) AddValue(params, columns_[i].type, oldValues[i]);
}

namespace {
// The placeholder number is the position in `columns` plus one, so values must be bound in that
// order. An empty list needs DEFAULT VALUES, because SQL does not accept empty parentheses; this
// arises when a table's only written column is a key left to its default.
std::string insertText(const std::string& table, const std::vector<TPGColumn>& columns, std::vector<unsigned>& types) {
  std::string names, values;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      names += ", ";
      values += ", ";
    }
    names += QuoteIdent(columns[i].name);
    values += placeholder(i + 1);
    types.push_back(DecodedType(columns[i].type) ? columns[i].type : 0);
  }
  return "INSERT INTO " + QuoteIdent(table) + (columns.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + values + ")");
}
}  // namespace

// Expects one value per column, at the same position; a missing one is bound as an explicit NULL,
// so the column's default does not apply.
void TPGTableWriter::Insert(const std::vector<rtl::Variant>& values) {
  std::vector<unsigned> types;
  const std::string name = connection_.PrepareOnce(insertText(table_, columns_, types), types);
  params_.Clear();
  for (size_t i = 0; i < columns_.size(); ++i) AddValue(params_, columns_[i].type, values[i]);
  connection_.Queue(name, params_, 1, "The new row of " + QuoteIdent(table_));
}

std::vector<rtl::Variant> TPGTableWriter::InsertReturningKeys(const std::vector<rtl::Variant>& values) {
  // Key columns without a value are left out, so that their defaults give them one.
  std::vector<TPGColumn> given;
  params_.Clear();
  for (size_t i = 0; i < columns_.size(); ++i) {
    // Only key columns are skipped; another column without a value is still sent as NULL. The
    // column and its value are added together, which keeps `given` and the parameters aligned when
    // a key drops out.
    if (isKey(keys_, i) && values[i].IsMissing()) continue;
    given.push_back(columns_[i]);
    AddValue(params_, columns_[i].type, values[i]);
  }
  std::vector<unsigned> types;
  std::string sql = insertText(table_, given, types) + " RETURNING ";
  // The keys are returned in key order, so result column i below belongs to keys_[i], whatever its
  // place in the table.
  for (size_t i = 0; i < keys_.size(); ++i) sql += (i ? ", " : "") + QuoteIdent(columns_[static_cast<size_t>(keys_[i])].name);
  TPGResult r = connection_.Exec(sql, params_, true);
  std::vector<rtl::Variant> keys;
  for (size_t i = 0; i < keys_.size(); ++i) {
    const int col = static_cast<int>(i);
    // Nulls must be tested separately, since libpq returns an empty string for them, which the
    // fixed-width decoders would reject as a wrong size.
    if (PQgetisnull(r.get(), 0, col)) {
      keys.push_back(rtl::Variant::Null());
      continue;
    }
    // This pointer belongs to the result, so it has to be decoded while `r` is alive.
    const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(r.get(), 0, col));
    keys.push_back(DecodeValue(static_cast<unsigned>(PQftype(r.get(), col)),
                               std::span(p, static_cast<size_t>(PQgetlength(r.get(), 0, col)))));
  }
  return keys;
}

// Every column is set, keys included, so a row's key can change; the row is therefore looked up by
// its old values. The text depends only on the table, its columns and the options, not on the row,
// so each update asks PrepareOnce for the same statement.
void TPGTableWriter::Update(const std::vector<rtl::Variant>& oldValues, const std::vector<rtl::Variant>& newValues) {
  std::vector<unsigned> types;
  std::string sql = "UPDATE " + QuoteIdent(table_) + " SET ";
  for (size_t i = 0; i < columns_.size(); ++i) {
    sql += (i ? ", " : "") + QuoteIdent(columns_[i].name) + " = " + placeholder(i + 1);
    types.push_back(DecodedType(columns_[i].type) ? columns_[i].type : 0);
  }
  // The condition's placeholders follow those of the SET list, and the binding below keeps that
  // order: all new values first, then the old ones.
  sql += where(columns_.size() + 1, types);
  const std::string name = connection_.PrepareOnce(sql, types);
  params_.Clear();
  for (size_t i = 0; i < columns_.size(); ++i) AddValue(params_, columns_[i].type, newValues[i]);
  addWhere(params_, oldValues);
  connection_.Queue(name, params_, 1, what(oldValues));
}

// Placeholders start at 1, as the condition holds the only parameters. Without compareAll only the
// key positions of `oldValues` are read; with it, every column's old value is needed.
void TPGTableWriter::Delete(const std::vector<rtl::Variant>& oldValues) {
  std::vector<unsigned> types;
  const std::string name = connection_.PrepareOnce("DELETE FROM " + QuoteIdent(table_) + where(1, types), types);
  params_.Clear();
  addWhere(params_, oldValues);
  connection_.Queue(name, params_, 1, what(oldValues));
}

}  // namespace pg
