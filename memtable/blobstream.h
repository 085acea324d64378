#pragma once
// TvrlBlobStream: reads and writes one blob field of the in-memory table's active record.
//
// The stream's own memory holds the blob uncompressed while the stream is open. Reading modes
// load it from the record buffer's own var-length block or, for a fetched row whose buffer holds
// none, from the stored record's block, through the table's OnDecompressBlobStream when assigned.
// Writing and truncating touch only the stream (and, for a truncation, the buffer's own block);
// a stream that was written hands its bytes to the buffer when it is destroyed, through
// OnCompressBlobStream when assigned. The block reaches the stored record when the buffer is
// posted and is dropped when the edit is cancelled, so the stored bytes never change before that.
// An empty blob is stored as null (no block, presence byte 0).
//
// Lifetime: made by TvrlCustomMemTable::CreateBlobStream, owned by the caller, and to be freed
// before the record it was made for is posted, cancelled or refetched.
// Locking: creation runs under the store's lock; writes, truncation and the flush at destruction
// touch only this stream and the buffer's own slot and take no lock (the flush also marks the
// field modified in the store, whose modified flags are atomic).
// Errors: creation raises the framework's EDatabaseError "Field %s is read only" and "Dataset is
// not in edit mode." for writing modes, and, for reading modes, EMemTableInvalidRecord "Invalid
// record " when the buffer shares the block of a stored record that is gone (a stale buffer of an
// attached table after another table deleted the row). A failure of the flush at destruction goes to
// ApplicationHandleException when one is set, and is raised again by the table's next post of the
// record (unless the field is written again first, or the edit is cancelled).
#include <cstdint>
#include <exception>
#include <functional>

#include "db/fields.h"
#include "db/fieldtypes.h"
#include "memtable/vrlMemTypes.h"
#include "rtl/streams.h"

namespace vrl {

class TvrlCustomMemTable;

// OnCompressBlobStream (dataSet, uncompressed, compressed) writes the stored form of the blob
// into the second stream; OnDecompressBlobStream (dataSet, compressed, decompressed) writes the
// blob back from it. Both read the first stream from its start.
using TvrlBlobStreamEvent = std::function<void(db::TDataSet* dataSet, rtl::TStream& from, rtl::TStream& to)>;

// The var-length block that stores the blob `blob` holds: the bytes the table's
// OnCompressBlobStream makes of it (reading it from its start) when the table has that handler,
// else its bytes; null when that comes to nothing, as an empty blob is stored as null. The caller
// owns the block. Raises rtl::EWriteError "Stream write error" for more than a 32-bit length of
// bytes, and what the handler raises.
PvrlVarLength MakeBlobBlock(TvrlCustomMemTable& table, rtl::TMemoryStream& blob);

class TvrlBlobStream : public rtl::TMemoryStream {
public:
  // `field` must belong to a TvrlCustomMemTable.
  TvrlBlobStream(db::TBlobField* field, db::TBlobStreamMode mode);
  ~TvrlBlobStream() override;

  int64_t Write(const void* buffer, int64_t count) override;
  // Empties the blob: the stream's memory and the buffer's own block; the field becomes null.
  void Truncate();
  bool Modified() const { return FModified; }

  // Where a failure of the flush at destruction is reported (the program points it at its
  // application's exception handling); without a handler it is dropped.
  static std::function<void(const std::exception&)> ApplicationHandleException;

private:
  void Flush();

  PvrlRecord FWorkBuffer = nullptr;
  db::TBlobField* FField;
  TvrlCustomMemTable* FDataSet;
  db::TBlobStreamMode FMode;
  int FFieldNo;
  bool FModified = false;
  uint8_t* FpWorkBufferField = nullptr;
  PPvrlVarLength FpWorkBufferBlob = nullptr;
};

}  // namespace vrl
