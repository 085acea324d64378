// LoadFromDataSet of a SQLite phrase table (the window's load path) beside a plain
// sqlite3_step loop reading the same columns, and beside opening the SQLite table dataset alone
// (the part of the load that is the source's own reading).
//
//   copy_bench [--benchmark_filter=...]      rows: COPY_BENCH_ROWS (default 1000000)
//
// The database is a temporary file made once per run: DTYPE, DNO, PHRASE (mixed Chinese and
// Latin text), NUM, and a 64-byte PICT1 picture (zero bytes included) on every 100th row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "memtable/copying.h"
#include "memtable/memtable.h"
#include "sqlite/datasets.h"

namespace {

namespace fs = std::filesystem;

int Rows() {
  const char* env = std::getenv("COPY_BENCH_ROWS");
  return env ? std::atoi(env) : 1000000;
}

const fs::path& Database() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("copy_bench_" + std::to_string(::getpid()) + ".sdb");
    fs::remove(p);
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE [PHRASE] ([DTYPE] TEXT, [DNO] TEXT, [PHRASE] TEXT, [NUM] FLOAT,[PICT1] BLOB);"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO PHRASE VALUES (?, ?, ?, ?, ?)", -1, &s, nullptr);
    unsigned char pict[64];
    for (int i = 0; i < 64; ++i) pict[i] = static_cast<unsigned char>(i % 7 == 0 ? 0 : i * 37);
    const char* words[] = {"你好", "世界", "phrase", "短语", "memory", "表格", "copy", "数据"};
    const int n = Rows();
    for (int i = 0; i < n; ++i) {
      std::string dtype = i % 3 == 0 ? "J" : "E";
      char dno[16];
      std::snprintf(dno, sizeof dno, "%c%07d", dtype[0], i);
      std::string phrase;
      for (int w = 0; w < 2 + i % 5; ++w) phrase += std::string(words[(i + w * 3) % 8]) + " ";
      sqlite3_bind_text(s, 1, dtype.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, dno, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, phrase.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(s, 4, i * 0.5);
      if (i % 100 == 0) sqlite3_bind_blob(s, 5, pict, sizeof pict, SQLITE_STATIC);
      else sqlite3_bind_null(s, 5);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::atexit([] { fs::remove(Database()); });
    return p;
  }();
  return path;
}

void connect(fd::TFDConnection& conn) {
  conn.Params().Add("DriverID=SQLite");
  conn.Params().Add("StringFormat=Unicode");
  conn.SetParam("Database", Database().string());
  conn.Open();
}

// The window's in-memory table: DTYPE, DNO, PHRASE as 8-bit strings of 20, 10, 30; PICT1 a picture.
void defineWindowTable(vrl::TvrlMemTable& mem) {
  mem.FieldDefs().Add("DTYPE", db::ftString, 20);
  mem.FieldDefs().Add("DNO", db::ftString, 10);
  mem.FieldDefs().Add("PHRASE", db::ftString, 30);
  mem.FieldDefs().Add("PICT1", db::ftGraphic);
}

// Reading the four columns the window copies with sqlite3_step and nothing else.
void BM_SqliteStepRead(benchmark::State& state) {
  fd::TFDConnection conn;
  connect(conn);
  size_t bytes = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(conn.Handle(), "SELECT DTYPE, DNO, PHRASE, PICT1 FROM PHRASE", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) {
        const unsigned char* t = sqlite3_column_text(s, c);
        bytes += t ? static_cast<size_t>(sqlite3_column_bytes(s, c)) : 0;
      }
      const void* b = sqlite3_column_blob(s, 3);
      bytes += b ? static_cast<size_t>(sqlite3_column_bytes(s, 3)) : 0;
      ++rows;
    }
    sqlite3_finalize(s);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(rows);
}

// Opening the table dataset: SQLite's rows read into the dataset's in-memory rows.
void BM_FDTableOpen(benchmark::State& state) {
  fd::TFDConnection conn;
  connect(conn);
  int64_t rows = 0;
  for (auto _ : state) {
    fd::TFDTable table;
    table.SetConnection(&conn);
    table.SetTableName("PHRASE");
    table.Open();
    rows += table.RecordCount();
    table.Close();
  }
  state.SetItemsProcessed(rows);
}

// The window's load: closed source, in-memory table with DTYPE/DNO/PHRASE as 8-bit strings of
// 20, 10, 30 and PICT1 a graphic field, {mtcpoWideStringUTF8}, no mapping.
void BM_LoadFromDataSet(benchmark::State& state) {
  fd::TFDConnection conn;
  connect(conn);
  fd::TFDTable table;
  table.SetConnection(&conn);
  table.SetTableName("PHRASE");
  vrl::TvrlMemTable mem;
  defineWindowTable(mem);
  int64_t rows = 0;
  for (auto _ : state) {
    mem.Close();
    vrl::Copying(mem).LoadFromDataSet(&table, {vrl::TvrlMemTableCopyTableOption::mtcpoWideStringUTF8}, "");
    rows += mem.LoadCount();
  }
  state.SetItemsProcessed(rows);
  if (mem.LoadCount() != Rows()) state.SkipWithError("not every row was loaded");
}

// The copy alone: the source is open already (its rows in memory), the table is emptied and
// filled again.
void BM_CopyRecordsFromOpenSource(benchmark::State& state) {
  fd::TFDConnection conn;
  connect(conn);
  fd::TFDTable table;
  table.SetConnection(&conn);
  table.SetTableName("PHRASE");
  table.Open();
  vrl::TvrlMemTable mem;
  defineWindowTable(mem);
  int64_t rows = 0;
  for (auto _ : state) {
    vrl::Copying(mem).LoadFromDataSet(&table, {vrl::TvrlMemTableCopyTableOption::mtcpoWideStringUTF8}, "");
    rows += mem.LoadCount();
  }
  state.SetItemsProcessed(rows);
}

BENCHMARK(BM_SqliteStepRead)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FDTableOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_LoadFromDataSet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CopyRecordsFromOpenSource)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
