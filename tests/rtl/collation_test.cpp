#include "rtl/collation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rtl/text.h"

namespace {

using rtl::CompareFlag;
using rtl::CompareFlags;

constexpr uint32_t kEnUs = 0x0409;

std::optional<int> Cmp(uint32_t lcid, CompareFlags flags, const std::string& a, const std::string& b) {
  int r = 99;
  if (!rtl::CompareLocaleStrings(lcid, flags, a, b, r)) return std::nullopt;
  // The UTF-16 entry must agree with the UTF-8 one.
  int r16 = 99;
  EXPECT_TRUE(rtl::CompareLocaleStrings(lcid, flags, rtl::Utf8ToUtf16(a), rtl::Utf8ToUtf16(b), r16));
  EXPECT_EQ(r, r16) << a << " / " << b;
  return r;
}

// Sets a locale environment variable for the life of the object and restores it afterwards;
// the process locale is re-read either way.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
    rtl::RefreshProcessLocale();
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
    rtl::RefreshProcessLocale();
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Collation, EachSwitchDoesWhatItSays) {
  const CompareFlags none;
  const CompareFlags ic{CompareFlag::IgnoreCase};
  const CompareFlags ins{CompareFlag::IgnoreNonSpace};
  const CompareFlags isym{CompareFlag::IgnoreSymbols};
  const CompareFlags ikana{CompareFlag::IgnoreKanaType};
  const CompareFlags iw{CompareFlag::IgnoreWidth};
  const std::string resume = "resume", accented = "r\xC3\xA9sum\xC3\xA9";
  const std::string hira = "\xE3\x81\x82", kata = "\xE3\x82\xA2";  // あ ア
  const std::string fullA = "\xEF\xBC\xA1";                         // Ａ
  const std::string halfGa = "\xEF\xBD\xB6\xEF\xBE\x9E";            // ｶﾞ
  const std::string fullGa = "\xE3\x82\xAC";                        // ガ
  struct Case { CompareFlags flags; std::string a, b; bool equal; } cases[] = {
      {none, "a", "A", false},
      {ic, "a", "A", true},
      {ic, resume, accented, false},  // ignoring case keeps accents
      {ins, resume, accented, true},
      {ins, resume, "R\xC3\xA9sum\xC3\xA9", false},  // ignoring accents keeps case
      {ins + ic, resume, "R\xC3\x89SUM\xC3\x89", true},
      {none, "co-op", "coop", false},
      {isym, "co-op", "coop", true},
      {isym, "co-op", "Coop", false},
      {isym + ic, "co op!", "COOP", true},
      {none, hira, kata, false},
      {ikana, hira, kata, true},
      {ikana, fullA, "A", false},  // the kana switch leaves width alone
      {none, fullA, "A", false},
      {iw, fullA, "A", true},
      {iw, fullA, "a", false},     // the width switch leaves case alone
      {iw, halfGa, fullGa, true},  // half-width letter + voiced mark = one full-width letter
      {iw, hira, kata, false},
      {iw + ikana, "\xE3\x81\x8C", halfGa, true},  // が against ｶﾞ
      {none, "abc", "abc", true},
      // Ignoring case ignores nothing else.
      {ic, fullA, "A", false},
      {ic, fullA, "\xEF\xBD\x81", true},   // Ａ against ａ
      {ic, hira, kata, false},
      {ic, "\xEF\xBD\xB6", "\xE3\x82\xAB", false},   // ｶ against カ
      {ic, "Stra\xC3\x9F" "e", "STRASSE", true},
      {ic, "\xCE\xA3", "\xCF\x83", true},   // Σ against σ
      {ic + iw, fullA, "a", true},
      {ic + ikana, hira, kata, true},
      {ic + isym, "\xEF\xBC\xA1-b", "AB", false},
      {ins + ic, fullA, "a", true},   // primary strength ignores width as well
  };
  for (const auto& c : cases) {
    const auto r = Cmp(kEnUs, c.flags, c.a, c.b);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r == 0, c.equal) << c.a << " / " << c.b << " flags " << c.flags.Bits();
  }
}

TEST(Collation, CaseFoldingFollowsTheLocale) {
  const CompareFlags ic{CompareFlag::IgnoreCase};
  const std::string dotless = "\xC4\xB1", dotted = "\xC4\xB0";  // ı İ
  struct Case { uint32_t lcid; std::string a, b; bool equal; } cases[] = {
      {kEnUs, "I", "i", true},          {kEnUs, "I", dotless, false},
      {0x041F, "I", dotless, true},     {0x041F, "I", "i", false},   // Turkish
      {0x041F, dotted, "i", true},      {0x042C, "I", dotless, true}, // Azerbaijani
      {0x041F, "KIZ", "k" "\xC4\xB1" "z", true},
  };
  for (const auto& c : cases) {
    const auto r = Cmp(c.lcid, ic, c.a, c.b);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r == 0, c.equal) << c.a << " / " << c.b << " lcid " << std::hex << c.lcid;
  }
  // Folding keeps the order of the letters.
  EXPECT_EQ(Cmp(kEnUs, ic, "apple", "BANANA"), -1);
  EXPECT_EQ(Cmp(kEnUs, ic, "Zebra", "apple"), 1);
  EXPECT_EQ(Cmp(kEnUs, ic, "\xEF\xBC\xA1", "B"), -1);  // Ａ still before B
}

TEST(Collation, OrdersLikeTheLocale) {
  EXPECT_EQ(Cmp(kEnUs, {}, "apple", "Banana"), -1);
  EXPECT_EQ(Cmp(kEnUs, {}, "Banana", "apple"), 1);
  EXPECT_EQ(Cmp(kEnUs, {}, "a", "A"), -1);  // lower case first at the tertiary level
  EXPECT_EQ(Cmp(kEnUs, {}, "", "a"), -1);
  // Japanese weighs kana type below the tertiary level; without the switch it still counts.
  EXPECT_NE(Cmp(0x0411, {}, "\xE3\x81\x82", "\xE3\x82\xA2"), 0);
  EXPECT_EQ(Cmp(0x0411, {CompareFlag::IgnoreKanaType}, "\xE3\x81\x82", "\xE3\x82\xA2"), 0);
}

TEST(Collation, SortIdsAndRegionalOrders) {
  const std::string yi = "\xE4\xB8\x80", ding = "\xE4\xB8\x81";  // 一 丁
  EXPECT_EQ(Cmp(0x0404, {}, yi, ding), -1);  // zh-TW: stroke count
  EXPECT_EQ(Cmp(0x0804, {}, yi, ding), 1);   // zh-CN: pinyin (yi after ding)
  EXPECT_EQ(Cmp(0x20404, {}, yi, ding), -1);  // stroke by sort id
  EXPECT_EQ(Cmp(0x30404, {}, yi, ding), 1);   // bopomofo (zhuyin)
  const std::string aerger = "\xC3\x84rger";
  EXPECT_EQ(Cmp(0x0407, {}, aerger, "Affe"), 1);
  EXPECT_EQ(Cmp(0x10407, {}, aerger, "Affe"), -1);  // phone book: Ä as Ae
  EXPECT_EQ(Cmp(0x0C0A, {}, "chico", "cosa"), -1);
  EXPECT_EQ(Cmp(0x040A, {}, "chico", "cosa"), 1);   // traditional: ch after c
}

TEST(Collation, LocaleMapping) {
  struct Case { uint32_t lcid; const char* icu; } known[] = {
      {0x0409, "en_US"}, {0x0809, "en_GB"}, {0x0407, "de_DE"}, {0x040C, "fr_FR"},
      {0x0410, "it_IT"}, {0x0C0A, "es_ES"}, {0x040A, "es_ES@collation=traditional"},
      {0x0404, "zh_TW"}, {0x0804, "zh_CN"}, {0x0C04, "zh_HK"}, {0x0411, "ja_JP"},
      {0x0412, "ko_KR"}, {0x0419, "ru_RU"}, {0x041D, "sv_SE"}, {0x0406, "da_DK"},
      {0x0413, "nl_NL"}, {0x0416, "pt_BR"}, {0x0816, "pt_PT"}, {0x041F, "tr_TR"},
      {0x0415, "pl_PL"}, {0x0405, "cs_CZ"}, {0x007F, "root"}, {0x1007F, "root"},
      {0x10407, "de_DE@collation=phonebook"}, {0x30404, "zh_TW@collation=zhuyin"},
      {0x20804, "zh_CN@collation=stroke"}, {0x40C04, "zh_HK@collation=unihan"},
      {0x0007, "de"}, {0x0004, "zh"},
  };
  for (const auto& c : known) {
    std::string icu;
    ASSERT_TRUE(rtl::LcidToIcuLocale(c.lcid, icu)) << std::hex << c.lcid;
    EXPECT_EQ(icu, c.icu) << std::hex << c.lcid;
  }
  const uint32_t unknown[] = {0x7C09, 0x03FF, 0x10409 /* no sort 1 for English */, 0x50404,
                              0x1400 /* no such default */, 0x0100409 /* reserved bits */, 0x047F};
  for (uint32_t lcid : unknown) {
    std::string icu;
    EXPECT_FALSE(rtl::LcidToIcuLocale(lcid, icu)) << std::hex << lcid;
    int r = 42;
    EXPECT_FALSE(rtl::CompareLocaleStrings(lcid, {}, std::string_view("a"), std::string_view("b"), r));
    EXPECT_FALSE(rtl::CompareLocaleStrings(lcid, {}, std::u16string_view(u"a"), std::u16string_view(u"b"), r));
    EXPECT_EQ(r, 42);  // untouched on failure
  }
}

TEST(Collation, PosixLocaleNames) {
  struct Case { const char* posix; const char* icu; } cases[] = {
      {"de_DE.UTF-8", "de_DE"}, {"C.UTF-8", "en_US"}, {"C", "en_US"}, {"POSIX", "en_US"},
      {"", "en_US"}, {"sr_RS@latin", "sr_Latn_RS"}, {"de_DE@euro", "de_DE"},
      {"ja_JP.eucJP", "ja_JP"}, {"fr", "fr"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::IcuLocaleFromPosix(c.posix), c.icu) << c.posix;
}

TEST(Collation, UserDefaultWorksUnderCLocale) {
  ScopedEnv all("LC_ALL", "C");
  ScopedEnv coll("LC_COLLATE", nullptr);
  ScopedEnv lang("LANG", nullptr);
  EXPECT_EQ(rtl::ProcessIcuLocale(), "en_US");
  for (uint32_t lcid : {0x0400u, 0x0800u, 0x10400u, 0x0000u}) {
    EXPECT_EQ(Cmp(lcid, {}, "apple", "Banana"), -1) << lcid;
    EXPECT_EQ(Cmp(lcid, {CompareFlag::IgnoreCase}, "ABC", "abc"), 0) << lcid;
  }
}

TEST(Collation, UserDefaultFollowsTheProcessLocale) {
  const std::string oUmlaut = "\xC3\xB6";  // ö: a letter of its own after z in Swedish
  {
    ScopedEnv all("LC_ALL", "C");
    EXPECT_EQ(Cmp(rtl::LOCALE_USER_DEFAULT, {}, oUmlaut, "z"), -1);
  }
  {
    ScopedEnv all("LC_ALL", "sv_SE.UTF-8");
    EXPECT_EQ(rtl::ProcessIcuLocale(), "sv_SE");
    std::string icu;
    ASSERT_TRUE(rtl::LcidToIcuLocale(rtl::LOCALE_USER_DEFAULT, icu));
    EXPECT_EQ(icu, "sv_SE");
    EXPECT_EQ(Cmp(rtl::LOCALE_USER_DEFAULT, {}, oUmlaut, "z"), 1);  // the cached collator was replaced
    EXPECT_EQ(Cmp(0x041D, {}, oUmlaut, "z"), 1);
  }
}

TEST(Collation, MalformedTextIsComparedNotRead) {
  EXPECT_TRUE(Cmp(kEnUs, {}, "\xFF", "\xFE").has_value());
  EXPECT_EQ(Cmp(kEnUs, {}, "a\xE4\xB8", "a\xEF\xBF\xBD"), 0);  // a truncated sequence is U+FFFD
  EXPECT_TRUE(Cmp(kEnUs, {CompareFlag::IgnoreWidth, CompareFlag::IgnoreKanaType}, "\xC3", "x").has_value());
  int r;
  EXPECT_TRUE(rtl::CompareLocaleStrings(kEnUs, {}, std::u16string_view(u"\xD800"), std::u16string_view(u"a"), r));
}

TEST(Collation, ConcurrentComparisonsAgree) {
  const CompareFlags sets[] = {{}, {CompareFlag::IgnoreCase}, {CompareFlag::IgnoreSymbols},
                               {CompareFlag::IgnoreSymbols, CompareFlag::IgnoreCase},
                               {CompareFlag::IgnoreWidth, CompareFlag::IgnoreKanaType}};
  const uint32_t lcids[] = {0x0407, 0x0404, 0x0400};
  const char* pairs[][2] = {{"co-op", "COOP"}, {"\xEF\xBC\xA1" "b", "ab"}, {"\xE4\xB8\x80", "\xE4\xB8\x81"}};
  // Expected results, worked out on this thread first.
  std::vector<int> expected;
  for (uint32_t lcid : lcids)
    for (const auto& f : sets)
      for (const auto& p : pairs) expected.push_back(*Cmp(lcid, f, p[0], p[1]));
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        size_t k = 0;
        for (uint32_t lcid : lcids)
          for (const auto& f : sets)
            for (const auto& p : pairs) {
              int r = 99;
              if (!rtl::CompareLocaleStrings(lcid, f, std::string_view(p[0]), std::string_view(p[1]), r) ||
                  r != expected[k])
                ++failures[t];
              ++k;
            }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(expected[3 * 3 + 0], 0);  // de, symbols and case ignored: co-op == COOP
}

}  // namespace
