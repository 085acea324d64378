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
// The stream knows the table only through what the table's CreateBlobStream hands it
// (TvrlBlobStreamSite): the field host (store, dataset, handlers), the active record, how to find
// a value's block, and where a failed flush is kept.
// Lifetime: made by TvrlCustomMemTable::CreateBlobStream, owned by the caller, and to be freed
// before the record it was made for is posted, cancelled or refetched (the site's objects are
// the table's and outlive it).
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
#include "memtable/field_host.h"
#include "memtable/vrlMemTypes.h"
#include "rtl/streams.h"

namespace vrl {

// The var-length block that stores the blob `blob` holds: the bytes the table's
// OnCompressBlobStream makes of it (reading it from its start) when the table has that handler,
// else its bytes; null when that comes to nothing, as an empty blob is stored as null. The caller
// owns the block. Raises rtl::EWriteError "Stream write error" for more than a 32-bit length of
// bytes, and what the handler raises.
PvrlVarLength MakeBlobBlock(TvrlFieldHost& table, rtl::TMemoryStream& blob);

// A blob value that never reached the edit buffer: a stream hands its bytes over when it is
// destroyed, where a failure cannot be raised, so the failure is kept here (with the field) and
// the table's next post raises it, so that the value is not stored as if it had been written.
// A later flush of the same field that succeeds, a cancel and the post that raises it drop it.
// The table owns one; its streams record into it. Not locked: the table's thread only.
class TvrlPendingBlobWrite {
public:
  void Failed(db::TField* field, std::exception_ptr failure) {
    FField = field;
    FFailure = std::move(failure);
  }
  // `field`'s bytes reached the buffer after all.
  void Written(const db::TField* field) {
    if (FField == field) Clear();
  }
  void Clear() {
    FField = nullptr;
    FFailure = nullptr;
  }
  // The kept failure (null when none), dropped here.
  std::exception_ptr Take() {
    std::exception_ptr failure = std::move(FFailure);
    Clear();
    return failure;
  }

private:
  db::TField* FField = nullptr;
  std::exception_ptr FFailure;
};

// What a stream is given of the table whose field it streams; the table's CreateBlobStream fills
// it under the store lock.
struct TvrlBlobStreamSite {
  TvrlFieldHost* Host = nullptr;   // the table: its store, dataset state and events, blob handlers
  PvrlRecord Buffer = nullptr;     // the active record (null: the stream stays empty)
  bool IgnoreReadOnly = false;     // the table writes read-only fields
  // The field's block as every read of an indirect value finds it (the buffer's own, or that of
  // the stored record it was fetched from); raises EMemTableInvalidRecord when that record is gone.
  std::function<PvrlVarLength(PvrlRecord buffer, const db::TField* field)> BlockOf;
  TvrlPendingBlobWrite* PendingWrite = nullptr;   // where a failed flush is kept
};

class TvrlBlobStream : public rtl::TMemoryStream {
public:
  // `field` belongs to the table `site` describes; every pointer of `site` is set.
  TvrlBlobStream(db::TBlobField* field, db::TBlobStreamMode mode, TvrlBlobStreamSite site);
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
  TvrlBlobStreamSite FSite;
  db::TBlobStreamMode FMode;
  int FFieldNo;
  bool FModified = false;
  uint8_t* FpWorkBufferField = nullptr;
  PPvrlVarLength FpWorkBufferBlob = nullptr;
};

}  // namespace vrl
