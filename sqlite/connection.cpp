/*
 * Opens and closes one SQLite handle and runs SQL text on it, turning SQLite failures into
 * EDatabaseError. A non-null db_ is the sign of being connected: Open does nothing when it is set,
 * and ExecSQL calls Open first, so it connects on demand. Datasets register in a shared list,
 * which Close and the destructor walk before they release the handle.
 */
#include "sqlite/connection.h"

#include <sqlite3.h>

#include <algorithm>

#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "sqlite/datasets.h"

namespace fd {

TFDConnection::TFDConnection(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TFDConnection::~TFDConnection() {
  // The loop runs over a copy because RemoveDataSet erases from datasets_, which would invalidate
  // the iteration.
  for (TFDDataSetBase* ds : std::vector<TFDDataSetBase*>(datasets_)) ds->SetConnection(nullptr);
  if (db_) sqlite3_close_v2(db_);
}

std::string TFDConnection::Param(const std::string& name) const { return params_.Values(name); }

void TFDConnection::SetParam(const std::string& name, const std::string& value) { params_.SetValues(name, value); }

bool TFDConnection::UnicodeStrings() const { return rtl::SameText(Param("StringFormat"), "Unicode"); }

void TFDConnection::RaiseError(const std::string& context) const {
  std::string m = db_ ? sqlite3_errmsg(db_) : "out of memory";
  throw rtl::EDatabaseError(context.empty() ? m : context + ": " + m);
}

void TFDConnection::Open() {
  if (db_) return;
  std::string path = Param("Database");
  sqlite3* h = nullptr;
  // A connection serves one thread at a time (see the header): SQLite's per-call mutex would only
  // cost a lock and an unlock on every column read of every row.
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a handle even when opening fails. Its message must be copied before the
    // handle is closed.
    std::string m = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    if (h) sqlite3_close_v2(h);
    throw rtl::EDatabaseError("Cannot open database \"" + path + "\": " + m);
  }
  sqlite3_extended_result_codes(h, 1);
  db_ = h;
}

void TFDConnection::Close() {
  if (!db_) return;
  for (TFDDataSetBase* ds : std::vector<TFDDataSetBase*>(datasets_)) ds->Close();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

int TFDConnection::ExecSQL(const std::string& sql) {
  Open();
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message is copied first because SQLite allocated err and it must be released with
    // sqlite3_free before the throw.
    std::string m = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw rtl::EDatabaseError(m);
  }
  return sqlite3_changes(db_);
}

void TFDConnection::AddDataSet(TFDDataSetBase* ds) { datasets_.push_back(ds); }

void TFDConnection::RemoveDataSet(TFDDataSetBase* ds) {
  datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), ds), datasets_.end());
}

}  // namespace fd
