#pragma once
// A table for the tests of versions and transactions: ID, NAME and a NOTE long enough to live in
// a var-length block (mtpfSmall), so that versions copy blocks and the sanitizer build sees every
// one of them freed exactly once; helpers that find, edit and list rows by ID.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "memtable/memtable.h"

namespace memtest {

class VersionedTableTest : public ::testing::Test {
protected:
  // Rows 1 .. `rows` named "n<i>" with note "note <i>", appended with versioning off.
  void open(int rows = 5) {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 20);
    t.FieldDefs().Add("NOTE", db::ftString, 200);
    t.SetPerformance(vrl::TvrlPerformance::mtpfSmall);
    t.Open();
    ASSERT_TRUE(t.Common().IsVarLengthField(f("NOTE")));
    for (int i = 1; i <= rows; ++i) t.AppendRecord({i, "n" + std::to_string(i), "note " + std::to_string(i)});
    t.ClearModified();
    t.First();
  }
  void versioning(vrl::TvrlVersioningMode mode) {
    t.SetVersioningMode(mode);
    t.SetEnableVersioning(true);
  }
  db::TField* f(const char* name) { return t.FieldByName(name); }
  void go(int id) { ASSERT_TRUE(t.Locate("ID", id, {})) << "row " << id; }
  // Posts a new NAME (and NOTE unless empty) for row `id`.
  void edit(int id, const std::string& name, const std::string& note = "") {
    go(id);
    t.Edit();
    f("NAME")->SetAsString(name);
    if (!note.empty()) f("NOTE")->SetAsString(note);
    t.Post();
  }
  intptr_t tagOf(int id) {
    go(id);
    return t.RecordTag();
  }
  void tag(int id, intptr_t value) {
    go(id);
    t.SetRecordTag(value);
  }
  std::string name(int id) {
    go(id);
    return f("NAME")->AsString();
  }
  // The IDs the cursor shows, sorted.
  std::vector<int> ids() {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(f("ID")->AsInteger());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<vrl::TUpdateStatus> statuses() {
    std::vector<vrl::TUpdateStatus> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.UpdateStatus());
    return out;
  }
  void check() { ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t)); }

  vrl::TvrlMemTable t;
};

}  // namespace memtest
