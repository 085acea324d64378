// Costs of filter expressions: compiling a text, preparing its buffer, and evaluating it per
// record. "allocs" counts heap allocations per evaluation (the hot path should have none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "db/filter_compiler.h"
#include "db/filter_eval.h"

namespace {
// Compiles and evaluates a fixed set of filter texts against one in-memory row. The replaced
// global operator new counts every allocation made through it, and BM_Evaluate takes the
// difference across its loop. Resolve serves the parser and Row serves the evaluator, both from
// kFields.
std::atomic<long> gAllocations{0};
}

// Out of line, so that the compiler does not pair an inlined new with the free below.
__attribute__((noinline)) void* operator new(size_t n) {
  // Relaxed order is enough, as the counter guards no other data.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like running out of memory, so at least one byte
  // is requested.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace db;
using rtl::Variant;

struct FieldDef {
  const char* name;
  TFieldType type;
};
const FieldDef kFields[] = {{"DTYPE", ftString}, {"NAME", ftString}, {"X", ftInteger},
                            {"BORN", ftDate}};

bool Resolve(std::string_view name, TFilterFieldInfo& info) {
  for (size_t i = 0; i < std::size(kFields); ++i)
    if (name == kFields[i].name) {
      // Field numbers count from 1 here, so NAME is 2, while Row's handle for it is the plain
      // index 1.
      info = {kFields[i].name, kFields[i].type, int(i + 1)};
      return true;
    }
  return false;
}

class Row : public TFilterEvaluator {
public:
  // Must follow the order of kFields, because a handle indexes both.
  std::vector<Variant> values{Variant("J"), Variant("Smithsonian Institution"), Variant(42),
                              Variant::FromDateTime(29000.0)};

protected:
  TFilterFieldHandle ResolveField(std::string_view name) override {
    for (size_t i = 0; i < std::size(kFields); ++i)
      if (name == kFields[i].name) return i;
    throw rtl::EDatabaseError("Field not found");
  }
  void GetFieldValue(TFilterFieldHandle field, Variant& value) override { value = values[field]; }
};

const char* const kFilters[] = {
    "DTYPE= 'J' ",
    "X IN (1, 2, 3, 5, 8, 13, 21, 34, 42, 55)",
    "NAME = 'smith*'",  // with foCaseInsensitive: a string compare node
    "X * 2 + 1 > 80 AND NOT (DTYPE = 'K')",
    "NAME LIKE '*Inst*'",
    "SUBSTRING(NAME, 2, 3) = 'mit'",
};

void BM_Compile(benchmark::State& state) {
  const char* text = kFilters[state.range(0)];
  for (auto _ : state) {
    // Parsing is inside the loop, so each pass compiles the text anew.
    TExprParser p(text, {TFilterOption::foCaseInsensitive}, {TParserOption::poExtSyntax}, Resolve);
    benchmark::DoNotOptimize(p.FilterData().data());
  }
  state.SetLabel(text);
}
BENCHMARK(BM_Compile)->DenseRange(0, std::size(kFilters) - 1);

void BM_Evaluate(benchmark::State& state) {
  const char* text = kFilters[state.range(0)];
  TExprParser p(text, {TFilterOption::foCaseInsensitive}, {TParserOption::poExtSyntax}, Resolve);
  Row row;
  row.Prepare(p.FilterData());
  // This first evaluation comes before the counter is read, so its allocations are left out.
  row.Evaluate();  // warm the per-node slots
  const long before = gAllocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(row.Evaluate());
  // kAvgIterations divides the total by the number of passes, giving allocations per evaluation.
  state.counters["allocs"] = benchmark::Counter(double(gAllocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
  state.SetLabel(text);
}
BENCHMARK(BM_Evaluate)->DenseRange(0, std::size(kFilters) - 1);

}  // namespace
