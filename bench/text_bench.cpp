// Costs of the runtime's text comparisons that run inside sorting and filtering.
#include <benchmark/benchmark.h>

#include <string>

#include "rtl/collation.h"
#include "rtl/text.h"

namespace {

// The two phrases differ in case from their first letter and in length by a final s. When case is
// ignored, that s is the only difference left, so a comparison has to get through the shared text
// first.
void BM_CompareLocaleUtf8(benchmark::State& state) {
  const auto lcid = static_cast<uint32_t>(state.range(0));
  const rtl::CompareFlags flags = rtl::CompareFlags::FromBits(static_cast<uint64_t>(state.range(1)));
  int r = 0;
  for (auto _ : state) {
    rtl::CompareLocaleStrings(lcid, flags, std::string_view("Apple pie recipe"),
                              std::string_view("apple Pie recipes"), r);
    benchmark::DoNotOptimize(r);
  }
}
// User default and en-US; no switches, ignore case, ignore width + kana (folding path).
BENCHMARK(BM_CompareLocaleUtf8)->Args({0x0400, 0})->Args({0x0409, 0})->Args({0x0409, 1})->Args({0x0409, 24});

void BM_CompareLocaleUtf16Cjk(benchmark::State& state) {
  // Four leading characters are shared; the last is the same syllable in hiragana (U+3042) and in
  // katakana (U+30A2), so the outcome rests on the final character.
  const std::u16string a = u"\u4E2D\u6587\u5B57\u4E32\u3042", b = u"\u4E2D\u6587\u5B57\u4E32\u30A2";
  const rtl::CompareFlags flags = rtl::CompareFlags::FromBits(static_cast<uint64_t>(state.range(0)));
  int r = 0;
  for (auto _ : state) {
    rtl::CompareLocaleStrings(0x0404, flags, std::u16string_view(a), std::u16string_view(b), r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CompareLocaleUtf16Cjk)->Arg(0)->Arg(8);

void BM_MatchesMask(benchmark::State& state) {
  // The text has no b, so the mask fails at every length and no early success can shorten the
  // search.
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(rtl::MatchesMask(text, "*a*a*a*a*b"));
}
BENCHMARK(BM_MatchesMask)->Arg(64)->Arg(4096);

}  // namespace
