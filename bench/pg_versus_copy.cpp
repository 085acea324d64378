// pg_versus_copy: reading a PostgreSQL phrase table into an in-memory table beside psql's COPY of
// the same table to /dev/null, and applying a delta of changed rows back through the delta handler.
//
//   pg_versus_copy [rows] [delta rows]      (default: 1000000 10000)
//
// The server is the one VRL_PG_CLUSTER describes (a file scripts/pg-test-cluster start wrote);
// without it the program starts a private cluster of its own with that script and stops it at the
// end. The phrase rows have the shape of versus_sqlite's (DTYPE, DNO, PHRASE text, NUM double,
// PICT1 bytea on every tenth row) and a key ID. Each read runs three times; the minimum counts.
// The delta (an update of 60%, a delete of 20% and an insert of 20% of the delta rows) is applied
// once in one transaction; the program prints its time and round trips.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "memtable/copying.h"
#include "memtable/memtable.h"
#include "memtable/versions.h"
#include "db/fields.h"
#include "pg/datasets.h"
#include "pg/delta.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::map<std::string, std::string> readState(const std::string& file) {
  std::map<std::string, std::string> kv;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  return kv;
}

void exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType t = PQresultStatus(r);
  if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(r));
    std::exit(1);
  }
  PQclear(r);
}

// The table of the window's own definitions: text in string fields, the picture a blob.
void defineWindowFields(vrl::TvrlMemTable& t) {
  t.FieldDefs().Add("id", db::ftInteger);
  t.FieldDefs().Add("dtype", db::ftString, 20);
  t.FieldDefs().Add("dno", db::ftString, 10);
  t.FieldDefs().Add("phrase", db::ftString, 60);
  t.FieldDefs().Add("num", db::ftFloat);
  t.FieldDefs().Add("pict1", db::ftBlob);
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long deltaRows = argc > 2 ? std::atol(argv[2]) : 10000;
  std::string state;
  bool own = false;
  if (const char* s = std::getenv("VRL_PG_CLUSTER")) {
    state = s;
  } else {
    state = "/tmp/vrl-pg-bench-" + std::to_string(::getpid()) + ".env";
    const std::string start = std::string(VRL_SOURCE_DIR) + "/scripts/pg-test-cluster start " + state;
    if (std::system(start.c_str()) != 0) {
      std::fprintf(stderr, "cannot start a private server (%s)\n", start.c_str());
      return 1;
    }
    own = true;
  }
  auto kv = readState(state);
  const std::string conninfo = "host=" + kv["host"] + " port=" + kv["port"] + " dbname=" + kv["dbname"] + " user=" + kv["user"];
  int status = 0;
  {
    PGconn* admin = PQconnectdb(conninfo.c_str());
    if (PQstatus(admin) != CONNECTION_OK) {
      std::fprintf(stderr, "%s", PQerrorMessage(admin));
      return 1;
    }
    auto t0 = Clock::now();
    exec(admin, "DROP TABLE IF EXISTS bench_phrase");
    exec(admin, "CREATE TABLE bench_phrase (id int4 PRIMARY KEY, dtype text, dno text, phrase text, num float8, pict1 bytea)");
    exec(admin, "INSERT INTO bench_phrase SELECT g, (ARRAY['J','E','C','K'])[g % 4 + 1], 'D' || lpad(g::text, 8, '0'), "
                "'phrase number ' || g || ' of the generated table', g * 0.37, "
                "CASE WHEN g % 10 = 0 THEN decode(repeat(lpad(to_hex(g % 256), 2, '0'), 200), 'hex') END "
                "FROM generate_series(1, " + std::to_string(rows) + ") g");
    exec(admin, "VACUUM ANALYZE bench_phrase");
    std::printf("server table of %ld rows made in %.2f s\n", rows, seconds(t0));

    // psql's COPY of the table to /dev/null.
    const std::string psql = (kv["bindir"].empty() ? std::string("psql") : kv["bindir"] + "/psql") + " -X -q \"" +
                             conninfo + "\" -c \"\\copy bench_phrase TO '/dev/null'\"";
    double copyBest = 1e9;
    for (int run = 0; run < 3; ++run) {
      auto t = Clock::now();
      if (std::system(psql.c_str()) != 0) {
        std::fprintf(stderr, "psql failed: %s\n", psql.c_str());
        return 1;
      }
      copyBest = std::min(copyBest, seconds(t));
    }

    pg::TPGConnection connection;
    connection.SetParam("ConnectionString", conninfo);
    connection.Open();
    double readBest = 1e9;
    int64_t readTrips = 0;
    for (int run = 0; run < 3; ++run) {
      vrl::TvrlMemTable t;
      pg::TPGTable source;
      source.SetConnection(&connection);
      source.SetTableName("bench_phrase");
      source.SetUniDirectional(true);
      const int64_t trips = connection.RoundTrips();
      auto start = Clock::now();
      vrl::Copying(t).LoadFromDataSet(&source, {vrl::TvrlMemTableCopyTableOption::mtcpoStructure}, "");
      readBest = std::min(readBest, seconds(start));
      readTrips = connection.RoundTrips() - trips;
      if (t.RecordCount() != rows) {
        std::fprintf(stderr, "read %d rows, not %ld\n", t.RecordCount(), rows);
        status = 1;
      }
    }
    // The same into a table of the window's own definitions (text in string fields, the picture
    // a blob), and the driver's walk alone.
    double definedBest = 1e9, walkBest = 1e9;
    for (int run = 0; run < 3; ++run) {
      vrl::TvrlMemTable t;
      defineWindowFields(t);
      pg::TPGTable source;
      source.SetConnection(&connection);
      source.SetTableName("bench_phrase");
      source.SetUniDirectional(true);
      auto start = Clock::now();
      vrl::Copying(t).LoadFromDataSet(&source, {}, "");
      definedBest = std::min(definedBest, seconds(start));
      start = Clock::now();
      long n = 0;
      for (source.Open(); !source.Eof(); source.Next()) ++n;
      source.Close();
      walkBest = std::min(walkBest, seconds(start));
      if (t.RecordCount() != rows || n != rows) status = 1;
    }
    // The engine's share: the same copy from the rows already held by an open table dataset.
    double heldBest = 1e9;
    {
      pg::TPGTable held;
      held.SetConnection(&connection);
      held.SetTableName("bench_phrase");
      held.SetCachedUpdates(true);
      held.Open();
      for (int run = 0; run < 3; ++run) {
        vrl::TvrlMemTable t;
        defineWindowFields(t);
        auto start = Clock::now();
        vrl::Copying(t).LoadFromDataSet(&held, {}, "");
        heldBest = std::min(heldBest, seconds(start));
      }
    }
    std::printf("read %ld rows: psql \\copy to /dev/null %.3f s\n", rows, copyBest);
    std::printf("  into an in-memory table, structure copied (text as memos) %.3f s   ratio %.2f   (%lld round trips)\n",
                readBest, readBest / copyBest, static_cast<long long>(readTrips));
    std::printf("  into an in-memory table of string fields                  %.3f s   ratio %.2f\n", definedBest,
                definedBest / copyBest);
    std::printf("  the table dataset's walk alone                            %.3f s   ratio %.2f\n", walkBest,
                walkBest / copyBest);
    std::printf("  the same copy from rows already in an open table dataset  %.3f s   (the engine's share)\n",
                heldBest);

    // The delta: read, change, apply once.
    vrl::TvrlMemTable t;
    t.SetEnableVersioning(true);
    t.SetVersioningMode(vrl::TvrlVersioningMode::mtvmAllSinceCheckPoint);
    pg::TPGTable source;
    source.SetConnection(&connection);
    source.SetTableName("bench_phrase");
    source.SetUniDirectional(true);
    vrl::Copying(t).LoadFromDataSet(&source, {vrl::TvrlMemTableCopyTableOption::mtcpoStructure}, "");
    vrl::Versions(t).CheckPoint(false, false);
    const long updates = deltaRows * 6 / 10, deletes = deltaRows * 2 / 10, inserts = deltaRows - updates - deletes;
    long done = 0;
    const long step = std::max(1L, rows / (updates + deletes));
    for (t.First(); !t.Eof() && done < updates + deletes;) {
      if (t.FieldByName("id")->AsInteger() % step != 0) {
        t.Next();
        continue;
      }
      if (done < updates) {
        t.Edit();
        t.FieldByName("phrase")->SetAsString("changed " + t.FieldByName("id")->AsString());
        t.FieldByName("num")->SetAsFloat(-1.5);
        t.Post();
        t.Next();
      } else {
        t.Delete();
      }
      ++done;
    }
    for (long i = 1; i <= inserts; ++i)
      t.AppendRecord({static_cast<int>(rows + i), "N", "new", "inserted row", 0.5, rtl::Variant::Null()});
    pg::TPGDeltaHandler handler;
    handler.SetConnection(&connection);
    handler.SetTableName("bench_phrase");
    vrl::DeltaLink(t).SetDeltaHandler(&handler);
    connection.SetBatchSize(1000);
    const int64_t trips = connection.RoundTrips();
    auto start = Clock::now();
    const int applied = handler.Apply();
    const double applyTime = seconds(start);
    std::printf("delta of %d rows (%d updated, %d deleted, %d inserted), batches of %d: %.3f s, %lld round trips\n",
                applied, handler.Updated(), handler.Deleted(), handler.Inserted(), connection.BatchSize(), applyTime,
                static_cast<long long>(connection.RoundTrips() - trips));
    connection.Close();
    exec(admin, "DROP TABLE bench_phrase");
    PQfinish(admin);
  }
  if (own) std::system((std::string(VRL_SOURCE_DIR) + "/scripts/pg-test-cluster stop " + state).c_str());
  return status;
}
