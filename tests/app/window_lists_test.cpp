// The window's lists over a table of a few thousand rows: each shows its dataset's rows as a full
// walk would, keeps only a bookmark per block of rows, follows filter changes and closes, and the
// right column's list and its table keep their current rows together anywhere inside a block.
#include <QAbstractItemModel>
#include <QApplication>
#include <QListView>
#include <string>
#include <vector>

#include "tests/app/form1_fixture.h"

namespace {

using phrase_test::Row;
using phrase_test::Shown;
using phrase_test::ShownBy;
using phrase_test::ShownFor;

bool Every(const Row&) { return true; }
bool OnlyJ(const Row& r) { return *r.dtype == "J"; }

class WindowListsTest : public Form1Test {
protected:
  WindowListsTest() : rows(phrase_test::ManyRows(3000)) { Open(true, rows); }

  // What one bookmark per block of 64 rows comes to for `shown` list rows, and a little over.
  static std::size_t Bound(const std::vector<Shown>& shown) { return shown.size() / 64 + 2; }

  // The DNO of every row a filter keeps, in table order.
  std::vector<std::string> Dnos(bool (*keep)(const Row&)) const {
    std::vector<std::string> out;
    for (const Row& r : rows)
      if (keep(r)) out.push_back(*r.dno);
    return out;
  }

  std::string SelectedText(ui::TListView* list) const {
    const QModelIndex current = list->ListView()->currentIndex();
    return current.isValid() ? list->Item(current.row()).text : std::string("(none)");
  }

  std::vector<Row> rows;
};

TEST_F(WindowListsTest, EachListShowsItsDatasetsRowsFromABookmarkPerBlock) {
  struct Column {
    ui::TButton* button;
    ui::TCheckBox* box;
    ui::TListView* list;
    ui::TCustomLinkListControl* link;
  } columns[] = {
      {form->Button1, form->CheckBox1, form->ListView1, form->LinkFillControlToField1},
      {form->Button2, form->CheckBox2, form->ListView2, form->LinkFillControlToField2},
      {form->Button3, form->CheckBox3, form->ListView3, form->LinkListControlToField1},
  };
  const std::vector<Shown> all = ShownFor(rows, Every), onlyJ = ShownFor(rows, OnlyJ);
  int column = 0;
  for (const Column& c : columns) {
    SCOPED_TRACE(column++);
    c.button->Click();
    EXPECT_EQ(ShownBy(*c.list), all);
    EXPECT_GT(c.link->KeptBookmarks(), 0u);
    EXPECT_LE(c.link->KeptBookmarks(), Bound(all));
    c.box->SetIsChecked(true);
    EXPECT_EQ(ShownBy(*c.list), onlyJ);
    EXPECT_LE(c.link->KeptBookmarks(), Bound(onlyJ));
    c.box->SetIsChecked(false);
    EXPECT_EQ(ShownBy(*c.list), all);
  }
  // Button3 closed the table of the left column: its list shows nothing and keeps nothing.
  EXPECT_EQ(form->ListView1->ItemCount(), 0);
  EXPECT_EQ(form->LinkFillControlToField1->KeptBookmarks(), 0u);
  EXPECT_TRUE(messages.empty()) << messages[0];
}

// Moving the table selects its row's item, wherever the row lies in its block, and leaves the
// table where it was, its end flags included: a walk to the end or back to the start ends.
TEST_F(WindowListsTest, TheCurrentItemFollowsTheTableInsideBlocks) {
  form->Button3->Click();
  vrl::TvrlMemTable* t = form->vrlMemTable1;
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    form->CheckBox3->SetIsChecked(filtered);
    const std::vector<std::string> dnos = Dnos(filtered ? OnlyJ : Every);
    const int last = static_cast<int>(dnos.size()) - 1;
    for (int at : {0, 1, 63, 64, 65, 127, 500, last - 1, last}) {
      SCOPED_TRACE(at);
      t->First();
      t->MoveBy(at);
      EXPECT_EQ(t->FieldByName("DNO")->AsString(), dnos[static_cast<std::size_t>(at)]);
      EXPECT_EQ(SelectedText(form->ListView3), dnos[static_cast<std::size_t>(at)]);
    }
    int walked = 0;
    for (t->First(); !t->Eof(); t->Next()) ++walked;
    EXPECT_EQ(walked, last + 1);
    EXPECT_EQ(SelectedText(form->ListView3), dnos.back());
    walked = 0;
    for (t->Last(); !t->Bof(); t->Prior()) ++walked;
    EXPECT_EQ(walked, last + 1);
    EXPECT_EQ(SelectedText(form->ListView3), dnos.front());
    EXPECT_EQ(t->FieldByName("DNO")->AsString(), dnos.front());
  }
  EXPECT_TRUE(messages.empty()) << messages[0];
}

// Choosing an item moves the table to the item's row; choosing a header moves nothing.
TEST_F(WindowListsTest, ChoosingAnItemMovesTheTableToItsRow) {
  form->Button3->Click();
  form->CheckBox3->SetIsChecked(true);
  ui::TListView* list = form->ListView3;
  QListView* view = list->ListView();
  const std::vector<Shown> shown = ShownFor(rows, OnlyJ);
  const int count = static_cast<int>(shown.size());
  for (int at : {1, 2, 64, 65, 66, 130, 999, count - 2, count - 1}) {
    SCOPED_TRACE(at);
    const std::string before = form->vrlMemTable1DNO->AsString();
    view->setCurrentIndex(view->model()->index(at, 0));
    const Shown& item = shown[static_cast<std::size_t>(at)];
    EXPECT_EQ(form->vrlMemTable1DNO->AsString(), item.kind == 'I' ? item.text : before);
  }
}

// Scrolled to its end, a list paints the table's last rows.
TEST_F(WindowListsTest, ScrollingShowsLaterRows) {
  form->Button2->Click();
  ui::TListView* list = form->ListView2;
  QListView* view = list->ListView();
  view->scrollToBottom();
  view->repaint();
  QApplication::processEvents();
  const std::vector<Shown> all = ShownFor(rows, Every);
  const QModelIndex top = view->indexAt(QPoint(10, 4));
  ASSERT_TRUE(top.isValid());
  EXPECT_GT(top.row(), static_cast<int>(all.size()) - 30);
  const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
  EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(last)));
  for (const QModelIndex& shown : {top, last})
    EXPECT_EQ(view->model()->data(shown).toString().toStdString(), all[static_cast<std::size_t>(shown.row())].text);
}

}  // namespace
