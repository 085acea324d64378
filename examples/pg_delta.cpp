// pg_delta: a PostgreSQL table copied into an in-memory table, changed there, and the changes
// applied back to the server in one transaction (docs/USING.md, "A table on a PostgreSQL server").
//
//   pg_delta CONNINFO      e.g. pg_delta "host=/run/postgresql dbname=phrases"
//
// A password comes from PGPASSWORD or ~/.pgpass, as libpq reads them, not from the command line.
#include <cstdio>
#include <exception>
#include <string>

#include "memtable/copying.h"
#include "memtable/memtable.h"
#include "memtable/versions.h"
#include "pg/datasets.h"
#include "pg/delta.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pg_delta CONNINFO\n");
    return 2;
  }
  try {
    // Connect. Messages name the server by host, port, database and user, never the password.
    pg::TPGConnection connection;
    connection.SetParam("ConnectionString", argv[1]);
    connection.Open();
    connection.ExecSQL("DROP TABLE IF EXISTS example_phrase");
    connection.ExecSQL("CREATE TABLE example_phrase (id int4 PRIMARY KEY, dtype text, phrase text, num float8)");
    pg::TPGTable server;
    server.SetConnection(&connection);
    server.SetTableName("example_phrase");
    server.Open();   // every post goes to the server by key
    server.AppendRecord({1, "J", "good morning", 1.5});
    server.AppendRecord({2, "E", "good evening", 2.5});
    server.AppendRecord({3, "J", "good night", 3.5});
    server.Close();

    // Copy the server table (structure and rows) into memory, keeping record versions.
    vrl::TvrlMemTable table;
    table.SetEnableVersioning(true);
    table.SetVersioningMode(vrl::TvrlVersioningMode::mtvmAllSinceCheckPoint);
    vrl::Copying(table).LoadFromDataSet(&server, {vrl::TvrlMemTableCopyTableOption::mtcpoStructure}, "");
    vrl::Versions(table).CheckPoint(false, false);
    std::printf("copied %d rows\n", table.RecordCount());

    // Work on it in memory.
    table.Locate("id", 2, {});
    table.Edit();
    table.FieldByName("phrase")->SetAsString("good afternoon");
    table.Post();
    table.Locate("id", 3, {});
    table.Delete();
    table.AppendRecord({4, "E", "see you", 4.5});

    // Apply the changes back by key, all of them or none.
    pg::TPGDeltaHandler handler;
    handler.SetConnection(&connection);
    handler.SetTableName("example_phrase");
    vrl::DeltaLink(table).SetDeltaHandler(&handler);
    handler.Apply();
    std::printf("applied: %d updated, %d deleted, %d inserted\n", handler.Updated(), handler.Deleted(),
                handler.Inserted());
    vrl::Versions(table).CheckPoint(false, false);   // the changes are on the server now

    pg::TPGQuery q;
    q.SetConnection(&connection);
    q.SetSQL("SELECT id, dtype, phrase FROM example_phrase ORDER BY id");
    q.Open();
    for (; !q.Eof(); q.Next())
      std::printf("%s %s %s\n", q.FieldByName("id")->AsString().c_str(), q.FieldByName("dtype")->AsString().c_str(),
                  q.FieldByName("phrase")->AsString().c_str());
    q.Close();
    connection.ExecSQL("DROP TABLE example_phrase");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pg_delta: %s\n", e.what());
    return 1;
  }
  return 0;
}
