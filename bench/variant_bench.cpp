// The Variant work a filter does per record: build the field's value, compare it with a constant,
// combine Booleans. Run over many rows, this is where a heap allocation or a slow path shows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rtl/variant.h"

namespace {

using rtl::Variant;

void BM_TextEqualsConstant(benchmark::State& state) {
  const char* codes[] = {"J", "K", "J ", "j"};
  const Variant constant("J");
  for (auto _ : state) {
    int hits = 0;
    for (int i = 0; i < 1000; ++i) {
      Variant field(std::string_view(codes[i & 3]));  // short text: no allocation
      hits += VarCompareValue(field, constant) == rtl::vrEqual;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TextEqualsConstant);

void BM_IntegerRangeAndOr(benchmark::State& state) {
  const Variant low(100), high(int64_t(900));
  for (auto _ : state) {
    int hits = 0;
    for (int i = 0; i < 1000; ++i) {
      Variant field(i);
      Variant both = Or(Variant(field > low), Variant(field < high));
      hits += both.AsBoolean();
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_IntegerRangeAndOr);

void BM_DoubleArithmetic(benchmark::State& state) {
  for (auto _ : state) {
    Variant sum(0.0);
    for (int i = 0; i < 1000; ++i) sum = sum + Variant(i) * Variant(0.5);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DoubleArithmetic);

void BM_CopyLongText(benchmark::State& state) {
  const Variant text(std::string(64, 'x'));
  std::vector<Variant> copies(1000);
  for (auto _ : state) {
    for (auto& c : copies) c = text;  // shares the block, no copy of the bytes
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_CopyLongText);

}  // namespace
