// TDataSet: editing (Edit, Insert, Append, Post, Cancel, Delete, add with values).
#include <algorithm>

#include "db/dataset.h"
#include "db/datasource.h"
#include "db/dbconsts.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace db {

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(msg::DataSetReadOnly, this);
}

// Runs a provider operation; a failure goes through the error event, which may ask to retry,
// abort silently or fail (the default).
void TDataSet::CheckOperation(void (TDataSet::*op)(), const TDataSetErrorEvent& onError) {
  // Only success or a throw leaves this loop. Any action other than daFail or daAbort goes round
  // again, and the cursor is positioned anew before the next attempt. The action starts as daFail,
  // so without a handler the original exception reaches the caller.
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*op)();
      return;
    } catch (rtl::Exception& e) {
      TDataAction action = TDataAction::daFail;
      if (onError) onError(this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw rtl::EAbort("Operation aborted");
    }
  }
}

void TDataSet::FreeFieldBuffers() {
  for (TField* f : fields_)
    if (f->IsBlob()) CloseBlob(f);
}

// The common end of post, cancel and delete: release blob state, browse, rebuild the ring.
void TDataSet::ReturnToBrowse() {
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync({});
}

void TDataSet::UpdateRecord() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsSetKey)
    DatabaseError(msg::NotEditing, this);
  DataEvent(TDataEvent::deUpdateRecord, 0);
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_) {
    // Read-only fields and fields of a kind other than fkData are exempt. The first missing value
    // ends the check, so later ones are not reported.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData && f->IsNull()) {
      // Sent before the error is raised, so a linked control can take the focus first.
      // TDataLink::DataEvent casts the number back to the field pointer.
      DataEvent(TDataEvent::deFocusControl, reinterpret_cast<intptr_t>(f));
      DatabaseError(rtl::Format(msg::FieldRequired, {f->DisplayName()}), this);
    }
  }
}

void TDataSet::ClearFields() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) DatabaseError(msg::NotEditing, this);
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  FreeFieldBuffers();
  InternalInitRecord(ActiveBuffer());
  if (state_ != TDataSetState::dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(TDataEvent::deRecordChange, 0);
}

void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  // There is no row to edit in an empty dataset, so the request becomes an insert, with the insert
  // events instead of the edit ones.
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // Runs while the state is still unchanged: if it throws, dsEdit is never entered and DoAfterEdit
  // does not run.
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange, 0);
  DoAfterEdit();
}

// The common front half of Insert, Append and AddRecordWithValues. An exception from any step here
// stops the operation before the caller has rearranged a buffer.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing new-record handler undoes the insert: the half-made record is dropped and Resync
    // refills the buffers.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(TDataSetState::dsBrowse);
    Resync({});
    throw;
  }
  // Cleared after DoOnNewRecord, so whatever that step did to the flag is forgotten and the new
  // record starts as unmodified.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Must be read before MoveBuffer, because afterwards the active buffer is the blank one for the
  // new record.
  TBookmark oldCurrent = GetBookmark();
  MoveBuffer(record_count_, active_record_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (record_count_ == 0) SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  else SetBookmarkData(buffer, oldCurrent);
  // The count stops at the ring size: 3 filled of 5 becomes 4, while 5 of 5 stays 5.
  if (record_count_ < buffer_count_) ++record_count_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  // The new record stands alone in buffer 0 before GetPriorRecords is called to bring in the rows
  // ahead of it.
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Post() {
  // Lets linked controls hand over pending input before anything is checked. It also raises
  // NotEditing in browse state, where Cancel would quietly do nothing.
  UpdateRecord();
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      DataEvent(TDataEvent::deCheckBrowseMode, 0);
      DoBeforePost();
      // Follows DoBeforePost, so a handler can still fill in a required field. A failure here or
      // in InternalPost skips ReturnToBrowse, and the record stays open for correction.
      CheckRequiredFields();
      CheckOperation(&TDataSet::InternalPost, OnPostError);
      ReturnToBrowse();
      DoAfterPost();
      break;
    case TDataSetState::dsSetKey:
      SetState(TDataSetState::dsBrowse);
      break;
    default:
      break;
  }
}

void TDataSet::Cancel() {
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert: {
      DataEvent(TDataEvent::deCheckBrowseMode, 0);
      DoBeforeCancel();
      UpdateCursorPos();
      // Called directly instead of through CheckOperation, so an exception reaches the caller
      // without an error event or a retry.
      InternalCancel();
      ReturnToBrowse();
      DoAfterCancel();
      break;
    }
    case TDataSetState::dsSetKey:
      SetState(TDataSetState::dsBrowse);
      break;
    default:
      break;
  }
}

void TDataSet::Delete() {
  CheckActive();
  // A record still being inserted has not been posted, so deleting it just means cancelling. In
  // dsEdit the code goes on to delete the row.
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(msg::DataSetEmpty, this);
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  CheckCanModify();
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  ReturnToBrowse();
  DoAfterDelete();
  DoAfterScroll();
}

// Inserts and posts one record in a single call. The nested handlers undo the steps in reverse:
// first blobs and state, then the buffer order, then the disabled controls.
void TDataSet::AddRecordWithValues(const std::vector<rtl::Variant>& values, bool append) {
  BeginInsertAppend();
  if (!append) UpdateCursorPos();
  DisableControls();
  try {
    MoveBuffer(record_count_, active_record_);
    try {
      TRecordBuffer buffer = ActiveBuffer();
      InitRecord(buffer);
      if (append) SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
      modified_ = false;
      SetState(TDataSetState::dsInsert);
      try {
        DoOnNewRecord();
        DoAfterInsert();
        // Values pair with fields by position: 3 values for 5 fields set the first 3, and surplus
        // values are ignored. Empty values and unmodifiable fields are skipped.
        size_t n = std::min(values.size(), static_cast<size_t>(fields_.Count()));
        for (size_t i = 0; i < n; ++i) {
          TField* f = fields_[static_cast<int>(i)];
          if (!values[i].IsEmpty() && f->CanModify()) f->SetAsVariant(values[i]);
        }
        DoBeforePost();
        CheckRequiredFields();
        InternalAddRecord(buffer, append);
      } catch (...) {
        FreeFieldBuffers();
        SetState(TDataSetState::dsBrowse);
        modified_ = false;
        throw;
      }
      FreeFieldBuffers();
      SetState(TDataSetState::dsBrowse);
      modified_ = false;
    } catch (...) {
      // Reverses the earlier MoveBuffer by swapping its arguments. This works because
      // record_count_ is not raised in this method.
      MoveBuffer(active_record_, record_count_);
      throw;
    }
    Resync({});
    DoAfterPost();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

}  // namespace db
