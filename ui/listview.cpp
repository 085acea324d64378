#include "ui/listview.h"

#include <QListWidget>
#include <climits>

#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace ui {

namespace {
constexpr int kKindRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kImageSize = 32;
}  // namespace

TListView::TListView(rtl::TComponent* owner) : TControl(owner, new QListWidget, 100, 100) {
  auto* list = ListWidget();
  list->setIconSize(QSize(kImageSize, kImageSize));
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideRight);
}

QListWidget* TListView::ListWidget() const { return static_cast<QListWidget*>(Widget()); }

void TListView::BeginUpdate() {
  if (updateCount_++ == 0) ListWidget()->setUpdatesEnabled(false);
}

void TListView::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) ListWidget()->setUpdatesEnabled(true);
}

void TListView::Clear() { ListWidget()->clear(); }

int TListView::AddItem(const std::string& text, const QImage& image) {
  auto* item = new QListWidgetItem(QString::fromStdString(text));
  item->setData(kKindRole, static_cast<int>(TListItemKind::Item));
  if (!image.isNull()) {
    item->setData(kImageRole, image);
    item->setIcon(QIcon(QPixmap::fromImage(image)));
  } else {
    // An empty image slot keeps the texts of items with and without pictures in one column.
    QPixmap blank(kImageSize, kImageSize);
    blank.fill(Qt::transparent);
    item->setIcon(QIcon(blank));
  }
  ListWidget()->addItem(item);
  return ListWidget()->count() - 1;
}

int TListView::AddHeader(const std::string& text) {
  auto* item = new QListWidgetItem(QString::fromStdString(text));
  item->setData(kKindRole, static_cast<int>(TListItemKind::Header));
  item->setFlags(Qt::ItemIsEnabled);
  QFont font = ListWidget()->font();
  font.setBold(true);
  item->setFont(font);
  const QPalette& palette = ListWidget()->palette();
  item->setBackground(palette.color(QPalette::Mid));
  item->setForeground(palette.color(QPalette::BrightText));
  ListWidget()->addItem(item);
  return ListWidget()->count() - 1;
}

int TListView::ItemCount() const { return ListWidget()->count(); }

void TListView::CheckIndex(int index) const {
  if (index < 0 || index >= ItemCount())
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", {index}));
}

TListViewItem TListView::Item(int index) const {
  CheckIndex(index);
  const QListWidgetItem* item = ListWidget()->item(index);
  TListViewItem out;
  out.kind = static_cast<TListItemKind>(item->data(kKindRole).toInt());
  out.text = item->text().toStdString();
  out.image = item->data(kImageRole).value<QImage>();
  out.hasImage = !out.image.isNull();
  return out;
}

QImage ImageFromBytes(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return QImage();
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
}

}  // namespace ui
