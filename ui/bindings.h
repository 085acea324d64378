#pragma once
// Data bindings: list views filled from a dataset.
//
// A TBindSourceDB exposes a dataset to bindings through a data source of its own. A list link
// (TLinkFillControlToField, TLinkListControlToField) shows one list item per visible row of that
// dataset: the item text from one field, the item image from the field named by the "Bitmap" fill
// expression, and a group header wherever the header field's text changes from the row before.
//
// The list follows the dataset: it is refilled when the dataset opens, when its rows change as a
// whole (filter switched, first-row moves, refresh, posts) and when its layout changes, and it is
// cleared when the dataset closes. Scrolling alone does not refill it. While the dataset is being
// edited or inserted into, the list keeps what it shows until the edit ends, because walking the
// rows would post the pending edit.
//
// A fill walks the rows once, keeping the bookmark of the first row of every block of 64 rows and
// where the header text changes; the list reads texts and pictures only for the rows it shows, a
// block at a time, by moving to the block's bookmark and on (and back) while the dataset browses,
// so a table of a million rows fills in one pass and costs the list little memory.
//
// A TLinkListControlToField also ties the list's current item to the dataset's current row: moving
// in the dataset selects the row's item, and selecting an item moves the dataset to its row
// (ignored while the dataset is being edited). A fill link leaves the selection to the user. To
// tell the current row's place the link steps the dataset back to the start of the row's block
// and returns (controls disabled; on the first or last row, as Bof and Eof mark them, it does not
// move), so the dataset's BeforeScroll and AfterScroll events see those steps.
//
// Ownership: the bind source owns its data source. Links refer to their list view, bind source and
// bindings list without owning them; each is told when one of those is destroyed and forgets it.
// Errors: a field name that the dataset does not have raises the framework's EDatabaseError
// ("Field '%s' not found") from whatever caused the fill; the list is left empty then.
// Pictures that are missing or cannot be decoded show no image and raise nothing.
#include <memory>
#include <string>
#include <vector>

#include "rtl/component.h"

namespace db {
class TDataSet;
class TDataSource;
}  // namespace db

namespace ui {

class TListView;
class TBindingsList;

class TBindSourceDB : public rtl::TComponent {
public:
  explicit TBindSourceDB(rtl::TComponent* owner);
  ~TBindSourceDB() override;

  db::TDataSet* DataSet() const;
  void SetDataSet(db::TDataSet* dataSet);
  // The data source the links attach to; owned by this component, valid as long as it.
  db::TDataSource* DataSource() const { return source_; }

private:
  db::TDataSource* source_;
};

// One fill expression: the value of the source member (a field name) goes to the control member
// of each item. The list views understand one control member, "Bitmap" (the item's image).
struct TFillExpression {
  std::string SourceMemberName;
  std::string ControlMemberName;
};

// What the two list links have in common: the list, the header field, the fill expressions and
// the fill itself.
class TCustomLinkListControl : public rtl::TComponent {
public:
  explicit TCustomLinkListControl(rtl::TComponent* owner);
  ~TCustomLinkListControl() override;

  TListView* Control() const { return control_; }
  void SetControl(TListView* control);

  // Adds the link to `list` (leaving the one it was in); nullptr leaves it.
  TBindingsList* BindingsList() const { return bindingsList_; }
  void SetBindingsList(TBindingsList* list);

  const std::string& Category() const { return category_; }
  void SetCategory(const std::string& category) { category_ = category; }
  // Kept with the link's settings; the list views show data and never edit it.
  bool Track() const { return track_; }
  void SetTrack(bool track) { track_ = track; }

  // The field whose text heads each group of items; empty for a list without headers.
  const std::string& FillHeaderFieldName() const { return headerField_; }
  void SetFillHeaderFieldName(const std::string& name);

  // Raises rtl::ENotSupportedException for a control member other than "Bitmap" (compared
  // without regard to ASCII case).
  void AddFillExpression(const std::string& sourceMember, const std::string& controlMember);
  const std::vector<TFillExpression>& FillExpressions() const { return fillExpressions_; }
  void ClearFillExpressions();

  // Refills the list from the dataset now (clears it when the dataset is closed or missing). May
  // raise what the dataset raises while its rows are walked; the list is then left empty.
  void FillList();
  void ClearList();
  // How many bookmarks of its dataset's rows the link keeps for the list it filled (0 without
  // one): one for each block of neighbouring rows, so that a long table costs the list little.
  std::size_t KeptBookmarks() const;

  void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

protected:
  TBindSourceDB* Source() const { return source_; }
  void SetSource(TBindSourceDB* source);
  const std::string& DisplayFieldName() const { return displayField_; }
  void SetDisplayFieldName(const std::string& name);
  // Whether data events refill the list.
  bool AutoFill() const { return autoFill_; }
  void SetAutoFillFlag(bool autoFill);
  // Whether the list's current item and the dataset's current row follow each other.
  void SetSyncsSelection(bool sync) { syncsSelection_ = sync; }

private:
  class Link;
  void DataChanged();
  void Fill(db::TDataSet& dataSet);
  void ConnectSelection();
  void SelectCurrentRow();
  void RowSelected(int row);

  std::unique_ptr<Link> link_;
  TListView* control_ = nullptr;
  TBindSourceDB* source_ = nullptr;
  TBindingsList* bindingsList_ = nullptr;
  std::string category_;
  bool track_ = false;
  bool autoFill_ = true;
  bool syncsSelection_ = false;
  std::string displayField_;
  std::string headerField_;
  std::vector<TFillExpression> fillExpressions_;
};

// Fills a list from FillDataSource. With AutoFill off, data events do not fill the list (FillList
// does); closing the dataset still clears it, so the list never shows rows of a closed dataset.
class TLinkFillControlToField : public TCustomLinkListControl {
public:
  explicit TLinkFillControlToField(rtl::TComponent* owner) : TCustomLinkListControl(owner) {}

  TBindSourceDB* FillDataSource() const { return Source(); }
  void SetFillDataSource(TBindSourceDB* source) { SetSource(source); }
  const std::string& FillDisplayFieldName() const { return DisplayFieldName(); }
  void SetFillDisplayFieldName(const std::string& name) { SetDisplayFieldName(name); }
  bool AutoFill() const { return TCustomLinkListControl::AutoFill(); }
  void SetAutoFill(bool autoFill) { SetAutoFillFlag(autoFill); }
};

// Binds a list to DataSource: the list always follows the dataset.
class TLinkListControlToField : public TCustomLinkListControl {
public:
  explicit TLinkListControlToField(rtl::TComponent* owner) : TCustomLinkListControl(owner) {
    SetSyncsSelection(true);
  }

  TBindSourceDB* DataSource() const { return Source(); }
  void SetDataSource(TBindSourceDB* source) { SetSource(source); }
  const std::string& FieldName() const { return DisplayFieldName(); }
  void SetFieldName(const std::string& name) { SetDisplayFieldName(name); }
};

// The window's collection of links. It does not own them (their owner does); a link that is
// destroyed leaves it.
class TBindingsList : public rtl::TComponent {
public:
  explicit TBindingsList(rtl::TComponent* owner) : rtl::TComponent(owner) {}

  int LinkCount() const { return static_cast<int>(links_.size()); }
  // Raises rtl::EListError "List index out of bounds (%d)" outside 0..LinkCount()-1.
  TCustomLinkListControl* Links(int index) const;

  void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

private:
  friend class TCustomLinkListControl;
  void Add(TCustomLinkListControl* link);
  void Remove(TCustomLinkListControl* link);
  std::vector<TCustomLinkListControl*> links_;
};

}  // namespace ui
