// The compression hooks of indirect field values (see fieldcodec.h).
#include "memtable/fieldcodec.h"

#include <algorithm>

#include "db/dataset.h"
#include "memtable/field_host.h"
#include "memtable/store.h"

namespace vrl {

namespace {

void runHook(TvrlFieldHost& table, const TvrlCompressFieldEvent& handler, db::TField* field,
             const uint8_t*& data, int& size, std::vector<uint8_t>& scratch) {
  const int original = size;
  scratch.clear();
  handler(&table.FieldDataSet(), field, data, size, scratch);
  // A handler that fills `scratch` hands those bytes over; one that does not means "the first
  // `size` bytes of the input". Either way no size may reach past what exists.
  if (!scratch.empty()) data = scratch.data();
  size = std::clamp(size, 0, scratch.empty() ? original : static_cast<int>(scratch.size()));
}

}  // namespace

void CompressFieldValue(TvrlFieldHost& table, db::TField* field, const uint8_t*& data, int& size,
                        std::vector<uint8_t>& scratch) {
  if (table.OnCompressField) runHook(table, table.OnCompressField, field, data, size, scratch);
  else data = table.FieldStore().CompressFieldBuffer(field, data, size);
}

void DecompressFieldValue(TvrlFieldHost& table, db::TField* field, const uint8_t*& data, int& size,
                          std::vector<uint8_t>& scratch) {
  if (table.OnDecompressField) runHook(table, table.OnDecompressField, field, data, size, scratch);
  else data = table.FieldStore().DecompressFieldBuffer(field, data, size);
}

}  // namespace vrl
