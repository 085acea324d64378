#include "rtl/collation.h"

namespace rtl {
bool CompareLocaleStrings(uint32_t, CompareFlags, std::string_view, std::string_view, int&) {
  return false;
}
bool CompareLocaleStrings(uint32_t, CompareFlags, std::u16string_view, std::u16string_view, int&) {
  return false;
}
bool LcidToIcuLocale(uint32_t, std::string&) { return false; }
std::string IcuLocaleFromPosix(std::string_view) { return "en_US"; }
std::string ProcessIcuLocale() { return "en_US"; }
}  // namespace rtl
