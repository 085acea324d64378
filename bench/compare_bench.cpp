// Sorting record keys through TvrlCommon::CompareRecordKeys, beside std::sort of the same keys
// held as plain C++ values: the cost of reading stored slots under the table's comparison rules.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "memtable/memtable.h"

namespace {

using namespace vrl;

// Times sorts of one shared data set in three forms: record pointers compared by the table's
// rules, the same pointers compared by direct slot reads, and plain values. The data is built on
// first use and never reordered, since each pass sorts a fresh copy made while the clock is
// stopped. A separate group times single comparisons without sorting. This count sizes the data
// set and also scales the reported item rate.
constexpr int kRecords = 300000;

// One table with kRecords unstored records holding a random name (8 to 12 letters) and age.
struct Data {
  // Fills the slots directly instead of going through field assignment: one presence byte, then
  // the value. The records are allocated but never inserted in the table.
  Data() {
    table.FieldDefs().Add("Name", db::ftString, 20);
    table.FieldDefs().Add("Age", db::ftInteger);
    table.Open();
    // The fixed seed repeats the same sequence, so runs of one build sort the same keys.
    std::mt19937 rng(42);
    // Both bounds are included. With 100 possible ages, about 3000 records share each one, so the
    // sorts by age and name often have to go on to the name.
    std::uniform_int_distribution<int> len(8, 12), letter(0, 51), age(0, 99);
    db::TField* name = table.FieldByName("Name");
    db::TField* ageField = table.FieldByName("Age");
    for (int i = 0; i < kRecords; ++i) {
      std::string s(static_cast<size_t>(len(rng)), ' ');
      for (char& c : s) {
        const int l = letter(rng);
        // 0 to 25 give 'a' to 'z' and 26 to 51 give 'A' to 'Z'; 30, for example, becomes 'A' + 4,
        // which is 'E'.
        c = static_cast<char>(l < 26 ? 'a' + l : 'A' + l - 26);
      }
      const int32_t a = age(rng);
      PvrlRecord r = table.Common().InternalAllocRecord();
      uint8_t* ns = table.Common().GetFieldPointer(r, name);
      ns[0] = kPresenceValue;
      // Copies the letters without a terminator. BM_RecordsDirect_String compares with strcmp, so
      // it relies on the byte after the name being zero already.
      std::copy(s.begin(), s.end(), ns + 1);
      uint8_t* as = table.Common().GetFieldPointer(r, ageField);
      as[0] = kPresenceValue;
      // The number starts one byte into its slot, so its address need not be aligned for an
      // int32_t.
      WriteUnaligned(as + 1, a);
      records.push_back(r);
      // Moved only after the letters were copied into the record. The three vectors stay parallel:
      // index i is the same person in each.
      names.push_back(std::move(s));
      ages.push_back(a);
    }
  }
  // The table does not hold these records, so they are freed here; members are destroyed after
  // this body, so the table still exists for it.
  ~Data() {
    for (PvrlRecord r : records) table.Common().InternalFreeRecord(r, true, false);
  }
  TvrlMemTable table;
  std::vector<PvrlRecord> records;
  std::vector<std::string> names;
  std::vector<int32_t> ages;
};

// Built once, on the first call. The callers reach it before their timed loop, so the construction
// is not measured.
Data& data() {
  static Data d;
  return d;
}

void sortRecords(benchmark::State& state, const char* fields) {
  Data& d = data();
  TvrlFieldList list;
  // The field text is parsed once, outside the loop, so only comparing and sorting are timed.
  list.Build(&d.table, fields);
  const TvrlCommon& store = d.table.Common();
  for (auto _ : state) {
    state.PauseTiming();
    // Without a fresh copy, every pass after the first would sort input already in order. Only
    // pointers are copied; the records stay where they are.
    std::vector<PvrlRecord> v = d.records;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [&](PvrlRecord a, PvrlRecord b) {
      // Equal keys give 0 and so false, as the strict ordering of std::sort requires.
      return store.CompareRecordKeys(list, 0, a, b, false, false, false, 0) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Moves the keys themselves: for names that means whole strings, where sortRecords swaps only
// pointers.
template <typename T, typename Less>
void sortPlain(benchmark::State& state, const std::vector<T>& keys, Less less) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<T> v = keys;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), less);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Records_Integer(benchmark::State& s) { sortRecords(s, "Age"); }
void BM_Records_StringLocale(benchmark::State& s) { sortRecords(s, "Name"); }
// The ":L" after the field name is all that differs from the locale run.
void BM_Records_StringOrdinal(benchmark::State& s) { sortRecords(s, "Name:L"); }
void BM_Records_AgeThenNameOrdinal(benchmark::State& s) { sortRecords(s, "Age;Name:L"); }
void BM_Records_AgeThenNameLocale(benchmark::State& s) { sortRecords(s, "Age;Name"); }

void BM_StdSort_Integer(benchmark::State& s) { sortPlain(s, data().ages, std::less<int32_t>()); }
void BM_StdSort_String(benchmark::State& s) { sortPlain(s, data().names, std::less<std::string>()); }
void BM_StdSort_AgeThenName(benchmark::State& s) {
  // Built before sortPlain starts its loop. A pair compares its second part only when the first is
  // equal, so (30, "b") comes before (30, "c") and both before (31, "a").
  std::vector<std::pair<int32_t, std::string>> keys;
  for (size_t i = 0; i < data().ages.size(); ++i) keys.emplace_back(data().ages[i], data().names[i]);
  sortPlain(s, keys, std::less<std::pair<int32_t, std::string>>());
}

// The same record pointers sorted by reading their slots directly: the share of the cost that
// comes from chasing scattered records rather than from the comparison rules.
void BM_RecordsDirect_Integer(benchmark::State& s) {
  const int ofs = data().table.Common().GetFieldDataOffset(data().table.FieldByName("Age"));
  sortPlain(s, data().records, [ofs](PvrlRecord a, PvrlRecord b) {
    // The offset is the same for every record, so it is looked up once; the + 1 steps over the
    // presence byte, which needs no test because every record has an age.
    return ReadUnaligned<int32_t>(a->Data + ofs + 1) < ReadUnaligned<int32_t>(b->Data + ofs + 1);
  });
}
void BM_RecordsDirect_String(benchmark::State& s) {
  const int ofs = data().table.Common().GetFieldDataOffset(data().table.FieldByName("Name"));
  sortPlain(s, data().records, [ofs](PvrlRecord a, PvrlRecord b) {
    return std::strcmp(reinterpret_cast<const char*>(a->Data + ofs + 1), reinterpret_cast<const char*>(b->Data + ofs + 1)) < 0;
  });
}

// One comparison of two records already in cache: the cost of the rules alone.
void compareTwo(benchmark::State& state, const char* fields) {
  Data& d = data();
  TvrlFieldList list;
  list.Build(&d.table, fields);
  const TvrlCommon& store = d.table.Common();
  size_t i = 0;
  for (auto _ : state) {
    // The mask keeps to the first 16 records so that they stay in cache; at i = 15 the pair is
    // record 15 and record 0.
    benchmark::DoNotOptimize(store.CompareRecordKeys(list, 0, d.records[i & 15], d.records[(i + 1) & 15], false,
                                                     false, false, 0));
    ++i;
  }
}
void BM_CompareTwo_Integer(benchmark::State& s) { compareTwo(s, "Age"); }
void BM_CompareTwo_StringOrdinal(benchmark::State& s) { compareTwo(s, "Name:L"); }
void BM_CompareTwo_StringLocale(benchmark::State& s) { compareTwo(s, "Name"); }
BENCHMARK(BM_CompareTwo_Integer);
BENCHMARK(BM_CompareTwo_StringOrdinal);
BENCHMARK(BM_CompareTwo_StringLocale);

BENCHMARK(BM_Records_Integer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsDirect_Integer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort_Integer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Records_StringOrdinal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Records_StringLocale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsDirect_String)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort_String)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Records_AgeThenNameOrdinal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Records_AgeThenNameLocale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort_AgeThenName)->Unit(benchmark::kMillisecond);

}  // namespace
