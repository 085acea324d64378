// Sort keys order texts exactly as the locale comparison does.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "rtl/collation.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// Keys compare as raw unsigned bytes over their common length, and a key that is a prefix of the
// other sorts first: lengths 2 and 3 with equal leading bytes give sign(2 - 3) = -1. The result is
// cut to -1, 0 or 1 so that it can be matched directly with what CompareLocaleStrings returns.
int compareKeys(const std::string& a, const std::string& b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c != 0 ? sign(c) : sign(static_cast<int>(a.size()) - static_cast<int>(b.size()));
}

TEST(CollationSortKey, AgreesWithTheComparison) {
  std::vector<std::string> texts = {"", "a", "A", "b", "B", "ab", "aB", "Ab", "abc", "a b", "a-b", "ä", "Ä", "ae",
                                    "é", "e", "E", "zz", "Z", "1", "10", "9", "中文", "日本", "\xff", "a\xc3", "ß", "ss",
                                    "SS", "Ａ", "ａ", "あ", "ア", "I", "ı", "İ", "Σ", "ς", "σ"};
  // The fixed seed gives the same 200 extra texts on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    std::string s;
    // The index picks single bytes, not characters, so half of a two-byte letter can land in a
    // text and malformed UTF-8 is covered too. Lengths run from 0 to 4.
    for (int n = static_cast<int>(rng() % 5); n > 0; --n) s += "aAbB -_zäÄé"[rng() % 12];
    texts.push_back(s);
  }
  for (uint32_t lcid : {rtl::LOCALE_USER_DEFAULT, 0x0407u /* de-DE */, 0x0409u, 0x041Fu /* tr-TR */}) {
    for (rtl::CompareFlags flags : {rtl::CompareFlags{}, rtl::CompareFlags{rtl::CompareFlag::IgnoreCase},
                                    rtl::CompareFlags{rtl::CompareFlag::IgnoreCase, rtl::CompareFlag::IgnoreSymbols},
                                    rtl::CompareFlags{rtl::CompareFlag::IgnoreSymbols, rtl::CompareFlag::IgnoreNonSpace}}) {
      std::vector<std::string> keys(texts.size());
      for (size_t i = 0; i < texts.size(); ++i) ASSERT_TRUE(rtl::LocaleSortKey(lcid, flags, texts[i], keys[i]));
      // Pairs are tried in both directions and with themselves, so equality and the reversed sign
      // are checked as well.
      for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = 0; j < texts.size(); ++j) {
          int expected = 0;
          ASSERT_TRUE(rtl::CompareLocaleStrings(lcid, flags, texts[i], texts[j], expected));
          ASSERT_EQ(compareKeys(keys[i], keys[j]), expected) << texts[i] << " vs " << texts[j] << " lcid " << lcid;
        }
    }
  }
  std::string key;
  // Not all flags have a sort key: with IgnoreWidth the call must report false, and the caller
  // needs another way to compare.
  EXPECT_FALSE(rtl::LocaleSortKey(rtl::LOCALE_USER_DEFAULT, {rtl::CompareFlag::IgnoreWidth}, "a", key));
}

}  // namespace
