// group_versus_sqlite: grouping, distinct rows and whole-table aggregates of the in-memory table
// beside SQLite's in-memory database on the same generated rows.
//
//   group_versus_sqlite [rows ...]        (default: 100000 1000000)
//
// Both engines are filled with the same rows before anything is timed (not part of the figures).
// Every phase runs kRuns times; the fastest and the median run are printed in milliseconds, and
// ours/SQLite is the ratio of the fastest runs (below 1: the table is faster). The program checks
// that both give the same answers (groups, counts, sums) and exits with status 1 when they do not.
//
// Phases:
//   group DTYPE (locale)   GroupBy on the text field DTYPE with count, sum, min, max and average of
//                          NUM; the table orders groups by the locale (ICU), SQLite by BINARY
//   group DTYPE (ordinal)  the same with DTYPE:L (the table's ordinal order, as SQLite's BINARY)
//   distinct DNO           Distinct on a text field with about as many values as rows
//   aggregate all rows     Aggregate of sum, min, max, average and count over the whole table
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memtable/grouping.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

constexpr int kRuns = 3;

struct Row {
  std::string dtype;
  std::string dno;
  double num;
  bool numNull;
  int qty;
};

std::vector<Row> GenerateRows(int64_t n) {
  static const char* kTypes[] = {"J", "E", "C", "K", "Kanji", "Phrase", "Word", "alpha", "beta", "gamma",
                                 "delta", "epsilon", "Zeta", "eta", "theta", "iota", "kappa", "lambda", "mu", "nu"};
  std::mt19937_64 rng(0x5eed0101);
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t r = rng();
    char dno[16];
    std::snprintf(dno, sizeof dno, "D%llu", static_cast<unsigned long long>((r >> 8) % 10000000));
    rows.push_back({kTypes[r % 20], dno,
                    static_cast<double>((r >> 32) % 1000000) / 100.0, (r >> 60) == 0, static_cast<int>((r >> 20) % 1000)});
  }
  return rows;
}

// The groups' answers: key -> (count, sum), for the check between engines.
using Answers = std::map<std::string, std::pair<int64_t, double>>;

struct Timing {
  double fastest = 0, median = 0;
};

Timing Measure(const std::function<void()>& run) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "group_versus_sqlite: the engines disagree: %s\n", what.c_str());
  std::exit(1);
}

bool SameNumber(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

void CheckSame(const Answers& ours, const Answers& theirs, const std::string& phase) {
  Check(ours.size() == theirs.size(), phase + ": " + std::to_string(ours.size()) + " groups, SQLite " +
                                          std::to_string(theirs.size()));
  for (const auto& [key, v] : theirs) {
    auto it = ours.find(key);
    Check(it != ours.end(), phase + ": group " + key + " missing");
    Check(it->second.first == v.first && SameNumber(it->second.second, v.second), phase + ": group " + key);
  }
}

class Sqlite {
public:
  explicit Sqlite(const std::vector<Row>& rows) {
    sqlite3_open(":memory:", &db_);
    exec("CREATE TABLE T (DTYPE TEXT, DNO TEXT, NUM REAL, QTY INTEGER)");
    exec("BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO T VALUES (?1, ?2, ?3, ?4)", -1, &s, nullptr);
    for (const Row& r : rows) {
      sqlite3_bind_text(s, 1, r.dtype.c_str(), static_cast<int>(r.dtype.size()), SQLITE_STATIC);
      sqlite3_bind_text(s, 2, r.dno.c_str(), static_cast<int>(r.dno.size()), SQLITE_STATIC);
      if (r.numNull) sqlite3_bind_null(s, 3);
      else sqlite3_bind_double(s, 3, r.num);
      sqlite3_bind_int(s, 4, r.qty);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    exec("COMMIT");
  }
  ~Sqlite() { sqlite3_close(db_); }

  // Runs `sql`; for each row, the first column's text as key and columns 1 and 2 as count and sum.
  Answers Query(const char* sql) {
    Answers out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Check(false, sqlite3_errmsg(db_));
    const int columns = sqlite3_column_count(s);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* k = sqlite3_column_text(s, 0);
      out[k ? reinterpret_cast<const char*>(k) : "<null>"] = {
          columns > 1 ? sqlite3_column_int64(s, 1) : 0, columns > 2 ? sqlite3_column_double(s, 2) : 0.0};
    }
    sqlite3_finalize(s);
    return out;
  }

private:
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3* db_ = nullptr;
};

Answers OurGroups(TvrlCustomMemTable& d) {
  Answers out;
  for (d.First(); !d.Eof(); d.Next()) {
    db::TField* k = d.Fields()[0];
    db::TField* sum = d.FieldCount() > 2 ? d.Fields()[2] : nullptr;
    out[k->IsNull() ? "<null>" : k->AsString()] = {d.FieldCount() > 1 ? d.Fields()[1]->AsLargeInt() : 0,
                                                   sum && !sum->IsNull() ? sum->AsFloat() : 0.0};
  }
  return out;
}

void RunFor(int64_t n) {
  const std::vector<Row> rows = GenerateRows(n);
  Sqlite sqlite(rows);
  TvrlMemTable t;
  t.FieldDefs().Add("DTYPE", db::ftString, 10);
  t.FieldDefs().Add("DNO", db::ftString, 10);
  t.FieldDefs().Add("NUM", db::ftFloat);
  t.FieldDefs().Add("QTY", db::ftInteger);
  t.Open();
  t.DisableControls();
  for (const Row& r : rows) t.AppendRecord({r.dtype, r.dno, r.numNull ? V::Null() : V(r.num), r.qty});
  t.EnableControls();

  struct Phase {
    const char* name;
    std::function<Answers()> ours;
    const char* sql;
  };
  TvrlMemTable dest;
  const Phase phases[] = {
      {"group DTYPE (locale)",
       [&] {
         Grouping(t).GroupBy(&dest, "DTYPE", "DTYPE;NUM:COUNT;NUM:SUM;NUM:MIN;NUM:MAX;NUM:AVG");
         return OurGroups(dest);
       },
       "SELECT DTYPE, COUNT(NUM), SUM(NUM), MIN(NUM), MAX(NUM), AVG(NUM) FROM T GROUP BY DTYPE"},
      {"group DTYPE (ordinal)",
       [&] {
         Grouping(t).GroupBy(&dest, "DTYPE:L", "DTYPE;NUM:COUNT;NUM:SUM;NUM:MIN;NUM:MAX;NUM:AVG");
         return OurGroups(dest);
       },
       "SELECT DTYPE, COUNT(NUM), SUM(NUM), MIN(NUM), MAX(NUM), AVG(NUM) FROM T GROUP BY DTYPE"},
      {"distinct DNO",
       [&] {
         Grouping(t).Distinct(&dest, "DNO");
         return Answers{{"rows", {dest.RecordCount(), 0.0}}};
       },
       "SELECT 'rows', COUNT(*) FROM (SELECT DISTINCT DNO FROM T)"},
      {"aggregate all rows",
       [&] {
         const V v = Grouping(t).Aggregate("NUM:COUNT;NUM:SUM;NUM:MIN;NUM:MAX;NUM:AVG;QTY:SUM");
         return Answers{{"all", {v.At(0).AsInt64(), v.At(1).AsDouble()}}};
       },
       "SELECT 'all', COUNT(NUM), SUM(NUM), MIN(NUM), MAX(NUM), AVG(NUM), SUM(QTY) FROM T"},
  };

  std::printf("\n%lld rows\n", static_cast<long long>(n));
  std::printf("%-24s %22s %22s %12s\n", "phase", "ours ms (min / med)", "SQLite ms (min / med)", "ours/SQLite");
  for (const Phase& p : phases) {
    Answers ours, theirs;
    const Timing a = Measure([&] { ours = p.ours(); });
    const Timing b = Measure([&] { theirs = sqlite.Query(p.sql); });
    CheckSame(ours, theirs, p.name);
    char oursText[64], theirsText[64];
    std::snprintf(oursText, sizeof oursText, "%.1f / %.1f", a.fastest, a.median);
    std::snprintf(theirsText, sizeof theirsText, "%.1f / %.1f", b.fastest, b.median);
    std::printf("%-24s %22s %22s %12.2f\n", p.name, oursText, theirsText, a.fastest / b.fastest);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoll(argv[i]));
  if (counts.empty()) counts = {100000, 1000000};
  std::printf("SQLite %s\n", sqlite3_libversion());
  for (int64_t n : counts) RunFor(n);
  return 0;
}
