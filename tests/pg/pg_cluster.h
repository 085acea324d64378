#pragma once
// The private server the test command starts (scripts/pg-test-cluster, a CTest fixture): where
// it is comes from the file VRL_PG_CLUSTER names. Without it the tests fail, they do not skip:
// the test command always provides one.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "pg/connection.h"

namespace pgtest {

struct Cluster {
  std::string host, port, dbname, user, passwordUser, password, bindir;
};

// The cluster, or null after a test failure saying why.
inline const Cluster* TheCluster() {
  static Cluster c;
  static bool read = false;
  if (!read) {
    const char* file = std::getenv("VRL_PG_CLUSTER");
    std::ifstream in(file ? file : "");
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (kv["host"].empty()) {
      ADD_FAILURE() << "no test server: VRL_PG_CLUSTER must name the file scripts/pg-test-cluster start wrote";
      return nullptr;
    }
    c = {kv["host"], kv["port"], kv["dbname"], kv["user"], kv["password_user"], kv["password"], kv["bindir"]};
    read = true;
  }
  return &c;
}

inline void Configure(pg::TPGConnection& conn, const Cluster& c) {
  conn.SetParam("Server", c.host);
  conn.SetParam("Port", c.port);
  conn.SetParam("Database", c.dbname);
  conn.SetParam("User_Name", c.user);
}

// A libpq connection string for the cluster (no password: the main role is trusted).
inline std::string ConnInfo(const Cluster& c) {
  return "host=" + c.host + " port=" + c.port + " dbname=" + c.dbname + " user=" + c.user;
}

// A table name of the running test's own, so that tests may run in parallel on one server.
inline std::string OwnName(const std::string& suffix = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string n = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
  std::string out;
  for (char ch : n) out += std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch)) : '_';
  return out.substr(0, 60);
}

// A connection open on the cluster, and a second, plain libpq one for looking at the server
// from outside the layer under test.
class PgTest : public ::testing::Test {
protected:
  void SetUp() override {
    cluster = TheCluster();
    ASSERT_NE(cluster, nullptr);
    Configure(conn, *cluster);
    conn.Open();
    other = PQconnectdb(ConnInfo(*cluster).c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK) << PQerrorMessage(other);
  }
  void TearDown() override {
    if (other) PQfinish(other);
  }
  // Runs `sql` on the outside connection; the first value of the first row ("" for none, "NULL").
  std::string Outside(const std::string& sql) {
    PGresult* r = PQexec(other, sql.c_str());
    const ExecStatusType t = PQresultStatus(r);
    EXPECT_TRUE(t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK) << sql << ": " << PQresultErrorMessage(r);
    std::string out;
    if (t == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0)
      out = PQgetisnull(r, 0, 0) ? "NULL" : PQgetvalue(r, 0, 0);
    PQclear(r);
    return out;
  }

  const Cluster* cluster = nullptr;
  pg::TPGConnection conn;
  PGconn* other = nullptr;
};

}  // namespace pgtest
