#include "ui/listview.h"

#include <QAbstractListModel>
#include <QCache>
#include <QIcon>
#include <QListView>
#include <QPixmap>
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

TListView::TListView(rtl::TComponent* owner) : TControl(owner, new QListView, 100, 100) {
  QListView* list = ListView();
  list->setIconSize(QSize(kImageSize, kImageSize));
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideRight);
  // Every row as tall as the first: the view never measures rows it does not show.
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
