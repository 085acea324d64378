#pragma once
// The main window over a temporary root folder, shared by the window's tests.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "app/Unit1.h"
#include "tests/rtl/temp_dir.h"
#include "tests/ui/phrase_db.h"
#include "tests/ui/ui_fixture.h"

namespace fs = std::filesystem;

// The window over a temporary root folder. `test` folder and PHRASE.SDB are made unless a test
// asks for a bare root.
class Form1Test : public UiTest {
protected:
  void Open(bool withTestFolder = true, const std::vector<phrase_test::Row>& rows = phrase_test::SampleRows()) {
    if (withTestFolder) {
      fs::create_directory(TestFolder());
      phrase_test::WritePhraseDb(TestFolder() / "PHRASE.SDB", rows);
    }
    form = new TForm1(&app, root.File(""));
    form->Show();
    form->DoCreate();
  }
  fs::path TestFolder() const { return fs::path(root.File("test")); }

  // SQLite's own view of a database file: the first column of the first row of `sql`.
  static std::string Scalar(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }

  rtl_test::TempDir root;
  TForm1* form = nullptr;
};
