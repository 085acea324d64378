#pragma once
// TvrlCustomBinaryStreamFormat: the binary stream format, a self-describing image of a whole
// table in tagged values (formats/valuestream.h):
//
//   "TPF0", version 500, field definitions (a list of ten values per saved field), index
//   definitions (a list of seven values per definition), the data type header (a list: count and
//   type ordinals; only with sfSaveDataTypeHeader), the records (a list; each record a list of
//   versions: status, then per saved field a null flag and, when not null, the value by type).
//
// The writer always writes version 500; the reader accepts every version up to 500 and adapts to
// what each lacked (see ReadVersion and the version constants in binaryformat.cpp).
// TvrlBinaryStreamFormat is the published form and adds nothing.
//
// Ownership: the value writer exists from BeginSave to EndSave, the reader from BeginLoad to
// EndLoad; both are owned here and work on the framework's work stream (never owned here).
// Records read by a load are owned by the load until they are complete and accepted, then by the
// store; a record being read when a failure strikes is freed with its versions.
// Locks: the phases run with the store lock held by the framework (memtable/streamformat.h).
// Errors on load (rtl::EReadError unless said): "Invalid stream format" (no signature), the
// newer-version message, "Invalid property value" (a tag the reader did not expect: lists, value
// kinds, a data type header that does not match the stream or the table's fields), "Stream read
// error" (the stream ends inside the image), EMemTableError "Unknown field type (%s)"; nothing is
// allocated from a length before the bytes it claims have been read. Records completed before a
// failure stay loaded.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/valuestream.h"
#include "memtable/streamformat.h"

namespace vrl {

class TvrlBulkWriter;

enum class TvrlStreamFlagUsingIndex : uint8_t { sfSaveUsingIndex };
using TvrlStreamFlagUsingIndexs = rtl::EnumSet<TvrlStreamFlagUsingIndex>;
enum class TvrlStreamFlagDataTypeHeader : uint8_t { sfSaveDataTypeHeader, sfLoadDataTypeHeader };
using TvrlStreamFlagDataTypeHeaders = rtl::EnumSet<TvrlStreamFlagDataTypeHeader>;

inline constexpr int kBinaryStreamVersion = 500;

class TvrlCustomBinaryStreamFormat : public TvrlCustomStreamFormat {
public:
  explicit TvrlCustomBinaryStreamFormat(rtl::TComponent* owner = nullptr);
  ~TvrlCustomBinaryStreamFormat() override;

  std::string GetVersion() const override { return "5.00"; }

  TvrlStreamFlagUsingIndexs sfUsingIndex{TvrlStreamFlagUsingIndex::sfSaveUsingIndex};
  TvrlStreamFlagDataTypeHeaders sfDataTypeHeader{TvrlStreamFlagDataTypeHeader::sfSaveDataTypeHeader,
                                                 TvrlStreamFlagDataTypeHeader::sfLoadDataTypeHeader};
  int BufferSize() const { return FBuffSize; }
  // Values below 16384 store 16384.
  void SetBufferSize(int value) { FBuffSize = value < kMinValueBufferSize ? kMinValueBufferSize : value; }

  // The version of the stream being (or last) loaded.
  int FileVersion() const { return FFileVersion; }

  void BeginSave(TvrlCustomMemTable& table) override;
  void SaveDefinitions(TvrlCustomMemTable& table) override;
  void SaveRecords(TvrlCustomMemTable& table) override;
  void EndSave(TvrlCustomMemTable& table) override;
  void MatchLoadField(TvrlCustomMemTable& table, const std::string& name, int count, int position, int& fieldIndex,
                      bool afterDefinitions) override;
  void BeginLoad(TvrlCustomMemTable& table) override;
  void LoadDefinitions(TvrlCustomMemTable& table) override;
  void LoadRecords(TvrlCustomMemTable& table) override;
  void EndLoad(TvrlCustomMemTable& table) override;

private:
  // Values some fields give are their slot's bytes: those are written from the slot directly.
  enum class TvrlSlotRead : uint8_t { None, Text, Double, Blob };
  static TvrlSlotRead DirectSlotRead(TvrlCustomMemTable& table, const db::TField& f);
  static TvrlSlotRead DirectSlotWrite(TvrlCustomMemTable& table, const db::TField& f);
  // How each position of the load is read, settled once before the first record.
  struct TvrlLoadColumn {
    db::TField* field = nullptr;   // null: the position is skipped
    TvrlSlotRead how = TvrlSlotRead::None;
    int offset = -1;        // of the field's slot, for a direct read
    size_t room = 0;        // bytes of an inline text slot
    bool marked = false;    // the store already notes the field as modified in this load
  };
  // Reads one value straight into the field's slot of the record being loaded.
  void ReadSlot(TvrlCustomMemTable& table, TvrlLoadColumn& column, uint8_t* slot, int position, bool determineWidth);
  // Notes the column's field as modified in the store, once per load.
  static void MarkModified(TvrlCustomMemTable& table, TvrlLoadColumn& column);
  // MarkModified for every column: a record decoded in place writes every slot.
  void MarkAllModified(TvrlCustomMemTable& table);
  void WriteRecord(TvrlCustomMemTable& table, TvrlRecord* record);
  void WriteValue(const db::TField& field);
  // Reads one version's values into its slots or, through the table's field objects, with the
  // record in scope.
  void ReadVersion(TvrlCustomMemTable& table, TvrlRecord* record, bool first, const std::vector<int>& header,
                   bool determineWidth);
  // Reads a record with its versions into `head` (a fresh record) and asks OnLoadRecord; false
  // when the handler refuses it. The versions hang on `head` as they are read, also on failure.
  bool ReadRecord(TvrlCustomMemTable& table, TvrlBulkWriter& writer, TvrlRecord* head, const std::vector<int>& header,
                  bool determineWidth);
  void ReadValue(TvrlCustomMemTable& table, db::TField& field, int position, bool determineWidth);
  void SkipValue(int typeOrdinal);
  // Raises the width noted for a load position to a value's length.
  void NoteWidth(int position, size_t width);
  // The stored columns of a data type header must line up with the fields they are loaded into.
  void CheckHeader(TvrlCustomMemTable& table, const std::vector<int>& header) const;

  std::unique_ptr<TvrlValueWriter> Writer;
  // The saved fields in field order, with how each is read and where its slot lies.
  struct TvrlSavedColumn {
    db::TField* field;
    int index;
    TvrlSlotRead how;
    int offset;
    size_t capacity;   // of an inline text slot
  };
  std::vector<TvrlSavedColumn> FSaved;
  void WriteSlot(TvrlValueWriter& w, const TvrlSavedColumn& column, const uint8_t* slot) const;
  bool FSavedNeedScope = true;   // some value goes through its field object
  // Bytes a record of only direct columns takes at most, besides its blobs' own bytes.
  size_t FSavedRecordRoom = 0;
  std::vector<int> FSavedBlobOffsets;   // of the direct blob columns' slots
  // Writes a record without versions whose every column is direct into room made once; false
  // (nothing written) where the record does not fit in the buffer.
  bool WriteDirectRecord(TvrlValueWriter& w, const TvrlRecord* record) const;
  // Writes a record without versions whose every column is direct, in room made once where it
  // fits, else value by value. Reads the record and the settings above only: safe on any thread
  // while the save holds the store.
  void WritePlainRecord(TvrlValueWriter& w, const TvrlRecord* record) const;
  // Saves records [0, n) of the table (through its current index when `byIndex`) on this thread
  // and a helper, in turns of a few thousand records: both encode turns into blocks of their own,
  // which a third thread hands on to the stream in order, so the stream receives what one thread
  // would have written, in transfers no larger than BufferSize (blobs aside), from that thread
  // alone while the save runs. Only for records every one of which is written plainly (no
  // handler, filter, limit, version or progress event watches). Returns how many records were
  // written. A failure on any thread (encoding or the stream's) is raised here once the others
  // have stopped.
  intptr_t SaveRecordsSplit(TvrlCustomMemTable& table, intptr_t n, bool byIndex, bool saveData, bool keepInsertedDeleted);
  std::vector<TvrlLoadColumn> FLoadPlan;   // per position of the load
  bool FLoadNeedScope = true;   // some value or handler goes through field objects
  // Every position goes to a direct slot (so a data type header, which only says how to skip a
  // position, plays no part) and no handler or width count watches the values: a record of one
  // version may be decoded in place (ReadDirectRecord).
  bool FLoadDirect = false;
  // Decodes a record of one version whose bytes lie whole in the reader's buffer into `record` (a
  // fresh record, every slot empty) and consumes them; false, with nothing consumed, for anything
  // else (more versions, a value of another form, a text longer than its slot, a short buffer),
  // which then takes the general way. The record may hold blob blocks then; the general way
  // replaces them. Raises only EOutOfMemory.
  bool ReadDirectRecord(TvrlRecord* record);
  // The decoding of ReadDirectRecord by `plan` (the load plan or a copy), of the bytes [begin,
  // end) into a fresh record's `data`: the bytes the record took, or 0 for a refusal (when the
  // slots may hold blob blocks, as above). With `updateStatus` null it only measures: blobs are
  // checked and passed over, and `data` may be any scratch of the record's size. Blob blocks
  // come from the pools with `pooledBlobs` (see TvrlCommon::AllocVarLength). Safe on any thread
  // while the load holds the store.
  static size_t DecodeDirectRecord(std::span<const TvrlLoadColumn> plan, const uint8_t* begin, const uint8_t* end,
                                   uint8_t* data, db::TUpdateStatus* updateStatus, bool pooledBlobs);
  // Stores a record the load has read whole (with its versions) through the load's writer: the
  // store's from then on, also when that fails.
  void StoreLoadedRecord(TvrlCustomMemTable& table, TvrlBulkWriter& writer, TvrlRecord* head, intptr_t& loaded);
  // Decodes the later records of a large load on a second thread (formats/binaryload.h).
  class TvrlLoadHelper;
  // The loading thread at or past the place `meetAt` where it looks out for the helper: when it
  // stands exactly at the helper's start, stores the helper's records, ends the helper and moves
  // the reader past them (true); else looks out for the start further on, or ends the helper
  // when it has passed that start (false).
  bool MeetLoadHelper(TvrlCustomMemTable& table, TvrlBulkWriter& writer, std::unique_ptr<TvrlLoadHelper>& helper,
                      int64_t& meetAt, intptr_t& loaded);
  std::unique_ptr<TvrlValueReader> Reader;
  int FBuffSize = kMinValueBufferSize;
  int FFileVersion = 0;
  bool InitIndexDef = false;
  int ProgressCnt = 0;
  int64_t StreamSize = 0;
  int64_t FStartPosition = 0;   // where the reader began in the work stream
};

class TvrlBinaryStreamFormat : public TvrlCustomBinaryStreamFormat {
public:
  using TvrlCustomBinaryStreamFormat::TvrlCustomBinaryStreamFormat;
};

}  // namespace vrl
