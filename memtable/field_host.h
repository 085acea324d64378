#pragma once
// TvrlFieldHost: what the parts that work on field values (field lists, record comparison, the
// slot codec, the layout, blob streams) need from the table whose field objects they name.
// The in-memory table implements it; those parts reach the table through nothing else.
//
// It also carries the table's handlers over field values, as plain members: a comparison reads
// them on every step of a sort, so they are reached without a call. They are the table's
// published events (a user assigns `table.OnCompareFields`); empty means "not assigned".
//
// Lifetime: the table; parts keep a host pointer no longer than the table lives (a field list,
// an index, a store name it while the table that made them exists).
// Calls are made under the store lock held by the operation that reached the part.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memtable/fieldlist.h"   // TvrlifoOptions, TvrlOnCompareFields; declares db::TDataSet, db::TField
#include "rtl/streams.h"

namespace vrl {

class TvrlCommon;

// Called during the layout for each field the rules make indirect (blob fields excepted); the
// handler may change the field's flags (clearing kFieldFlagVarLength keeps the field inline).
using TvrlSetupFieldEvent = std::function<void(db::TDataSet* dataSet, db::TField* field, uint8_t& fieldFlags)>;
// Called when a value of a field with the compress flag is written (compress) or read
// (decompress). `buffer`/`size` are the bytes at hand; the handler puts the bytes to use into
// `resultBuffer` and sets `size` to their count. Leaving `resultBuffer` empty means "use the
// first `size` bytes of `buffer`". The result is owned by the caller, so nothing dangles.
using TvrlCompressFieldEvent = std::function<void(db::TDataSet* dataSet, db::TField* field, const uint8_t* buffer,
                                                  int& size, std::vector<uint8_t>& resultBuffer)>;
// OnCompressBlobStream (dataSet, uncompressed, compressed) writes the stored form of the blob
// into the second stream; OnDecompressBlobStream (dataSet, compressed, decompressed) writes the
// blob back from it. Both read the first stream from its start.
using TvrlBlobStreamEvent = std::function<void(db::TDataSet* dataSet, rtl::TStream& from, rtl::TStream& to)>;

class TvrlFieldHost {
public:
  // The table as the framework's dataset: its field objects and definitions, and the sender
  // handlers are called with.
  virtual db::TDataSet& FieldDataSet() = 0;
  // The store whose layout places the fields' slots.
  virtual TvrlCommon& FieldStore() const = 0;
  // The data field object bound to definition `fieldNo` (1-based, nested fields included), or null.
  virtual db::TField* FindFieldByNo(int fieldNo) const = 0;
  // A field list named a calculated field: keys must be recalculated before records are compared.
  virtual void SetRecalcOnIndex(bool value) = 0;

  TvrlSetupFieldEvent OnSetupField;
  TvrlCompressFieldEvent OnCompressField;
  TvrlCompressFieldEvent OnDecompressField;
  // Decides the order of two stored values instead of the built-in comparison (memtable/fieldlist.h).
  TvrlOnCompareFields OnCompareFields;
  // Turn a blob into its stored form and back (memtable/blobstream.h).
  TvrlBlobStreamEvent OnCompressBlobStream;
  TvrlBlobStreamEvent OnDecompressBlobStream;

protected:
  ~TvrlFieldHost() = default;
};

}  // namespace vrl
