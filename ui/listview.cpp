#include "ui/listview.h"

#include <QAbstractListModel>
#include <QCache>
#include <QIcon>
#include <QListView>
#include <QPainter>
#include <QHoverEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <unordered_map>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace ui {

namespace {
constexpr int kImageSize = 32;
// Row contents kept from the source: some screens of rows, so that painting and scrolling back
// and forth read the source once per row. Past the bound the cache starts over.
constexpr std::size_t kRowCacheRows = 4096;
// Decoded pictures, in KiB: a few thousand phrase pictures at most, whatever the table's size.
constexpr int kImageCacheKiB = 32 * 1024;

// The rows AddItem and AddHeader append.
class OwnRows : public TListRows {
public:
  int Count() const override { return static_cast<int>(rows.size()); }
  bool Fetch(int index, TListRow& row, const std::function<void(int, TListRow&&)>&) override {
    row = rows[static_cast<std::size_t>(index)];
    return true;
  }
  std::vector<TListRow> rows;
};
}  // namespace

// The view's model: asks the source for the rows the view shows, and keeps what it got in
// bounded caches. Everything runs on the user-interface thread.
class TListModel : public QAbstractListModel {
public:
  explicit TListModel(QListView* view) : QAbstractListModel(view), view_(view) {
    images_.setMaxCost(kImageCacheKiB);
    QPixmap blank(kImageSize, kImageSize);
    blank.fill(Qt::transparent);
    blank_ = QIcon(blank);
  }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count_; }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    const TListRow* row = RowAt(index.row());
    if (row && row->kind == TListItemKind::Header) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= count_) return {};
    const TListRow* row = RowAt(index.row());
    const bool header = row && row->kind == TListItemKind::Header;
    switch (role) {
      case Qt::DisplayRole:
        return row ? QString::fromStdString(row->text) : QString();
      case Qt::DecorationRole: {
        if (header) return {};
        // An empty image slot keeps the texts of items with and without pictures in one column.
        const QImage* image = row ? ImageAt(index.row(), *row) : nullptr;
        return image ? QIcon(QPixmap::fromImage(*image)) : blank_;
      }
      case Qt::FontRole:
        if (!header) return {};
        {
          QFont font = view_->font();
          font.setBold(true);
          return font;
        }
      case Qt::BackgroundRole:
        return header ? QVariant(view_->palette().color(QPalette::Mid)) : QVariant();
      case Qt::ForegroundRole:
        return header ? QVariant(view_->palette().color(QPalette::BrightText)) : QVariant();
      default:
        return {};
    }
  }

  void SetRows(std::shared_ptr<TListRows> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    own_ = nullptr;
    count_ = rows_ ? rows_->Count() : 0;
    rowCache_.clear();
    images_.clear();
    oversized_ = QImage();
    endResetModel();
  }

  // The list's own rows, made (replacing a source) on first use.
  OwnRows& Own() {
    if (!own_) {
      auto own = std::make_shared<OwnRows>();
      OwnRows* raw = own.get();
      SetRows(std::move(own));
      own_ = raw;
    }
    return *own_;
  }

  int Append(TListRow row) {
    OwnRows& own = Own();
    beginInsertRows(QModelIndex(), count_, count_);
    own.rows.push_back(std::move(row));
    ++count_;
    endInsertRows();
    return count_ - 1;
  }

  int Count() const { return count_; }
  std::size_t CachedRows() const { return rowCache_.size(); }
  std::size_t CachedImageBytes() const {
    std::size_t bytes = 0;
    for (int key : images_.keys()) bytes += static_cast<std::size_t>(images_.object(key)->sizeInBytes());
    return bytes;
  }

  // The row's contents, fetched through the cache; null when the source cannot give them now.
  const TListRow* RowAt(int index) const {
    if (auto it = rowCache_.find(index); it != rowCache_.end()) return &it->second;
    if (!rows_) return nullptr;
    if (rowCache_.size() >= kRowCacheRows) rowCache_.clear();
    TListRow row;
    bool fetched = false;
    try {
      fetched = rows_->Fetch(index, row, [this](int at, TListRow&& other) {
        if (at >= 0 && at < count_ && rowCache_.size() < kRowCacheRows) rowCache_.emplace(at, std::move(other));
      });
    } catch (...) {
      // A row that cannot be read shows blank; the source's owner hears of the failure its own way.
      fetched = false;
    }
    if (!fetched) return nullptr;
    return &(rowCache_.insert_or_assign(index, std::move(row)).first->second);
  }

  // The row's picture decoded, through the bounded cache; null when it has none or it is no picture.
  const QImage* ImageAt(int index, const TListRow& row) const {
    if (!row.image.isNull()) return &row.image;
    if (row.picture.empty()) return nullptr;
    if (QImage* cached = images_.object(index)) return cached->isNull() ? nullptr : cached;
    QImage decoded = ImageFromBytes(row.picture);
    const qsizetype cost = std::max<qsizetype>(1, decoded.sizeInBytes() / 1024);
    if (cost > images_.maxCost()) {
      // Larger than the whole cache: kept alone until the next such picture, decoded again after.
      oversized_ = std::move(decoded);
      return &oversized_;
    }
    const bool valid = !decoded.isNull();
    images_.insert(index, new QImage(std::move(decoded)), static_cast<int>(cost));
    return valid ? images_.object(index) : nullptr;
  }

private:
  QListView* view_;
  QIcon blank_;
  std::shared_ptr<TListRows> rows_;
  OwnRows* own_ = nullptr;  // rows_ when the list holds its own rows
  int count_ = 0;
  mutable std::unordered_map<int, TListRow> rowCache_;
  mutable QCache<int, QImage> images_;
  mutable QImage oversized_;
};

namespace {

// A list whose rows are all of one height. QListView lays out every row of its model, even
// of uniform size (a position per row, kept as long as the rows, rebuilt at each reset): for a
// million rows megabytes and a pass over them at every fill. Rows of one height need none of it,
// a row's place is its number times the height: this view keeps QListView's type, settings,
// delegate and selection handling, and replaces its layout, painting and navigation with that
// arithmetic. It scrolls by whole rows.
class TRowView final : public QListView {
public:
  TRowView() = default;

  QRect visualRect(const QModelIndex& index) const override {
    if (!IsRow(index)) return {};
    const int h = RowHeight();
    const qint64 top = (static_cast<qint64>(index.row()) - FirstRow()) * h;
    if (top < -h || top > viewport()->height()) return {};  // off the screen
    return QRect(0, static_cast<int>(top), viewport()->width(), h);
  }

  QModelIndex indexAt(const QPoint& point) const override {
    if (!model() || point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width()) return {};
    const qint64 row = FirstRow() + point.y() / RowHeight();
    return row < Rows() ? model()->index(static_cast<int>(row), 0, rootIndex()) : QModelIndex();
  }

  void scrollTo(const QModelIndex& index, ScrollHint hint) override {
    if (!IsRow(index)) return;
    const int row = index.row(), first = FirstRow(), shown = FullRowsShown();
    int to = first;
    switch (hint) {
      case EnsureVisible:
        if (row < first) to = row;
        else if (row >= first + shown) to = row - shown + 1;
        break;
      case PositionAtTop: to = row; break;
      case PositionAtBottom: to = row - shown + 1; break;
      case PositionAtCenter: to = row - shown / 2; break;
    }
    verticalScrollBar()->setValue(to);
  }

  void doItemsLayout() override {
    height_ = -1;
    QAbstractItemView::doItemsLayout();
  }
  void reset() override {
    height_ = -1;
    hover_ = -1;
    QListView::reset();
  }

protected:
  void rowsInserted(const QModelIndex& parent, int start, int end) override {
    height_ = -1;  // a new first or last row
    QListView::rowsInserted(parent, start, end);
  }
  void scrollContentsBy(int, int) override { viewport()->update(); }
  // The row under the pointer is drawn as hovered, as QListView draws it.
  bool viewportEvent(QEvent* event) override {
    switch (event->type()) {
      case QEvent::HoverEnter:
      case QEvent::HoverMove:
      case QEvent::HoverLeave: {
        const int row = event->type() == QEvent::HoverLeave
                            ? -1
                            : indexAt(static_cast<QHoverEvent*>(event)->position().toPoint()).row();
        if (row != hover_) {
          hover_ = row;
          viewport()->update();
        }
        break;
      }
      default:
        break;
    }
    return QListView::viewportEvent(event);
  }
  QSize viewportSizeHint() const override { return QAbstractItemView::viewportSizeHint(); }
  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override { return FirstRow() * RowHeight(); }

  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers) override {
    const int rows = Rows();
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    int to = row;
    switch (action) {
      case MoveUp: case MovePrevious: to = row - 1; break;
      case MoveDown: case MoveNext: to = row + 1; break;
      case MovePageUp: to = row - FullRowsShown(); break;
      case MovePageDown: to = row + FullRowsShown(); break;
      case MoveHome: to = 0; break;
      case MoveEnd: to = rows - 1; break;
      case MoveLeft: case MoveRight: break;
    }
    return model()->index(std::clamp(to, 0, rows - 1), 0, rootIndex());
  }

  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override {
    if (!selectionModel()) return;
    const QRect r = rect.normalized();
    const int rows = Rows(), h = RowHeight(), first = FirstRow();
    const int top = first + std::max(0, r.top()) / h, bottom = std::min(rows - 1, first + std::max(0, r.bottom()) / h);
    QItemSelection selection;
    if (top <= bottom && top < rows)
      selection.select(model()->index(top, 0, rootIndex()), model()->index(bottom, 0, rootIndex()));
    selectionModel()->select(selection, command);
  }

  QRegion visualRegionForSelection(const QItemSelection& selection) const override {
    QRegion region;
    const int first = FirstRow(), last = first + FullRowsShown();
    for (const QItemSelectionRange& range : selection) {
      if (range.parent() != rootIndex()) continue;
      const int top = std::max(range.top(), first), bottom = std::min(range.bottom(), last);
      if (top > bottom) continue;
      const int h = RowHeight();
      region += QRect(0, (top - first) * h, viewport()->width(), (bottom - top + 1) * h);
    }
    return region;
  }

  void updateGeometries() override {
    const int rows = Rows(), shown = std::max(1, FullRowsShown());
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(shown);
    verticalScrollBar()->setRange(0, std::max(0, rows - shown));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
  }

  void paintEvent(QPaintEvent* event) override {
    if (!model()) return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const int h = RowHeight(), first = FirstRow(), rows = Rows();
    const QRect area = event->rect();
    const int from = first + std::max(0, area.top()) / h;
    const int to = std::min(rows - 1, first + std::max(0, area.bottom()) / h);
    const QModelIndex current = currentIndex();
    const bool focus = hasFocus() && current.isValid();
    for (int row = from; row <= to; ++row) {
      const QModelIndex index = model()->index(row, 0, rootIndex());
      option.rect = QRect(0, (row - first) * h, viewport()->width(), h);
      option.state = state;
      if (selectionModel() && selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
      if (isEnabled() && (model()->flags(index) & Qt::ItemIsEnabled)) {
        option.palette.setCurrentColorGroup(isActiveWindow() ? QPalette::Normal : QPalette::Inactive);
      } else {
        option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Disabled);
      }
      if (focus && index == current) option.state |= QStyle::State_HasFocus;
      if (row == hover_ && (option.state & QStyle::State_Enabled)) option.state |= QStyle::State_MouseOver;
      itemDelegateForIndex(index)->paint(&painter, option, index);
    }
  }

private:
  int Rows() const { return model() ? model()->rowCount(rootIndex()) : 0; }
  bool IsRow(const QModelIndex& index) const {
    return index.isValid() && index.model() == model() && index.parent() == rootIndex() && index.row() < Rows();
  }
  int FirstRow() const { return verticalScrollBar()->value(); }
  int FullRowsShown() const { return std::max(1, viewport()->height() / RowHeight()); }
  // The row height: the taller of the first and the last row as the delegate sizes them (the
  // last row is what QListView measures for uniform rows: likely an item, where the first may be
  // a header without picture); asked again after a layout, a reset or an insert.
  int RowHeight() const {
    if (height_ > 0) return height_;
    int h = 0;
    if (const int rows = Rows(); rows > 0) {
      QStyleOptionViewItem option;
      initViewItemOption(&option);
      for (int row : {0, rows - 1}) {
        const QModelIndex sample = model()->index(row, 0, rootIndex());
        h = std::max(h, itemDelegateForIndex(sample)->sizeHint(option, sample).height() + 2 * spacing());
      }
    }
    if (h <= 0) return std::max(1, fontMetrics().height());  // no row to measure yet: not kept
    height_ = h;
    return height_;
  }

  mutable int height_ = -1;
  int hover_ = -1;  // the row under the pointer, -1 when none
};

}  // namespace

TListView::TListView(rtl::TComponent* owner) : TControl(owner, new TRowView, 100, 100) {
  QListView* list = ListView();
  list->setIconSize(QSize(kImageSize, kImageSize));
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideRight);
  // Every row as tall as the first (TRowView relies on it): the view never measures rows it does
  // not show.
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  model_ = new TListModel(list);
  list->setModel(model_);
}

TListView::~TListView() = default;

QListView* TListView::ListView() const { return static_cast<QListView*>(Widget()); }

void TListView::BeginUpdate() {
  if (updateCount_++ == 0) ListView()->setUpdatesEnabled(false);
}

void TListView::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) ListView()->setUpdatesEnabled(true);
}

void TListView::Clear() { model_->SetRows(nullptr); }

void TListView::SetRows(std::shared_ptr<TListRows> rows) { model_->SetRows(std::move(rows)); }

int TListView::AddItem(const std::string& text, const QImage& image) {
  TListRow row;
  row.text = text;
  row.image = image;
  return model_->Append(std::move(row));
}

int TListView::AddItemPicture(const std::string& text, std::string picture) {
  TListRow row;
  row.text = text;
  row.picture = std::move(picture);
  return model_->Append(std::move(row));
}

int TListView::AddHeader(const std::string& text) {
  TListRow row;
  row.kind = TListItemKind::Header;
  row.text = text;
  return model_->Append(std::move(row));
}

int TListView::ItemCount() const { return model_->Count(); }
std::size_t TListView::CachedRows() const { return model_->CachedRows(); }
std::size_t TListView::CachedImageBytes() const { return model_->CachedImageBytes(); }

void TListView::CheckIndex(int index) const {
  if (index < 0 || index >= ItemCount())
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", {index}));
}

TListViewItem TListView::Item(int index) const {
  CheckIndex(index);
  TListViewItem out;
  const TListRow* row = model_->RowAt(index);
  if (!row) return out;
  out.kind = row->kind;
  out.text = row->text;
  if (const QImage* image = model_->ImageAt(index, *row)) out.image = *image;
  out.hasImage = !out.image.isNull();
  return out;
}

QImage ImageFromBytes(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return QImage();
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
}

}  // namespace ui
