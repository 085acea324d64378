/*
 * Checks the rtl text routines on literal inputs: UTF-8 and UTF-16 conversion, truncation, case
 * mapping, trimming, comparison and mask matching. Input bytes are written as hex escapes, so the
 * expectations hold whatever encoding the compiler assumes for the source. Larger groups of cases
 * sit in local tables that a loop runs through, streaming the input into the failure message. The
 * tests share no objects, but the locale test changes the LC_ALL variable of the whole process and
 * has to put it back before it ends.
 */
#include "rtl/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rtl/collation.h"

namespace {

using namespace std::string_literals;

// The UTF-8 form of U+FFFD, which stands in for input that cannot be decoded.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Text, Utf8Utf16RoundTrip) {
  const std::string s = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // A é 中 😀
  const std::u16string w = rtl::Utf8ToUtf16(s);
  EXPECT_EQ(w, u"A\u00E9\u4E2D\U0001F600");
  EXPECT_EQ(rtl::Utf16ToUtf8(w), s);
  // Code units are counted, not characters: A, é and 中 take one each and the emoji takes a
  // surrogate pair, giving 5.
  EXPECT_EQ(rtl::Utf16Length(s), 5u);
  EXPECT_EQ(rtl::Utf8ToUtf16(""), u"");
  EXPECT_EQ(rtl::Utf8ToUtf16("a\0b"s), u"a\0b"s);  // embedded zeros are text like any other
  EXPECT_TRUE(rtl::IsAscii("abc\x7F"));
  EXPECT_FALSE(rtl::IsAscii(s));
}

// A cut-off but so far valid sequence collapses into one U+FFFD, while bytes that cannot start or
// continue a sequence are replaced one by one. After ED only 80 to 9F may follow, so ED A0 80
// fails at its second byte and yields three replacements. After F4 the limit is 8F, so F4 90 80 80
// yields four.
TEST(Text, MalformedUtf8BecomesReplacement) {
  struct Case { std::string in; std::u16string want; } cases[] = {
      {"\xC3", u"\uFFFD"},                              // truncated two-byte sequence
      {"a\xE4\xB8", u"a\uFFFD"},                        // truncated three-byte sequence: one U+FFFD
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},          // an encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                    // overlong
      {"\xFF" "b", u"\uFFFDb"},
      {"\x80\x80", u"\uFFFD\uFFFD"},                    // stray continuation bytes
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::Utf8ToUtf16(c.in), c.want) << c.in;
    // The length function has to agree with the converter on bad input too, or a buffer sized from
    // it would not fit the converted text.
    EXPECT_EQ(rtl::Utf16Length(c.in), c.want.size()) << c.in;
  }
}

TEST(Text, UnpairedSurrogatesBecomeReplacement) {
  EXPECT_EQ(rtl::Utf16ToUtf8(u"\xD800"), kFffd);
  EXPECT_EQ(rtl::Utf16ToUtf8(u"a\xDC00z"), "a" + kFffd + "z");
  // The first D83D has no trail unit after it and is replaced; the second pairs with DE00 and
  // gives the emoji.
  EXPECT_EQ(rtl::Utf16ToUtf8(u"\xD83D\xD83D\xDE00"), kFffd + "\xF0\x9F\x98\x80");
}

TEST(Text, TruncateUtf8KeepsWholeCharacters) {
  const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";  // 中文字, 3 bytes each
  // Indexed by the byte limit: with max = 5 the second character would need 6 bytes, so the cut
  // falls back to 3.
  const size_t want[] = {0, 0, 0, 3, 3, 3, 6, 6, 6, 9, 9};
  for (size_t max = 0; max <= 10; ++max)
    EXPECT_EQ(rtl::TruncateUtf8(cjk, max), cjk.substr(0, want[max])) << max;
  const std::string emoji = "x\xF0\x9F\x98\x80";
  EXPECT_EQ(rtl::TruncateUtf8(emoji, 4), "x");
  EXPECT_EQ(rtl::TruncateUtf8(emoji, 5), emoji);
  // An ill-formed tail is not split either, and nothing past the input is read.
  EXPECT_EQ(rtl::TruncateUtf8("a\xE4\xB8", 2), "a");
  // FF can never be part of a sequence, so each such byte stands alone and a cut between two of
  // them is allowed. E4 B8 above counts as one unit and is dropped whole.
  EXPECT_EQ(rtl::TruncateUtf8("a\xFF\xFF", 2), "a\xFF");
}

TEST(Text, TruncateUtf16KeepsSurrogatePairs) {
  const std::u16string s = u"a\U0001F600b";
  EXPECT_EQ(rtl::TruncateUtf16(s, 0), u"");
  EXPECT_EQ(rtl::TruncateUtf16(s, 1), u"a");
  // Two units would end between the halves of the emoji's pair, so the result backs up to one
  // unit.
  EXPECT_EQ(rtl::TruncateUtf16(s, 2), u"a");
  EXPECT_EQ(rtl::TruncateUtf16(s, 3), u"a\U0001F600");
  EXPECT_EQ(rtl::TruncateUtf16(s, 9), s);
  EXPECT_EQ(rtl::TruncateUtf16(u"\x4E2D\x6587\x5B57", 2), u"\x4E2D\x6587");
  EXPECT_EQ(rtl::TruncateUtf16(u"a\xD800z", 2), u"a\xD800");  // an unpaired lead is one unit
}

// The Ascii variants change a-z and A-Z and pass other bytes through. The Ansi variants map full
// Unicode, where the result can have a different number of characters: ß becomes SS.
TEST(Text, CaseMapping) {
  EXPECT_EQ(rtl::UpperCaseAscii("abc\xC3\xA9xyz"), "ABC\xC3\xA9XYZ");  // é stays
  EXPECT_EQ(rtl::LowerCaseAscii("ABC\xC3\x89XYZ"), "abc\xC3\x89xyz");  // É stays
  EXPECT_EQ(rtl::AnsiUpperCase("stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9"), "STRASSE \xC3\x89T\xC3\x89");
  EXPECT_EQ(rtl::AnsiLowerCase("\xC3\x84\xC3\x96\xC3\x9C Abc"), "\xC3\xA4\xC3\xB6\xC3\xBC abc");
  EXPECT_EQ(rtl::AnsiUpperCase(u"\u00E9\u03B1"), u"\u00C9\u0391");
  EXPECT_EQ(rtl::AnsiLowerCase(u"\u00C9\u0391"), u"\u00E9\u03B1");
  EXPECT_EQ(rtl::AnsiUpperCase("\xFF" "a"), kFffd + "A");  // repaired, never read past the end
  EXPECT_EQ(rtl::AnsiUpperCase(""), "");
}

TEST(Text, CaseMappingFollowsTheProcessLocale) {
  const char* old = std::getenv("LC_ALL");
  // The text is copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "tr_TR.UTF-8", 1);
  // The refresh follows each change of the environment, here and after the restore, so that the
  // mappings work from the current LC_ALL.
  rtl::RefreshProcessLocale();
  EXPECT_EQ(rtl::AnsiUpperCase("i"), "\xC4\xB0");  // dotted capital I
  EXPECT_EQ(rtl::AnsiLowerCase("I"), "\xC4\xB1");  // dotless small i
  // The ASCII mapping must ignore the locale, so identifiers and keywords fold the same way under
  // Turkish rules.
  EXPECT_EQ(rtl::UpperCaseAscii("i"), "I");
  // A variable that was unset is removed again rather than set to an empty string, which is a
  // different state for getenv.
  if (old) setenv("LC_ALL", saved.c_str(), 1);
  else unsetenv("LC_ALL");
  rtl::RefreshProcessLocale();
}

TEST(Text, Trim) {
  EXPECT_EQ(rtl::Trim("\t  ab c \r\n"), "ab c");
  EXPECT_EQ(rtl::TrimLeft("\x01 ab "), "ab ");
  EXPECT_EQ(rtl::TrimRight(" ab\x1F "), " ab");
  EXPECT_EQ(rtl::Trim(" \t\n"), "");
  // C2 A0 is a no-break space. Both bytes lie above 0x20 when taken as unsigned; compared as
  // signed char they would be negative and get trimmed.
  EXPECT_EQ(rtl::Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // only bytes <= ' '
}

// The result is the difference of the first unequal bytes, or the difference in length when one
// text is a prefix of the other: "ab" against "abcd" gives 2 - 4 = -2. CompareText folds to upper
// case first, so "a" against "B" gives 'A' - 'B' = -1. The é row shows that bytes are compared as
// unsigned: 0xC3 - 'E' is 195 - 69 = 126.
TEST(Text, OrdinalComparisonsReturnRawDifferences) {
  struct Case { const char* a; const char* b; int str, text; } cases[] = {
      {"abc", "abd", -1, -1},
      {"b", "a", 1, 1},
      {"a", "c", -2, -2},
      {"abc", "ab", 1, 1},
      {"ab", "abcd", -2, -2},
      {"ABC", "abd", 'B' - 'b', -1},
      {"a", "B", 'a' - 'B', -1},
      {"Hello", "hELLO", 'H' - 'h', 0},
      {"\xC3\xA9", "e", 0xC3 - 'e', 0xC3 - 'E'},
      {"", "", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::CompareStr(c.a, c.b), c.str) << c.a << " " << c.b;
    EXPECT_EQ(rtl::CompareText(c.a, c.b), c.text) << c.a << " " << c.b;
    EXPECT_EQ(rtl::SameText(c.a, c.b), c.text == 0);
  }
  EXPECT_FALSE(rtl::SameText("\xC3\xA9", "\xC3\x89"));  // é / É: only a-z fold
}

// Collation puts letters in dictionary order, so a lower-case "apple" comes before "Banana". The
// Text variants ignore case but still tell accented letters from plain ones.
TEST(Text, LocaleComparisons) {
  EXPECT_LT(rtl::AnsiCompareStr("apple", "Banana"), 0);  // ordinal would put "B" first
  EXPECT_GT(rtl::CompareStr("apple", "Banana"), 0);
  EXPECT_NE(rtl::AnsiCompareStr("a", "A"), 0);
  EXPECT_EQ(rtl::AnsiCompareText("stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"), 0);
  EXPECT_NE(rtl::AnsiCompareText("resume", "r\xC3\xA9sum\xC3\xA9"), 0);
  EXPECT_TRUE(rtl::AnsiSameText("Abc", "aBC"));
  EXPECT_EQ(rtl::AnsiCompareStr("b", "a"), 1);
}

// A mask has to cover the whole text. Letters a-z fold in literals and in sets, "?" takes one code
// point rather than one byte, and a "-" at either end of a set is a literal. An empty set matches
// nothing, so its negation "[!]" matches one character of whatever kind.
TEST(Text, MatchesMask) {
  struct Case { std::string text, mask; bool want; } cases[] = {
      {"ABC", "a?c", true},
      {"abc", "a?c", true},
      {"ABCD", "a?c", false},
      {"AC", "a?c", false},
      {"ABC", "a?c*", true},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "?", false},
      {"hello.txt", "*.txt", true},
      {"hello.txt.bak", "*.txt", false},
      {"b", "[a-c]", true},
      {"B", "[a-c]", true},
      {"b", "[A-C]", true},
      {"d", "[a-c]", false},
      {"d", "[!a-c]", true},
      {"b", "[!a-c]", false},
      {"x", "[xyz]", true},
      {"-", "[a-]", true},
      {"-", "[-a]", true},
      {"b", "[c-a]", false},         // reversed range: empty
      {"x", "[]", false},
      {"x", "[!]", true},
      {"]", "[]]", false},           // "[]" then a literal "]" which needs a second character
      {"50%", "50%", true},
      {"50x", "50%", false},
      {"a_b", "a_b", true},
      {"axb", "a_b", false},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD?", true},  // 中文 against 中?: code points
      {"\xE4\xB8\xAD\xE6\x96\x87", "??", true},
      {"\xE4\xB8\xAD\xE6\x96\x87", "?", false},
      {"\xE4\xB8\xAD", "[\xE4\xB8\x80-\xE9\xBF\xBF]", true},  // CJK range
      {"\xC3\xA9", "\xC3\x89", false},  // é against É: only a-z fold
      {"aXbXc", "a*b*c", true},
      {"abcabd", "*ab?", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ppx", false},
      {"**", "\\*\\*", false},  // no escape character: "\" is literal
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::MatchesMask(c.text, c.mask), c.want) << c.text << " ~ " << c.mask;
}

// A set without its closing bracket is an error even when the text is empty or already differs
// earlier: "x" fails at the "a" of "ab[c", yet the call still raises. The position in the message
// counts from 1, so the bracket at offset 2 is reported as 3.
TEST(Text, MatchesMaskMalformedRaises) {
  EXPECT_THROW(rtl::MatchesMask("abc", "[abc"), rtl::EMaskException);
  EXPECT_THROW(rtl::MatchesMask("", "[!"), rtl::EMaskException);
  try {
    rtl::MatchesMask("x", "ab[c");
    FAIL();
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "'ab[c' is an invalid mask at (3)");
  }
}

TEST(Text, MatchesMaskHasNoExponentialBacktracking) {
  // A naive recursive matcher needs on the order of n^k steps here; this one is O(n * m).
  const std::string text(20000, 'a');
  // Failure is the costly case: without a b in the text, a backtracking matcher would try the ten
  // earlier stars at a huge number of position combinations before giving up.
  EXPECT_FALSE(rtl::MatchesMask(text, "*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(rtl::MatchesMask(text + "b", "*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(rtl::MatchesMask(text, "**********a"));
}

}  // namespace
