/*
 * Supplies the identity field map, built once on first use, and stops the build on a host that is
 * not little-endian.
 */
#include "db/filter_nodes.h"

#include <bit>

namespace db {

static_assert(std::endian::native == std::endian::little,
              "filter buffers are read and written with host-order memcpy");

const TFilterFieldMap& DefaultFilterFieldMap() {
  static const TFilterFieldMap map = [] {
    TFilterFieldMap m{};
    for (int t = 0; t < kFieldTypeCount; ++t) m[size_t(t)] = uint16_t(t);
    return m;
  }();
  return map;
}

}  // namespace db
