/*
 * Runs one libpq session: it opens it on demand, sends SQL with or without bound parameters, and
 * turns failed results into exceptions. Outside a transaction each statement is sent and checked
 * at once. Inside one, prepared statements gather in a libpq pipeline, with `pending_` holding
 * what each should change, until a flush sends the sync and matches results to entries in sending
 * order. Direct statements flush that queue first, because libpq refuses its synchronous calls in
 * pipeline mode and because the order of changes must hold. A failure inside a transaction sets
 * `failed_`, which blocks further queueing and the commit until Rollback clears it.
 */
#include "pg/connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pg/datasets.h"
#include "rtl/text.h"

namespace pg {

void PGresultFree::operator()(PGresult* r) const noexcept { PQclear(r); }

// For example, a"b becomes "a""b", so a quote in the name cannot end the identifier early.
std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// ---- Parameters ------------------------------------------------------------------------------

void TPGParams::AddNull(unsigned type) { add(type, {}, true, 0); }
void TPGParams::AddBinary(unsigned type, std::string bytes) { add(type, std::move(bytes), false, 1); }
void TPGParams::AddText(unsigned type, std::string text) { add(type, std::move(text), false, 0); }

// Appends to all five arrays together, since libpq reads them by a shared index and Count() looks
// at `values_` alone. The length is taken before `bytes` is moved from; afterwards its size could
// no longer be relied on.
void TPGParams::add(unsigned type, std::string bytes, bool null, int format) {
  lengths_.push_back(static_cast<int>(bytes.size()));
  values_.push_back(std::move(bytes));
  nulls_.push_back(null);
  formats_.push_back(format);
  types_.push_back(type);
}

void TPGParams::Clear() {
  values_.clear();
  nulls_.clear();
  lengths_.clear();
  formats_.clear();
  types_.clear();
}

// Rebuilds the pointer array on each call, because adding a value may move the strings. A null
// parameter becomes a null pointer, while an empty string stays a pointer to a terminating zero,
// so the server can tell the two apart. The result lasts until the next change or the next call.
const char* const* TPGParams::Values() const {
  pointers_.resize(values_.size());
  for (size_t i = 0; i < values_.size(); ++i) pointers_[i] = nulls_[i] ? nullptr : values_[i].c_str();
  return pointers_.data();
}

// ---- Connecting ------------------------------------------------------------------------------

namespace {

// The connection's settings as libpq keywords, in the order libpq applies them: a connection
// string first (as the expanded dbname), then the single parameters, which win over it.
struct Settings {
  // Parallel lists: `keys[i]` names the setting whose value is `values[i]`. A keyword may occur
  // twice, and then the later entry wins.
  std::vector<std::string> keys, values;
  std::string password;   // kept only to scrub it from messages
};

// libpq ends its messages with a newline, which would otherwise land in the middle or at the end
// of the exception text.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// `text` with every occurrence of `secret` masked.
std::string scrubbed(std::string text, const std::string& secret) {
  // An empty secret is found at every position, so without this exit the loop would fill the text
  // with masks. Each search resumes 3 characters on, just past the mask: with the secret "*",
  // searching from `at` again would find the mask itself and never end.
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace

TPGConnection::TPGConnection(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TPGConnection::~TPGConnection() {
  // Loops over a copy of the list, because a dataset that detaches through RemoveDataSet erases
  // its entry from `datasets_` while the loop runs.
  for (TPGDataSetBase* ds : std::vector<TPGDataSetBase*>(datasets_)) ds->SetConnection(nullptr);
  if (conn_) PQfinish(conn_);
}

// Asks libpq for the values in use when there is a session, and otherwise falls back on the
// parameters as set. Each part starts with a space, so " host=db port=5432" loses its first
// character at the end, and no parts at all gives "the default server".
std::string TPGConnection::Describe() const {
  auto part = [](const char* key, const char* value) {
    return value && *value ? std::string(" ") + key + "=" + value : std::string();
  };
  std::string out;
  if (conn_) {
    out = part("host", PQhost(conn_)) + part("port", PQport(conn_)) + part("dbname", PQdb(conn_)) +
          part("user", PQuser(conn_));
  } else {
    out = part("host", Param("Server").c_str()) + part("port", Param("Port").c_str()) +
          part("dbname", Param("Database").c_str()) + part("user", Param("User_Name").c_str());
  }
  return out.empty() ? "the default server" : out.substr(1);
}

void TPGConnection::Open() {
  if (conn_) return;
  Settings s;
  const std::string connectionString = Param("ConnectionString");
  if (!connectionString.empty()) {
    // libpq's parse error quotes the text, which may hold a password: it is not passed on.
    char* err = nullptr;
    // Parsed here just to validate the string and to find a password in it for scrubbing; libpq
    // parses the string again when it connects.
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &err);
    if (!options) {
      PQfreemem(err);
      throw rtl::EDatabaseError("Cannot connect: the connection string is not valid");
    }
    for (PQconninfoOption* o = options; o->keyword; ++o)
      if (o->val && std::string(o->keyword) == "password") s.password = o->val;
    PQconninfoFree(options);
    s.keys.push_back("dbname");
    s.values.push_back(connectionString);
  }
  const std::pair<const char*, const char*> single[] = {
      {"Server", "host"}, {"Port", "port"}, {"Database", "dbname"}, {"User_Name", "user"}, {"Password", "password"}};
  for (const auto& [param, key] : single) {
    const std::string v = Param(param);
    if (v.empty()) continue;
    // Replaces a password found in the connection string, as this later entry is the one libpq
    // will use and might quote.
    if (std::string(key) == "password") s.password = v;
    s.keys.push_back(key);
    s.values.push_back(v);
  }
  // A server that does not answer is reported within seconds, not after the system's timeout.
  s.keys.insert(s.keys.begin(), "connect_timeout");
  // Placed at the front, so a connect_timeout in the connection string overrides these 10 seconds.
  // The client encoding goes to the back for the opposite reason: nothing in the connection string
  // can change it from UTF8.
  s.values.insert(s.values.begin(), "10");
  s.keys.push_back("client_encoding");
  s.values.push_back("UTF8");
  std::vector<const char*> keys, values;
  for (size_t i = 0; i < s.keys.size(); ++i) {
    keys.push_back(s.keys[i].c_str());
    values.push_back(s.values[i].c_str());
  }
  // libpq finds the end of the arrays by a null keyword. The pointers refer to the strings in `s`,
  // which must stay unchanged until the connect call returns.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 1 lets libpq expand a connection string given as dbname; with 0 the whole string
  // would be taken for a database name.
  PGconn* c = PQconnectdbParams(keys.data(), values.data(), 1);
  ++round_trips_;
  if (!c) throw rtl::EDatabaseError("Cannot connect: out of memory");
  if (PQstatus(c) != CONNECTION_OK) {
    auto part = [](const char* key, const char* value) {
      return value && *value ? std::string(" ") + key + "=" + value : std::string();
    };
    // Both texts are copied out before PQfinish, which frees the strings libpq returned. A failed
    // connection still has to be finished, or its memory leaks.
    std::string who = part("host", PQhost(c)) + part("port", PQport(c)) + part("dbname", PQdb(c)) + part("user", PQuser(c));
    std::string m = scrubbed(trimmed(PQerrorMessage(c)), s.password);
    PQfinish(c);
    throw rtl::EDatabaseError("Cannot connect to " + (who.empty() ? "the default server" : who.substr(1)) + ": " + m);
  }
  // The server's notices ("table does not exist, skipping") are not errors; a library does not
  // print them on the program's standard error.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  conn_ = c;
  // Prepared statements belong to one server session, so names remembered from an earlier one
  // would be unknown here.
  prepared_.clear();
  pending_.clear();
  in_transaction_ = failed_ = false;
}

void TPGConnection::Close() {
  if (!conn_) return;
  // Datasets close while the handle still exists, since one may have a read in progress on it.
  // Statements still queued are dropped, not sent, and the server rolls back a transaction left
  // open when the session ends.
  for (TPGDataSetBase* ds : std::vector<TPGDataSetBase*>(datasets_)) ds->Close();
  PQfinish(conn_);
  conn_ = nullptr;
  busy_ = nullptr;
  prepared_.clear();
  pending_.clear();
  in_transaction_ = failed_ = false;
}

void TPGConnection::AddDataSet(TPGDataSetBase* ds) { datasets_.push_back(ds); }

void TPGConnection::RemoveDataSet(TPGDataSetBase* ds) {
  datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), ds), datasets_.end());
  // Without this, a dataset that leaves in the middle of a read would keep CheckReady refusing
  // every later statement.
  if (busy_ == ds) busy_ = nullptr;
}

// ---- Statements ------------------------------------------------------------------------------

void TPGConnection::RaiseError(const std::string& context, const PGresult* result) const {
  std::string m = trimmed(result ? PQresultErrorMessage(result) : conn_ ? PQerrorMessage(conn_) : "not connected");
  // A result can carry no text of its own, for instance when the session broke; the connection's
  // message is used then.
  if (m.empty() && conn_) m = trimmed(PQerrorMessage(conn_));
  for (const char* prefix : {"ERROR:  ", "FATAL:  "})
    if (m.rfind(prefix, 0) == 0) m = m.substr(std::strlen(prefix));
  // A fatal error ends the session (the server was stopped, the backend terminated).
  const char* severity = result ? PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
  // Uses the severity field that the server does not translate, so the comparison holds whatever
  // language its messages are in.
  const bool ended = (severity && std::strcmp(severity, "FATAL") == 0) || (conn_ && PQstatus(conn_) == CONNECTION_BAD);
  if (ended) m = "connection to " + Describe() + " lost: " + m;
  if (!context.empty()) m = context + ": " + m;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // SQLSTATE class 23 covers integrity constraint violations, such as 23505 for a duplicate key.
  // Testing the first character before the second keeps an empty code from being read past its
  // end.
  if (state && state[0] == '2' && state[1] == '3') throw EPGConstraintError(m);
  throw rtl::EDatabaseError(m);
}

// Opens a closed connection first, so a statement may be the first use of the session.
void TPGConnection::CheckReady() {
  Open();
  if (busy_) throw rtl::EDatabaseError("The connection is still reading the rows of another dataset");
  if (PQstatus(conn_) == CONNECTION_BAD) RaiseError("");
}

namespace {
bool succeeded(const PGresult* r) {
  const ExecStatusType t = PQresultStatus(r);
  return t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK || t == PGRES_SINGLE_TUPLE;
}
}  // namespace

int TPGConnection::ExecSQL(const std::string& sql) {
  CheckReady();
  Flush();
  TPGResult r(PQexec(conn_, sql.c_str()));
  ++round_trips_;
  if (!r || !succeeded(r.get())) {
    if (in_transaction_) failed_ = true;
    RaiseError("", r.get());
  }
  // The count comes as text and is empty for commands that change no rows, such as BEGIN, which
  // gives 0.
  return std::atoi(PQcmdTuples(r.get()));
}

TPGResult TPGConnection::Exec(const std::string& sql, const TPGParams& params, bool binaryResult) {
  CheckReady();
  Flush();
  TPGResult r(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.Count()), params.Types(), params.Values(),
                           params.Lengths(), params.Formats(), binaryResult ? 1 : 0));
  ++round_trips_;
  if (!r || !succeeded(r.get())) {
    if (in_transaction_) failed_ = true;
    RaiseError("", r.get());
  }
  return r;
}

std::string TPGConnection::PrepareOnce(const std::string& sql, const std::vector<unsigned>& types) {
  // A known statement returns before CheckReady and Flush, so calling this ahead of each Queue
  // does not break up a batch.
  if (conn_) {
    const auto known = prepared_.find(sql);
    if (known != prepared_.end()) return known->second;
  }
  CheckReady();
  Flush();
  // Numbered by the statements already prepared: vrl_1, then vrl_2. The entry is added after the
  // server accepts it, so a failed attempt leaves its number free for the next one.
  const std::string name = "vrl_" + std::to_string(prepared_.size() + 1);
  TPGResult r(PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
  ++round_trips_;
  if (!r || !succeeded(r.get())) {
    if (in_transaction_) failed_ = true;
    RaiseError("", r.get());
  }
  prepared_[sql] = name;
  return name;
}

namespace {
void checkCount(const PGresult* r, int expectRows, const std::string& what) {
  // A negative `expectRows` skips the check. With 1 expected, an update whose WHERE clause matched
  // no row reports 0 and raises, although the server saw no error.
  if (expectRows >= 0 && std::atoi(PQcmdTuples(const_cast<PGresult*>(r))) != expectRows)
    throw EPGRowChanged(what + " was changed or deleted by another user");
}
}  // namespace

void TPGConnection::Queue(const std::string& name, const TPGParams& params, int expectRows, const std::string& what) {
  if (!in_transaction_) {
    CheckReady();
    TPGResult r(PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.Count()), params.Values(),
                               params.Lengths(), params.Formats(), 0));
    ++round_trips_;
    if (!r || !succeeded(r.get())) RaiseError("", r.get());
    checkCount(r.get(), expectRows, what);
    return;
  }
  if (failed_) throw rtl::EDatabaseError("The transaction failed and must be rolled back");
  CheckReady();
  sendQueued(name, params);
  // Recorded after the send succeeded, so each entry stands for a statement whose results
  // readQueued must read. libpq has copied the parameters by then, and the caller may clear and
  // reuse them. With a batch size of 3, the third call flushes, and may raise the failure of the
  // first.
  pending_.push_back({expectRows, what});
  if (static_cast<int>(pending_.size()) >= batch_size_) Flush();
#ifndef NDEBUG
  CheckInvariants();
#endif
}

void TPGConnection::sendQueued(const std::string& name, const TPGParams& params) {
  // Pipeline mode is entered with the first statement of a batch and left again by readQueued.
  if (pending_.empty() && PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && !PQenterPipelineMode(conn_)) RaiseError("");
  if (!PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(params.Count()), params.Values(), params.Lengths(),
                           params.Formats(), 0)) {
    failed_ = true;
    RaiseError("");
  }
}

void TPGConnection::Flush() {
  if (pending_.empty() || !conn_) return;
  // Counted beforehand because readQueued empties the list. If a statement failed, readQueued
  // raises and OnFlush is not called.
  const int sent = static_cast<int>(pending_.size());
  readQueued();
#ifndef NDEBUG
  CheckInvariants();
#endif
  if (OnFlush) OnFlush(*this, sent);
}

// Reads one result per queued statement and the sync's; the first failure is raised once all
// results are read, so the connection is left out of pipeline mode and usable.
void TPGConnection::readQueued() {
  // Takes the entries over at once, so the queue is empty even when this ends in an exception.
  std::vector<Pending> pending;
  pending.swap(pending_);
  std::exception_ptr first;
  // Runs `raise` and keeps its exception for the end. Later failures are ignored, because the
  // first one is the cause the caller needs to see.
  auto fail = [&](auto&& raise) {
    if (first) return;
    try {
      raise();
    } catch (...) {
      first = std::current_exception();
    }
  };
  if (!PQpipelineSync(conn_)) fail([&] { RaiseError(""); });
  ++round_trips_;
  bool lost = false;
  for (const Pending& p : pending) {
    if (lost) break;
    bool got = false;
    // A null result ends each statement's results, so the loop must run up to it before the next
    // entry is matched. If the third of five statements breaks a constraint, the first two have
    // their row counts checked, the third supplies the error, and the last two arrive as aborted
    // and are skipped.
    while (PGresult* raw = PQgetResult(conn_)) {
      TPGResult r(raw);
      got = true;
      const ExecStatusType t = PQresultStatus(raw);
      if (t == PGRES_PIPELINE_ABORTED) continue;   // after an earlier failure: nothing ran
      if (!succeeded(raw)) fail([&] { RaiseError("", raw); });
      else fail([&] { checkCount(raw, p.expectRows, p.what); });
    }
    // No result at all on a broken connection means that none will follow for the remaining
    // entries either.
    if (!got && PQstatus(conn_) == CONNECTION_BAD) lost = true;
  }
  if (!lost) {
    // The sync's own result closes the batch.
    if (PGresult* raw = PQgetResult(conn_)) {
      TPGResult r(raw);
      if (PQresultStatus(raw) != PGRES_PIPELINE_SYNC && !succeeded(raw)) fail([&] { RaiseError("", raw); });
    }
    // libpq leaves pipeline mode only once all results have been read, which is why the sync's
    // result is fetched first.
    PQexitPipelineMode(conn_);
  }
  if (PQstatus(conn_) == CONNECTION_BAD) fail([&] { RaiseError(""); });
  if (first) {
    // Also set for a wrong row count, which the server does not treat as an error: it would still
    // accept COMMIT, so this flag is what stops it.
    failed_ = true;
    std::rethrow_exception(first);
  }
}

void TPGConnection::CheckInvariants() const {
  auto broken = [](const char* what) { throw std::logic_error(std::string("TPGConnection: ") + what); };
  if (!conn_) {
    if (!pending_.empty() || in_transaction_ || busy_) broken("state kept without a connection");
    return;
  }
  if (!pending_.empty()) {
    if (!in_transaction_) broken("statements queued outside a transaction");
    if (busy_) broken("statements queued while a read holds the connection");
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) broken("statements queued outside pipeline mode");
  } else if (PQstatus(conn_) == CONNECTION_OK && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
    broken("pipeline mode left on with nothing queued");
  }
}

void TPGConnection::StartTransaction() {
  if (in_transaction_) throw rtl::EDatabaseError("A transaction is already active");
  ExecSQL("BEGIN");
  // Set after BEGIN succeeded; if that raises, the object stays outside a transaction.
  in_transaction_ = true;
  failed_ = false;
}

void TPGConnection::Commit() {
  if (!in_transaction_) throw rtl::EDatabaseError("No transaction is active");
  // A failure here leaves `in_transaction_` set, so the caller can still roll back. The check that
  // follows catches failures raised by earlier statements; PostgreSQL would answer COMMIT in a
  // failed transaction with a rollback and no error.
  Flush();
  if (failed_) throw rtl::EDatabaseError("The transaction failed and must be rolled back");
  try {
    ExecSQL("COMMIT");
  } catch (...) {
    in_transaction_ = failed_ = false;   // the server ended the transaction either way
    throw;
  }
  in_transaction_ = false;
}

void TPGConnection::Rollback() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  if (!pending_.empty()) {
    try {
      // The queued results must be drained even though they are unwanted, since ROLLBACK cannot be
      // run by PQexec while the pipeline is on. This may set `failed_`, so the flag is cleared
      // afterwards.
      readQueued();
    } catch (const std::exception&) {
      // The changes are thrown away: their failures no longer matter.
    }
  }
  failed_ = false;
  if (conn_ && PQstatus(conn_) == CONNECTION_OK && !busy_) {
    // A lost session rolled back on the server's side; an open one is told to.
    TPGResult r(PQexec(conn_, "ROLLBACK"));
    ++round_trips_;
  }
}

}  // namespace pg
