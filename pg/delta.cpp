/*
 * Sends the recorded changes of an in-memory table to a PostgreSQL table inside one transaction.
 * Apply matches server columns to table fields, locates the key and builds a writer; Resolve then
 * leads to the Resolve...Record methods, which hand that writer the original and current values of
 * each changed record. fields_ and the writer's columns run in parallel, so both must be filled in
 * the same loop. The writer exists only while Apply runs.
 */
#include "pg/delta.h"

#include "db/fields.h"
#include "memtable/custom_memtable.h"
#include "memtable/errors.h"
#include "memtable/store.h"
#include "pg/datasets.h"
#include "pg/writer.h"
#include "rtl/text.h"

namespace pg {

TPGDeltaHandler::TPGDeltaHandler(rtl::TComponent* owner) : vrl::TvrlCustomDeltaHandler(owner) {}

TPGDeltaHandler::~TPGDeltaHandler() = default;

namespace {
std::vector<std::string> splitNames(const std::string& text) {
  std::vector<std::string> out;
  // Blank parts are dropped: "A; B;" gives A and B, and an empty text gives no names, which makes
  // Apply fall back to the primary key.
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    std::string n = rtl::Trim(text.substr(start, end - start));
    if (!n.empty()) out.push_back(n);
    start = end + 1;
  }
  return out;
}
}  // namespace

int TPGDeltaHandler::Apply() {
  vrl::TvrlCustomMemTable* table = DataSet();
  if (!table) throw vrl::EMemTableError(vrl::msg::DeltaHandlerNotAssigned);
  if (!connection_) throw rtl::EDatabaseError("The delta handler has no connection");
  if (!table->Common().EnableVersioning())
    throw rtl::EDatabaseError("The table keeps no record versions: its changes cannot be applied");
  // Apply commits or rolls back by itself, which would also end a transaction the caller had
  // begun.
  if (connection_->InTransaction()) throw rtl::EDatabaseError("A transaction is already active on the connection");
  connection_->Open();
  inserted_ = updated_ = deleted_ = 0;

  const std::vector<TPGColumn> serverColumns = ColumnsOf(*connection_, table_name_);
  std::vector<std::string> keys = splitNames(key_fields_);
  if (keys.empty()) keys = PrimaryKeyOf(*connection_, table_name_);
  if (keys.empty())
    throw rtl::EDatabaseError("Table " + QuoteIdent(table_name_) + " has no primary key and no key fields are given");
  std::vector<TPGColumn> columns;
  fields_.clear();
  for (const TPGColumn& col : serverColumns) {
    const db::TField* f = table->FindField(col.name);
    if (!f || f->FieldKind() != db::TFieldKind::fkData) continue;
    // GetValues and GetOrigValues take a position among the table's fields, not the server's
    // columns. For server columns id, name and table fields name, extra, id, fields_ becomes 2, 0.
    int index = 0;
    for (db::TField* g : table->Fields()) {
      if (g == f) break;
      ++index;
    }
    columns.push_back(col);
    fields_.push_back(index);
  }
  std::vector<int> keyPositions;
  for (const std::string& k : keys) {
    int at = -1;
    for (size_t i = 0; i < columns.size(); ++i)
      if (rtl::SameText(columns[i].name, k)) at = static_cast<int>(i);
    if (at < 0) {
      // Tells the two causes apart for the message: the server has the column but the in-memory
      // table has no data field for it, or the server lacks it too.
      bool onServer = false;
      for (const TPGColumn& col : serverColumns) onServer = onServer || rtl::SameText(col.name, k);
      throw rtl::EDatabaseError("The key field " + QuoteIdent(k) + " is missing from " +
                                (onServer ? std::string("the in-memory table") : "table " + QuoteIdent(table_name_)));
    }
    keyPositions.push_back(at);
  }
  writer_ = std::make_unique<TPGTableWriter>(*connection_, table_name_, std::move(columns), std::move(keyPositions), true);
  connection_->StartTransaction();
  try {
    Resolve();
    // Inside the try block, so a failure that shows only at the commit also leads to the rollback.
    connection_->Commit();
  } catch (...) {
    try {
      connection_->Rollback();
    } catch (...) {
      // The first failure is the one to tell; a lost connection rolled back on the server.
    }
    // With no writer, the Resolve...Record methods return at once, so resolving outside Apply
    // sends nothing.
    writer_.reset();
    throw;
  }
  writer_.reset();
  return inserted_ + updated_ + deleted_;
}

// Values come in the order of fields_, which is the order of the writer's columns.
std::vector<rtl::Variant> TPGDeltaHandler::values(bool original) {
  std::vector<rtl::Variant> out;
  out.reserve(fields_.size());
  for (int i : fields_) out.push_back(original ? GetOrigValues(i) : GetValues(i));
  return out;
}

void TPGDeltaHandler::ResolveInsertedRecord(bool&, vrl::TUpdateStatus&) {
  if (!writer_) return;
  writer_->Insert(values(false));
  ++inserted_;
}

void TPGDeltaHandler::ResolveModifiedRecord(bool&, vrl::TUpdateStatus&) {
  if (!writer_) return;
  // Original values come first to find the row, current ones second to be written. The count rises
  // only if the call did not throw.
  writer_->Update(values(true), values(false));
  ++updated_;
}

void TPGDeltaHandler::ResolveDeletedRecord(bool&, vrl::TUpdateStatus&) {
  if (!writer_) return;
  writer_->Delete(values(true));
  ++deleted_;
}

}  // namespace pg
