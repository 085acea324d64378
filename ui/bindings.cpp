#include "ui/bindings.h"

#include <QImage>
#include <QListWidget>
#include <QSignalBlocker>
#include <algorithm>

#include "db/dataset.h"
#include "db/datasource.h"
#include "db/fields.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/text.h"
#include "ui/application.h"
#include "ui/listview.h"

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

QImage ImageOf(const db::TField& field) {
  if (field.IsNull()) return QImage();
  const std::vector<uint8_t> bytes = field.AsBytes();
  return ImageFromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// ---- TBindSourceDB ---------------------------------------------------------------------------

TBindSourceDB::TBindSourceDB(rtl::TComponent* owner)
    : rtl::TComponent(owner), source_(new db::TDataSource(this)) {}

TBindSourceDB::~TBindSourceDB() = default;

db::TDataSet* TBindSourceDB::DataSet() const { return source_->DataSet(); }
void TBindSourceDB::SetDataSet(db::TDataSet* dataSet) { source_->SetDataSet(dataSet); }

// ---- the data link of a list link ------------------------------------------------------------

class TCustomLinkListControl::Link : public db::TDataLink {
public:
  explicit Link(TCustomLinkListControl& owner) : owner_(owner) {}

  // The bookmark of the row behind each list row (empty for headers), as the last fill made them.
  std::vector<db::TBookmark> marks;
  QMetaObject::Connection selection;
  // Set while the link itself moves the dataset to a selected item's row: that move changes
  // nothing the list shows.
  bool moving = false;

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
  QListWidget* widget = control_->ListWidget();
  // The widget is the context: the connection dies with it, and the destructor and SetControl
  // cut it when this link goes first.
  link_->selection = QObject::connect(widget, &QListWidget::currentRowChanged, widget, [this](int row) {
    InvokeHandler(this, [this, row] { RowSelected(row); });
  });
}

void TCustomLinkListControl::SelectCurrentRow() {
  if (!syncsSelection_ || !control_ || !link_->Active()) return;
  db::TDataSet* ds = link_->DataSet();
  const db::TBookmark mark = ds->GetBookmark();
  int row = -1;
  if (!mark.empty() && static_cast<int>(link_->marks.size()) == control_->ItemCount()) {
    const auto at = std::find(link_->marks.begin(), link_->marks.end(), mark);
    if (at != link_->marks.end()) row = static_cast<int>(at - link_->marks.begin());
  }
  // The list follows the dataset here; telling the dataset would be an echo.
  const QSignalBlocker quiet(control_->ListWidget());
  control_->ListWidget()->setCurrentRow(row);
}

void TCustomLinkListControl::RowSelected(int row) {
  if (!syncsSelection_ || !control_ || !link_->Active() || link_->moving) return;
  const std::size_t rows = link_->marks.size();
  if (row < 0 || static_cast<std::size_t>(row) >= rows || rows != static_cast<std::size_t>(control_->ItemCount()))
    return;
  const db::TBookmark& mark = link_->marks[static_cast<std::size_t>(row)];
  db::TDataSet* ds = link_->DataSet();
  if (mark.empty() || ds->State() != db::TDataSetState::dsBrowse || !ds->BookmarkValid(mark)) return;
  link_->moving = true;
  try {
    ds->GotoBookmark(mark);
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
  link_->marks.clear();
  if (control_) {
    const QSignalBlocker quiet(control_->ListWidget());
    control_->Clear();
  }
}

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
  std::vector<db::TBookmark>& marks = link_->marks;
  {
    ListUpdate update(*control_);
    // Rebuilding moves the list's current item: the dataset must not follow those moves.
    const QSignalBlocker quiet(control_->ListWidget());
    ClearList();
    const db::TField* display = displayField_.empty() ? nullptr : ds.FieldByName(displayField_);
    const db::TField* header = headerField_.empty() ? nullptr : ds.FieldByName(headerField_);
    const db::TField* picture = nullptr;
    for (const TFillExpression& e : fillExpressions_) picture = ds.FieldByName(e.SourceMemberName);

    WalkGuard walking(&ds);
    const db::TBookmark mark = ds.GetBookmark();
    ds.DisableControls();
    try {
      std::string lastHeader;
      bool first = true;
      for (ds.First(); !ds.Eof(); ds.Next()) {
        if (header) {
          std::string text = header->AsString();
          if (first || text != lastHeader) {
            control_->AddHeader(text);
            marks.emplace_back();
          }
          lastHeader = std::move(text);
        }
        first = false;
        control_->AddItem(display ? display->AsString() : std::string(), picture ? ImageOf(*picture) : QImage());
        marks.push_back(ds.GetBookmark());
      }
      if (!mark.empty() && ds.BookmarkValid(mark)) ds.GotoBookmark(mark);
    } catch (...) {
      ClearList();
      ds.EnableControls();
      throw;
    }
    ds.EnableControls();
  }
  SelectCurrentRow();
}

void TCustomLinkListControl::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  rtl::TComponent::Notification(component, operation);
  if (operation != rtl::TOperation::opRemove) return;
  if (component == control_) {
    control_ = nullptr;
    link_->marks.clear();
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
