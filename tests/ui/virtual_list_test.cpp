// Lists of many rows: the view reads only the rows it shows, pictures are decoded when asked for
// and kept within a bound, and a dataset's groups come out as a full walk would make them.
#include <QApplication>
#include <QListView>

#include "db/fields.h"
#include "sqlite/datasets.h"
#include "tests/rtl/temp_dir.h"
#include "tests/ui/phrase_db.h"
#include "tests/ui/ui_fixture.h"
#include "ui/bindings.h"
#include "ui/listview.h"

namespace {

using phrase_test::Row;
using phrase_test::Shown;
using phrase_test::ShownBy;

// A million rows made up on demand; counts what it was asked for.
class CountingRows : public ui::TListRows {
public:
  int Count() const override { return 1'000'000; }
  bool Fetch(int index, ui::TListRow& row, const std::function<void(int, ui::TListRow&&)>&) override {
    ++fetched;
    row.kind = index % 10 == 0 ? ui::TListItemKind::Header : ui::TListItemKind::Item;
    row.text = "row " + std::to_string(index);
    row.picture = picture;
    return true;
  }
  int fetched = 0;
  std::string picture = phrase_test::Png(256, qRgb(10, 20, 30));
};

class VirtualListTest : public OnFormTest {
protected:
  VirtualListTest() : list(new ui::TListView(form)) { list->SetBounds(8, 112, 177, 321); }
  ui::TListView* list;
};

TEST_F(VirtualListTest, TheViewReadsOnlyTheRowsItShows) {
  auto rows = std::make_shared<CountingRows>();
  list->SetRows(rows);
  EXPECT_EQ(list->ItemCount(), 1'000'000);
  list->ListView()->repaint();
  QApplication::processEvents();
  EXPECT_GT(rows->fetched, 0);
  EXPECT_LT(rows->fetched, 200);
  const int shown = rows->fetched;
  list->ListView()->scrollToBottom();
  list->ListView()->repaint();
  QApplication::processEvents();
  EXPECT_LT(rows->fetched, shown + 200);
  EXPECT_EQ(list->Item(999'999).text, "row 999999");
  EXPECT_EQ(list->Item(999'990).kind, ui::TListItemKind::Header);
}

TEST_F(VirtualListTest, DecodedPicturesStayWithinTheirBound) {
  auto rows = std::make_shared<CountingRows>();
  list->SetRows(rows);
  const std::size_t one = static_cast<std::size_t>(QImage(256, 256, QImage::Format_RGB32).sizeInBytes());
  for (int i = 1; i < 1000; i += 3) ASSERT_TRUE(list->Item(i).hasImage) << i;  // 300 pictures, 75 MiB
  EXPECT_LE(list->CachedImageBytes(), std::size_t{32} << 20);
  EXPECT_GT(list->CachedImageBytes(), 50 * one);  // the cache does keep pictures
  EXPECT_LE(list->CachedRows(), 4096u);
  EXPECT_EQ(list->Item(4).image.pixel(3, 3), qRgb(10, 20, 30));
  list->Clear();
  EXPECT_EQ(list->CachedImageBytes(), 0u);
  EXPECT_EQ(list->CachedRows(), 0u);
}

// A picture whose decoded size exceeds the whole cache is still shown.
TEST_F(VirtualListTest, APictureLargerThanTheCacheIsShownAllTheSame) {
  auto rows = std::make_shared<CountingRows>();
  rows->picture = phrase_test::Png(3000, qRgb(1, 2, 3));  // 36 MB decoded
  list->SetRows(rows);
  const ui::TListViewItem item = list->Item(1);
  ASSERT_TRUE(item.hasImage);
  EXPECT_EQ(item.image.size(), QSize(3000, 3000));
  EXPECT_EQ(list->CachedImageBytes(), 0u);
}

// A table of a few thousand rows with runs of phrases of random lengths, some coming back.
class LargeBindingTest : public OnFormTest {
protected:
  std::vector<Row> rows;
  LargeBindingTest() : rows(phrase_test::ManyRows(3000)) {
    phrase_test::WritePhraseDb(dir.File("PHRASE.SDB"), rows);
    auto* connection = new fd::TFDConnection(form);
    connection->Params().Add("StringFormat=Unicode");
    connection->Params().Add("DriverID=SQLite");
    connection->SetParam("Database", dir.File("PHRASE.SDB"));
    table = new fd::TFDTable(form);
    table->SetConnection(connection);
    table->SetTableName("PHRASE");
    for (const char* name : {"DTYPE", "DNO", "PHRASE"}) {
      auto* f = new db::TWideMemoField(form);
      f->SetFieldName(name);
      f->SetDataSet(table);
    }
    auto* pict = new db::TBlobField(form);
    pict->SetFieldName("PICT1");
    pict->SetDataSet(table);
    auto* source = new ui::TBindSourceDB(form);
    source->SetDataSet(table);
    list = new ui::TListView(form);
    list->SetBounds(8, 112, 177, 321);
    link = new ui::TLinkListControlToField(form);
    link->SetDataSource(source);
    link->SetFieldName("DNO");
    link->AddFillExpression("PICT1", "Bitmap");
    link->SetFillHeaderFieldName("PHRASE");
    link->SetControl(list);
  }

  // What a walk over every row, keeping `keep` rows, shows.
  std::vector<Shown> Expected(bool (*keep)(const Row&)) const { return phrase_test::ShownFor(rows, keep); }

  rtl_test::TempDir dir;
  fd::TFDTable* table;
  ui::TListView* list;
  ui::TLinkListControlToField* link;
};

TEST_F(LargeBindingTest, GroupsAndItemsAreThoseOfAFullWalk) {
  table->Open();
  EXPECT_EQ(ShownBy(*list), Expected([](const Row&) { return true; }));
  table->SetFilterText("DTYPE= 'J' ");
  table->SetFiltered(true);
  EXPECT_EQ(ShownBy(*list), Expected([](const Row& r) { return *r.dtype == "J"; }));
  table->Close();
  EXPECT_EQ(list->ItemCount(), 0);
}

TEST_F(LargeBindingTest, ReadingRowsLeavesTheDatasetWhereItWas) {
  table->Open();
  table->MoveBy(1500);
  const std::string here = table->FieldByName("DNO")->AsString();
  const int selected = list->ListView()->currentIndex().row();
  EXPECT_EQ(list->Item(selected).text, here);  // the current row is the selected item
  EXPECT_EQ(list->Item(list->ItemCount() - 1).text, "N" + std::to_string(rows.size() - 1));
  EXPECT_EQ(list->Item(7).text.substr(0, 1), list->Item(7).kind == ui::TListItemKind::Header ? "P" : "N");
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), here);
  // While the row is edited the list reads nothing (moving would post): a row not read yet shows
  // blank, and is read once the edit is over.
  const std::vector<Shown> all = Expected([](const Row&) { return true; });
  table->Edit();
  EXPECT_EQ(list->Item(800).text, "");
  EXPECT_EQ(table->State(), db::TDataSetState::dsEdit);
  table->Cancel();
  EXPECT_EQ(list->Item(800).text, all[800].text);
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), here);
  EXPECT_EQ(ShownBy(*list), all);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
