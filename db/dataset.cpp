// TDataSet: activation, the buffer ring and navigation.
#include "db/dataset.h"

#include <algorithm>

#include "db/datasource.h"
#include "db/dbconsts.h"
#include "db/client_filter.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace db {

// Doesn't return: it throws rtl::EDatabaseError, with the component's name and a colon in front
// when it has one. FieldByName relies on this, since it has no return after the call.
void DatabaseError(const std::string& message, const rtl::TComponent* component) {
  if (component && !component->Name().empty()) throw rtl::EDatabaseError(component->Name() + ": " + message);
  throw rtl::EDatabaseError(message);
}

TDataSet::TDataSet(rtl::TComponent* owner)
    : rtl::TComponent(owner),
      field_defs_(std::make_unique<TFieldDefs>()),
      index_defs_(std::make_unique<TIndexDefs>()) {
  // FieldDefs.Update on a closed dataset asks the provider for its definitions.
  field_defs_->SetOnUpdate([this] {
    // With an open cursor the definitions stay as they are; on a closed dataset they are read and
    // then marked updated.
    if (IsCursorOpen()) return;
    InternalInitFieldDefs();
    field_defs_->SetUpdated(true);
  });
}

TDataSet::~TDataSet() {
  // Descendants close in their own destructors (their provider calls are gone by now); this is
  // the last line of defence for the buffers the ring still holds.
  state_ = TDataSetState::dsInactive;
  // The pointers are dropped without FreeRecordBuffer, because a virtual call from this destructor
  // no longer reaches the descendant that allocated them.
  for (TRecordBuffer& b : buffers_) b = nullptr;   // provider already released them
  // The data sources let go below, and must not reach the provider's (gone) virtuals meanwhile.
  Destroying();
  // The loop walks a copy, so a source that unregisters itself through RemoveDataSource can't
  // invalidate the iteration.
  for (TDataSource* s : std::vector<TDataSource*>(data_sources_)) s->SetDataSet(nullptr);
  // Fields still registered: persistent ones leave the list; automatic ones die with us.
  for (TField* f : std::vector<TField*>(fields_.begin(), fields_.end())) {
    // The back pointer is cleared directly, and object fields pass the change on to their
    // children, so a field that outlives the dataset doesn't point to it.
    f->dataset_ = nullptr;
    if (auto* obj = dynamic_cast<TObjectField*>(f)) obj->PropagateDataSet();
  }
  fields_.Clear();
  DestroyComponents();
}

// ---- Activation ---------------------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(msg::DataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(msg::DataSetOpen, this);
}

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    try {
      OpenCursor();
    } catch (...) {
      // A failed open falls back to inactive by plain assignment, so no state event goes out for a
      // dataset that didn't open.
      if (state_ == TDataSetState::dsOpening) state_ = TDataSetState::dsInactive;
      throw;
    }
    SetState(TDataSetState::dsBrowse);
    DoAfterOpen();
    // An empty dataset has no current row to announce, so it opens without the scroll event.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    DoBeforeClose();
    // The state changes before the cursor closes, so the data sources hear of it while the buffers
    // still exist. If CloseCursor then throws, the dataset already counts as inactive and
    // DoAfterClose is not reached.
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    DoAfterClose();
  }
}

void TDataSet::OpenCursor() {
  state_ = TDataSetState::dsOpening;
  // Taken before InternalOpen, as the field list must be judged before opening can add to it: no
  // fields at this point means default fields.
  default_fields_ = fields_.Count() == 0;
  // While this is false, SetBufferCount allocates buffers but fetches no rows, so a change of the
  // ring size during InternalOpen can't read from a half-open cursor.
  internal_open_complete_ = false;
  InternalOpen();
  internal_open_complete_ = true;
  bof_ = true;
  eof_ = true;
  try {
    UpdateBufferCount();
    // SetBufferCount fetches only to extend a ring that already has records, so the first fill has
    // to happen here.
    if (buffer_count_ > 0 && record_count_ == 0) GetNextRecords();
  } catch (...) {
    // The first rows could not be fetched (a source that reads on demand failed): the cursor is
    // closed again, its buffers with it, before the dataset reports itself inactive.
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  // The first record fetched clears both flags in ActivateBuffers, so the start is marked again.
  // With no rows eof_ is still true as well, which is how an empty dataset shows itself.
  bof_ = true;
}

void TDataSet::CloseCursor() {
  // The buffers go back through FreeRecordBuffer before InternalClose, while the cursor they
  // belong to is still open.
  SetBufferCount(0);
  calc_buffer_ = nullptr;
  filter_buffer_ = nullptr;
  try {
    InternalClose();
  } catch (...) {
    bof_ = eof_ = true;
    throw;
  }
  bof_ = eof_ = true;
  modified_ = false;
}

// Each real change of state also resets modified_, so an edit starts out unmodified.
void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState, 0);
}

// Returns the previous state, which the caller must hand to RestoreState on every path, exceptions
// included; otherwise disable_count_ stays raised and the data sources hear nothing more.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  ++disable_count_;   // a temporary state sends no events
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  --disable_count_;
}

// ---- Fields --------------------------------------------------------------------------------

void TDataSet::AddField(TField* field) { fields_.Add(field); }

void TDataSet::RemoveField(TField* field) { fields_.Remove(field); }

TField* TDataSet::FieldByName(std::string_view name) const {
  if (TField* f = fields_.FindField(name)) return f;
  DatabaseError(rtl::Format(msg::FieldNotFound, {name}), this);
}

void TDataSet::GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const {
  for (const std::string& n : SplitFieldNames(fieldNames)) list.push_back(FieldByName(n));
}

// One name gives the plain value; several give an array with bounds from 0, so two names fill
// elements 0 and 1. Lookup returns its result in this form, and keyAt accepts it as key values.
rtl::Variant TDataSet::FieldValues(std::string_view fieldNames) const {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  if (list.size() == 1) return list[0]->AsVariant();
  rtl::Variant out = rtl::VarArrayCreate({{0, static_cast<int>(list.size()) - 1}});
  for (size_t i = 0; i < list.size(); ++i) out.SetAt(static_cast<int>(i), list[i]->AsVariant());
  return out;
}

namespace {
// A field object for definition `d` named `name`, registered with `ds` (top level) or added to
// `parent`; an ADT gets one child per member definition, an array of Size n gets n elements
// "Name[i]" made from its first child definition. Null for types without a field class.
TField* createFieldFor(TDataSet* ds, TFieldDef& d, const std::string& name, TObjectField* parent) {
  if (!HasFieldClass(d.DataType())) return nullptr;
  TField* f = CreateDefaultField(ds, d.DataType());
  try {
    f->SetFieldName(name);
    f->SetSize(d.Size());
    f->SetRequired(d.Required());
    f->SetReadOnly(d.Attributes().Contains(TFieldAttribute::faReadonly));
    f->SetFieldNo(d.FieldNo());
    if (d.InternalCalcField()) f->SetFieldKind(TFieldKind::fkInternalCalc);
    if (auto* bcd = dynamic_cast<TBCDField*>(f)) bcd->SetPrecision(d.Precision());
    if (parent) parent->AddChild(f);
    else f->SetDataSet(ds);
  } catch (...) {
    // The field is deleted when any setting or the registration fails, so no half-configured field
    // stays behind with the dataset as its owner.
    delete f;
    throw;
  }
  auto* obj = dynamic_cast<TObjectField*>(f);
  if (!obj || !d.HasChildDefs()) return f;
  TFieldDefs& children = d.ChildDefs();
  if (d.DataType() == ftArray) {
    // Elements share the first child definition and differ by name: an array "A" of size 3 gives
    // "A[0]", "A[1]" and "A[2]". The recursion lets an element be an object field with children of
    // its own.
    for (int i = 0; i < d.Size(); ++i) createFieldFor(ds, children[0], name + "[" + std::to_string(i) + "]", obj);
  } else {
    for (int i = 0; i < children.Count(); ++i) createFieldFor(ds, children[i], children[i].Name(), obj);
  }
  return f;
}
}  // namespace

void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_->Count(); ++i) {
    TFieldDef& d = (*field_defs_)[i];
    createFieldFor(this, d, d.Name(), nullptr);
  }
}

void TDataSet::DestroyFields() {
  // Fields with another owner survive. The copy is needed because deleting a field can take it out
  // of fields_ during the loop.
  for (TField* f : std::vector<TField*>(fields_.begin(), fields_.end()))
    if (f->Owner() == this) delete f;
}

// Unbinding only resets the calculated size. Binding lays out the calculated area of a record and
// links the other fields to their definitions by name.
void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  for (TField* f : fields_) {
    if (!binding) continue;
    if (f->FieldKind() == TFieldKind::fkCalculated || f->FieldKind() == TFieldKind::fkLookup) {
      f->SetFieldNo(-1);
      // Offsets count from the start of the calculated area. Data sizes of 4 and 8 give offsets 0
      // and 5 and a total of 14, each slot having one presence byte in front.
      f->SetOffset(calc_fields_size_);
      calc_fields_size_ += f->DataSize() + 1;   // presence byte then value
    } else if (TFieldDef* d = field_defs_->Find(f->FieldName())) {
      f->SetFieldNo(d->FieldNo());
    }
  }
}

std::unique_ptr<rtl::TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseError(rtl::Format(msg::NotEditingBlob, {field ? field->FieldName() : std::string()}), this);
}

bool TDataSet::GetBlobBytes(TField*, std::span<const uint8_t>&) { return false; }

bool TDataSet::GetFieldBytes(TField*, std::span<const uint8_t>&, bool&) { return false; }

// ---- The buffer ring -----------------------------------------------------------------------

void TDataSet::AddDataSource(TDataSource* source) {
  data_sources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), source), data_sources_.end());
  UpdateBufferCount();
}

// The ring is as large as the most demanding link needs, and at least 1: links asking for 1, 10
// and 5 rows give 10. During destruction it does nothing, since resizing would call the provider's
// virtuals.
void TDataSet::UpdateBufferCount() {
  if (ComponentState().Contains(rtl::TComponentStateItem::csDestroying) || !IsCursorOpen()) return;
  int count = 1;
  for (TDataSource* s : data_sources_)
    for (TDataLink* l : s->Links()) count = std::max(count, l->BufferCount());
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int value) {
  if (value == buffer_count_ && static_cast<int>(buffers_.size()) == (value > 0 ? value + 1 : 0)) return;
  // A ring of 10 holds 11 buffers. The one at index record_count_ is free, and GetRecord reads
  // into it, so a failed read leaves the visible rows intact.
  int wanted = value > 0 ? value + 1 : 0;   // one spare buffer past the ring
  if (record_count_ > value) {
    // Keep the active record inside the shrunk ring by dropping buffers in front of it.
    int drop = std::min(record_count_ - value, active_record_);
    // Each turn moves the front buffer behind the ring. Shrinking 10 records to 4 with record 7
    // active drops min(6, 7) = 6, so the active index becomes 1 and still means the same row.
    for (int i = 0; i < drop; ++i) MoveBuffer(0, record_count_);
    active_record_ -= drop;
    record_count_ = std::min(record_count_ - drop, value);
    if (active_record_ >= record_count_) active_record_ = std::max(0, record_count_ - 1);
    // The indexes have shifted, so the remembered cursor slot is void; -1 makes the next
    // SetCurrentRecord position the provider anew.
    current_record_ = -1;
  }
  while (static_cast<int>(buffers_.size()) > wanted) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
  while (static_cast<int>(buffers_.size()) < wanted) buffers_.push_back(AllocRecordBuffer());
  // Set before the fetch below, because GetNextRecords and GetPriorRecords fill up to this number.
  buffer_count_ = value;
  if (value == 0) ClearBuffers();
  else if (internal_open_complete_ && record_count_ > 0 && record_count_ < buffer_count_) {
    GetNextRecords();
    if (record_count_ < buffer_count_) {
      active_record_ += GetPriorRecords();
    }
  }
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = eof_ = true;
}

// Expects the one valid record in buffers_[0]. Both end flags are cleared, so callers that know
// they are at an end set theirs afterwards.
void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  bof_ = eof_ = false;
}

// Rotates pointers and copies no record bytes. With [A B C D], moving 0 to 3 gives [B C D A], and
// moving 3 to 0 gives [D A B C].
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(from)];
  if (from < to) std::move(buffers_.begin() + from + 1, buffers_.begin() + to + 1, buffers_.begin() + from);
  else std::move_backward(buffers_.begin() + to, buffers_.begin() + from, buffers_.begin() + from + 1);
  buffers_[static_cast<size_t>(to)] = b;
}

// current_record_ names the ring slot the provider's cursor stands on, so repeated calls for one
// slot cost nothing. Otherwise the bookmark flag of the buffer decides whether to seek the record
// or go to an end.
void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(b)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted: InternalSetToRecord(b); break;
    case TBookmarkFlag::bfBOF: InternalFirst(); break;
    case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  if (record_count_ > 0) {
    // The provider reads relative to its own cursor, which must first stand on the last row of the
    // ring.
    SetCurrentRecord(record_count_ - 1);
    if (state_ == TDataSetState::dsInsert && current_record_ == active_record_ &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
      mode = TGetMode::gmCurrent;
  }
  // On success the spare buffer becomes the first record, or the new last one if there is room. In
  // a full ring the oldest buffer rotates out to be the next spare, so the unchanged active index
  // then means the following row.
  bool ok = GetRecord(buffers_[static_cast<size_t>(record_count_)], mode, true) == TGetResult::grOK;
  if (ok) {
    if (record_count_ == 0) ActivateBuffers();
    else if (record_count_ < buffer_count_) ++record_count_;
    else MoveBuffer(0, record_count_);
    current_record_ = record_count_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[static_cast<size_t>(record_count_)], TGetMode::gmPrior, true) == TGetResult::grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else {
      // The new row goes to the front. With room left, the active index rises by one to stay on
      // its row; in a full ring it stays put, which makes the row before it active, and the last
      // row's buffer becomes the spare.
      MoveBuffer(record_count_, 0);
      if (record_count_ < buffer_count_) {
        ++record_count_;
        ++active_record_;
      }
    }
    current_record_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

// ---- Navigation ----------------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Emptying the ring first makes the next fetch start from the provider's cursor instead of from
  // an old row.
  ClearBuffers();
  try {
    InternalFirst();
    // The first call activates the ring with one record and the next fills the rest. The active
    // index stays 0, the first row.
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(TDataEvent::deDataSetChange, 0);
    throw;
  }
  bof_ = true;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    // Each row added in front raises the active index, so the last row stays active: three rows in
    // a ring of three leave it at 2.
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(TDataEvent::deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

// Returns the rows moved, negative when going back, which is fewer than asked for when an end is
// hit.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    // Both flags are cleared and one is set again only when a fetch fails, so standing on the last
    // row is not yet eof_; trying to pass it is.
    bof_ = eof_ = false;
    int oldCount = record_count_;
    int scroll = 0;
    // A changed record count needs a full redraw; otherwise the links are told how far the rows
    // shifted. In a full ring of 10 with record 5 active, moving by 6 raises the index four times
    // and then scrolls twice, giving -2.
    auto finish = [&] {
      if (record_count_ != oldCount) DataEvent(TDataEvent::deDataSetChange, 0);
      else DataEvent(TDataEvent::deDataSetScroll, scroll);
    };
    try {
      while (distance > 0) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
        } else {
          // Must be read before GetNextRecord, which can fill the ring and change the answer.
          int shift = record_count_ < buffer_count_ ? 0 : 1;
          if (GetNextRecord()) scroll -= shift;
          else { eof_ = true; break; }
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (active_record_ > 0) {
          --active_record_;
        } else {
          int shift = record_count_ < buffer_count_ ? 0 : 1;
          if (GetPriorRecord()) scroll += shift;
          else { bof_ = true; break; }
        }
        ++distance;
        --result;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Resync(TResyncModes mode) {
  TRecordBuffer spare = buffers_[static_cast<size_t>(record_count_)];
  if (mode.Contains(TResyncMode::rmExact)) {
    CursorPosChanged();
    // rmExact accepts no substitute for the row at the cursor. Without it the next row and then
    // the previous one may stand in, as after a deletion, and the ring is emptied if there is
    // none.
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK) DatabaseError(msg::RecordNotFound, this);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  // The number of rows wanted above the current one: 4 for a centred ring of 10, otherwise the old
  // active index, so the row keeps its place on screen. It must be read before ActivateBuffers
  // resets that index.
  int count = mode.Contains(TResyncMode::rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  current_record_ = 0;
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Rows below are filled in next; near the end of the data they run short, and the remaining
    // room is taken by rows above.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(TDataEvent::deDataSetChange, 0);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  // Puts the provider's cursor on the active row, which need not be where the last fetch left it,
  // so that Resync starts from that row.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  DoAfterRefresh();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Pending input from the controls has to arrive before modified_ is tested, since a field
      // change sets it. An edit that changed nothing is cancelled, not posted.
      UpdateRecord();
      if (modified_) Post();
      else Cancel();
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

int TDataSet::RecordCount() { return -1; }

int TDataSet::RecNo() { return -1; }

void TDataSet::SetRecNo(int) {}

void TDataSet::SetBlockReadSize(int value) { block_read_size_ = value; }

// ---- Bookmarks -----------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  // A row being inserted has no bookmark yet. GetBookmark then returns an empty one, which Locate
  // and Lookup take to mean that there is no place to return to.
  return Active() && state_ != TDataSetState::dsInsert && record_count_ > 0 &&
         GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark b;
  GetBookmark(b);
  return b;
}

void TDataSet::GetBookmark(TBookmark& into) {
  into.clear();
  if (BookmarkAvailable()) GetBookmarkData(ActiveBuffer(), into);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // A bookmark whose row is gone raises an error instead of landing on a neighbour.
  Resync(TResyncModes{TResyncMode::rmExact, TResyncMode::rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// ---- Finding ---------------------------------------------------------------------------------

bool TDataSet::FindRecord(bool, bool) { return false; }

namespace {
// Whether a field's value matches a key value under the locate options.
bool valueMatches(const rtl::Variant& fieldValue, const rtl::Variant& key, TLocateOptions options) {
  // A missing value matches only another missing value and is not compared as an empty text.
  if (key.IsMissing() || fieldValue.IsMissing()) return key.IsMissing() && fieldValue.IsMissing();
  if (fieldValue.IsText() || key.IsText()) {
    std::string a = fieldValue.AsString(), b = key.AsString();
    bool ci = options.Contains(TLocateOption::loCaseInsensitive);
    if (options.Contains(TLocateOption::loPartialKey)) {
      if (a.size() < b.size()) return false;
      // Partial matching cuts the field to the key's length in bytes: "Smithson" becomes "Smith"
      // for the key "Smith".
      a.resize(b.size());
    }
    if (ci) return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
    return a == b;
  }
  return rtl::VarCompareValue(fieldValue, key) == rtl::vrEqual;
}

rtl::Variant keyAt(const rtl::Variant& keys, size_t i, size_t count) {
  if (count == 1 && !keys.IsArray()) return keys;
  if (!keys.IsArray()) DatabaseError(msg::MoreFieldsThanValues);
  // Counting from the array's own low bound allows arrays that don't start at 0. Three fields with
  // two values throw once the third is needed, which happens only on a row where the first two
  // match.
  int idx = keys.LowBound(1) + static_cast<int>(i);
  if (idx > keys.HighBound(1)) DatabaseError(msg::MoreFieldsThanValues);
  return keys.At(idx);
}
}  // namespace

bool TDataSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  // The scan moves through the dataset itself, so the starting place is kept; a successful search
  // stays on the row found.
  TBookmark start = GetBookmark();
  DisableControls();
  bool found = false;
  try {
    First();
    while (!eof_) {
      found = true;
      for (size_t i = 0; i < fields.size() && found; ++i)
        found = valueMatches(fields[i]->AsVariant(), keyAt(keyValues, i, fields.size()), options);
      if (found) break;
      Next();
    }
    if (!found && !start.empty()) GotoBookmark(start);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

rtl::Variant TDataSet::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                              const std::string& resultFields) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  TBookmark start = GetBookmark();
  rtl::Variant result = rtl::Variant::Null();
  DisableControls();
  try {
    First();
    while (!eof_) {
      bool match = true;
      for (size_t i = 0; i < fields.size() && match; ++i)
        match = valueMatches(fields[i]->AsVariant(), keyAt(keyValues, i, fields.size()), {});
      if (match) { result = FieldValues(resultFields); break; }
      Next();
    }
    // Unlike Locate, this goes back whether or not a row matched, so the caller's position is
    // kept.
    if (!start.empty()) GotoBookmark(start);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return result;
}

// ---- Controls and events -----------------------------------------------------------------

void TDataSet::DisableControls() {
  // Calls nest, and only the outermost one records the state and resets the pending event. Each
  // needs its EnableControls, on the error path too.
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_pending_ = false;
    enable_event_ = TDataEvent::deDataSetChange;
  }
  ++disable_count_;
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ != 0) return;
  // State events were swallowed meanwhile, so the states are compared now. Going to another state
  // and back sends nothing.
  if (disable_state_ != state_) NotifyDataSources(TDataEvent::deUpdateState, 0);
  // However many changes were held back, a single event stands for them, and none is sent if the
  // dataset was inactive at either end.
  if (disable_state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive && enable_event_pending_)
    NotifyDataSources(enable_event_, 0);
  enable_event_pending_ = false;
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  // Walk the master chain of `source`'s dataset looking for this dataset.
  for (int guard = 0; source && guard < 1000; ++guard) {
    // Each step goes from a dataset to its master's source. The limit of 1000 ends the walk on a
    // circular chain that doesn't contain this dataset.
    TDataSet* ds = source->DataSet();
    if (!ds) return false;
    if (ds == this) return true;
    source = ds->DataSource();
  }
  return false;
}

void TDataSet::NotifyDataSources(TDataEvent event, intptr_t info) {
  // Most datasets have no source on most events (a scan, a bulk append): no snapshot then.
  if (data_sources_.empty()) return;
  // A handler may unregister other sources, so each pointer from the copy is looked up in the live
  // list before it is used.
  for (TDataSource* s : std::vector<TDataSource*>(data_sources_))
    if (std::find(data_sources_.begin(), data_sources_.end(), s) != data_sources_.end()) s->DataEvent(event, info);
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    case TDataEvent::deFieldChange: {
      auto* f = reinterpret_cast<TField*>(info);
      // Only stored values count as a modification; filling calculated or lookup fields doesn't
      // cause a Post.
      if (f->FieldKind() == TFieldKind::fkData || f->FieldKind() == TFieldKind::fkInternalCalc) modified_ = true;
      if (state_ != TDataSetState::dsSetKey) {
        UpdateCalcFields();
        f->Change();
      }
      break;
    }
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      break;
    default:
      break;
  }
  if (disable_count_ == 0) {
    NotifyDataSources(event, info);
  } else if (event == TDataEvent::deUpdateState) {
    // State changes reach the links when the controls are enabled again.
  } else if (event == TDataEvent::deLayoutChange) {
    // A layout change takes the place of the default data change, and later data events only set
    // the pending flag, so they can't weaken it.
    enable_event_ = TDataEvent::deLayoutChange;
    enable_event_pending_ = true;
  } else if (event != TDataEvent::deCheckBrowseMode && event != TDataEvent::deUpdateRecord &&
             event != TDataEvent::deFocusControl) {
    enable_event_pending_ = true;
  }
}

// ---- Calculated fields -----------------------------------------------------------------------

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // A zero presence byte means null, so clearing the area makes every calculated field null.
  if (calc_fields_size_ > 0 && buffer) std::fill_n(buffer + calc_fields_offset_, calc_fields_size_, uint8_t{0});
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calc_fields_size_ <= 0 && !OnCalcFields) return;
  // In this state GetStateBuffer returns calc_buffer_, so fields read and write the record being
  // calculated, not the active one. The old buffer is saved because calculations can nest.
  TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  TRecordBuffer oldCalc = calc_buffer_;
  calc_buffer_ = buffer;
  try {
    CalculateFields(buffer);
  } catch (...) {
    calc_buffer_ = oldCalc;
    RestoreState(old);
    throw;
  }
  calc_buffer_ = oldCalc;
  RestoreState(old);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  ClearCalcFields(buffer);
  for (TField* f : fields_) {
    if (f->FieldKind() != TFieldKind::fkLookup) continue;
    TDataSet* lds = f->LookupDataSet();
    if (!lds || !lds->Active() || f->KeyFields().empty() || f->LookupKeyFields().empty() ||
        f->LookupResultField().empty())
      continue;
    // Lookup fields are filled before DoOnCalcFields runs, so a handler can use their values. The
    // search moves the other dataset and returns it to its place.
    rtl::Variant keys = FieldValues(f->KeyFields());
    f->SetAsVariant(lds->Lookup(f->LookupKeyFields(), keys, f->LookupResultField()));
  }
  DoOnCalcFields();
}

void TDataSet::UpdateCalcFields() {
  if (state_ != TDataSetState::dsSetKey && auto_calc_fields_ && (calc_fields_size_ > 0 || OnCalcFields) &&
      ActiveBuffer() && (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert))
    GetCalcFields(ActiveBuffer());
}

bool TDataSet::GetCalcFieldData(TRecordBuffer buffer, TField* field, std::span<uint8_t> out) const {
  if (!buffer) return false;
  const uint8_t* slot = buffer + calc_fields_offset_ + field->Offset();
  if (slot[0] == 0) return false;
  // Copies no more than the caller's span or the field holds, whichever is smaller.
  size_t n = std::min(out.size(), static_cast<size_t>(field->DataSize()));
  std::copy_n(slot + 1, n, out.data());
  return true;
}

void TDataSet::SetCalcFieldData(TRecordBuffer buffer, TField* field, std::span<const uint8_t> in) {
  if (!buffer) return;
  uint8_t* slot = buffer + calc_fields_offset_ + field->Offset();
  slot[0] = in.empty() ? 0 : 2;   // 2: holds a value, as in every record slot
  size_t n = std::min(in.size(), static_cast<size_t>(field->DataSize()));
  std::copy_n(in.data(), n, slot + 1);
}

// Picks the record that field access works on in the present state. Null means there is none, as
// in an inactive dataset or when browsing an empty one.
TRecordBuffer TDataSet::GetStateBuffer() const {
  switch (state_) {
    case TDataSetState::dsBrowse:
      return record_count_ > 0 && active_record_ < record_count_ ? ActiveBuffer() : nullptr;
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsCurValue:
    case TDataSetState::dsOldValue:
    case TDataSetState::dsBlockRead:
      return ActiveBuffer();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc:
      return calc_buffer_;
    case TDataSetState::dsFilter:
      return filter_buffer_;
    case TDataSetState::dsSetKey:
      return key_buffer_;
    default:
      return nullptr;
  }
}

}  // namespace db
