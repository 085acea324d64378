#pragma once
// TFDConnection: one SQLite database file, opened by path.
//
// Parameters are "Name=Value" lines (DriverID, StringFormat, Database ...), matched without
// regard to case. Connecting opens the file named by Database read-write and creates it when it
// does not exist; the folder must exist. Every SQLite failure raises rtl::EDatabaseError carrying
// SQLite's own message. Statements passed to ExecSQL are run as given (they are the program's
// own text); values never get pasted into SQL by this layer.
//
// Ownership: the connection owns the sqlite3 handle; datasets that use it refer to it and must
// be closed before it disconnects (Disconnect closes them).
// Threads: a connection and its datasets are used by one thread at a time; the handle is opened
// without SQLite's own per-call locking, so two threads must never use it at once.
#include <string>
#include <vector>

#include "rtl/component.h"
#include "rtl/strings.h"

struct sqlite3;

namespace fd {

class TFDDataSetBase;

enum class TFDFetchMode { fmManual, fmOnDemand, fmAll, fmExactRecsMax };

struct TFDFetchOptions {
  int RecsMax = -1;                        // -1: no limit
  TFDFetchMode Mode = TFDFetchMode::fmOnDemand;
};

class TFDConnection : public rtl::TComponent {
public:
  explicit TFDConnection(rtl::TComponent* owner = nullptr);
  ~TFDConnection() override;

  rtl::TStringList& Params() { return params_; }
  std::string Param(const std::string& name) const;
  void SetParam(const std::string& name, const std::string& value);
  bool LoginPrompt() const { return login_prompt_; }
  void SetLoginPrompt(bool v) { login_prompt_ = v; }
  TFDFetchOptions& FetchOptions() { return fetch_options_; }

  bool Connected() const { return db_ != nullptr; }
  void SetConnected(bool v) { v ? Open() : Close(); }
  void Open();
  void Close();
  void Connect() { Open(); }
  void Disconnect() { Close(); }
  // Runs one or more statements; returns the number of rows the last one changed.
  int ExecSQL(const std::string& sql);
  // Whether the StringFormat parameter asks for UTF-16 (wide) text fields.
  bool UnicodeStrings() const;

  sqlite3* Handle() const { return db_; }
  [[noreturn]] void RaiseError(const std::string& context) const;

  // Datasets register so that a disconnect closes them first.
  void AddDataSet(TFDDataSetBase* ds);
  void RemoveDataSet(TFDDataSetBase* ds);

private:
  rtl::TStringList params_;
  bool login_prompt_ = true;
  TFDFetchOptions fetch_options_;
  sqlite3* db_ = nullptr;
  std::vector<TFDDataSetBase*> datasets_;
};

}  // namespace fd
