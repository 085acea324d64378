// The right column: the phrase table copied into the in-memory table, saved to phrase.bin and
// narrowed by the table's own filter.
#include <optional>
#include <string>
#include <vector>

#include "db/dbconsts.h"
#include "memtable/persistence.h"
#include "tests/app/form1_fixture.h"

namespace {

using phrase_test::AllRowsShown;
using phrase_test::JRowsShown;
using phrase_test::Row;
using phrase_test::ShownBy;

const std::string kClosed = std::string("vrlMemTable1: ") + db::msg::DataSetClosed;

// Text fields hold UTF-8 bytes: Size bytes, cut on a character boundary.
// Every row of a table as the phrase rows the database was written from; a null field is
// nullopt, an empty picture is the empty string.
std::vector<Row> RowsOf(vrl::TvrlCustomMemTable& t) {
  std::vector<Row> out;
  const auto value = [&t](const char* name) -> std::optional<std::string> {
    db::TField* f = t.FieldByName(name);
    if (f->IsNull()) return std::nullopt;
    if (!f->IsBlob()) return f->AsString();
    const std::vector<uint8_t> bytes = f->AsBytes();
    return std::string(bytes.begin(), bytes.end());
  };
  for (t.First(); !t.Eof(); t.Next()) out.push_back({value("DTYPE"), value("DNO"), value("PHRASE"), value("PICT1")});
  return out;
}

// What the in-memory table holds of database rows: an empty picture reads as no picture.
std::vector<Row> Held(std::vector<Row> rows) {
  for (Row& r : rows)
    if (r.pict1 && r.pict1->empty()) r.pict1.reset();
  return rows;
}

class RightColumnTest : public Form1Test {
protected:
  fs::path Image() const { return TestFolder() / "phrase.bin"; }

  // phrase.bin loaded into a table of its own, defined by the file.
  std::vector<Row> RowsInImage() {
    vrl::TvrlMemTable fresh(nullptr);
    vrl::TvrlBinaryStreamFormat format(nullptr);
    vrl::Persistence(fresh).LoadFromFileViaFormat(Image().string(), &format);
    EXPECT_EQ(fresh.FieldCount(), 4);
    return RowsOf(fresh);
  }
};

TEST_F(RightColumnTest, StoredAsTheWindowKeepsThem) {
  Open();
  vrl::TvrlMemTable& t = *form->vrlMemTable1;
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Filter(), "DTYPE='J'");
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.AttachMaxCount(), 1);
  EXPECT_EQ(t.LocaleID(), 1024);
  EXPECT_EQ(t.SubLanguageID(), 1);
  EXPECT_EQ(t.ProgressFlags(), (vrl::TvrlProgressCodes{vrl::TvrlProgressCode::mtpcLoad, vrl::TvrlProgressCode::mtpcSave,
                                                       vrl::TvrlProgressCode::mtpcCopy}));
  ASSERT_EQ(t.FieldDefs().Count(), 4);
  EXPECT_EQ(t.FieldCount(), 4);
  EXPECT_EQ(t.Fields()[1], form->vrlMemTable1DNO);
  EXPECT_EQ(form->vrlMemTable1DNO->Size(), 10);
  EXPECT_EQ(form->vrlMemTable1PHRASE->Size(), 30);
  EXPECT_EQ(form->vrlMemTable1PICT1->DataType(), db::ftGraphic);
  EXPECT_EQ(form->BindSourceDB3->DataSet(), &t);
  EXPECT_EQ(form->vrlBinaryStreamFormat1->Version(), "5.00");
  EXPECT_EQ(form->vrlBinaryStreamFormat1->BufferSize(), 16384);
  EXPECT_TRUE(form->vrlBinaryStreamFormat1->sfFiltered.Contains(vrl::TvrlStreamFlagFiltered::sfSaveFiltered));
  // Creation order: the table, its fields, its bind source, then the format and the link.
  const int table = form->vrlMemTable1->ComponentIndex();
  EXPECT_EQ(form->Components(table + 1), form->vrlMemTable1DTYPE);
  EXPECT_LT(form->BindSourceDB3->ComponentIndex(), form->vrlBinaryStreamFormat1->ComponentIndex());
  EXPECT_LT(form->vrlBinaryStreamFormat1->ComponentIndex(), form->LinkListControlToField1->ComponentIndex());
}

TEST_F(RightColumnTest, Button3CopiesSavesAndShowsEveryRow) {
  Open();
  ClickAt(form->Button3->Widget());
  EXPECT_TRUE(messages.empty()) << messages[0];
  EXPECT_TRUE(form->vrlMemTable1->Active());
  EXPECT_FALSE(form->FDTable1->Active());
  EXPECT_EQ(ShownBy(*form->ListView3), AllRowsShown());
  EXPECT_EQ(form->ListView3->Item(1).image.pixel(2, 2), qRgb(200, 0, 0));
  EXPECT_EQ(form->vrlMemTable1DNO->AsString(), "J0001");  // on the first row
  EXPECT_EQ(RowsOf(*form->vrlMemTable1), Held(phrase_test::SampleRows()));
  ASSERT_TRUE(fs::exists(Image()));
  EXPECT_EQ(RowsInImage(), Held(phrase_test::SampleRows()));
}

TEST_F(RightColumnTest, CheckBox3NarrowsToTheSameRowsAsTheOtherColumns) {
  Open();
  ClickAt(form->Button1->Widget());
  ClickAt(form->Button3->Widget());  // closes FDTable1, whose list empties
  EXPECT_EQ(form->ListView1->ItemCount(), 0);
  ClickAt(form->CheckBox3->Widget());
  EXPECT_TRUE(form->vrlMemTable1->Filtered());
  EXPECT_EQ(form->vrlMemTable1->Filter(), "DTYPE= 'J' ");
  EXPECT_EQ(ShownBy(*form->ListView3), JRowsShown());
  EXPECT_FALSE(form->FDTable1->Active());
  ClickAt(form->Button2->Widget());
  ClickAt(form->CheckBox2->Widget());
  ClickAt(form->CheckBox1->Widget());
  EXPECT_EQ(ShownBy(*form->ListView1), JRowsShown());
  EXPECT_EQ(ShownBy(*form->ListView2), JRowsShown());
  ClickAt(form->CheckBox3->Widget());
  EXPECT_FALSE(form->vrlMemTable1->Filtered());
  EXPECT_EQ(form->vrlMemTable1->Filter(), "DTYPE= 'J' ");  // the text stays
  EXPECT_EQ(ShownBy(*form->ListView3), AllRowsShown());
  EXPECT_TRUE(messages.empty()) << messages[0];
}

TEST_F(RightColumnTest, TickingCheckBox3FirstShowsTheClosedDatasetError) {
  Open();
  ClickAt(form->CheckBox3->Widget());
  EXPECT_TRUE(form->CheckBox3->IsChecked());
  EXPECT_EQ(messages, std::vector<std::string>{kClosed});
  EXPECT_FALSE(form->vrlMemTable1->Active());
  EXPECT_TRUE(form->vrlMemTable1->Filtered());  // set before moving to the first row failed
  EXPECT_EQ(form->ListView3->ItemCount(), 0);
  EXPECT_FALSE(fs::exists(Image()));
}

TEST_F(RightColumnTest, Button3WhileTickedReportsTheClosedTableThenLoadsNormally) {
  Open();
  ClickAt(form->Button3->Widget());
  form->CheckBox3->SetIsChecked(true);
  EXPECT_EQ(ShownBy(*form->ListView3), JRowsShown());
  messages.clear();
  ClickAt(form->Button3->Widget());
  // The untick ran against the closed table: its message, then the normal load.
  EXPECT_EQ(messages, std::vector<std::string>{kClosed});
  EXPECT_FALSE(form->CheckBox3->IsChecked());
  EXPECT_FALSE(form->vrlMemTable1->Filtered());
  EXPECT_TRUE(form->vrlMemTable1->Active());
  EXPECT_EQ(ShownBy(*form->ListView3), AllRowsShown());
  EXPECT_EQ(RowsInImage(), Held(phrase_test::SampleRows()));
}

TEST_F(RightColumnTest, Button3LeavesFDTable1ClosedWhateverItsState) {
  Open();
  // The copy opens the closed table as it stands: a table left filtered gives only its J rows.
  struct Case {
    const char* name;
    void (*before)(TForm1&);
    int copied;
  } cases[] = {
      {"closed", [](TForm1&) {}, 6},
      {"open", [](TForm1& f) { f.Button1->Click(); }, 6},
      {"open on its last row", [](TForm1& f) {
         f.Button1->Click();
         f.FDTable1->Last();
       }, 6},
      {"open and filtered", [](TForm1& f) { f.CheckBox1->SetIsChecked(true); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before(*form);
    ClickAt(form->Button3->Widget());
    EXPECT_FALSE(form->FDTable1->Active());
    EXPECT_EQ(form->ListView1->ItemCount(), 0);
    EXPECT_EQ(form->vrlMemTable1->RecordCount(), c.copied);
    EXPECT_EQ(form->vrlMemTable1DNO->AsString(), "J0001");
  }
  EXPECT_TRUE(messages.empty()) << messages[0];
}

// Button3's copy reads FDTable1 once, unidirectional; afterwards, also after a failed click, the
// table reads whole again: the left column shows and edits every row.
TEST_F(RightColumnTest, FDTable1ReadsWholeAgainAfterButton3) {
  Open();
  for (bool saveFails : {false, true}) {
    SCOPED_TRACE(saveFails ? "the save failed" : "the click succeeded");
    if (saveFails) {
      fs::remove(Image());
      fs::create_directory(Image());
    }
    ClickAt(form->Button3->Widget());
    EXPECT_EQ(messages.size(), saveFails ? 1u : 0u);
    EXPECT_EQ(form->vrlMemTable1->RecordCount(), 6);
    EXPECT_FALSE(form->FDTable1->IsUniDirectional());
    ClickAt(form->Button1->Widget());
    EXPECT_EQ(form->FDTable1->RecordCount(), 6);
    EXPECT_EQ(ShownBy(*form->ListView1), AllRowsShown());
    form->FDTable1->Last();
    form->FDTable1->First();
    EXPECT_TRUE(form->FDTable1->CanModify());
  }
}

TEST_F(RightColumnTest, OverLongTextsAreHeldCutToTheFieldSizes) {
  const std::string picture = phrase_test::Png(4, qRgb(0, 200, 0));
  Open(true, {
                 {std::string(25, 'T'), "ABCDEFGHIJKL", std::string(35, 'p'), picture},
                 {"J", "一二三四五六七八九十百千", "一帆風順一帆風順一帆風順一帆風順一帆風順一帆風順一帆風順一帆風順一帆風順",
                  std::nullopt},
                 {"J", "J0001", "exactly thirty characters long", std::nullopt},
                 {"J", "ABCDEFGH一", "ab", std::nullopt},
             });
  ClickAt(form->Button3->Widget());
  ASSERT_TRUE(messages.empty()) << messages[0];
  const std::vector<Row> held = {
      {std::string(20, 'T'), "ABCDEFGHIJ", std::string(30, 'p'), picture},
      {"J", "一二三", "一帆風順一帆風順一帆", std::nullopt},  // 9 and 30 bytes
      {"J", "J0001", "exactly thirty characters long", std::nullopt},
      {"J", "ABCDEFGH", "ab", std::nullopt},  // the character that would be split is left out
  };
  EXPECT_EQ(RowsOf(*form->vrlMemTable1), held);
  EXPECT_EQ(RowsInImage(), held);
  EXPECT_EQ(form->ListView3->Item(1).text, "ABCDEFGHIJ");
}

TEST_F(RightColumnTest, EveryClickRewritesTheImage) {
  Open();
  ClickAt(form->Button3->Widget());
  std::vector<Row> rows = phrase_test::SampleRows();
  rows.push_back({"J", "J0009", "後來居上", std::nullopt});
  fs::remove(TestFolder() / "PHRASE.SDB");
  phrase_test::WritePhraseDb(TestFolder() / "PHRASE.SDB", rows);
  form->FDConnection1->Disconnect();
  form->FDConnection1->Connect();
  ClickAt(form->Button3->Widget());
  EXPECT_EQ(RowsInImage(), Held(rows));
  EXPECT_TRUE(messages.empty()) << messages[0];
}

TEST_F(RightColumnTest, AnImageThatCannotBeWrittenIsReportedAndTheWindowStaysUsable) {
  Open();
  fs::create_directory(Image());  // a folder where the file should go
  ClickAt(form->Button3->Widget());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("phrase.bin"), std::string::npos) << messages[0];
  EXPECT_FALSE(form->FDTable1->Active());
  fs::remove(Image());
  ClickAt(form->Button3->Widget());
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(ShownBy(*form->ListView3), AllRowsShown());
  EXPECT_EQ(RowsInImage(), Held(phrase_test::SampleRows()));
}

}  // namespace

namespace {

// A phrase table without DNO: every column names the missing field, in the framework's words.
TEST_F(Form1Test, APhraseTableWithoutDnoIsReportedByName) {
  fs::create_directory(TestFolder());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((TestFolder() / "PHRASE.SDB").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "create table PHRASE (DTYPE TEXT, PHRASE TEXT, NUM FLOAT, PICT1 BLOB);"
                     "insert into PHRASE values ('J', 'x', 1, NULL)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  form = new TForm1(&app, root.File(""));
  form->DoCreate();
  ClickAt(form->Button1->Widget());
  ClickAt(form->Button2->Widget());
  ClickAt(form->Button3->Widget());
  EXPECT_EQ(messages, (std::vector<std::string>{"FDTable1: Field 'DNO' not found", "FDQuery1: Field 'DNO' not found",
                                                "FDTable1: Field 'DNO' not found"}));
  EXPECT_FALSE(form->FDTable1->Active());
  EXPECT_FALSE(form->FDQuery1->Active());
  for (ui::TListView* list : {form->ListView1, form->ListView2, form->ListView3}) EXPECT_EQ(list->ItemCount(), 0);
}

}  // namespace

namespace {

// Every data action of the window runs under the busy cursor, and leaves it when done, also when
// it fails; a failure's message is shown with the ordinary pointer.
TEST_F(Form1Test, DataActionsShowTheBusyCursorWhileTheyRun) {
  Open();
  std::vector<bool> busy;
  form->FDTable1->AfterOpen = [&](db::TDataSet*) { busy.push_back(form->FDGUIxWaitCursor1->Waiting()); };
  ClickAt(form->Button1->Widget());
  ClickAt(form->Button3->Widget());
  EXPECT_EQ(busy, (std::vector<bool>{true, true}));
  EXPECT_FALSE(form->FDGUIxWaitCursor1->Waiting());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  fs::remove(TestFolder() / "phrase.bin");
  fs::create_directory(TestFolder() / "phrase.bin");  // Button3's save fails
  ClickAt(form->Button3->Widget());
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(form->FDGUIxWaitCursor1->Waiting());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
