/*
 * Relays a dataset's events and state to its links, and through them to controls and detail
 * datasets. A source mirrors the dataset's state, or dsInactive when disabled or unconnected, and
 * each link derives its own active and editing flags from that. Events go to the links first and
 * then to the source's handlers. Links also shift a window over the dataset's record buffers to
 * keep the active record inside it. The master link adds field resolution on top and tells the
 * detail when the master row changes.
 */
#include "db/datasource.h"

#include <algorithm>

#include "db/dataset.h"
#include "db/dbconsts.h"
#include "db/fields.h"
#include "rtl/exceptions.h"

namespace db {

// ---- TDataSource -------------------------------------------------------------------------

TDataSource::TDataSource(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // SourceGone only clears the link's pointer and does not call RemoveLink. The loop uses a copy
  // because the callbacks it sets off may change links_.
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->SourceGone();
  links_.clear();
}

void TDataSource::SetDataSet(TDataSet* ds) {
  if (ds == dataset_) return;
  // Tested before anything is detached, so a refused assignment leaves the present connection as
  // it was.
  if (ds && ds->IsLinkedTo(this)) DatabaseError(msg::CircularDataLink, this);
  if (dataset_) {
    dataset_->RemoveFreeNotification(this);
    dataset_->RemoveDataSource(this);
  }
  dataset_ = ds;
  if (dataset_) {
    dataset_->FreeNotification(this);
    dataset_->AddDataSource(this);
  }
  // The source's state has to be current before the links update, since TDataLink::UpdateState
  // reads it to decide whether the link is editing.
  SetState(dataset_ && enabled_ ? dataset_->State() : TDataSetState::dsInactive);
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateState();
}

void TDataSource::Notification(rtl::TComponent* c, rtl::TOperation op) {
  rtl::TComponent::Notification(c, op);
  if (op == rtl::TOperation::opRemove && c == dataset_) {
    dataset_ = nullptr;   // the dataset is going away: it has already dropped us
    SetState(TDataSetState::dsInactive);
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateState();
  }
}

void TDataSource::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  SetState(dataset_ && enabled_ ? dataset_->State() : TDataSetState::dsInactive);
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateState();
}

// Climbs the master chain. If this source shows D, and D's own source shows M, then asking for M
// compares D, moves up and returns true. Coming back to the starting source ends the walk.
bool TDataSource::IsLinkedTo(const TDataSet* ds) const {
  for (const TDataSource* s = this; s && s->dataset_;) {
    if (s->dataset_ == ds) return true;
    s = s->dataset_->DataSource();
    if (s == this) break;
  }
  return false;
}

void TDataSource::Edit() {
  if (auto_edit_ && dataset_ && dataset_->State() == TDataSetState::dsBrowse) dataset_->Edit();
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  // A new link may need more record buffers than the dataset holds, and removing one may need
  // fewer, so both operations ask for a recount.
  if (dataset_) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataset_) dataset_->UpdateBufferCount();
}

void TDataSource::SetState(TDataSetState s) {
  if (s == state_) return;
  state_ = s;
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  // A link may detach itself (or others) while handling an event: iterate over a snapshot and
  // skip links that are gone.
  std::vector<TDataLink*> snapshot(links_);
  for (TDataLink* l : snapshot)
    if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Handled ahead of the inactive test below, because this is the event that can bring an inactive
  // source back to life.
  if (event == TDataEvent::deUpdateState) {
    SetState(dataset_ && enabled_ ? dataset_->State() : TDataSetState::dsInactive);
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateState();
    return;
  }
  if (state_ == TDataSetState::dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange)
        OnDataChange(this, event == TDataEvent::deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

// ---- TDataLink ---------------------------------------------------------------------------

TDataLink::TDataLink() = default;

// Virtual calls made from here reach the empty TDataLink bodies, so a derived class is not told of
// this last deactivation through its overrides.
TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) source_->RemoveLink(this);
  source_ = source;
  if (source_) source_->AddLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int v) {
  if (v < 1) v = 1;
  if (v == buffer_count_) return;
  buffer_count_ = v;
  if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  // Converts a ring index into a position within this link's window: active record 7 with
  // first_record_ 5 gives 2.
  return ds && active_ ? ds->ActiveRecord() - first_record_ : 0;
}

void TDataLink::SetActiveRecord(int v) {
  TDataSet* ds = DataSet();
  if (ds && active_) ds->MoveBy(v - ActiveRecord());
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return 0;
  // The last window may be only partly filled. With first_record_ 4 and a window of 5, 10 filled
  // buffers give 5 rows but 6 give 2.
  return std::min(ds->FilledBufferCount() - first_record_, buffer_count_);
}

bool TDataLink::Edit() {
  if (!read_only_ && source_) source_->Edit();
  // Reports the editing flag as it stands after the request, so a link that is already editing
  // returns true even when it is read-only.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While this flag is set, DataEvent drops field and record changes for this link. Otherwise a
  // control writing its value would be told to reload in the middle of the write.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

int TDataLink::MoveBy(int distance) {
  TDataSet* ds = DataSet();
  return ds && active_ ? ds->MoveBy(distance) : 0;
}

void TDataLink::UpdateState() {
  bool active = source_ && source_->Enabled() && DataSet() && DataSet()->Active();
  // Activation comes before editing, so ActiveChanged has run by the time EditingChanged is
  // called. An inactive link is never marked as editing.
  SetActive(active);
  TDataSetState s = source_ ? source_->State() : TDataSetState::dsInactive;
  SetEditing(active && (s == TDataSetState::dsEdit || s == TDataSetState::dsInsert ||
                        s == TDataSetState::dsSetKey));
}

void TDataLink::SetActive(bool v) {
  if (v == active_) return;
  active_ = v;
  first_record_ = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool v) {
  if (v == editing_) return;
  editing_ = v;
  EditingChanged();
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::deUpdateState) { UpdateState(); return; }
  if (!active_) return;
  // Keep this link's window of the buffer ring around the active record.
  if (TDataSet* ds = DataSet()) {
    int active = ds->ActiveRecord();
    if (active < first_record_) first_record_ = active;
    // Scrolls just far enough: with a window of 4 starting at 0, active record 6 moves the start
    // to 3, and the window covers 3 to 6.
    if (active >= first_record_ + buffer_count_) first_record_ = active - buffer_count_ + 1;
    if (first_record_ < 0) first_record_ = 0;
  }
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deDataSetChange: DataSetChanged(); break;
    case TDataEvent::deDataSetScroll: DataSetScrolled(static_cast<int>(info)); break;
    case TDataEvent::deLayoutChange: LayoutChanged(); break;
    case TDataEvent::deUpdateRecord: UpdateRecord(); break;
    case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
    case TDataEvent::deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    default: break;
  }
}

// ---- TMasterDataLink ---------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& v) {
  if (v == field_names_) return;
  field_names_ = v;
  FieldsChanged();
}

void TMasterDataLink::FieldsChanged() {
  fields_.clear();
  TDataSet* ds = DataSet();
  if (Active() && ds) {
    for (const std::string& n : SplitFieldNames(field_names_)) fields_.push_back(ds->FieldByName(n));
  }
  // An open master without any resolved field counts as disabled, just like a closed one.
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::ActiveChanged() {
  // A master that goes away must never leave the detail with stale field pointers.
  if (detail_ && detail_->Active() && !(detail_->ComponentState().Contains(rtl::TComponentStateItem::csDestroying))) {
    try {
      FieldsChanged();
    } catch (...) {
      // The failure can come after some names were resolved, and a partial list must not pass for
      // a complete key.
      fields_.clear();
      throw;
    }
  } else {
    // A detail that is closed or being destroyed gets no notification; only the pointers are
    // dropped.
    fields_.clear();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ && detail_->Active()) detail_->CheckBrowseMode();
}

// A layout change can replace the master's field objects, so the names are resolved again.
void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  if (!detail_ || !detail_->Active() || fields_.empty() || !OnMasterChange) return;
  // A null field stands for the whole record and passes. A single field matters only if it is one
  // of the linking fields.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  OnMasterChange(this);
}

}  // namespace db
