// vrltable: a command line for people who keep tables in files of the binary format.
//
//   info FILE                    format version, field and index definitions, row count
//   dump FILE                    the rows as CSV on standard output, binary blobs as base64
//   check FILE                   the loaded table's store and indexes held to their rules
//                                (IntegrityCheck): "sound" or "broken" and the problems found
//   from-sqlite DB TABLE FILE    copies a SQLite table (structure and rows) into a table file
//   to-sqlite FILE DB TABLE      creates TABLE in DB and copies the file's rows into it
//   from-pg CONNINFO TABLE FILE  the same from a PostgreSQL table (CONNINFO: a libpq connection
//                                string or URI; a password comes best from PGPASSWORD or ~/.pgpass)
//   to-pg FILE CONNINFO TABLE    the same into a new PostgreSQL table, in one transaction
//
// Every value keeps its exact value and its NULL state both ways (the README says how); a column
// whose values no field type keeps exactly is refused by name. from-sqlite (from-pg) writes the
// table's image, then an image of the columns' SQLite (server) types and primary key that
// to-sqlite (to-pg) reads. Messages never show a CONNINFO (it may hold a password): a server is
// named by host, port, database and user.
//
// RunVrlTable never throws: a bad file, database or argument is one line on `err` and a non-zero
// result (1 for a failure, 2 for a wrong command line); check also returns 1 for a table it finds
// broken.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vrltable {

int RunVrlTable(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vrltable
