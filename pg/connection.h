#pragma once
// TPGConnection: one session with a PostgreSQL server, through libpq.
//
// Parameters are "Name=Value" lines matched without regard to case, as on the SQLite connection:
// Server (a host name, or the folder of the server's Unix socket), Port, Database, User_Name,
// Password, or ConnectionString (a libpq connection string or URI; the other parameters, when
// given, win over what it says). Anything left out is libpq's to find: PGHOST, PGPORT, PGUSER,
// PGPASSWORD and ~/.pgpass are read as libpq reads them, and are the way to give a password
// without writing it anywhere.
//
// Errors: rtl::EDatabaseError. A message names the server by host, port, database and user only,
// with libpq's or the server's own text after it; it never holds the password or the connection
// string (a connection string libpq cannot parse is reported as such, without its text).
// EPGConstraintError is raised for a change the server refuses by a constraint, EPGRowChanged
// for a row that an update or delete by key no longer finds as it was read.
//
// Statements: ExecSQL runs the program's own SQL text as given; values always travel as bound
// parameters (Exec with a TPGParams), never inside SQL text. Queued statements (Queue) are sent
// in pipeline mode and their results read in one round trip per batch (Flush); RoundTrips counts
// every wait for the server, so that tests can see how many a piece of work needed.
//
// Transactions: StartTransaction / Commit / Rollback. Inside a transaction, queued statements are
// flushed when a batch is full, before any other statement and at Commit; a failure is raised by
// the flush that sees it, and the transaction must then be rolled back (Commit refuses).
//
// Ownership: the connection owns the libpq handle; datasets refer to it and must be closed before
// it disconnects (Disconnect closes them). Threads: one thread at a time, like a dataset.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtl/component.h"
#include "rtl/exceptions.h"
#include "rtl/strings.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace pg {

class TPGDataSetBase;

class EPGConstraintError : public rtl::EDatabaseError {
public:
  using rtl::EDatabaseError::EDatabaseError;
};
class EPGRowChanged : public rtl::EDatabaseError {
public:
  using rtl::EDatabaseError::EDatabaseError;
};

struct PGresultFree {
  void operator()(PGresult* r) const noexcept;
};
using TPGResult = std::unique_ptr<PGresult, PGresultFree>;

// Well-known type numbers of the server's catalogue.
namespace oid {
inline constexpr unsigned kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
                          kFloat4 = 700, kFloat8 = 701, kUnknown = 705, kBpchar = 1042, kVarchar = 1043,
                          kDate = 1082, kTime = 1083, kTimestamp = 1114, kNumeric = 1700;
}

// Bound parameter values: each one null, or bytes in the binary form of its type, or (for numeric
// and types this layer does not encode) text that the server parses.
class TPGParams {
public:
  void AddNull(unsigned type);
  void AddBinary(unsigned type, std::string bytes);
  void AddText(unsigned type, std::string text);
  size_t Count() const { return values_.size(); }
  void Clear();
  // libpq's parallel arrays, valid while the params are not changed.
  const char* const* Values() const;
  const int* Lengths() const { return lengths_.data(); }
  const int* Formats() const { return formats_.data(); }
  const unsigned* Types() const { return types_.data(); }

private:
  // format: 0 text, 1 binary (libpq's codes).
  void add(unsigned type, std::string bytes, bool null, int format);
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
  std::vector<int> lengths_, formats_;
  std::vector<unsigned> types_;
  mutable std::vector<const char*> pointers_;
};

class TPGConnection : public rtl::TComponent {
public:
  explicit TPGConnection(rtl::TComponent* owner = nullptr);
  ~TPGConnection() override;

  rtl::TStringList& Params() { return params_; }
  std::string Param(const std::string& name) const { return params_.Values(name); }
  void SetParam(const std::string& name, const std::string& value) { params_.SetValues(name, value); }

  bool Connected() const { return conn_ != nullptr; }
  void Open();
  void Close();
  void Connect() { Open(); }
  void Disconnect() { Close(); }
  // "host=... port=... dbname=... user=...": who the connection talks to, for messages. Never
  // holds the password.
  std::string Describe() const;

  // Runs the program's own SQL (one or more statements, no parameters); returns the rows the last
  // one changed.
  int ExecSQL(const std::string& sql);
  // Runs one statement with bound parameters and waits for its result (one round trip; binary
  // results when `binaryResult`). Raises on a failed statement.
  TPGResult Exec(const std::string& sql, const TPGParams& params, bool binaryResult = false);
  // The name of `sql` prepared with parameter `types`: prepared on its first use in the session
  // (one round trip), known afterwards.
  std::string PrepareOnce(const std::string& sql, const std::vector<unsigned>& types);
  // Runs a prepared statement now (outside a transaction: one round trip) or, inside a
  // transaction, queues it for the next flush. `expectRows` >= 0: the statement must change that
  // many rows, else EPGRowChanged with `what` in its message.
  void Queue(const std::string& name, const TPGParams& params, int expectRows, const std::string& what);
  // Sends the queued statements and reads their results (one round trip when any are queued).
  void Flush();
  int BatchSize() const { return batch_size_; }
  void SetBatchSize(int rows) { batch_size_ = rows > 0 ? rows : 1; }
  // Called after each flush that sent statements, with the number sent (tests use it to act
  // between batches).
  std::function<void(TPGConnection& sender, int statements)> OnFlush;

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return in_transaction_; }

  // Queued statements exist only inside a transaction, in pipeline mode, with no read holding
  // the connection; outside a flush the pipeline is off when none are queued. Raises
  // std::logic_error when broken; debug builds check after every queue and flush.
  void CheckInvariants() const;

  int64_t RoundTrips() const { return round_trips_; }
  void CountRoundTrip() { ++round_trips_; }
  PGconn* Handle() const { return conn_; }
  // Raises the error of `result` (null: the connection's own), with `context` before it.
  [[noreturn]] void RaiseError(const std::string& context, const PGresult* result = nullptr) const;
  // Raises unless the connection is open and no read holds it.
  void CheckReady();

  // Datasets register so that a disconnect closes them first; a dataset reading rows on demand
  // holds the connection until its read ends (Busy).
  void AddDataSet(TPGDataSetBase* ds);
  void RemoveDataSet(TPGDataSetBase* ds);
  void SetBusy(TPGDataSetBase* reader) { busy_ = reader; }
  TPGDataSetBase* Busy() const { return busy_; }

private:
  struct Pending {
    int expectRows;
    std::string what;
  };
  void sendQueued(const std::string& name, const TPGParams& params);
  void readQueued();

  rtl::TStringList params_;
  PGconn* conn_ = nullptr;
  std::vector<TPGDataSetBase*> datasets_;
  TPGDataSetBase* busy_ = nullptr;
  std::map<std::string, std::string> prepared_;   // statement text -> name
  std::vector<Pending> pending_;
  bool failed_ = false;           // a statement of the open transaction failed
  bool in_transaction_ = false;
  int batch_size_ = 1000;
  int64_t round_trips_ = 0;
};

// The identifier quoted for SQL: "name", embedded quotes doubled.
std::string QuoteIdent(const std::string& name);

}  // namespace pg
