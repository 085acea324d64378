/*
 * Drives a TForm1 window the way a user would and checks its controls, its data components and the
 * messages it shows. A test starts with Open(), clicks widgets or sets check boxes, then compares
 * the rows in a list view with AllRowsShown() or JRowsShown(). After Open(false) the test folder
 * is absent, which is how the failure paths are reached. The messages list keeps growing through a
 * test, so an expectation on it covers everything reported so far, in order.
 */
#include "app/Unit1.h"

#include <sqlite3.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "tests/app/form1_fixture.h"

namespace {

using phrase_test::AllRowsShown;
using phrase_test::JRowsShown;
using phrase_test::ShownBy;

TEST_F(Form1Test, WindowAndControlsAsStored) {
  Open();
  EXPECT_EQ(form->Caption(), "Form1");
  EXPECT_EQ(form->ClientWidth(), 807);
  EXPECT_EQ(form->ClientHeight(), 480);
  // One row per control, listed in creation order, since the loop below pairs rows and Controls()
  // by position. A control added to the form needs its row at the same place here.
  struct Want {
    ui::TControl* control;
    int left, top, width, height, tabOrder;
    const char* text;
  } wants[] = {
      {form->Button1, 8, 56, 177, 41, 6, "open firedac TFDTable"},
      {form->CheckBox1, 8, 32, 120, 19, 13, "filtered=True"},
      {form->ListView1, 8, 112, 177, 321, 14, ""},
      {form->Button2, 224, 56, 177, 41, 4, "open firedac TFDQuery"},
      {form->CheckBox2, 224, 32, 120, 19, 9, "filtered=True"},
      {form->ListView2, 224, 112, 177, 321, 12, ""},
      {form->Label1, 8, 16, 177, 17, -1, "使用 FDTalbe + filter 過濾"},
      {form->Label2, 224, 16, 193, 17, -1, "使用FDQuery + 指定SQL.Text 過濾"},
      {form->Button3, 464, 56, 177, 41, 5, "open vrl TVrlMemTable"},
      {form->CheckBox3, 464, 32, 120, 19, 11, "filtered=True"},
      {form->Label3, 464, 16, 193, 17, -1, "使用TvrlMemTable + filter 過濾"},
      {form->ListView3, 464, 112, 177, 321, 28, ""},
      {form->CornerButton1, 680, 56, 113, 41, 39, "建立SQLITE 資料庫"},
  };
  // This must stop the test rather than only record a failure: the loop indexes Controls() by the
  // table's positions, and a shorter list would be read past its end.
  ASSERT_EQ(form->Controls().size(), std::size(wants));
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    const Want& w = wants[i];
    SCOPED_TRACE(w.text);
    EXPECT_EQ(form->Controls()[i], w.control);  // creation order
    EXPECT_EQ(w.control->Left(), w.left);
    EXPECT_EQ(w.control->Top(), w.top);
    EXPECT_EQ(w.control->Width(), w.width);
    EXPECT_EQ(w.control->Height(), w.height);
    EXPECT_EQ(w.control->TabOrder(), w.tabOrder);
    EXPECT_EQ(w.control->Text(), w.text);
  }
  // What the user sees is the text, not just the stored value.
  EXPECT_EQ(static_cast<QLabel*>(form->Label2->Widget())->text().toStdString(), "使用FDQuery + 指定SQL.Text 過濾");
  EXPECT_EQ(static_cast<QPushButton*>(form->CornerButton1->Widget())->text().toStdString(), "建立SQLITE 資料庫");
  // The captions read "filtered=True", yet the boxes start unticked, so the first click on one is
  // a tick.
  for (ui::TCheckBox* box : {form->CheckBox1, form->CheckBox2, form->CheckBox3}) EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(form->CornerButton1->Sides(),
            (ui::TSides{ui::TSide::Top, ui::TSide::Left, ui::TSide::Bottom, ui::TSide::Right}));
  EXPECT_EQ(form->CornerButton1->XRadius(), 3);
  EXPECT_EQ(form->CornerButton1->YRadius(), 3);
}

// FormCreate opens the connection and nothing more. The table and the query are still closed, so
// the first rows are loaded by the button and check box handlers.
TEST_F(Form1Test, DataComponentsAsStoredAndConnectedByFormCreate) {
  Open();
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(form->FDConnection1->Connected());
  EXPECT_EQ(form->FDConnection1->Param("Database"), (TestFolder() / "PHRASE.SDB").string());
  EXPECT_EQ(form->FDConnection1->Param("DriverID"), "SQLite");
  EXPECT_EQ(form->FDConnection1->Param("StringFormat"), "Unicode");
  EXPECT_FALSE(form->FDConnection1->LoginPrompt());
  EXPECT_FALSE(form->FDTable1->Active());
  EXPECT_FALSE(form->FDQuery1->Active());
  EXPECT_EQ(form->FDTable1->TableName(), "PHRASE");
  EXPECT_EQ(form->FDTable1->UpdateTableName(), "PHRASE");
  EXPECT_FALSE(form->FDTable1->ObjectView());
  // The stored filter has no blanks, while the check box handler writes "DTYPE= 'J' ". The
  // difference in spelling tells whether the handler has replaced the text.
  EXPECT_EQ(form->FDTable1->Filter(), "DTYPE='J'");
  EXPECT_FALSE(form->FDTable1->Filtered());
  EXPECT_EQ(form->FDQuery1->SQL(), "select * from PHRASE");
  EXPECT_EQ(form->FDGUIxWaitCursor1->Provider(), "FMX");
  EXPECT_EQ(form->FDTable1DTYPE->DataSet(), form->FDTable1);
  EXPECT_EQ(form->FDQuery1PICT1->FieldName(), "PICT1");
  EXPECT_EQ(form->BindSourceDB1->DataSet(), form->FDTable1);
  EXPECT_EQ(form->BindSourceDB2->DataSet(), form->FDQuery1);
  // Links(0) and Links(2) are read next, so a wrong count has to end the test here.
  ASSERT_EQ(form->BindingsList1->LinkCount(), 3);
  EXPECT_EQ(form->BindingsList1->Links(0), form->LinkFillControlToField1);
  EXPECT_EQ(form->BindingsList1->Links(2), form->LinkListControlToField1);
  EXPECT_EQ(form->LinkFillControlToField2->Control(), form->ListView2);
  EXPECT_EQ(form->LinkFillControlToField2->FillDisplayFieldName(), "DNO");
  EXPECT_EQ(form->LinkFillControlToField2->FillHeaderFieldName(), "PHRASE");
  EXPECT_EQ(form->LinkListControlToField1->DataSource(), form->BindSourceDB3);
  EXPECT_EQ(form->FindComponent("FDConnection2"), form->FDConnection2);
  EXPECT_EQ(form->Components(0), form->FDConnection1);
  EXPECT_EQ(form->Components(form->ComponentCount() - 1), form->FDConnection2);
}

// Depends on the client-side filter evaluating "DTYPE= 'J' ".
TEST_F(Form1Test, TickingCheckBox1FirstOpensTheTableFiltered) {
  Open();
  ClickAt(form->CheckBox1->Widget());
  EXPECT_TRUE(form->CheckBox1->IsChecked());
  // One click does it all: the handler sets the filter, switches it on and opens the table, which
  // was closed until now, and the binding then fills ListView1.
  EXPECT_TRUE(form->FDTable1->Active());
  EXPECT_EQ(form->FDTable1->Filter(), "DTYPE= 'J' ");
  EXPECT_TRUE(form->FDTable1->Filtered());
  EXPECT_EQ(ShownBy(*form->ListView1), JRowsShown());
  // The cursor stands on the first row that passes the filter, not on the first row of the table.
  EXPECT_EQ(form->FDTable1DNO->AsString(), "J0001");
  ClickAt(form->CheckBox1->Widget());
  EXPECT_FALSE(form->FDTable1->Filtered());
  // Unticking only switches Filtered off. The text stays in place, so the full list returns
  // through the flag alone.
  EXPECT_EQ(form->FDTable1->Filter(), "DTYPE= 'J' ");
  EXPECT_EQ(ShownBy(*form->ListView1), AllRowsShown());
  EXPECT_TRUE(messages.empty());
}

// Button1 does more than an untick by hand: it also empties the filter text, where unticking would
// leave "DTYPE= 'J' " behind. Setting the box from code runs the same handler as a click, so the
// table is already open and filtered when the button is pressed.
TEST_F(Form1Test, Button1WhileTickedUnticksAndShowsEverything) {
  Open();
  form->CheckBox1->SetIsChecked(true);
  ClickAt(form->Button1->Widget());
  EXPECT_FALSE(form->CheckBox1->IsChecked());
  EXPECT_TRUE(form->FDTable1->Active());
  EXPECT_FALSE(form->FDTable1->Filtered());
  EXPECT_EQ(form->FDTable1->Filter(), "");
  EXPECT_EQ(ShownBy(*form->ListView1), AllRowsShown());
  EXPECT_TRUE(messages.empty());
}

TEST_F(Form1Test, Button1FirstShowsEverything) {
  Open();
  ClickAt(form->Button1->Widget());
  EXPECT_TRUE(form->FDTable1->Active());
  EXPECT_EQ(form->FDTable1->Filter(), "");
  EXPECT_EQ(ShownBy(*form->ListView1), AllRowsShown());
  // The text of an item says nothing about its picture. One coloured pixel shows that the image
  // was decoded and reached the item.
  EXPECT_EQ(form->ListView1->Item(1).image.pixel(2, 2), qRgb(200, 0, 0));
  // Each column has its own list: opening the table must not fill the query's list or the third
  // one.
  EXPECT_EQ(form->ListView2->ItemCount(), 0);
  EXPECT_EQ(form->ListView3->ItemCount(), 0);
}

// This column narrows its rows by rewriting the SQL and running it again, where the table column
// filters rows already fetched. The handler's text ends in a blank, which sets it apart from the
// stored "select * from PHRASE".
TEST_F(Form1Test, QueryColumnFiltersInItsSql) {
  Open();
  ClickAt(form->Button2->Widget());
  EXPECT_EQ(form->FDQuery1->SQL(), "select * from PHRASE ");
  EXPECT_EQ(ShownBy(*form->ListView2), AllRowsShown());
  ClickAt(form->CheckBox2->Widget());
  EXPECT_EQ(form->FDQuery1->SQL(), "select * from PHRASE where DTYPE=\"J\" ");
  // SQLite takes "J" as the text J: only the J rows come back.
  EXPECT_EQ(ShownBy(*form->ListView2), JRowsShown());
  // Still off, so the rows were cut by the where clause and not by a filter on the client.
  EXPECT_FALSE(form->FDQuery1->Filtered());
  // Button2 while ticked unticks (reloading everything) and reloads once more.
  ClickAt(form->Button2->Widget());
  EXPECT_FALSE(form->CheckBox2->IsChecked());
  EXPECT_EQ(form->FDQuery1->SQL(), "select * from PHRASE ");
  EXPECT_EQ(ShownBy(*form->ListView2), AllRowsShown());
  EXPECT_EQ(form->ListView1->ItemCount(), 0);
  // The streamed part is evaluated only when the expectation fails, and then the list has a first
  // element to read.
  EXPECT_TRUE(messages.empty()) << messages[0];
}

TEST_F(Form1Test, CornerButtonCreatesOnceThenReportsTheFileExists) {
  Open();
  const fs::path created = TestFolder() / "newPhrase.sdb";
  ClickAt(form->CornerButton1->Widget());
  EXPECT_EQ(messages, std::vector<std::string>{"建立成功"});
  ASSERT_TRUE(fs::exists(created));
  // The connection to the new file stays open after a successful creation. The second click, which
  // finds the file, leaves it closed.
  EXPECT_TRUE(form->FDConnection2->Connected());
  EXPECT_EQ(form->FDConnection2->Param("Database"), created.string());
  EXPECT_EQ(form->FDConnection2->Param("StringFormat"), "unicode");
  EXPECT_EQ(form->FDConnection2->FetchOptions().RecsMax, -1);
  EXPECT_EQ(form->FDConnection2->FetchOptions().Mode, fd::TFDFetchMode::fmAll);
  // SQLite keeps the text of the CREATE statement in sqlite_master but drops IF NOT EXISTS. Those
  // 14 characters, counting the trailing blank, are cut from the constant before comparing;
  // everything else must match to the blank.
  std::string stored = TForm1::kCreatePhraseTable;
  stored.erase(stored.find("IF NOT EXISTS "), 14);
  EXPECT_EQ(Scalar(created, "select sql from sqlite_master where name = 'PHRASE'"), stored);
  EXPECT_EQ(Scalar(created, "select count(*) from PHRASE"), "0");
  EXPECT_EQ(Scalar(created, "select count(*) from sqlite_master"), "1");

  ClickAt(form->CornerButton1->Widget());
  EXPECT_EQ(messages, (std::vector<std::string>{"建立成功", "檔案已存在"}));
  EXPECT_FALSE(form->FDConnection2->Connected());
  // The count is unchanged, so finding the file did not add to its schema.
  EXPECT_EQ(Scalar(created, "select count(*) from sqlite_master"), "1");
}

// The name newPhrase.sdb exists only as a link to PHRASE.SDB. The button must treat it as an
// existing file; creating through the link would run the statement against the phrase database
// itself.
TEST_F(Form1Test, CornerButtonFollowsSymbolicLinks) {
  Open();
  fs::create_symlink(TestFolder() / "PHRASE.SDB", TestFolder() / "newPhrase.sdb");
  ClickAt(form->CornerButton1->Widget());
  EXPECT_EQ(messages, std::vector<std::string>{"檔案已存在"});
  EXPECT_EQ(Scalar(TestFolder() / "PHRASE.SDB", "select count(*) from sqlite_master"), "1");
}

// The uneven runs of blanks count, because SQLite stores the column list as written. No window is
// needed, as the text is a static member.
TEST_F(Form1Test, CreateTableTextIsExact) {
  EXPECT_STREQ(TForm1::kCreatePhraseTable,
               "CREATE TABLE IF NOT EXISTS [PHRASE] ([DTYPE]        TEXT, [DNO]          TEXT, [PHRASE]       TEXT, "
               "[NUM]          FLOAT,[PICT1]        BLOB)");
}

// Every failing step adds exactly one message, so the sizes 1, 2 and 3 show that FormCreate, the
// corner button and Button2 each reported once and none ended the program.
TEST_F(Form1Test, MissingTestFolderIsReportedAndTheWindowStaysUsable) {
  Open(false);
  ASSERT_EQ(messages.size(), 1u);  // FormCreate's failure, from the default handling
  EXPECT_NE(messages[0].find("PHRASE.SDB"), std::string::npos) << messages[0];
  EXPECT_FALSE(form->FDConnection1->Connected());
  ClickAt(form->CornerButton1->Widget());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1].find("newPhrase.sdb"), std::string::npos) << messages[1];
  // Neither failed attempt may leave the folder behind as a side effect.
  EXPECT_FALSE(fs::exists(TestFolder()));
  ClickAt(form->Button2->Widget());
  EXPECT_EQ(messages.size(), 3u);
  EXPECT_FALSE(form->FDQuery1->Active());
  // The folder appears: the same window now works.
  fs::create_directory(TestFolder());
  // FormCreate is not run again. The corner button works through FDConnection2, so the earlier
  // failure on the first connection does not hold it back.
  ClickAt(form->CornerButton1->Widget());
  EXPECT_EQ(messages.back(), "建立成功");
}

// The database is valid but has no PHRASE table. Connecting therefore succeeds without a message,
// and the failure comes only when the table is opened.
TEST_F(Form1Test, CheckBox1FailureClosesTheTableAndShowsTheMessage) {
  fs::create_directory(TestFolder());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((TestFolder() / "PHRASE.SDB").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "create table OTHER (X TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // The form is built by hand because this database has to be in the folder before DoCreate
  // connects to it.
  form = new TForm1(&app, root.File(""));
  form->DoCreate();
  ASSERT_TRUE(messages.empty());
  form->CheckBox1->SetIsChecked(true);  // caught inside the handler: nothing reaches this caller
  // The tick survives the failure: the handler closes the table but does not turn the box back.
  EXPECT_TRUE(form->CheckBox1->IsChecked());
  EXPECT_FALSE(form->FDTable1->Active());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("PHRASE"), std::string::npos) << messages[0];
  // Button1 has no handling of its own: from code the failure reaches the caller, after the
  // untick has reported the same failure once more.
  EXPECT_THROW(form->Button1->Click(), rtl::EDatabaseError);
  EXPECT_FALSE(form->CheckBox1->IsChecked());
  // One message came from the tick and one from the untick. The error thrown out of Click() adds
  // none, since it went to the caller instead.
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(Form1Test, CheckBox1CatchesOnlyTheRuntimeExceptionFamily) {
  Open();
  enum { Accept, Logic, Convert } mode = Logic;
  // The lambda holds mode by reference, so assigning to the variable changes what the filter does
  // without installing it again. In Accept mode it leaves the bool untouched.
  form->FDTable1->SetOnFilterRecord([&mode](db::TDataSet*, bool&) {
    if (mode == Logic) throw std::logic_error("not a runtime exception");
    if (mode == Convert) throw rtl::EConvertError("bad value");
  });
  EXPECT_THROW(form->CheckBox1->SetIsChecked(true), std::logic_error);
  EXPECT_TRUE(form->FDTable1->Active());  // not closed: the handler let it pass
  EXPECT_TRUE(messages.empty());
  // The table is still open with a failing filter. Accept lets the untick pass quietly, so that
  // the next tick starts from a working state.
  mode = Accept;
  form->CheckBox1->SetIsChecked(false);
  mode = Convert;
  form->CheckBox1->SetIsChecked(true);
  // EConvertError is no database error but belongs to the family the handler catches: the table is
  // closed and the error's own text becomes the message.
  EXPECT_FALSE(form->FDTable1->Active());
  EXPECT_TRUE(form->CheckBox1->IsChecked());
  EXPECT_EQ(messages, std::vector<std::string>{"bad value"});
}

// Backslashes become slashes and the result is placed below the root; without a root argument that
// is "/". DoCreate is not called on these windows, so the mapping is tested without a database.
TEST_F(Form1Test, LocalPathMapsDrivePathsBelowTheRoot) {
  TForm1 window(nullptr, "/srv/root");
  EXPECT_EQ(window.LocalPath("\\test\\PHRASE.SDB"), "/srv/root/test/PHRASE.SDB");
  EXPECT_EQ(window.LocalPath("\\test\\newPhrase.sdb"), "/srv/root/test/newPhrase.sdb");
  TForm1 program(nullptr);
  EXPECT_EQ(program.Root(), fs::path("/"));
  EXPECT_EQ(program.LocalPath("\\test\\phrase.bin"), "/test/phrase.bin");
}

}  // namespace
