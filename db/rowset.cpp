#include "db/rowset.h"

#include <algorithm>
#include <cstring>

#include "db/dbconsts.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/hugepages.h"

namespace db {

namespace {
constexpr int kHeader = 16;              // int64 row id, flag byte, padding
constexpr int kBlobSlot = 1 + sizeof(void*);
constexpr uint8_t kNarrowText = 3;       // a stored row's presence byte for a narrowed wide text

// Whether the UTF-16 text `bytes` has only units below 256, which a row keeps one byte each.
bool Narrowable(std::span<const uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return false;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char16_t unit;
    std::memcpy(&unit, bytes.data() + i, 2);
    if (unit > 0xFF) return false;
  }
  return true;
}

int64_t rowIdOf(const uint8_t* b) { int64_t id; std::memcpy(&id, b, 8); return id; }
void setRowId(uint8_t* b, int64_t id) { std::memcpy(b, &id, 8); }
}  // namespace

// A blob stream reads a snapshot of the value; a writing stream hands its bytes to the record
// buffer when destroyed, as the framework expects of blob streams.
class TRowsetDataSet::BlobStream : public rtl::TMemoryStream {
public:
  BlobStream(TRowsetDataSet& ds, TField* field, TRecordBuffer buffer, const Slot& slot, TBlobStreamMode mode)
      : ds_(ds), field_(field), buffer_(buffer), slot_(slot), mode_(mode) {
    if (mode == TBlobStreamMode::bmWrite) {
      modified_ = true;   // opening for write truncates
    } else if (buffer_ && buffer_[slot_.offset] != 0) {
      const std::span<const uint8_t> v = ds_.blobValue(buffer_, slot_);
      if (!v.empty()) WriteBuffer(v.data(), static_cast<int64_t>(v.size()));
      SetPosition(0);
    }
  }
  ~BlobStream() override {
    if (!modified_ || !buffer_) return;
    delete ds_.ownBlob(buffer_, slot_);
    std::vector<uint8_t>* own = Size() > 0 ? new std::vector<uint8_t>(Memory(), Memory() + Size()) : nullptr;
    ds_.setOwnBlob(buffer_, slot_, own);
    buffer_[slot_.offset] = own ? 2 : 0;
    if (auto* bf = dynamic_cast<TBlobField*>(field_)) bf->SetModified(true);
    if (ds_.override_buffer_ == nullptr) {
      try {
        ds_.DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field_));
      } catch (...) {
        // A destructor must not throw; the value is stored, only a listener failed.
      }
    }
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (mode_ != TBlobStreamMode::bmRead) modified_ = true;
    return rtl::TMemoryStream::Write(buffer, count);
  }

private:
  TRowsetDataSet& ds_;
  TField* field_;
  TRecordBuffer buffer_;
  Slot slot_;
  TBlobStreamMode mode_;
  bool modified_ = false;
};

TRowsetDataSet::TRowsetDataSet(rtl::TComponent* owner) : TDataSet(owner) {}

TRowsetDataSet::~TRowsetDataSet() {
  if (Active()) {
    try { Close(); } catch (...) {}
  }
}

// ---- Layout and rows -------------------------------------------------------------------------

void TRowsetDataSet::InternalOpen() {
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  slots_.clear();
  int offset = kHeader;
  blob_count_ = 0;
  int maxNo = 0;
  for (TField* f : Fields()) maxNo = std::max(maxNo, f->FieldNo());
  slots_.assign(static_cast<size_t>(maxNo), Slot{});
  std::vector<TField*> blobs;
  for (TField* f : Fields()) {
    if (f->FieldNo() <= 0 || f->FieldKind() != TFieldKind::fkData) continue;
    Slot& s = slots_[static_cast<size_t>(f->FieldNo() - 1)];
    if (f->IsBlob()) { blobs.push_back(f); continue; }
    s.offset = offset;
    s.size = std::max(f->DataSize(), 0);
    offset += 1 + s.size;
  }
  fixed_size_ = offset;
  blob_offsets_.clear();
  for (TField* f : blobs) {
    Slot& s = slots_[static_cast<size_t>(f->FieldNo() - 1)];
    s.blob = true;
    s.wide = f->DataType() == ftWideMemo;
    s.blobIndex = blob_count_++;
    s.offset = offset;
    blob_offsets_.push_back(offset);
    offset += kBlobSlot;
  }
  widened_.assign(static_cast<size_t>(blob_count_), {});
  SetCalcFieldsOffset(offset);
  buffer_size_ = offset + CalcFieldsSize();
  open_ = true;
  cursor_ = -1;
  one_pass_ = IsUniDirectional();
  try {
    loadRows(false);
  } catch (...) {
    InternalClose();
    throw;
  }
  cursor_ = -1;
  SetBookmarkSize(8);
  if (Filtered()) CompileFilter();
}

void TRowsetDataSet::InternalClose() {
  endLoad();
  ClearRows();
  open_ = false;
  one_pass_ = false;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
}

int64_t TRowsetDataSet::BufferRowId(TRecordBuffer buffer) { return rowIdOf(buffer); }

void TRowsetDataSet::ClearRows() {
  rows_.clear();
  load_chunks_.clear();
  chunk_at_ = nullptr;
  chunk_left_ = 0;
  ids_ascending_ = true;
  cursor_ = -1;
  dropped_ = 0;
  exhausted_ = false;
}

// Runs the descendant's load: the first rows, or (`more`) a unidirectional read's next ones. A
// row it left unfinished is dropped. True when LoadMoreRows said it loaded rows.
bool TRowsetDataSet::loadRows(bool more) {
  bool loaded = false;
  try {
    if (more) loaded = LoadMoreRows();
    else LoadRows();
  } catch (...) {
    endLoad();
    throw;
  }
  endLoad();
  return loaded;
}

// A unidirectional read's next rows, loaded after dropping the rows behind (unless `keep`);
// `position`, a position in the rows, follows the drop. False when the source gave no more.
bool TRowsetDataSet::readAhead(int& position, bool keep) {
  if (!one_pass_ || exhausted_) return false;
  if (!keep) dropRowsBehind(position);
  const size_t had = rows_.size();
  loadRows(true);
  exhausted_ = rows_.size() == had;
  return !exhausted_;
}

// Drops the rows before `position` that no record buffer shows (a buffer reads its blobs from
// its row; a filtered walk passes many rows no buffer keeps). `position` and the cursor follow.
void TRowsetDataSet::dropRowsBehind(int& position) {
  std::vector<int64_t> shown;
  shown.reserve(live_buffers_.size());
  for (TRecordBuffer b : live_buffers_) shown.push_back(rowIdOf(b));
  const int n = static_cast<int>(rows_.size());
  const int end = std::min(position, n);
  int kept = 0, cursor = -1;
  for (int i = 0; i < end; ++i) {
    if (std::find(shown.begin(), shown.end(), rows_[static_cast<size_t>(i)].id) == shown.end()) continue;
    if (kept != i) rows_[static_cast<size_t>(kept)] = std::move(rows_[static_cast<size_t>(i)]);
    if (i <= cursor_) cursor = kept;
    ++kept;
  }
  const int drop = end - kept;
  if (drop == 0) return;
  rows_.erase(rows_.begin() + kept, rows_.begin() + end);
  cursor_ = cursor_ >= end ? cursor_ - drop : cursor;
  position -= drop;
  dropped_ += drop;
}

void TRowsetDataSet::InternalFirst() {
  // A unidirectional read that left rows behind reads its source again from the start.
  if (one_pass_ && dropped_ > 0) {
    ClearRows();
    loadRows(false);
  }
  cursor_ = -1;
}

void TRowsetDataSet::InternalLast() {
  // The rows before the last are kept: the buffers fill backwards from it, through any filter.
  if (one_pass_) {
    int at = static_cast<int>(rows_.size());
    while (readAhead(at, true)) at = static_cast<int>(rows_.size());
  }
  cursor_ = static_cast<int>(rows_.size());
}

const TRowsetDataSet::Slot* TRowsetDataSet::slotOf(const TField* field) const {
  int no = field->FieldNo();
  if (no <= 0 || no > static_cast<int>(slots_.size())) return nullptr;
  const Slot& s = slots_[static_cast<size_t>(no - 1)];
  return s.offset == 0 ? nullptr : &s;
}

// Blob slots are not aligned (the record is packed), so the block pointer is copied in and out.
std::vector<uint8_t>* TRowsetDataSet::ownBlob(TRecordBuffer buffer, const Slot& s) const {
  std::vector<uint8_t>* own;
  std::memcpy(&own, buffer + s.offset + 1, sizeof own);
  return own;
}

void TRowsetDataSet::setOwnBlob(TRecordBuffer buffer, const Slot& s, std::vector<uint8_t>* block) const {
  std::memcpy(buffer + s.offset + 1, &block, sizeof block);
}

std::span<const uint8_t> TRowsetDataSet::blobValue(TRecordBuffer buffer, const Slot& s) const {
  if (std::vector<uint8_t>* own = ownBlob(buffer, s)) return *own;
  int pos = positionOf(rowIdOf(buffer));
  if (pos < 0) return {};
  const Row& row = rows_[static_cast<size_t>(pos)];
  const std::span<const uint8_t> stored = rowBlob(row, s.blobIndex);
  if (row.data()[rowInlineSize() + static_cast<size_t>(s.blobIndex)] != kNarrowText) return stored;
  std::vector<uint8_t>& wide = widened_[static_cast<size_t>(s.blobIndex)];
  wide.resize(stored.size() * 2);
  for (size_t i = 0; i < stored.size(); ++i) {
    const char16_t unit = stored[i];
    std::memcpy(wide.data() + 2 * i, &unit, 2);
  }
  return wide;
}

void TRowsetDataSet::releaseBlobs(TRecordBuffer buffer) {
  for (const Slot& s : slots_) {
    if (!s.blob) continue;
    delete ownBlob(buffer, s);
    setOwnBlob(buffer, s, nullptr);
  }
}

int TRowsetDataSet::positionOf(int64_t rowId) const {
  // Buffers are nearly always the row at the cursor or next to it (a walk, a blob read of the
  // row just fetched): look there before scanning.
  // Row ids start at 1: a buffer that holds no row (a fresh one) is found nowhere, at once.
  if (rowId <= 0) return -1;
  const int n = static_cast<int>(rows_.size());
  // Rows are most often appended, so the last row is the next likely place.
  if (n > 0 && rows_.back().id == rowId) return n - 1;
  for (int p = cursor_ - 1; p <= cursor_ + 1; ++p)
    if (p >= 0 && p < n && rows_[static_cast<size_t>(p)].id == rowId) return p;
  // Rows that were only ever appended are in id order: a filtered walk, whose cursor runs ahead
  // of the buffers, finds them by halving instead of by a scan per record.
  if (ids_ascending_) {
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), rowId,
                                     [](const Row& r, int64_t id) { return r.id < id; });
    return at != rows_.end() && at->id == rowId ? static_cast<int>(at - rows_.begin()) : -1;
  }
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == rowId) return static_cast<int>(i);
  return -1;
}

void TRowsetDataSet::AppendRowValues(const std::vector<rtl::Variant>& values) {
  BeginLoadRow();
  for (TField* f : Fields()) {
    if (f->FieldKind() != TFieldKind::fkData) continue;
    size_t i = static_cast<size_t>(f->FieldNo() - 1);
    if (f->FieldNo() > 0 && i < values.size() && !values[i].IsMissing()) LoadValue(f, values[i]);
  }
  EndLoadRow();
}

void TRowsetDataSet::BeginLoadRow() {
  if (!load_buffer_) load_buffer_ = AllocRecordBuffer();
  InternalInitRecord(load_buffer_);
  load_blobs_.assign(static_cast<size_t>(blob_count_), {});
  load_blob_set_.assign(static_cast<size_t>(blob_count_), 0);
}

void TRowsetDataSet::LoadBlob(TField* field, std::span<const uint8_t> bytes) {
  const Slot* s = slotOf(field);
  if (!s || !s->blob || !load_buffer_) return;
  delete ownBlob(load_buffer_, *s);
  setOwnBlob(load_buffer_, *s, nullptr);
  load_blobs_[static_cast<size_t>(s->blobIndex)] = bytes;
  load_blob_set_[static_cast<size_t>(s->blobIndex)] = 1;
  load_buffer_[s->offset] = bytes.empty() ? 0 : 2;
}

void TRowsetDataSet::LoadData(TField* field, std::span<const uint8_t> bytes) {
  const Slot* s = slotOf(field);
  if (!s || s->blob || !load_buffer_ || bytes.size() != static_cast<size_t>(s->size)) return;
  load_buffer_[s->offset] = 2;
  std::copy(bytes.begin(), bytes.end(), load_buffer_ + s->offset + 1);
}

void TRowsetDataSet::LoadValue(TField* field, const rtl::Variant& value) {
  if (!load_buffer_) return;
  // A value set through the field writes the buffer's own blob block, which then wins over
  // bytes LoadBlob gave before.
  if (const Slot* s = slotOf(field); s && s->blob) load_blob_set_[static_cast<size_t>(s->blobIndex)] = 0;
  TRecordBuffer oldOverride = override_buffer_;
  override_buffer_ = load_buffer_;
  TDataSetState old = SetTempState(TDataSetState::dsInternalCalc);
  try {
    field->SetAsVariant(value);
  } catch (...) {
    RestoreState(old);
    override_buffer_ = oldOverride;
    throw;
  }
  RestoreState(old);
  override_buffer_ = oldOverride;
}

void TRowsetDataSet::EndLoadRow() {
  if (!load_buffer_) return;
  insertRow(load_buffer_, true, 0);
  std::fill(load_blob_set_.begin(), load_blob_set_.end(), uint8_t{0});
}

void TRowsetDataSet::endLoad() {
  if (load_buffer_) {
    releaseBlobs(load_buffer_);
    FreeRecordBuffer(load_buffer_);
  }
  load_blobs_ = {};
  load_blob_set_ = {};
}

// Bytes of a stored row's block before the blob presence bytes: the buffer's inline slots.
size_t TRowsetDataSet::rowInlineSize() const { return static_cast<size_t>(fixed_size_ - kHeader); }

namespace {
// The least width of a blob end offset that holds `total`.
uint8_t endWidthFor(uint64_t total) { return total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : total <= 0xFFFFFFFF ? 4 : 8; }

uint64_t readEnd(const uint8_t* at, uint8_t width) {
  switch (width) {
    case 1: return *at;
    case 2: { uint16_t v; std::memcpy(&v, at, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, at, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, at, 8); return v; }
  }
}

void writeEnd(uint8_t* at, uint8_t width, uint64_t end) {
  switch (width) {
    case 1: *at = static_cast<uint8_t>(end); break;
    case 2: { const auto v = static_cast<uint16_t>(end); std::memcpy(at, &v, 2); break; }
    case 4: { const auto v = static_cast<uint32_t>(end); std::memcpy(at, &v, 4); break; }
    default: std::memcpy(at, &end, 8);
  }
}
}  // namespace

std::span<const uint8_t> TRowsetDataSet::rowBlob(const Row& row, int blobIndex) const {
  const uint8_t* widthAt = row.data() + rowInlineSize() + blob_count_;
  const uint8_t width = *widthAt;
  const uint8_t* ends = widthAt + 1;
  const uint8_t* bytes = ends + static_cast<size_t>(blob_count_) * width;
  const uint64_t begin = blobIndex > 0 ? readEnd(ends + static_cast<size_t>(blobIndex - 1) * width, width) : 0;
  const uint64_t end = readEnd(ends + static_cast<size_t>(blobIndex) * width, width);
  return {bytes + begin, static_cast<size_t>(end - begin)};
}

// The block for `buffer`'s values. A blob takes the bytes a load gave, else the buffer's own
// block, else nothing when the buffer holds it null, else `previous`'s value (the row the buffer
// was fetched from: an edit that left the blob alone). The buffer's own blocks are released.
void TRowsetDataSet::LoadChunkFree::operator()(uint8_t* chunk) const noexcept {
  rtl::UnmapHugeBlock(reinterpret_cast<char*>(chunk), rtl::kHugePage);
}

// Room for a loaded row's block in the load chunks; null for a row too large to share one, or
// when the system has no chunk to give (the row then takes a block of its own).
uint8_t* TRowsetDataSet::loadChunkRoom(size_t size) {
  if (size > rtl::kHugePage / 64) return nullptr;
  size = (size + 1) & ~size_t{1};   // even addresses: a row keeps its ownership in the lowest bit
  if (size > chunk_left_) {
    load_chunks_.reserve(load_chunks_.size() + 1);
    auto* chunk = reinterpret_cast<uint8_t*>(rtl::MapHugeBlock(rtl::kHugePage));
    if (!chunk) return nullptr;
    load_chunks_.emplace_back(chunk);
    chunk_at_ = chunk;
    chunk_left_ = rtl::kHugePage;
  }
  uint8_t* room = chunk_at_;
  chunk_at_ += size;
  chunk_left_ -= size;
  return room;
}

TRowsetDataSet::Row TRowsetDataSet::encodeRow(int64_t rowId, TRecordBuffer buffer, const Row* previous) {
  const size_t inlineSize = rowInlineSize();
  std::vector<std::span<const uint8_t>>& values = encode_values_;
  values.assign(static_cast<size_t>(blob_count_), {});
  // Each blob's presence byte in the row; a value taken over from `previous` keeps its form, a
  // new wide text is narrowed where it can be (`narrow`).
  std::vector<uint8_t>& presence = encode_presence_;
  presence.assign(static_cast<size_t>(blob_count_), 0);
  std::vector<uint8_t>& narrow = encode_narrow_;
  narrow.assign(static_cast<size_t>(blob_count_), 0);
  const bool loading = buffer == load_buffer_ && !load_blob_set_.empty();
  uint64_t total = 0;
  for (const Slot& s : slots_) {
    if (!s.blob) continue;
    const size_t i = static_cast<size_t>(s.blobIndex);
    std::span<const uint8_t>& v = values[i];
    presence[i] = buffer[s.offset];
    if (loading && load_blob_set_[i]) v = load_blobs_[i];
    else if (const std::vector<uint8_t>* own = ownBlob(buffer, s)) v = *own;
    else if (buffer[s.offset] != 0 && previous) {
      v = rowBlob(*previous, s.blobIndex);
      presence[i] = previous->data()[rowInlineSize() + i];
      total += v.size();
      continue;
    }
    narrow[i] = presence[i] != 0 && s.wide && !v.empty() && Narrowable(v);
    if (narrow[i]) presence[i] = kNarrowText;
    total += narrow[i] ? v.size() / 2 : v.size();
  }
  const uint8_t width = endWidthFor(total);
  const size_t ends = blob_count_ > 0 ? 1 + static_cast<size_t>(blob_count_) * width : 0;
  const size_t size = inlineSize + static_cast<size_t>(blob_count_) + ends + static_cast<size_t>(total);
  // A block per row faulted its memory in page by page, a large part of opening a large table.
  // Rows of a unidirectional read are dropped one by one, so they take blocks of their own.
  uint8_t* room = buffer == load_buffer_ && !one_pass_ ? loadChunkRoom(size) : nullptr;
  Row row(rowId, room ? room : new uint8_t[size], room == nullptr);
  uint8_t* at = row.data();
  std::memcpy(at, buffer + kHeader, inlineSize);
  at += inlineSize;
  if (!presence.empty()) std::memcpy(at, presence.data(), presence.size());
  at += presence.size();
  if (blob_count_ > 0) {
    *at++ = width;
    uint8_t* bytes = at + static_cast<size_t>(blob_count_) * width;
    uint64_t end = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::span<const uint8_t> v = values[i];
      if (narrow[i]) {
        for (size_t k = 0; k < v.size() / 2; ++k) {
          char16_t unit;
          std::memcpy(&unit, v.data() + 2 * k, 2);
          bytes[end + k] = static_cast<uint8_t>(unit);
        }
        end += v.size() / 2;
      } else {
        if (!v.empty()) std::memcpy(bytes + end, v.data(), v.size());
        end += v.size();
      }
      writeEnd(at + i * width, width, end);
    }
  }
  releaseBlobs(buffer);
  return row;
}

void TRowsetDataSet::insertRow(TRecordBuffer buffer, bool append, int64_t beforeId) {
  int pos = append ? -1 : positionOf(beforeId);
  if (pos < 0) pos = static_cast<int>(rows_.size());
  // A buffer of a fetched row shares that row's blobs.
  const int src = positionOf(rowIdOf(buffer));
  Row row = encodeRow(next_id_, buffer, src >= 0 ? &rows_[static_cast<size_t>(src)] : nullptr);
  ++next_id_;
  setRowId(buffer, row.id);
  // A new id anywhere but at the end leaves the rows out of id order.
  if (pos != static_cast<int>(rows_.size())) ids_ascending_ = false;
  rows_.insert(rows_.begin() + pos, std::move(row));
  cursor_ = pos;
}

// ---- Buffers -------------------------------------------------------------------------------

TRecordBuffer TRowsetDataSet::AllocRecordBuffer() {
  auto* b = new uint8_t[static_cast<size_t>(std::max(buffer_size_, kHeader))]();
  live_buffers_.push_back(b);
  return b;
}

void TRowsetDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  if (!buffer) return;
  if (open_) releaseBlobs(buffer);
  if (const auto at = std::find(live_buffers_.begin(), live_buffers_.end(), buffer); at != live_buffers_.end())
    live_buffers_.erase(at);
  delete[] buffer;
  buffer = nullptr;
}

void TRowsetDataSet::InternalInitRecord(TRecordBuffer buffer) {
  releaseBlobs(buffer);
  std::memset(buffer, 0, static_cast<size_t>(buffer_size_));
  setRowId(buffer, -1);
}

void TRowsetDataSet::fillBuffer(TRecordBuffer buffer, int position) {
  releaseBlobs(buffer);
  const Row& row = rows_[static_cast<size_t>(position)];
  std::memset(buffer, 0, static_cast<size_t>(buffer_size_));
  setRowId(buffer, row.id);
  const uint8_t* data = row.data();
  std::memcpy(buffer + kHeader, data, rowInlineSize());
  const uint8_t* presence = data + rowInlineSize();
  for (int i = 0; i < blob_count_; ++i) buffer[blob_offsets_[static_cast<size_t>(i)]] = presence[i] != 0 ? 2 : 0;
  buffer[8] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
}

TGetResult TRowsetDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  auto accepted = [&](int pos) {
    fillBuffer(buffer, pos);
    return FilterAccepts(buffer);
  };
  TGetResult result = TGetResult::grOK;
  switch (mode) {
    case TGetMode::gmNext: {
      int pos = cursor_ + 1;
      for (;;) {
        if (pos >= static_cast<int>(rows_.size()) && !readAhead(pos)) break;
        if (accepted(pos)) break;
        ++pos;
      }
      const int n = static_cast<int>(rows_.size());
      if (pos >= n) { cursor_ = n; result = TGetResult::grEOF; }
      else cursor_ = pos;
      break;
    }
    case TGetMode::gmPrior: {
      int pos = std::min(cursor_, static_cast<int>(rows_.size())) - 1;
      while (pos >= 0 && !accepted(pos)) --pos;
      // Rows a unidirectional read left behind cannot be read again but by starting over.
      if (pos < 0 && dropped_ > 0) DatabaseError(msg::DataSetUnidirectional, this);
      if (pos < 0) { cursor_ = -1; result = TGetResult::grBOF; }
      else cursor_ = pos;
      break;
    }
    case TGetMode::gmCurrent:
      if (cursor_ < 0 || cursor_ >= static_cast<int>(rows_.size()) || !accepted(cursor_)) result = TGetResult::grError;
      break;
  }
  if (result == TGetResult::grOK) GetCalcFields(buffer);
  else if (result == TGetResult::grError && doCheck) DatabaseError(msg::RecordNotFound, this);
  return result;
}

void TRowsetDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  int pos = positionOf(rowIdOf(buffer));
  if (pos >= 0) cursor_ = pos;
}

TBookmarkFlag TRowsetDataSet::GetBookmarkFlag(TRecordBuffer buffer) { return static_cast<TBookmarkFlag>(buffer[8]); }

void TRowsetDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[8] = static_cast<uint8_t>(flag); }

void TRowsetDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark& data) { data.assign(buffer, buffer + 8); }

void TRowsetDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) {
  if (data.size() >= 8) std::memcpy(buffer, data.data(), 8);
}

void TRowsetDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  int pos = bookmark.size() >= 8 ? positionOf(rowIdOf(bookmark.data())) : -1;
  if (pos < 0) DatabaseError(msg::BookmarkNotFound, this);
  cursor_ = pos;
}

bool TRowsetDataSet::BookmarkValid(const TBookmark& bookmark) {
  return Active() && bookmark.size() >= 8 && positionOf(rowIdOf(bookmark.data())) >= 0;
}

int TRowsetDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  int pa = positionOf(rowIdOf(a.data())), pb = positionOf(rowIdOf(b.data()));
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

// ---- Counting --------------------------------------------------------------------------------

int TRowsetDataSet::RecordCount() {
  CheckActive();
  if (one_pass_) return -1;   // not known before the read ends
  if (!HasActiveFilter()) return static_cast<int>(rows_.size());
  TRecordBuffer scratch = AllocRecordBuffer();
  int count = 0;
  try {
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
      fillBuffer(scratch, i);
      if (FilterAccepts(scratch)) ++count;
    }
  } catch (...) {
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
  return count;
}

int TRowsetDataSet::RecNo() {
  if (!Active()) return -1;
  TRecordBuffer b = ActiveBuffer();
  if (!b || FilledBufferCount() == 0 || State() == TDataSetState::dsInsert) return -1;
  int pos = positionOf(rowIdOf(b));
  if (pos < 0) return -1;
  if (!HasActiveFilter()) return static_cast<int>(dropped_) + pos + 1;
  if (one_pass_) return -1;   // the rows left behind are not there to count
  // The ordinal among the visible rows.
  TRecordBuffer scratch = AllocRecordBuffer();
  int visible = 0;
  try {
    for (int i = 0; i <= pos; ++i) {
      fillBuffer(scratch, i);
      if (FilterAccepts(scratch)) ++visible;
    }
  } catch (...) {
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
  return visible;
}

void TRowsetDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  int cur = RecNo();
  if (value != cur && value > 0) MoveBy(value - cur);
}

// ---- Field access ----------------------------------------------------------------------------

TRecordBuffer TRowsetDataSet::activeRecord() const {
  return override_buffer_ ? override_buffer_ : GetStateBuffer();
}

bool TRowsetDataSet::GetFieldData(TField* field, std::span<uint8_t> out) {
  TRecordBuffer b = activeRecord();
  if (!b) return false;
  if (field->FieldKind() == TFieldKind::fkCalculated || field->FieldKind() == TFieldKind::fkLookup)
    return GetCalcFieldData(b, field, out);
  const Slot* s = slotOf(field);
  if (!s || b[s->offset] == 0) return false;
  if (!s->blob && !out.empty()) std::copy_n(b + s->offset + 1, std::min(out.size(), static_cast<size_t>(s->size)), out.data());
  return true;
}

void TRowsetDataSet::SetFieldData(TField* field, std::span<const uint8_t> in) {
  switch (State()) {
    case TDataSetState::dsEdit: case TDataSetState::dsInsert: case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields: case TDataSetState::dsFilter: case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      break;
    default:
      DatabaseError(msg::NotEditing, this);
  }
  TRecordBuffer b = activeRecord();
  if (!b) return;
  bool calc = field->FieldKind() == TFieldKind::fkCalculated || field->FieldKind() == TFieldKind::fkLookup;
  if (!calc && field->ReadOnly() && State() != TDataSetState::dsInternalCalc && State() != TDataSetState::dsSetKey)
    DatabaseError(rtl::Format(msg::FieldReadOnly, {field->DisplayName()}), this);
  if (field->FieldKind() != TFieldKind::fkLookup) field->Validate(in);
  if (calc) {
    SetCalcFieldData(b, field, in);
  } else {
    const Slot* s = slotOf(field);
    if (!s) return;
    if (s->blob) {
      delete ownBlob(b, *s);
      setOwnBlob(b, *s, in.empty() ? nullptr : new std::vector<uint8_t>(in.begin(), in.end()));
      b[s->offset] = in.empty() ? 0 : 2;
    } else {
      b[s->offset] = in.empty() ? 0 : 2;
      if (!in.empty()) std::copy_n(in.data(), std::min(in.size(), static_cast<size_t>(s->size)), b + s->offset + 1);
    }
  }
  TDataSetState st = State();
  if (st != TDataSetState::dsCalcFields && st != TDataSetState::dsFilter && st != TDataSetState::dsNewValue &&
      st != TDataSetState::dsInternalCalc)
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
}

std::unique_ptr<rtl::TStream> TRowsetDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  const Slot* s = slotOf(field);
  if (!s || !s->blob) return TDataSet::CreateBlobStream(field, mode);
  if (mode != TBlobStreamMode::bmRead) {
    if (field->ReadOnly()) DatabaseError(rtl::Format(msg::FieldReadOnly, {field->DisplayName()}), this);
    TDataSetState st = State();
    if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert && override_buffer_ == nullptr)
      DatabaseError(msg::NotEditing, this);
  }
  return std::make_unique<BlobStream>(*this, field, activeRecord(), *s, mode);
}

bool TRowsetDataSet::GetBlobBytes(TField* field, std::span<const uint8_t>& bytes) {
  const Slot* s = slotOf(field);
  if (!s || !s->blob) return false;
  const TRecordBuffer b = activeRecord();
  bytes = b && b[s->offset] != 0 ? blobValue(b, *s) : std::span<const uint8_t>();
  return true;
}

void TRowsetDataSet::CloseBlob(TField*) {}

// ---- Editing ---------------------------------------------------------------------------------

void TRowsetDataSet::InternalPost() {
  TRecordBuffer b = ActiveBuffer();
  if (State() == TDataSetState::dsEdit) {
    int pos = positionOf(rowIdOf(b));
    if (pos < 0) DatabaseError(msg::RecordNotFound, this);
    Row& row = rows_[static_cast<size_t>(pos)];
    row = encodeRow(row.id, b, &row);
    cursor_ = pos;
  } else {
    bool append = GetBookmarkFlag(b) == TBookmarkFlag::bfEOF;
    int64_t before = rowIdOf(b);
    setRowId(b, -1);   // a new row shares no blobs with the row it was inserted before
    insertRow(b, append, before);
  }
}

void TRowsetDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  int64_t before = cursor_ >= 0 && cursor_ < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(cursor_)].id : 0;
  setRowId(buffer, -1);
  insertRow(buffer, append, before);
}

void TRowsetDataSet::InternalDelete() {
  int pos = positionOf(rowIdOf(ActiveBuffer()));
  if (pos < 0) DatabaseError(msg::RecordNotFound, this);
  rows_.erase(rows_.begin() + pos);
  cursor_ = std::min(pos, static_cast<int>(rows_.size()));
}

void TRowsetDataSet::InternalCancel() {
  if (TRecordBuffer b = ActiveBuffer()) releaseBlobs(b);
}

}  // namespace db
