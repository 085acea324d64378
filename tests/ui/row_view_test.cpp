// The list's view over many rows: it lays out nothing per row (a row's place is its number times
// the row height), and still scrolls, hit-tests, selects and moves the current row as a list does.
#include <QAbstractListModel>
#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>

#include "tests/ui/ui_fixture.h"
#include "ui/listview.h"

namespace {

// A million rows; counts how often the view asks for a row's index.
class CountingModel : public QAbstractListModel {
public:
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1'000'000; }
  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    ++indexes;
    return QAbstractListModel::index(row, column, parent);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    return role == Qt::DisplayRole ? QVariant(QString::number(index.row())) : QVariant();
  }
  mutable long indexes = 0;
};

class RowViewTest : public OnFormTest {
protected:
  RowViewTest() : list(new ui::TListView(form)), view(list->ListView()) {
    list->SetBounds(8, 112, 177, 321);
    view->setModel(&model);
    view->repaint();
    QApplication::processEvents();
  }
  ~RowViewTest() override { view->setModel(nullptr); }

  int RowAt(QPoint p) const { return view->indexAt(p).row(); }
  void Key(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
  }

  CountingModel model;
  ui::TListView* list;
  QListView* view;
};

TEST_F(RowViewTest, PaintingAMillionRowsAsksOnlyForTheRowsShown) {
  model.indexes = 0;
  view->doItemsLayout();
  view->repaint();
  view->scrollToBottom();
  view->repaint();
  QApplication::processEvents();
  EXPECT_LT(model.indexes, 1000);
  const QModelIndex last = model.index(999'999, 0, {});
  EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(last)));
}

// Hit tests and places agree, also after scrolling.
TEST_F(RowViewTest, PlacesAndHitTestsAgree) {
  const int h = view->visualRect(model.index(0, 0, {})).height();
  ASSERT_GT(h, 0);
  for (int first : {0, 1, 500'000, view->verticalScrollBar()->maximum()}) {
    SCOPED_TRACE(first);
    view->verticalScrollBar()->setValue(first);
    EXPECT_EQ(RowAt(QPoint(5, 1)), first);
    EXPECT_EQ(RowAt(QPoint(5, h + 1)), first + 1);
    EXPECT_EQ(view->visualRect(model.index(first + 1, 0, {})).top(), h);
    EXPECT_FALSE(view->indexAt(QPoint(-1, 5)).isValid());
  }
}

// Keys move the current row as in any list, and the view follows it.
TEST_F(RowViewTest, KeysMoveTheCurrentRowAndTheViewFollows) {
  view->setFocus();
  view->setCurrentIndex(model.index(0, 0, {}));
  const int page = view->verticalScrollBar()->pageStep();
  struct Case {
    int key;
    int row;
  } cases[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2},        {Qt::Key_Up, 1},         {Qt::Key_PageDown, 1 + page},
               {Qt::Key_End, 999'999}, {Qt::Key_Up, 999'998}, {Qt::Key_Home, 0},        {Qt::Key_Up, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Key(c.key);
    EXPECT_EQ(view->currentIndex().row(), c.row);
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(view->currentIndex())));
  }
}

// A click selects the row under the pointer; scrollTo brings a far row into view.
TEST_F(RowViewTest, ClicksSelectTheRowUnderThePointer) {
  view->scrollTo(model.index(700'000, 0, {}), QAbstractItemView::PositionAtTop);
  EXPECT_EQ(view->verticalScrollBar()->value(), 700'000);
  const QRect third = view->visualRect(model.index(700'002, 0, {}));
  ClickAt(view->viewport(), third.center());
  EXPECT_EQ(view->currentIndex().row(), 700'002);
  const QModelIndexList selected = view->selectionModel()->selectedIndexes();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().row(), 700'002);
}

// Rows are as tall as an item with its picture, also where the list begins with a header.
TEST_F(OnFormTest, RowsLeaveRoomForPicturesBelowAHeader) {
  auto* list = new ui::TListView(form);
  list->SetBounds(8, 112, 177, 321);
  QImage picture(32, 32, QImage::Format_RGB32);
  picture.fill(qRgb(1, 2, 3));
  list->AddHeader("Time is money");
  for (int i = 0; i < 3; ++i) list->AddItem("E000" + std::to_string(i), picture);
  list->ListView()->repaint();
  QApplication::processEvents();
  QAbstractItemModel* model = list->ListView()->model();
  for (int row = 0; row < 4; ++row)
    EXPECT_GE(list->ListView()->visualRect(model->index(row, 0)).height(), 32) << row;
}

}  // namespace
