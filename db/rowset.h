#pragma once
// TRowsetDataSet: a dataset over rows held in memory, in insertion order.
//
// It is the storage behind the SQLite table and query datasets (which fill it from a result
// set) and a plain editable dataset in its own right. Rows keep each field's native bytes; blob
// values are held per row. Record buffers follow the framework's protocol: a header (row id and
// bookmark flag), one slot per inline field (presence byte + value), one slot per blob field
// (presence byte + a block owned by the buffer while an edit holds a new value), then the
// calculated-field area. Client-side filtering (Filter, Filtered, OnFilterRecord) is applied as
// records are fetched.
//
// A stored row is one block: the inline fields' slots as the buffer holds them, one presence
// byte per blob (0 null, 2 the value's bytes, 3 a wide memo's text whose UTF-16 units are all
// below 256, kept one byte per unit and widened again as it is read), then (when there are blobs) the width of the blob end offsets (1, 2, 4 or 8 bytes,
// the least that holds the row's blob total), each blob's end offset and the blob bytes back to
// back, with no padding anywhere (blocks are read with memcpy). Rows stored while the dataset
// loads are laid one after another in huge-page chunks, unmapped together when the rows are
// cleared; a row posted later, or a loaded row rewritten by an edit, has a block of its own. A
// large table thus costs about two dozen bytes per row beyond its values, and few page faults.
//
// A dataset opened unidirectional (IsUniDirectional) whose descendant reads its source on
// demand (LoadMoreRows) holds only the rows some record buffer still shows: rows left behind are
// dropped as the cursor moves on, First reads the source from the start again.
//
// Ownership: rows belong to the dataset; a buffer's own blob blocks belong to the buffer until a
// post moves them into the row or a cancel/fetch/free releases them.
// Threads: one thread, like every dataset.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "db/dataset.h"

namespace db {

class TRowsetDataSet : public TDataSet {
public:
  explicit TRowsetDataSet(rtl::TComponent* owner = nullptr);
  ~TRowsetDataSet() override;

  int RecordCount() override;
  int RecNo() override;
  void SetRecNo(int value) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool GetFieldData(TField* field, std::span<uint8_t> buffer) override;
  void SetFieldData(TField* field, std::span<const uint8_t> buffer) override;
  std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  // A blob data field's bytes where the row (or the edit's own block) keeps them; a narrowed
  // text is lent from a buffer of the field's own, which the field's next read reuses.
  bool GetBlobBytes(TField* field, std::span<const uint8_t>& bytes) override;
  bool IsSequenced() override { return !Filtered(); }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool ReadOnly() const { return read_only_; }
  // Number of stored rows, ignoring the filter.
  int RowCount() const { return static_cast<int>(rows_.size()); }

protected:
  // Descendants fill the rows while the dataset opens (after the layout is known); in a
  // unidirectional read they may leave them to LoadMoreRows.
  virtual void LoadRows() {}
  // A unidirectional read's next rows, at least one, loaded as LoadRows loads them; false when
  // the source has no more. The default has none: every row came from LoadRows.
  virtual bool LoadMoreRows() { return false; }
  // Whether the dataset was opened for a unidirectional read.
  bool OnePass() const { return one_pass_; }
  // Appends a stored row built from variants, one per field definition in definition order
  // (values of definitions without a field object are ignored; missing trailing values are
  // null). Usable from LoadRows.
  void AppendRowValues(const std::vector<rtl::Variant>& values);
  void ClearRows();
  // A load without field objects, for descendants that read a source row by row: BeginLoadRow
  // starts a row with every field null; LoadBlob gives a blob data field its bytes (nothing, or
  // no bytes, leaves it null, as a blob written through a stream); LoadValue sets any data field
  // through its field object (the field's conversions, checks and OnValidate, which may throw);
  // EndLoadRow stores the row at the end. LoadBlob's bytes are the caller's and must stay
  // valid until EndLoadRow. Usable from LoadRows only; a row left unfinished is dropped.
  void BeginLoadRow();
  void LoadBlob(TField* field, std::span<const uint8_t> bytes);
  void LoadValue(TField* field, const rtl::Variant& value);
  // Gives an inline data field its value in the field's native byte form (db/fields.h), exactly
  // DataSize bytes (other sizes are ignored), with no conversion or check: for readers whose
  // source already holds the native form. Usable from LoadRows only.
  void LoadData(TField* field, std::span<const uint8_t> bytes);
  void EndLoadRow();
  // The row id a record buffer holds, and the id the last stored row got (AppendRowValues, a post
  // of an insert): descendants that keep something per row key it by these.
  static int64_t BufferRowId(TRecordBuffer buffer);
  int64_t LastRowId() const { return next_id_ - 1; }

  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& data) override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override {}
  bool IsCursorOpen() const override { return open_; }
  bool GetCanModify() override { return !read_only_ && !one_pass_; }
  void CloseBlob(TField* field) override;

private:
  class BlobStream;
  // A stored row: its id and its encoded block (see above). A block of its own is freed with the
  // row; one in the load chunks goes with them. 16 bytes: the block's lowest address bit, free
  // as blocks start at even addresses, says whether the row owns it.
  class Row {
  public:
    Row(int64_t rowId, uint8_t* block, bool own)
        : id(rowId), block_(reinterpret_cast<uintptr_t>(block) | (own ? 1u : 0u)) {}
    Row(Row&& other) noexcept : id(other.id), block_(other.block_) { other.block_ = 0; }
    Row& operator=(Row&& other) noexcept {
      if (this != &other) {
        free();
        id = other.id;
        block_ = other.block_;
        other.block_ = 0;
      }
      return *this;
    }
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
    ~Row() { free(); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(block_ & ~uintptr_t{1}); }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(block_ & ~uintptr_t{1}); }
    int64_t id;

  private:
    void free() {
      if (block_ & 1) delete[] reinterpret_cast<uint8_t*>(block_ & ~uintptr_t{1});
    }
    uintptr_t block_;
  };
  struct Slot { int offset = 0; bool blob = false; bool wide = false; int size = 0; int blobIndex = -1; };
  const Slot* slotOf(const TField* field) const;
  TRecordBuffer activeRecord() const;
  int positionOf(int64_t rowId) const;
  void fillBuffer(TRecordBuffer buffer, int position);
  void releaseBlobs(TRecordBuffer buffer);
  std::vector<uint8_t>* ownBlob(TRecordBuffer buffer, const Slot& s) const;
  void setOwnBlob(TRecordBuffer buffer, const Slot& s, std::vector<uint8_t>* block) const;
  std::span<const uint8_t> blobValue(TRecordBuffer buffer, const Slot& s) const;
  size_t rowInlineSize() const;
  std::span<const uint8_t> rowBlob(const Row& row, int blobIndex) const;
  Row encodeRow(int64_t rowId, TRecordBuffer buffer, const Row* previous);
  uint8_t* loadChunkRoom(size_t size);
  void insertRow(TRecordBuffer buffer, bool append, int64_t beforeId);
  bool loadRows(bool more);
  bool readAhead(int& position, bool keep = false);
  void dropRowsBehind(int& position);
  void endLoad();

  // The load chunks (see above). Declared before rows_, so that they outlive the rows in them.
  struct LoadChunkFree {
    void operator()(uint8_t* chunk) const noexcept;
  };
  std::vector<std::unique_ptr<uint8_t, LoadChunkFree>> load_chunks_;
  uint8_t* chunk_at_ = nullptr;
  size_t chunk_left_ = 0;
  std::vector<Row> rows_;
  bool ids_ascending_ = true;        // rows_ in id order (no row was ever inserted before another)
  std::vector<Slot> slots_;          // by FieldNo - 1
  int fixed_size_ = 0;               // header + inline slots
  int blob_count_ = 0;
  std::vector<int> blob_offsets_;    // a record buffer's blob slots, by blob index
  int buffer_size_ = 0;
  int cursor_ = -1;
  int64_t next_id_ = 1;
  bool open_ = false;
  bool read_only_ = false;
  // A unidirectional read (see above): rows dropped from the front, and whether the source has
  // no more rows to give.
  bool one_pass_ = false;
  int64_t dropped_ = 0;
  bool exhausted_ = false;
  std::vector<TRecordBuffer> live_buffers_;   // every buffer AllocRecordBuffer gave and not freed
  TRecordBuffer override_buffer_ = nullptr;   // the row under construction in a load
  // The row being loaded (BeginLoadRow .. EndLoadRow): its buffer, owned here and freed when the
  // load ends, and the blob bytes LoadBlob gave, by blob index (not owned).
  TRecordBuffer load_buffer_ = nullptr;
  std::vector<std::span<const uint8_t>> load_blobs_;
  std::vector<uint8_t> load_blob_set_;
  std::vector<std::span<const uint8_t>> encode_values_;   // encodeRow's scratch, kept between rows
  std::vector<uint8_t> encode_presence_, encode_narrow_;
  // Narrowed texts widened again, by blob index: what blobValue lent last for that field.
  mutable std::vector<std::vector<uint8_t>> widened_;
};

}  // namespace db
