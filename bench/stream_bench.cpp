// Saving and loading a table in the binary format, beside copying the saved file as `cp` does.
//
//   stream_bench [--benchmark_filter=...]      rows: STREAM_BENCH_ROWS (default 1000000)
//
// The table is the one bench/versus_sqlite measures: DTYPE, DNO, PHRASE as short 8-bit texts, a
// float NUM and a 200-byte PICT1 on every 10th row. Files go to the temporary folder and are not
// synced: the cost of producing the bytes, not of waiting for the disk. The CPU column (user and
// kernel time of the benchmark thread) is the steadier figure on a busy machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/phrase_fields.h"
#include "formats/binaryformat.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"

namespace {

namespace fs = std::filesystem;
using namespace vrl;

int Rows() {
  const char* env = std::getenv("STREAM_BENCH_ROWS");
  return env ? std::atoi(env) : 1000000;
}

fs::path TempFile(const char* what) {
  return fs::temp_directory_path() / ("stream_bench_" + std::to_string(::getpid()) + "_" + what);
}

TvrlBinaryStreamFormat& Format() {
  static TvrlBinaryStreamFormat format;
  return format;
}

TvrlMemTable& Table() {
  static const std::unique_ptr<TvrlMemTable> table = [] {
    auto t = std::make_unique<TvrlMemTable>();
    bench::DefinePhraseFields(*t);
    vrl::Persistence(*t).SetDefaultFormat(&Format());
    t->Open();
    db::TField* dtype = t->FieldByName("DTYPE");
    db::TField* dno = t->FieldByName("DNO");
    db::TField* phrase = t->FieldByName("PHRASE");
    db::TField* num = t->FieldByName("NUM");
    db::TField* pict = t->FieldByName("PICT1");
    const char* words[] = {"amber", "basalt", "cobalt", "dune", "ember", "fjord", "glacier", "harbor"};
    std::vector<uint8_t> picture(200);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 37);
    const int n = Rows();
    for (int i = 0; i < n; ++i) {
      t->Append();
      dtype->SetAsString(i % 4 == 0 ? "J" : "E");
      char key[16];
      std::snprintf(key, sizeof key, "%07lld", static_cast<long long>((int64_t{i} * 7919 + 13) % n));
      dno->SetAsString(key);
      phrase->SetAsString(std::string(words[i % 8]) + " " + words[(i / 8) % 8] + " " + words[(i / 64) % 8]);
      num->SetAsFloat(i * 0.25);
      if (i % 10 == 0) pict->SetAsBytes(picture);
      t->Post();
    }
    return t;
  }();
  return *table;
}

void SaveToFile(benchmark::State& state) {
  TvrlMemTable& t = Table();
  Format().SetBufferSize(static_cast<int>(state.range(0)));
  const fs::path file = TempFile("save.vrl");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(file);
    state.ResumeTiming();
    vrl::Persistence(t).SaveToFile(file.string());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(file)));
  fs::remove(file);
}
// Arg: the format's BufferSize.
BENCHMARK(SaveToFile)->Arg(16384)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void SaveToMemory(benchmark::State& state) {
  TvrlMemTable& t = Table();
  int64_t bytes = 0;
  for (auto _ : state) {
    rtl::TMemoryStream stream;
    vrl::Persistence(t).SaveToStream(stream);
    bytes = stream.Size();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(SaveToMemory)->Unit(benchmark::kMillisecond);

// A stream that takes every byte and keeps none: the image's encoding alone.
class TDiscardStream : public rtl::TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    position_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    if (origin == rtl::TSeekOrigin::soBeginning) position_ = offset;
    else if (origin == rtl::TSeekOrigin::soCurrent) position_ += offset;
    return position_;
  }
  void SetSize(int64_t) override {}

private:
  int64_t position_ = 0;
};

void SaveEncodingOnly(benchmark::State& state) {
  TvrlMemTable& t = Table();
  for (auto _ : state) {
    TDiscardStream stream;
    vrl::Persistence(t).SaveToStream(stream);
  }
}
BENCHMARK(SaveEncodingOnly)->Unit(benchmark::kMillisecond);

void LoadFromFile(benchmark::State& state) {
  const fs::path file = TempFile("load.vrl");
  vrl::Persistence(Table()).SaveToFile(file.string());
  for (auto _ : state) {
    TvrlMemTable loaded;
    vrl::Persistence(loaded).SetDefaultFormat(&Format());
    vrl::Persistence(loaded).LoadFromFile(file.string());
    state.PauseTiming();   // freeing the loaded table is not the load
    loaded.Close();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(file)));
  fs::remove(file);
}
BENCHMARK(LoadFromFile)->Unit(benchmark::kMillisecond);

// The floor: the same bytes moved file to file through one buffer.
void CopySavedFile(benchmark::State& state) {
  const fs::path from = TempFile("from.vrl");
  const fs::path to = TempFile("to.vrl");
  vrl::Persistence(Table()).SaveToFile(from.string());
  std::vector<char> buffer(1 << 17);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(to);
    state.ResumeTiming();
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) std::fwrite(buffer.data(), 1, n, out);
    std::fclose(in);
    std::fclose(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(from)));
  fs::remove(from);
  fs::remove(to);
}
BENCHMARK(CopySavedFile)->Unit(benchmark::kMillisecond);

}  // namespace
