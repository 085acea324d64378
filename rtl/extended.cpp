#include "rtl/extended.h"

namespace rtl {
void DoubleToExtended(double, uint8_t out[10]) {
  for (int i = 0; i < 10; ++i) out[i] = 0;
}
double ExtendedToDouble(const uint8_t[10]) { return 0; }
}  // namespace rtl
