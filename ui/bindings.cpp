#include "ui/bindings.h"

#include <QItemSelectionModel>
#include <QListView>
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>

#include "db/dataset.h"
#include "db/datasource.h"
#include "db/fields.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/text.h"
#include "ui/application.h"
#include "ui/listview.h"
#include "ui/waitcursor.h"

namespace ui {

namespace {

// Datasets whose rows a list link is walking right now. The walk moves the cursor, and the change
// event that re-enabling the controls sends would make every link of the dataset walk it again,
// each walk triggering the others; while one walk runs, no link of that dataset refills.
std::vector<const db::TDataSet*>& Walking() {
  static std::vector<const db::TDataSet*> walking;
  return walking;
}

bool IsWalking(const db::TDataSet* ds) {
  const auto& w = Walking();
  return std::find(w.begin(), w.end(), ds) != w.end();
}

class WalkGuard {
public:
  explicit WalkGuard(const db::TDataSet* ds) : ds_(ds) { Walking().push_back(ds); }
  ~WalkGuard() {
    auto& w = Walking();
    w.erase(std::find(w.begin(), w.end(), ds_));
  }
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;

private:
  const db::TDataSet* ds_;
};

// Keeps the list unpainted while it is rebuilt, however the rebuild ends.
class ListUpdate {
public:
  explicit ListUpdate(TListView& list) : list_(list) { list_.BeginUpdate(); }
  ~ListUpdate() { list_.EndUpdate(); }
  ListUpdate(const ListUpdate&) = delete;
  ListUpdate& operator=(const ListUpdate&) = delete;

private:
  TListView& list_;
};

// Sets a flag for the scope's life, putting back what it was.
class Following {
public:
  explicit Following(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~Following() { flag_ = was_; }
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;

private:
  bool& flag_;
  bool was_;
};

std::string PictureOf(const db::TField& field) {
  if (std::span<const uint8_t> lent; field.DataSet()->GetBlobBytes(const_cast<db::TField*>(&field), lent))
    return std::string(lent.begin(), lent.end());
  if (field.IsNull()) return {};
  const std::vector<uint8_t> bytes = field.AsBytes();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// ---- TBindSourceDB ---------------------------------------------------------------------------

TBindSourceDB::TBindSourceDB(rtl::TComponent* owner)
    : rtl::TComponent(owner), source_(new db::TDataSource(this)) {}

TBindSourceDB::~TBindSourceDB() = default;

db::TDataSet* TBindSourceDB::DataSet() const { return source_->DataSet(); }
void TBindSourceDB::SetDataSet(db::TDataSet* dataSet) { source_->SetDataSet(dataSet); }

// ---- the rows of a dataset, read as the list shows them -------------------------------------

namespace {

// One pass over the dataset at fill time keeps the bookmark of the first row of each block of
// kBlock rows (all in one array) and where the header field's text changes; texts and pictures
// are read only for the rows the list shows, a block at a time, by moving to the block's bookmark
// and on from there. A row's place is thus its block's bookmark and its distance from it, and a
// table of a million rows costs the list some 16 thousand bookmarks. List row r is a header when
// it is one of the header positions, else the item of dataset row r less the headers above it.
class DataSetRows : public TListRows {
public:
  DataSetRows(db::TDataSet& ds, const db::TField* display, const db::TField* header, const db::TField* picture)
      : ds_(ds), display_(display), header_(header), picture_(picture) {}

  // Walks the rows once from the first; the dataset is left where it was. Raises what the dataset
  // raises.
  void Build() {
    const db::TBookmark keep = ds_.GetBookmark();
    db::TBookmark mark;
    std::string lastHeader;
    // The header's bytes on the row before: a blob's bytes where the dataset lends them, else a
    // field's native value behind a null mark. Equal bytes are an equal text, so only rows whose
    // bytes differ convert their text to compare it.
    std::vector<uint8_t> lastBytes, native;
    bool haveBytes = false;
    const bool fixed = header_ && !header_->IsBlob() && header_->DataSize() > 0;
    if (fixed) native.resize(static_cast<std::size_t>(header_->DataSize()) + 1);
    for (ds_.First(); !ds_.Eof(); ds_.Next()) {
      if (rows_ % kBlock == 0) {
        ds_.GetBookmark(mark);
        if (stride_ == 0) {
          stride_ = mark.size();
          // A dataset that counts its rows cheaply (no filter to apply) gets its array at once.
          if (ds_.IsSequenced())
            if (const int count = ds_.RecordCount(); count > 0)
              marks_.reserve(static_cast<std::size_t>(count / kBlock + 1) * stride_);
        }
        // The framework's datasets give bookmarks of one size; the array relies on it.
        if (mark.size() != stride_ || stride_ == 0) db::DatabaseError("Bookmarks of differing sizes", &ds_);
        marks_.insert(marks_.end(), mark.begin(), mark.end());
      }
      if (header_) {
        std::span<const uint8_t> bytes;
        bool lent;
        if (fixed) {
          // Zeroed first: a value shorter than the field leaves the rest as it was.
          std::fill(native.begin(), native.end(), uint8_t{0});
          native[0] = header_->GetData(std::span<uint8_t>(native).subspan(1)) ? 1 : 0;
          bytes = native;
          lent = true;
        } else {
          lent = ds_.GetBlobBytes(const_cast<db::TField*>(header_), bytes);
        }
        if (!lent || !haveBytes || !std::equal(bytes.begin(), bytes.end(), lastBytes.begin(), lastBytes.end())) {
          std::string text = header_->AsString();
          if (rows_ == 0 || text != lastHeader) {
            headerAt_.push_back(rows_ + static_cast<int>(headerAt_.size()));
            lastHeader = std::move(text);
          }
          if (lent) lastBytes.assign(bytes.begin(), bytes.end());
          haveBytes = lent;
        }
      }
      ++rows_;
    }
    if (!keep.empty() && ds_.BookmarkValid(keep)) ds_.GotoBookmark(keep);
  }

  int Count() const override { return rows_ + static_cast<int>(headerAt_.size()); }

  // The dataset row of list row `index`; -1 for a header (whose group begins at `*group`).
  int DataRowOf(int index, int* groupStart = nullptr) const {
    const auto after = std::upper_bound(headerAt_.begin(), headerAt_.end(), index);
    const int headersAbove = static_cast<int>(after - headerAt_.begin());
    if (headersAbove > 0 && headerAt_[static_cast<std::size_t>(headersAbove - 1)] == index) {
      if (groupStart) *groupStart = index - (headersAbove - 1);
      return -1;
    }
    return index - headersAbove;
  }

  // The list row of dataset row `row`.
  int ListRowOf(int row) const {
    // Headers above item `row`: those whose group starts at or before it.
    int lo = 0, hi = static_cast<int>(headerAt_.size());
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      const int start = headerAt_[static_cast<std::size_t>(mid)] - mid;
      if (start <= row) lo = mid + 1;
      else hi = mid;
    }
    return row + lo;
  }

  std::size_t KeptBookmarks() const { return stride_ ? marks_.size() / stride_ : 0; }

  // Moves the dataset to dataset row `row` (the caller keeps the dataset browsing); false, and
  // the dataset left where it was, when the row's block is no longer there.
  bool MoveTo(int row) {
    const db::TBookmark mark = MarkOf(row / kBlock);
    if (!ds_.BookmarkValid(mark)) return false;
    ds_.GotoBookmark(mark);
    if (row % kBlock != 0) ds_.MoveBy(row % kBlock);
    return true;
  }

  // The dataset row of the dataset's current row, or -1. On the first or the last row as the
  // dataset's ends mark them it is told at once; elsewhere the dataset steps back to the start
  // of the row's block (less than kBlock rows) and returns, its controls disabled meanwhile. The
  // dataset must browse and no walk over it run (else -1).
  int CurrentRow() {
    if (!ds_.Active() || rows_ == 0 || ds_.IsEmpty()) return -1;
    // Moving would clear the end marks that a loop over the rows waits for.
    if (ds_.Bof()) return 0;
    if (ds_.Eof()) return rows_ - 1;
    if (ds_.State() != db::TDataSetState::dsBrowse || IsWalking(&ds_)) return -1;
    WalkGuard walking(&ds_);
    const db::TBookmark keep = ds_.GetBookmark();
    ds_.DisableControls();
    int row = -1;
    try {
      db::TBookmark mark;
      for (int back = 0; back < kBlock; ++back) {
        ds_.GetBookmark(mark);
        if (const int block = BlockOf(mark); block >= 0) {
          row = block * kBlock + back;
          break;
        }
        ds_.Prior();
        if (ds_.Bof()) break;
      }
      ds_.GotoBookmark(keep);
    } catch (...) {
      ds_.EnableControls();
      throw;
    }
    ds_.EnableControls();
    return row < rows_ ? row : -1;
  }

  bool Fetch(int index, TListRow& out, const std::function<void(int, TListRow&&)>& store) override {
    // Moving through a row being edited would post it; a closed dataset has nothing to give.
    if (!ds_.Active() || ds_.State() != db::TDataSetState::dsBrowse || IsWalking(&ds_)) return false;
    int groupStart = 0;
    const int row = DataRowOf(index, &groupStart);
    const int first = (row >= 0 ? row : groupStart) / kBlock * kBlock;
    const int last = std::min(rows_, first + kBlock);
    WalkGuard walking(&ds_);
    const db::TBookmark keep = ds_.GetBookmark();
    ds_.DisableControls();
    try {
      ds_.GotoBookmark(MarkOf(first / kBlock));
      bool answered = false;
      for (int r = first; r < last && !ds_.Eof(); ++r, ds_.Next()) {
        const int at = ListRowOf(r);
        TListRow item;
        item.text = display_ ? display_->AsString() : std::string();
        item.picture = picture_ ? PictureOf(*picture_) : std::string();
        if (header_ && at > 0 && DataRowOf(at - 1) < 0) {
          TListRow head;
          head.kind = TListItemKind::Header;
          head.text = header_->AsString();
          if (at - 1 == index) {
            out = std::move(head);
            answered = true;
          } else {
            store(at - 1, std::move(head));
          }
        }
        if (at == index) {
          out = std::move(item);
          answered = true;
        } else {
          store(at, std::move(item));
        }
      }
      if (!keep.empty() && ds_.BookmarkValid(keep)) ds_.GotoBookmark(keep);
      ds_.EnableControls();
      return answered;
    } catch (...) {
      ds_.EnableControls();
      throw;
    }
  }

private:
  static constexpr int kBlock = 64;

  db::TBookmark MarkOf(int block) const {
    const auto* at = marks_.data() + static_cast<std::size_t>(block) * stride_;
    return db::TBookmark(at, at + stride_);
  }

  // The block whose first row has bookmark `mark`, or -1; the lookup is made on first use.
  int BlockOf(const db::TBookmark& mark) {
    if (mark.size() != stride_ || stride_ == 0) return -1;
    const auto key = [this](const uint8_t* at) {
      return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(at), stride_));
    };
    const int blocks = static_cast<int>(KeptBookmarks());
    if (blockOf_.empty())
      for (int b = 0; b < blocks; ++b) blockOf_.emplace(key(marks_.data() + static_cast<std::size_t>(b) * stride_), b);
    const auto [from, to] = blockOf_.equal_range(key(mark.data()));
    for (auto it = from; it != to; ++it)
      if (std::memcmp(marks_.data() + static_cast<std::size_t>(it->second) * stride_, mark.data(), stride_) == 0)
        return it->second;
    return -1;
  }

  db::TDataSet& ds_;
  const db::TField* display_;
  const db::TField* header_;
  const db::TField* picture_;
  int rows_ = 0;
  std::size_t stride_ = 0;
  std::vector<uint8_t> marks_;  // the first row's bookmark of each block, stride_ bytes each
  std::unordered_multimap<std::size_t, int> blockOf_;  // block by its bookmark's hash, made on first use
  std::vector<int> headerAt_;  // list positions of the headers, ascending
};

}  // namespace

// ---- the data link of a list link ------------------------------------------------------------

class TCustomLinkListControl::Link : public db::TDataLink {
public:
  explicit Link(TCustomLinkListControl& owner) : owner_(owner) {}

  // The rows the last fill gave the list; null when the list shows nothing of the dataset.
  std::shared_ptr<DataSetRows> rows;
  QMetaObject::Connection selection;
  // Set while the link itself moves the dataset to a selected item's row: that move changes
  // nothing the list shows.
  bool moving = false;
  // Set while the list's current item is moved to follow the dataset (or by a rebuild): the
  // dataset must not follow back.
  bool following = false;

protected:
  void ActiveChanged() override {
    if (!Active())
      owner_.ClearList();
    else
      owner_.DataChanged();
  }
  void DataSetChanged() override {
    if (!moving) owner_.DataChanged();
  }
  void LayoutChanged() override { owner_.DataChanged(); }
  // The list shows all rows; moving between them changes only which item is current.
  void DataSetScrolled(int) override {
    if (!moving) owner_.SelectCurrentRow();
  }
  // A field edit shows once the row is posted, which sends a data set change.
  void RecordChanged(db::TField*) override {}

private:
  TCustomLinkListControl& owner_;
};

// ---- TCustomLinkListControl -------------------------------------------------------------------

TCustomLinkListControl::TCustomLinkListControl(rtl::TComponent* owner)
    : rtl::TComponent(owner), link_(std::make_unique<Link>(*this)) {}

TCustomLinkListControl::~TCustomLinkListControl() {
  QObject::disconnect(link_->selection);
  SetBindingsList(nullptr);
  link_->SetDataSource(nullptr);
}

void TCustomLinkListControl::SetControl(TListView* control) {
  if (control == control_) return;
  if (control_) {
    QObject::disconnect(link_->selection);
    control_->RemoveFreeNotification(this);
    ClearList();
  }
  control_ = control;
  if (control_) {
    control_->FreeNotification(this);
    ConnectSelection();
  }
  FillList();
}

void TCustomLinkListControl::ConnectSelection() {
  QItemSelectionModel* selection = control_->ListView()->selectionModel();
  // The selection model is the context: the connection dies with it, and the destructor and
  // SetControl cut it when this link goes first.
  link_->selection = QObject::connect(selection, &QItemSelectionModel::currentRowChanged, selection,
                                      [this](const QModelIndex& current, const QModelIndex&) {
                                        const int row = current.isValid() ? current.row() : -1;
                                        InvokeHandler(this, [this, row] { RowSelected(row); });
                                      });
}

void TCustomLinkListControl::SelectCurrentRow() {
  if (!syncsSelection_ || !control_ || !link_->Active()) return;
  db::TDataSet* ds = link_->DataSet();
  int row = -1;
  DataSetRows* rows = link_->rows.get();
  if (rows && rows->Count() == control_->ItemCount() && ds) {
    const int dataRow = rows->CurrentRow();
    if (dataRow >= 0) row = rows->ListRowOf(dataRow);
  }
  // The list follows the dataset here; telling the dataset would be an echo.
  QListView* view = control_->ListView();
  Following quiet(link_->following);
  if (row < 0) {
    view->selectionModel()->clear();
    return;
  }
  const QModelIndex index = view->model()->index(row, 0);
  view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  view->scrollTo(index);
}

void TCustomLinkListControl::RowSelected(int row) {
  if (!syncsSelection_ || !control_ || !link_->Active() || link_->moving || link_->following) return;
  DataSetRows* rows = link_->rows.get();
  if (!rows || row < 0 || row >= rows->Count() || rows->Count() != control_->ItemCount()) return;
  const int dataRow = rows->DataRowOf(row);
  if (dataRow < 0) return;  // a header: no row behind it
  db::TDataSet* ds = link_->DataSet();
  if (ds->State() != db::TDataSetState::dsBrowse) return;
  link_->moving = true;
  try {
    rows->MoveTo(dataRow);
  } catch (...) {
    link_->moving = false;
    throw;
  }
  link_->moving = false;
}

void TCustomLinkListControl::SetSource(TBindSourceDB* source) {
  if (source == source_) return;
  if (source_) source_->RemoveFreeNotification(this);
  source_ = source;
  if (source_) source_->FreeNotification(this);
  const bool wasActive = link_->Active();
  link_->SetDataSource(source_ ? source_->DataSource() : nullptr);
  // From one open dataset to another the link stays active and hears nothing: refill here.
  if (wasActive && link_->Active()) DataChanged();
}

void TCustomLinkListControl::SetBindingsList(TBindingsList* list) {
  if (list == bindingsList_) return;
  if (bindingsList_) {
    bindingsList_->Remove(this);
    bindingsList_->RemoveFreeNotification(this);
  }
  bindingsList_ = list;
  if (bindingsList_) {
    bindingsList_->FreeNotification(this);
    bindingsList_->Add(this);
  }
}

void TCustomLinkListControl::SetDisplayFieldName(const std::string& name) {
  if (name == displayField_) return;
  displayField_ = name;
  DataChanged();
}

void TCustomLinkListControl::SetFillHeaderFieldName(const std::string& name) {
  if (name == headerField_) return;
  headerField_ = name;
  DataChanged();
}

void TCustomLinkListControl::SetAutoFillFlag(bool autoFill) {
  if (autoFill == autoFill_) return;
  autoFill_ = autoFill;
  DataChanged();
}

void TCustomLinkListControl::AddFillExpression(const std::string& sourceMember, const std::string& controlMember) {
  if (!rtl::SameText(controlMember, "Bitmap"))
    throw rtl::ENotSupportedException(rtl::Format("Control member '%s' is not supported by a list", {controlMember}));
  fillExpressions_.push_back({sourceMember, controlMember});
  DataChanged();
}

void TCustomLinkListControl::ClearFillExpressions() {
  fillExpressions_.clear();
  DataChanged();
}

void TCustomLinkListControl::ClearList() {
  link_->rows.reset();
  if (control_) {
    Following quiet(link_->following);
    control_->Clear();
  }
}

std::size_t TCustomLinkListControl::KeptBookmarks() const { return link_->rows ? link_->rows->KeptBookmarks() : 0; }

void TCustomLinkListControl::DataChanged() {
  if (!autoFill_ || !link_->Active() || IsWalking(link_->DataSet())) return;
  FillList();
}

void TCustomLinkListControl::FillList() {
  if (!control_) return;
  db::TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
  if (!ds) {
    ClearList();
    return;
  }
  // Walking the rows of a record being edited would post it.
  if (ds->State() != db::TDataSetState::dsBrowse) return;
  Fill(*ds);
}

void TCustomLinkListControl::Fill(db::TDataSet& ds) {
  {
    ListUpdate update(*control_);
    // Rebuilding moves the list's current item: the dataset must not follow those moves.
    Following quiet(link_->following);
    ClearList();
    const db::TField* display = displayField_.empty() ? nullptr : ds.FieldByName(displayField_);
    const db::TField* header = headerField_.empty() ? nullptr : ds.FieldByName(headerField_);
    const db::TField* picture = nullptr;
    for (const TFillExpression& e : fillExpressions_) picture = ds.FieldByName(e.SourceMemberName);

    auto rows = std::make_shared<DataSetRows>(ds, display, header, picture);
    {
      WalkGuard walking(&ds);
      TWaitCursorScope busy;
      ds.DisableControls();
      try {
        rows->Build();
      } catch (...) {
        ds.EnableControls();
        throw;
      }
      ds.EnableControls();
    }
    link_->rows = rows;
    control_->SetRows(std::move(rows));
    // The first screen is read now, while the dataset browses: an edit begun before the list is
    // painted would keep the list from reading it.
    if (control_->ItemCount() > 0) control_->Item(0);
  }
  SelectCurrentRow();
}

void TCustomLinkListControl::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  rtl::TComponent::Notification(component, operation);
  if (operation != rtl::TOperation::opRemove) return;
  if (component == control_) {
    control_ = nullptr;
    link_->rows.reset();
  }
  if (component == bindingsList_) bindingsList_ = nullptr;
  if (component == source_) {
    source_ = nullptr;
    link_->SetDataSource(nullptr);
  }
}

// ---- TBindingsList ----------------------------------------------------------------------------

TCustomLinkListControl* TBindingsList::Links(int index) const {
  if (index < 0 || index >= LinkCount())
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", {index}));
  return links_[static_cast<std::size_t>(index)];
}

void TBindingsList::Add(TCustomLinkListControl* link) { links_.push_back(link); }

void TBindingsList::Remove(TCustomLinkListControl* link) { std::erase(links_, link); }

void TBindingsList::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  rtl::TComponent::Notification(component, operation);
  if (operation != rtl::TOperation::opRemove) return;
  // The component may be half destroyed: compare addresses only.
  std::erase_if(links_,
                [component](TCustomLinkListControl* l) { return static_cast<rtl::TComponent*>(l) == component; });
}

}  // namespace ui
