#pragma once
// The compression hooks of indirect field values: a value of a field with the compress flag
// passes through the table's OnCompressField when written and OnDecompressField when read or
// compared, or through the store's default hooks when the table has no handler.
//
// Both take the bytes at hand in `data`/`size` and leave the bytes to use there: either the
// original bytes (shorter, perhaps) or bytes the handler put into `scratch`, which the caller
// owns and keeps alive while it uses `data`. `size` is kept within the bytes actually available.
// Exceptions of the handlers pass through unchanged.
#include <cstdint>
#include <vector>

namespace db {
class TField;
}  // namespace db

namespace vrl {

class TvrlFieldHost;

void CompressFieldValue(TvrlFieldHost& table, db::TField* field, const uint8_t*& data, int& size,
                        std::vector<uint8_t>& scratch);
void DecompressFieldValue(TvrlFieldHost& table, db::TField* field, const uint8_t*& data, int& size,
                          std::vector<uint8_t>& scratch);

}  // namespace vrl
