/*
 * Checks a list view that mixes header rows and item rows, and the function that turns stored
 * bytes into an image. Rows added through AddHeader and AddItem share one index sequence and are
 * read back with Item or through the Qt model behind the view. Nested updates hold back repainting
 * until the outermost one ends. Small generated squares serve as pictures, so sizes and colours
 * are known exactly.
 */
#include "ui/listview.h"

#include <QBuffer>
#include <QListView>

#include "rtl/exceptions.h"
#include "tests/ui/ui_fixture.h"

namespace {

QImage Square(int size, QRgb colour) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// The buffer writes straight into bytes. The string is built with its length, so zero bytes inside
// the PNG data are kept.
std::string PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class ListViewTest : public OnFormTest {
protected:
  ListViewTest() : list(new ui::TListView(form)) { list->SetBounds(8, 112, 177, 321); }
  ui::TListView* list;
};

TEST_F(ListViewTest, ShowsHeadersAndItemsWithAndWithoutImages) {
  list->BeginUpdate();
  // Each call returns the new row's index, counted over headers and items together: 0 to 4 here.
  EXPECT_EQ(list->AddHeader("一帆風順"), 0);
  EXPECT_EQ(list->AddItem("J0001", Square(32, qRgb(200, 0, 0))), 1);
  EXPECT_EQ(list->AddItem("J0002"), 2);
  EXPECT_EQ(list->AddHeader(""), 3);  // a NULL phrase still makes a (blank) header
  EXPECT_EQ(list->AddItem("", ui::ImageFromBytes(PngBytes(Square(24, qRgb(0, 0, 200))))), 4);
  list->EndUpdate();

  struct Want { ui::TListItemKind kind; const char* text; bool hasImage; } want[] = {
      {ui::TListItemKind::Header, "一帆風順", false},
      {ui::TListItemKind::Item, "J0001", true},
      {ui::TListItemKind::Item, "J0002", false},
      {ui::TListItemKind::Header, "", false},
      {ui::TListItemKind::Item, "", true},
  };
  ASSERT_EQ(list->ItemCount(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const ui::TListViewItem item = list->Item(i);
    EXPECT_EQ(item.kind, want[i].kind);
    EXPECT_EQ(item.text, want[i].text);
    EXPECT_EQ(item.hasImage, want[i].hasImage);
    // hasImage and the image itself must agree, also for rows without a picture.
    EXPECT_EQ(item.image.isNull(), !want[i].hasImage);
  }
  EXPECT_EQ(list->Item(1).image.pixel(5, 5), qRgb(200, 0, 0));
  // The picture keeps its own 24 by 24 size and is not scaled to match the 32 pixel one.
  EXPECT_EQ(list->Item(4).image.size(), QSize(24, 24));
}

TEST_F(ListViewTest, HeadersLookDifferentAndCannotBeSelected) {
  list->AddHeader("Time is money");
  list->AddItem("E0001");
  QListView* view = list->ListView();
  const QModelIndex header = view->model()->index(0, 0);
  const QModelIndex item = view->model()->index(1, 0);
  const auto bold = [](const QModelIndex& i) { return i.data(Qt::FontRole).value<QFont>().bold(); };
  EXPECT_TRUE(bold(header));
  EXPECT_FALSE(bold(item));
  EXPECT_NE(header.data(Qt::BackgroundRole), item.data(Qt::BackgroundRole));
  EXPECT_FALSE(header.flags() & Qt::ItemIsSelectable);
  EXPECT_TRUE(item.flags() & Qt::ItemIsSelectable);
  // A current index normally becomes selected too; for a header the selection must stay empty.
  view->setCurrentIndex(header);
  EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(ListViewTest, ClearAndBadIndexes) {
  list->AddItem("a");
  list->Clear();
  EXPECT_EQ(list->ItemCount(), 0);
  list->AddItem("a");
  // With one item, 0 is the sole valid index, so 1 tests the first position past the end. The
  // message must name the rejected index.
  for (int bad : {-1, 1, 100}) {
    try {
      list->Item(bad);
      // Reached only if Item returned instead of throwing.
      ADD_FAILURE() << bad;
    } catch (const rtl::EListError& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
}

// Two begins and one end leave one update open, so painting stays off; the second end turns it on
// again. A surplus end must not upset that state.
TEST_F(ListViewTest, UpdatesNest) {
  list->BeginUpdate();
  list->BeginUpdate();
  list->EndUpdate();
  EXPECT_TRUE(list->Updating());
  EXPECT_FALSE(list->ListView()->updatesEnabled());
  list->EndUpdate();
  EXPECT_FALSE(list->Updating());
  EXPECT_TRUE(list->ListView()->updatesEnabled());
  list->EndUpdate();  // unmatched: ignored
  EXPECT_FALSE(list->Updating());
}

TEST(ImageFromBytes, ReadsPicturesAndRejectsTheRest) {
  const QImage png = ui::ImageFromBytes(PngBytes(Square(32, qRgb(1, 2, 3))));
  EXPECT_EQ(png.size(), QSize(32, 32));
  EXPECT_TRUE(ui::ImageFromBytes("").isNull());
  EXPECT_TRUE(ui::ImageFromBytes("not a picture at all").isNull());
  std::string truncated = PngBytes(Square(32, qRgb(1, 2, 3)));
  // The first half still starts with the PNG signature, so this covers data that begins like a
  // picture but cannot be read to its end.
  truncated.resize(truncated.size() / 2);
  EXPECT_TRUE(ui::ImageFromBytes(truncated).isNull());
}

}  // namespace
