// rowpath_profile: the append and scan loops of versus_sqlite alone, for an instruction profiler.
//
//   rowpath_profile <rows> [append|byname|scan]
//
// Each loop is its own non-inlined function, so that a profiler can count it alone, e.g.
//   valgrind --tool=callgrind --toggle-collect='*AppendLoop*' rowpath_profile 100000 append
// and the count divided by the rows gives the instructions per row. The rows look like the
// comparison's: short DTYPE and DNO, a PHRASE of three words (longer than a short string holds),
// a NUM, and a 64-byte blob on every hundredth row.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/phrase_fields.h"
#include "memtable/memtable.h"

namespace {

using vrl::TvrlMemTable;

struct Row {
  std::string dtype, dno, phrase;
  double num;
  int blob;
};

std::vector<Row> MakeRows(int64_t n, std::vector<std::vector<uint8_t>>& blobs) {
  static constexpr std::array<const char*, 8> kWords = {"amber", "Basalt", "circumnavigation", "delta",
                                                        "fjord", "granite", "harbour", "phosphorescence"};
  uint64_t s = 0x5eed0001;
  auto next = [&] { return s = s * 6364136223846793005ULL + 1442695040888963407ULL; };
  std::vector<Row> rows(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    Row& r = rows[static_cast<size_t>(i)];
    r.dtype = std::string(1, static_cast<char>('J' + (next() >> 62)));
    r.dno = std::to_string(1000000 + (i * 7919) % n);
    for (int w = 0; w < 3; ++w) r.phrase += std::string(w ? " " : "") + kWords[(next() >> 40) % kWords.size()];
    if (r.phrase.size() > 30) r.phrase.resize(30);
    r.num = static_cast<double>(next() >> 11) * 0x1p-53 * 1e6;
    r.blob = -1;
    if (i % 100 == 0) {
      blobs.emplace_back(64, static_cast<uint8_t>(i));
      r.blob = static_cast<int>(blobs.size() - 1);
    }
  }
  return rows;
}

std::unique_ptr<TvrlMemTable> NewTable() {
  auto t = std::make_unique<TvrlMemTable>();
  bench::DefinePhraseFields(*t);
  t->CreateTable();
  t->Open();
  return t;
}

[[gnu::noinline]] void AppendLoop(TvrlMemTable& t, const std::vector<Row>& rows,
                                  const std::vector<std::vector<uint8_t>>& blobs) {
  db::TField* f[5] = {t.FieldByName("DTYPE"), t.FieldByName("DNO"), t.FieldByName("PHRASE"), t.FieldByName("NUM"),
                      t.FieldByName("PICT1")};
  t.DisableControls();
  for (const Row& r : rows) {
    t.Append();
    f[0]->SetAsString(r.dtype);
    f[1]->SetAsString(r.dno);
    f[2]->SetAsString(r.phrase);
    f[3]->SetAsFloat(r.num);
    if (r.blob >= 0) f[4]->SetAsBytes(blobs[static_cast<size_t>(r.blob)]);
    t.Post();
  }
  t.EnableControls();
}

[[gnu::noinline]] void AppendByNameLoop(TvrlMemTable& t, const std::vector<Row>& rows,
                                        const std::vector<std::vector<uint8_t>>& blobs) {
  t.DisableControls();
  for (const Row& r : rows) {
    t.Append();
    t.FieldByName("DTYPE")->SetAsString(r.dtype);
    t.FieldByName("DNO")->SetAsString(r.dno);
    t.FieldByName("PHRASE")->SetAsString(r.phrase);
    t.FieldByName("NUM")->SetAsFloat(r.num);
    if (r.blob >= 0) t.FieldByName("PICT1")->SetAsBytes(blobs[static_cast<size_t>(r.blob)]);
    t.Post();
  }
  t.EnableControls();
}

// Reads every field of every row; the sum keeps the reads from being dropped and is cheap beside them.
[[gnu::noinline]] uint64_t ScanLoop(TvrlMemTable& t) {
  db::TField* f[5] = {t.FieldByName("DTYPE"), t.FieldByName("DNO"), t.FieldByName("PHRASE"), t.FieldByName("NUM"),
                      t.FieldByName("PICT1")};
  uint64_t sum = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    sum += f[0]->AsString().size() + f[1]->AsString().size() + f[2]->AsString().size();
    sum += static_cast<uint64_t>(f[3]->AsFloat());
    if (!f[4]->IsNull()) sum += f[4]->AsBytes().size();
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 100000;
  const std::string what = argc > 2 ? argv[2] : "scan";
  std::vector<std::vector<uint8_t>> blobs;
  const std::vector<Row> rows = MakeRows(n, blobs);
  auto t = NewTable();
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  if (what == "byname") AppendByNameLoop(*t, rows, blobs); else AppendLoop(*t, rows, blobs);
  const auto t1 = Clock::now();
  uint64_t sum = 0;
  if (what == "scan") sum = ScanLoop(*t);
  const auto t2 = Clock::now();
  std::printf("%s %lld rows: append %.1f ms, scan %.1f ms (sum %llu)\n", what.c_str(), static_cast<long long>(n),
              std::chrono::duration<double, std::milli>(t1 - t0).count(),
              std::chrono::duration<double, std::milli>(t2 - t1).count(), static_cast<unsigned long long>(sum));
  return 0;
}
