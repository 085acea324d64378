#pragma once
// A table with a field of every type the engine holds that a value can be given to directly, and
// rows for it: shared by the load tests and the fuzz targets.
#include <cstdint>
#include <string>

#include "memtable/memtable.h"

namespace fmttest {

using vrl::TvrlCustomMemTable;

// A table with a field of every type the engine holds that a value can be given to directly.
inline void defineAllTypes(TvrlCustomMemTable& t) {
  auto& d = t.FieldDefs();
  d.Add("S", db::ftString, 12);
  d.Add("SI", db::ftSmallint);
  d.Add("I", db::ftInteger);
  d.Add("W", db::ftWord);
  d.Add("B", db::ftBoolean);
  d.Add("F", db::ftFloat);
  d.Add("C", db::ftCurrency);
  d.Add("BCD", db::ftBCD);
  d.Add("D", db::ftDate);
  d.Add("T", db::ftTime);
  d.Add("DT", db::ftDateTime);
  d.Add("BY", db::ftBytes, 4);
  d.Add("VB", db::ftVarBytes, 6);
  d.Add("AI", db::ftAutoInc);
  d.Add("BL", db::ftBlob);
  d.Add("M", db::ftMemo);
  d.Add("G", db::ftGraphic);
  d.Add("FC", db::ftFixedChar, 5);
  d.Add("WS", db::ftWideString, 8);
  d.Add("LI", db::ftLargeint);
  d.Add("GU", db::ftGuid, 38);
  d.Add("TS", db::ftTimeStamp);
  d.Add("FB", db::ftFMTBcd);
  d.Add("FW", db::ftFixedWideChar, 4);
  d.Add("WM", db::ftWideMemo);
  d.Add("LW", db::ftLongWord);
  d.Add("SH", db::ftShortint);
  d.Add("BT", db::ftByte);
  d.Add("EX", db::ftExtended);
  d.Add("SG", db::ftSingle);
}

inline void addAllTypesRow(TvrlCustomMemTable& t, int n) {
  t.Append();
  auto set = [&](const char* name, const rtl::Variant& v) { t.FieldByName(name)->SetAsVariant(v); };
  set("S", rtl::Variant("r" + std::to_string(n) + "\xC3\xA9"));
  set("SI", rtl::Variant(-n));
  set("I", rtl::Variant(n * 100000));
  set("W", rtl::Variant(n + 60000));
  set("B", rtl::Variant(n % 2 == 0));
  set("F", rtl::Variant(n + 0.25));
  set("C", rtl::Variant::FromCurrency(int64_t{n} * 12345));
  set("BCD", rtl::Variant::FromCurrency(int64_t{n} * 10001));
  set("D", rtl::Variant::FromDateTime(45000 + n));
  set("T", rtl::Variant::FromDateTime(0.5));
  set("DT", rtl::Variant::FromDateTime(45000.75 + n));
  t.FieldByName("BY")->SetAsBytes({1, 2, static_cast<uint8_t>(n), 4});
  t.FieldByName("VB")->SetAsBytes({9, static_cast<uint8_t>(n)});
  t.FieldByName("BL")->SetAsBytes({0, 255, static_cast<uint8_t>(n)});
  set("M", rtl::Variant(std::string(300 + n, 'm')));
  if (n % 3 != 0) t.FieldByName("G")->SetAsBytes({7, 7, 7});
  set("FC", rtl::Variant("fc"));
  t.FieldByName("WS")->SetAsWideString(u"w\u00e9\u20ac" + std::u16string(1, static_cast<char16_t>(u'a' + n)));
  set("LI", rtl::Variant(int64_t{1} << 40));
  set("GU", rtl::Variant("{00000000-0000-0000-0000-00000000000" + std::to_string(n % 10) + "}"));
  set("TS", rtl::Variant::FromDateTime(45000.5));
  set("FB", rtl::Variant::FromCurrency(int64_t{n} * 5));
  t.FieldByName("FW")->SetAsWideString(u"\u00fcw");
  t.FieldByName("WM")->SetAsWideString(u"wide memo \u20ac");
  set("LW", rtl::Variant(int64_t{4000000000}));
  set("SH", rtl::Variant(-5));
  set("BT", rtl::Variant(200 + n));
  set("EX", rtl::Variant(1.0 / 3));
  set("SG", rtl::Variant(2.5));
  // "I" stays null in one row of three, so null flags appear among values.
  if (n % 3 == 1) t.FieldByName("I")->Clear();
  t.Post();
}

}  // namespace fmttest
