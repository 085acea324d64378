#pragma once
// TDataSet: the dataset framework's cursor, buffer ring, states, events and public calls.
//
// A concrete dataset derives from TDataSet and overrides the provider operations (the
// "Internal..." and buffer calls below); the framework drives them. Records are exchanged in
// record buffers the provider allocates; the framework keeps a ring of them sized by the data
// links attached through data sources (see docs/ARCHITECTURE.md for the ring and the protocol).
//
// Ownership: the dataset owns its record buffers and the field objects it created itself
// (automatic fields). Persistent fields may be owned by another component (a form); whoever
// destroys a field, it leaves the dataset's field list first. Field definitions and index
// definitions are owned by the dataset.
//
// Threads: a dataset is used from the thread that opened it; nothing here locks.
// Errors: framework failures raise rtl::EDatabaseError with the texts of db/dbconsts.h;
// provider failures pass through unchanged, and the state is restored on the way out.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/fielddefs.h"
#include "db/fields.h"
#include "db/fieldtypes.h"
#include "rtl/component.h"
#include "rtl/streams.h"
#include "rtl/variant.h"

namespace db {

class TDataSet;
class TDataSource;
class TDataLink;
class TClientFilter;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;  // empty = no bookmark

using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };
using TDataSetErrorEvent =
    std::function<void(TDataSet* dataSet, const rtl::Exception& e, TDataAction& action)>;

// Raises rtl::EDatabaseError with `message`, prefixed "<name>: " when `component` has a name,
// as the framework's database-error routine does.
[[noreturn]] void DatabaseError(const std::string& message, const rtl::TComponent* component = nullptr);

class TDataSet : public rtl::TComponent {
public:
  explicit TDataSet(rtl::TComponent* owner = nullptr);
  ~TDataSet() override;

  // ---- Activation ---------------------------------------------------------------------
  bool Active() const { return state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsOpening; }
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }

  // ---- Navigation ---------------------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return active_record_count() == 0 && bof_ && eof_; }
  virtual int RecordCount();
  virtual int RecNo();
  virtual void SetRecNo(int value);
  virtual bool IsSequenced() { return true; }
  void Resync(TResyncModes mode);
  void Refresh();
  void UpdateCursorPos();
  void CursorPosChanged() { current_record_ = -1; }
  void CheckBrowseMode();
  void CheckActive() const;
  void CheckInactive() const;
  int BlockReadSize() const { return block_read_size_; }
  // A reader that walks the dataset once, from the first row to the last, may say so before
  // opening it: a provider that can read its source again then holds only the rows near its
  // cursor (the rowset datasets do; others ignore it). Such a dataset cannot be edited, moving
  // back past the rows it holds raises (Last holds the rest of the rows), a bookmark of a row
  // it left behind is not found, First reads from the start again and RecordCount is -1. Takes
  // effect at the next open.
  bool IsUniDirectional() const { return uni_directional_; }
  void SetUniDirectional(bool value) { uni_directional_ = value; }
  virtual void SetBlockReadSize(int value);

  // ---- Bookmarks ----------------------------------------------------------------------
  TBookmark GetBookmark();
  // The same into `into`, reusing its memory (a walk that keeps every row's bookmark); empty
  // when there is no bookmark.
  void GetBookmark(TBookmark& into);
  TBookmark Bookmark() { return GetBookmark(); }
  void GotoBookmark(const TBookmark& bookmark);
  void SetBookmark(const TBookmark& b) { GotoBookmark(b); }
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  // Whether `field` takes part in the dataset's current ordering (TField::IsIndexField asks here).
  virtual bool IsIndexField(const TField* /*field*/) const { return false; }
  bool BookmarkAvailable();
  int BookmarkSize() const { return bookmark_size_; }

  // ---- Finding ------------------------------------------------------------------------
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }
  virtual bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, TLocateOptions options);
  virtual rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                              const std::string& resultFields);

  // ---- Editing ------------------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void InsertRecord(const std::vector<rtl::Variant>& values) { AddRecordWithValues(values, false); }
  void AppendRecord(const std::vector<rtl::Variant>& values) { AddRecordWithValues(values, true); }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  bool CanModify() { return GetCanModify(); }
  void UpdateRecord();                  // lets data links write pending edits (deUpdateRecord)
  void ClearFields();
  void CheckRequiredFields();

  // ---- Fields -------------------------------------------------------------------------
  TFieldDefs& FieldDefs() { return *field_defs_; }
  TIndexDefs& IndexDefs() { return *index_defs_; }
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField* FieldByName(std::string_view name) const;   // raises "Field '%s' not found"
  void GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const;
  rtl::Variant FieldValues(std::string_view fieldNames) const;   // one value or an array
  int CalcFieldsSize() const { return calc_fields_size_; }
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool v) { auto_calc_fields_ = v; }
  bool DefaultFields() const { return default_fields_; }
  // Creates field objects for every definition, owned by the dataset (automatic fields).
  void CreateFields();
  void DestroyFields();   // destroys the automatic fields
  virtual std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // The bytes of blob field `field`'s value in the record the dataset's state selects, without
  // copying them, for providers that keep a value in one piece: true with `bytes` set (empty for
  // null) when the provider can, false when the value must be read through a blob stream. The
  // bytes stay valid only until the dataset moves, changes the record or closes; read them at
  // once. The default answers false.
  virtual bool GetBlobBytes(TField* field, std::span<const uint8_t>& bytes);

  // ---- Filtering ----------------------------------------------------------------------
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(const std::string& value);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions value);
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // ---- Controls and data sources ------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ != 0; }
  // Whether `source` leads back to this dataset through master links (self reference test).
  bool IsLinkedTo(const TDataSource* source) const;
  virtual TDataSource* DataSource() const { return nullptr; }   // the master source, if any

  // ---- Buffers (also used by data links) ----------------------------------------------
  // Inline: every field read in browse state asks for it.
  TRecordBuffer ActiveBuffer() const {
    return active_record_ < static_cast<int>(buffers_.size()) ? buffers_[static_cast<size_t>(active_record_)] : nullptr;
  }
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  int ActiveRecord() const { return active_record_; }
  int BufferCount() const { return buffer_count_; }
  int FilledBufferCount() const { return record_count_; }

  // Events.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord,
      OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // Internal to the framework: field, data-source and data-link bookkeeping.
  void AddField(TField* field);
  void RemoveField(TField* field);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void UpdateBufferCount();
  // Sends `event` to the data sources (held back while controls are disabled). Virtual so that a
  // descendant may filter what reaches its controls.
  virtual void DataEvent(TDataEvent event, intptr_t info);
  // Field access entry points (TField calls these).
  virtual bool GetFieldData(TField* field, std::span<uint8_t> buffer) = 0;
  virtual void SetFieldData(TField* field, std::span<const uint8_t> buffer) = 0;
  // The native bytes of `field`'s value where they lie, in the record the dataset's state
  // selects, for providers that hold the value in one piece there: true with `present` (false for
  // null) and `bytes` set, false when the value must be copied out through GetFieldData. A read
  // per field and row then copies nothing. The bytes stay valid only until the dataset moves,
  // changes the record or closes; read them at once. The default answers false.
  virtual bool GetFieldBytes(TField* field, std::span<const uint8_t>& bytes, bool& present);
  // Switches to a temporary state (dsOldValue, dsCalcFields...) and back.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);

protected:
  // ---- Provider operations ------------------------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark& data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalPost() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalCancel() {}
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalHandleException() {}
  virtual void InternalRefresh() {}
  virtual bool GetCanModify() { return true; }
  virtual void CloseBlob(TField* /*field*/) {}
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void SetFieldDefs(const TFieldDefs& defs) { field_defs_->Assign(defs); }

  // Hooks around the events (a descendant may add its own steps).
  virtual void DoBeforeOpen() { fire(BeforeOpen); }
  virtual void DoAfterOpen() { fire(AfterOpen); }
  virtual void DoBeforeClose() { fire(BeforeClose); }
  virtual void DoAfterClose() { fire(AfterClose); }
  virtual void DoBeforeInsert() { fire(BeforeInsert); }
  virtual void DoAfterInsert() { fire(AfterInsert); }
  virtual void DoBeforeEdit() { fire(BeforeEdit); }
  virtual void DoAfterEdit() { fire(AfterEdit); }
  virtual void DoBeforePost() { fire(BeforePost); }
  virtual void DoAfterPost() { fire(AfterPost); }
  virtual void DoBeforeCancel() { fire(BeforeCancel); }
  virtual void DoAfterCancel() { fire(AfterCancel); }
  virtual void DoBeforeDelete() { fire(BeforeDelete); }
  virtual void DoAfterDelete() { fire(AfterDelete); }
  virtual void DoBeforeScroll() { fire(BeforeScroll); }
  virtual void DoAfterScroll() { fire(AfterScroll); }
  virtual void DoBeforeRefresh() { fire(BeforeRefresh); }
  virtual void DoAfterRefresh() { fire(AfterRefresh); }
  virtual void DoOnNewRecord() { fire(OnNewRecord); }
  virtual void DoOnCalcFields() { fire(OnCalcFields); }

  // Buffer ring helpers for descendants.
  void ClearBuffers();
  void InitRecord(TRecordBuffer buffer);
  void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  void SetBookmarkSize(int size) { bookmark_size_ = size; }
  // Whether the open created the field objects itself (they are destroyed at close). A
  // descendant that creates its fields outside an open (a table definition step) marks them so.
  void SetDefaultFields(bool value) { default_fields_ = value; }
  void SetFound(bool v) { found_ = v; }
  void SetCurrentRecordIndex(int index) { current_record_ = index; }
  void SetState(TDataSetState value);
  void OpenCursor();
  void CloseCursor();
  // Binds field objects to the field definitions and lays out calculated fields.
  virtual void BindFields(bool binding);
  // Default per-state choice of the record field access works on.
  virtual TRecordBuffer GetStateBuffer() const;
  TRecordBuffer filter_buffer_ = nullptr;   // record under test in dsFilter
  TRecordBuffer key_buffer_ = nullptr;      // record written in dsSetKey

  // Client-side filter shared by datasets that filter in GetRecord: compiles Filter with the
  // current options (raises the compiler's error) and tests one record in dsFilter state.
  void CompileFilter();
  bool FilterAccepts(TRecordBuffer buffer);
  bool HasActiveFilter() const;
  // For datasets that filter by themselves (their setters override the public ones): store a
  // filter property without compiling the client-side filter or repositioning.
  void StoreFilterText(const std::string& value) { filter_text_ = value; }
  void StoreFiltered(bool value) { filtered_ = value; }
  void StoreFilterOptions(TFilterOptions value) { filter_options_ = value; }
  void StoreOnFilterRecord(TFilterRecordEvent handler) { on_filter_record_ = std::move(handler); }
  // Calculated-field slots live in each buffer at calc_fields_offset_ (set by the descendant).
  void SetCalcFieldsOffset(int offset) { calc_fields_offset_ = offset; }
  bool GetCalcFieldData(TRecordBuffer buffer, TField* field, std::span<uint8_t> out) const;
  void SetCalcFieldData(TRecordBuffer buffer, TField* field, std::span<const uint8_t> in);

private:
  friend class TField;
  void fire(const TDataSetNotifyEvent& e) { if (e) e(this); }
  void SetBufferCount(int value);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void SetCurrentRecord(int index);
  void MoveBuffer(int from, int to);
  void ActivateBuffers();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecordWithValues(const std::vector<rtl::Variant>& values, bool append);
  void CheckOperation(void (TDataSet::*op)(), const TDataSetErrorEvent& onError);
  void CheckCanModify();
  void FreeFieldBuffers();
  void ReturnToBrowse();
  void UpdateCalcFields();
  void NotifyDataSources(TDataEvent event, intptr_t info);
  int active_record_count() const { return record_count_; }

  TDataSetState state_ = TDataSetState::dsInactive;
  std::unique_ptr<TFieldDefs> field_defs_;
  std::unique_ptr<TIndexDefs> index_defs_;
  TFields fields_;
  std::vector<TDataSource*> data_sources_;
  std::vector<TRecordBuffer> buffers_;   // buffer_count_ + 1 entries; the last is the spare
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool default_fields_ = false;
  bool auto_calc_fields_ = true;
  bool internal_open_complete_ = false;
  int bookmark_size_ = 0;
  int block_read_size_ = 0;
  bool uni_directional_ = false;
  int calc_fields_size_ = 0;
  int calc_fields_offset_ = 0;
  TRecordBuffer calc_buffer_ = nullptr;
  int disable_count_ = 0;
  TDataSetState disable_state_ = TDataSetState::dsInactive;
  bool enable_event_pending_ = false;
  TDataEvent enable_event_ = TDataEvent::deDataSetChange;

  std::string filter_text_;
  bool filtered_ = false;
  TFilterOptions filter_options_;
  TFilterRecordEvent on_filter_record_;
  std::unique_ptr<TClientFilter> filter_program_;
};

}  // namespace db
