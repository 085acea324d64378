// saveload_profile: one save or one load of the versus_sqlite table's shape in a fresh process,
// for profiling the cold phase alone (perf record -g -- saveload_profile load FILE).
//
//   saveload_profile make ROWS FILE   builds the table and saves it to FILE (untimed)
//   saveload_profile save ROWS FILE   builds the table, then times its first save to FILE
//   saveload_profile load FILE        times one load of FILE into a fresh table
//
// Prints the phase's milliseconds and the page faults and context switches it met.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/binaryformat.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"

namespace {

using namespace vrl;

void build(TvrlMemTable& t, long rows) {
  t.FieldDefs().Add("DTYPE", db::ftString, 20);
  t.FieldDefs().Add("DNO", db::ftString, 10);
  t.FieldDefs().Add("PHRASE", db::ftString, 30);
  t.FieldDefs().Add("NUM", db::ftFloat);
  t.FieldDefs().Add("PICT1", db::ftBlob);
  t.Open();
  const char* words[] = {"amber", "Basalt", "cedar", "delta", "ember", "fjord", "garnet", "harbor"};
  db::TField* dtype = t.FieldByName("DTYPE");
  db::TField* dno = t.FieldByName("DNO");
  db::TField* phrase = t.FieldByName("PHRASE");
  db::TField* num = t.FieldByName("NUM");
  db::TField* pict = t.FieldByName("PICT1");
  uint64_t s = 0x5eed0001;
  for (long i = 0; i < rows; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    t.Append();
    dtype->SetAsString(std::string(1, static_cast<char>('A' + (s >> 59) % 4)) + "TYPE");
    dno->SetAsString(std::to_string((i * 7919) % 10000000));
    phrase->SetAsString(std::string(words[(s >> 40) % 8]) + " " + words[(s >> 44) % 8] + " " + words[(s >> 48) % 8]);
    num->SetAsFloat(static_cast<double>(s >> 40) / 1000.0);
    if (i % 100 == 0) pict->SetAsBytes(std::vector<uint8_t>(64, static_cast<uint8_t>(i)));
    t.Post();
  }
}

struct Probe {
  rusage before{};
  std::chrono::steady_clock::time_point start;
  Probe() {
    getrusage(RUSAGE_SELF, &before);
    start = std::chrono::steady_clock::now();
  }
  void print(const char* what) const {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%s: %.1f ms, page faults %ld, voluntary switches %ld\n", what, ms, after.ru_minflt - before.ru_minflt,
                after.ru_nvcsw - before.ru_nvcsw);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  TvrlBinaryStreamFormat format;
  if ((mode == "make" || mode == "save") && argc == 4) {
    TvrlMemTable t;
    build(t, std::atol(argv[2]));
    const Probe p;
    Persistence(t).SaveToFileViaFormat(argv[3], &format);
    if (mode == "save") p.print("save");
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (mode == "load" && argc == 3) {
    TvrlMemTable t;
    const Probe p;
    Persistence(t).LoadFromFileViaFormat(argv[2], &format);
    p.print("load");
    std::printf("%d rows\n", static_cast<int>(t.RecordCount()));
    std::fflush(stdout);
    std::_Exit(0);   // the table's teardown is no part of the phase profiled
  }
  std::fprintf(stderr, "usage: saveload_profile make|save ROWS FILE | load FILE\n");
  return 2;
}
