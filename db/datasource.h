#pragma once
// Data sources and data links: how controls and detail datasets follow a dataset.
//
// A TDataSource connects one dataset to any number of TDataLinks. The dataset sends data events
// (deDataSetChange, deRecordChange, deFieldChange, deLayoutChange ...) to its data sources, which
// pass them to their links as the virtual calls below. A link's BufferCount tells the dataset how
// many record buffers to keep (the largest over all links).
//
// Ownership: a data source does not own its dataset or links; a link does not own its source.
// Each side unregisters from the other when destroyed or re-pointed, so no pointer dangles.
#include <functional>
#include <string>
#include <vector>

#include "db/fieldtypes.h"
#include "rtl/component.h"

namespace db {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public rtl::TComponent {
public:
  explicit TDataSource(rtl::TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  // Raises "Circular datalinks are not allowed" when the dataset's master chain leads here.
  void SetDataSet(TDataSet* ds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool v) { auto_edit_ = v; }
  TDataSetState State() const { return state_; }
  bool IsLinkedTo(const TDataSet* ds) const;
  void Edit();   // puts the dataset into dsEdit when AutoEdit allows it

  std::function<void(TDataSource* sender, TField* field)> OnDataChange;
  rtl::TNotifyEvent OnStateChange;
  rtl::TNotifyEvent OnUpdateData;

  // Framework internals.
  void DataEvent(TDataEvent event, intptr_t info);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  const std::vector<TDataLink*>& Links() const { return links_; }
  void Notification(rtl::TComponent* c, rtl::TOperation op) override;

private:
  void SetState(TDataSetState s);
  void NotifyLinks(TDataEvent event, intptr_t info);
  TDataSet* dataset_ = nullptr;
  std::vector<TDataLink*> links_;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
};

class TDataLink {
public:
  TDataLink();
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int v);
  int ActiveRecord() const;
  void SetActiveRecord(int v);
  int RecordCount() const;
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool Edit();
  void UpdateRecord();
  int MoveBy(int distance);

  // Framework internals.
  void DataEvent(TDataEvent event, intptr_t info);
  void SourceGone() { source_ = nullptr; UpdateState(); }
  void UpdateState();

protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}
  virtual void FocusControl(TField* /*field*/) {}

private:
  void SetActive(bool v);
  void SetEditing(bool v);
  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
  int buffer_count_ = 1;
  int first_record_ = 0;
};

// A link whose dataset is the detail of the linked dataset.
class TDetailDataLink : public TDataLink {
public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

// The link of a detail dataset to its master: resolves FieldNames (";"-separated) to the
// master's field objects whenever the master opens or changes layout, and reports master row
// changes and the master being disabled through the two notifications.
class TMasterDataLink : public TDetailDataLink {
public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
  TDataSet* DetailDataSet() const override { return detail_; }
  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(const std::string& v);
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void(TMasterDataLink* sender)> OnMasterChange;
  std::function<void(TMasterDataLink* sender)> OnMasterDisable;

protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void FieldsChanged();   // re-resolves the field names and notifies

private:
  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
};

}  // namespace db
