// versus_sqlite: the in-memory table beside SQLite's in-memory database, phase by phase, on the
// same generated rows.
//
//   versus_sqlite [rows ...]        (default: 100000 1000000)
//
// Each engine runs in a child process of its own so that its peak memory (the child's
// ru_maxrss) is its alone; the child sends its timings and its answers back through a pipe, and
// the parent prints both side by side after checking that the answers agree. A disagreement is a
// wrong result in one of the engines, not a slow one: the program then says what differs and
// exits with status 1.
//
// Both children generate the same rows from the same seeded generator before anything is timed,
// so the generated input is part of each child's memory from the start (printed as the baseline).
// Every phase runs kRuns times on the same state: whatever a run leaves behind (a table, an
// index, a file) is rebuilt or dropped between runs, outside the timed region. That is the warm
// figure, and the warm children are the ones whose answers are checked.
//
// Users meet the first run of a phase in a fresh process, with cold allocators, caches and
// lazily built state, so the program also times each phase cold: one more child per engine and
// phase generates the rows, runs untimed (once) only the phases that build what the timed phase
// starts from (the append, the index a Locate goes through, the save a load reads), then times the
// phase once and exits. The table prints cold and warm side by side; the goals hold for cold.
// VERSUS_SQLITE_COLD=text in the environment runs only the cold children of the phases whose name
// contains the text, or one of the texts between '|' (the others print n/a): a quicker look at a
// few phases while working on them.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unicode/ucol.h>
#include <unicode/uversion.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/phrase_fields.h"
#include "formats/binaryformat.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "rtl/collation.h"

namespace {

using namespace vrl;

// StatsOf takes v[kRuns / 2] as the median, which is a true middle value only for an odd count: 3
// runs give index 1 of 0..2. The count also sizes the timing arrays in Report.
constexpr int kRuns = 3;
// The phase names spell this number out as text, so a change here needs the same change in
// kPhaseNames.
constexpr int kLocates = 10000;
constexpr int kFirstRows = 10;
// Must stay a multiple of 8, because GenerateRows fills a blob with whole 8-byte copies. A size of
// 60 would make the eighth copy, at offset 56, run past the end of the vector.
constexpr int kBlobBytes = 64;
constexpr int kBlobEvery = 100;
// Counts bytes, not characters, and matches the width of 30 given to PHRASE in both engines. Row
// keeps the length in a uint8_t, so a value above 255 would not fit there.
constexpr size_t kPhraseBytes = 30;
// DNO holds 7 digits, so the row numbers it permutes must stay below 10^7.
constexpr int64_t kMaxRows = 10000000;
constexpr uint64_t kRowSeed = 0x5eed0001;
constexpr uint64_t kKeySeed = 0x5eed0002;

// ---- Generated rows -----------------------------------------------------------------------------

// Knuth's MMIX constants; the high bits are the good ones, so draws take them.
struct Lcg {
  uint64_t state;
  explicit Lcg(uint64_t seed) : state(seed) {}
  uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
  }
  // Reduces the upper 32 bits of a draw to 0..n-1. It divides by n, so n must not be zero.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) % n); }
};

// Capitals and accented words make the locale order and the ordinal order differ, and the long
// ones make three-word phrases overflow the field so that cutting is exercised too.
constexpr std::array<const char*, 16> kWords = {
    "amber",  "Basalt",  "circumnavigation", "delta",  "\xC3\x89" "chelle", "fjord",
    "granite", "harbour", "\xC3\x8Ele",       "juniper", "kelp",            "lagoon",
    "meadow", "n\xC3\xA9v\xC3\xA9", "phosphorescence", "Z\xC3\xBCrich"};
constexpr std::array<char, 4> kTypes = {'J', 'K', 'L', 'M'};

// The text fields are zero-terminated inside the row, so a row needs no allocation of its own and
// the SQLite inserts can bind straight to these bytes. Only the blobs live elsewhere, reached
// through the index.
struct Row {
  char dtype[2];
  char dno[8];
  char phrase[kPhraseBytes + 1];
  uint8_t phraseLength;
  double num;
  int32_t blob;   // index into Rows::blobs, -1 for null
  std::string_view Phrase() const { return {phrase, phraseLength}; }
};

struct Rows {
  std::vector<Row> rows;
  std::vector<std::vector<uint8_t>> blobs;
};

// Finds the smallest step from 7919 upward that shares no factor with n. Multiplying by such a
// step modulo n reaches each value below n exactly once, so the DNO values are unique yet
// scattered over the rows. For n = 100000 the step is 7919; for n = 7919 it would be 7920.
int64_t DnoStep(int64_t n) {
  int64_t s = 7919;
  while (std::gcd(s, n) != 1) ++s;
  return s;
}

// n <= kMaxRows, so the value always fits the seven digits.
void FormatDno(int64_t i, int64_t n, int64_t step, char (&out)[8]) {
  // With n = 100000 and step 7919, row 1 gives 7932, written as 0007932, and row 13 gives 102960 %
  // 100000 = 2960, written as 0002960. The digits are filled from the right, so leading zeros come
  // by themselves and text order equals number order.
  int64_t v = (i * step + 13) % n;
  for (int d = 6; d >= 0; --d, v /= 10) out[d] = static_cast<char>('0' + v % 10);
  out[7] = 0;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
size_t CutUtf8(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  // s[n] is the first byte that would be cut off. If it is a continuation byte, a character
  // straddles the limit and the cut moves back to where that character starts. With limit 30 and a
  // two-byte character at bytes 29 and 30, s[30] is a continuation byte, so n becomes 29 and the
  // whole character is dropped.
  size_t n = limit;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Draw order per row: DTYPE, the three words, NUM, then on every kBlobEvery-th row the blob's
// bytes eight at a time.
Rows GenerateRows(int64_t n) {
  Rows out;
  out.rows.resize(static_cast<size_t>(n));
  const int64_t step = DnoStep(n);
  // The fixed seed lets each child build identical rows by itself. Adding, removing or reordering
  // a draw changes all rows after it, though both engines still see the same data.
  Lcg rng(kRowSeed);
  std::string phrase;
  for (int64_t i = 0; i < n; ++i) {
    Row& r = out.rows[static_cast<size_t>(i)];
    r.dtype[0] = kTypes[rng.below(kTypes.size())];
    r.dtype[1] = 0;
    FormatDno(i, n, step, r.dno);
    phrase.clear();
    for (int w = 0; w < 3; ++w) {
      if (w) phrase += ' ';
      phrase += kWords[rng.below(kWords.size())];
    }
    r.phraseLength = static_cast<uint8_t>(CutUtf8(phrase, kPhraseBytes));
    std::memcpy(r.phrase, phrase.data(), r.phraseLength);
    r.phrase[r.phraseLength] = 0;
    // Dropping 11 bits leaves 53, as many as a double holds exactly. Scaling by 2^-53 gives a
    // value from 0 up to but not including 1, which is then stretched towards a million.
    r.num = static_cast<double>(rng.next() >> 11) * 0x1p-53 * 1e6;
    r.blob = -1;
    // Rows 0, 100, 200 and so on get a blob, so 100000 rows carry 1000 of them and even a one-row
    // table has one.
    if (i % kBlobEvery == 0) {
      std::vector<uint8_t> blob(kBlobBytes);
      for (int b = 0; b < kBlobBytes; b += 8) {
        const uint64_t v = rng.next();
        std::memcpy(blob.data() + b, &v, 8);
      }
      r.blob = static_cast<int32_t>(out.blobs.size());
      out.blobs.push_back(std::move(blob));
    }
  }
  return out;
}

// Keys of existing rows, the same for both engines.
std::vector<std::string> LocateKeys(int64_t n) {
  const int64_t step = DnoStep(n);
  Lcg rng(kKeySeed);
  std::vector<std::string> keys;
  keys.reserve(kLocates);
  char dno[8];
  for (int k = 0; k < kLocates; ++k) {
    // The key comes from the same formula, n and step as the rows, so it must exist, and as DNO
    // values are unique it names exactly one row. Draws may repeat, so a key can be looked up more
    // than once.
    FormatDno(static_cast<int64_t>(rng.next() % static_cast<uint64_t>(n)), n, step, dno);
    keys.emplace_back(dno);
  }
  return keys;
}

// ---- Answers ----------------------------------------------------------------------------------------

// FNV-1a over length-prefixed values, so that neither a moved boundary nor a null can hide.
struct Checksum {
  uint64_t h = 1469598103934665603ULL;
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  }
  // Hashing the length first keeps field boundaries visible: "ab" then "c" feeds 2, ab, 1, c,
  // while "a" then "bc" feeds 1, a, 2, bc.
  void Value(const void* p, size_t n) {
    const uint32_t len = static_cast<uint32_t>(n);
    Bytes(&len, sizeof len);
    Bytes(p, n);
  }
  void Text(std::string_view s) { Value(s.data(), s.size()); }
  // Hashes the bit pattern, not the numeric value, so a number has to come back from an engine bit
  // for bit; 0.0 and -0.0 would count as different.
  void Real(double d) { Value(&d, sizeof d); }
  void Null() {
    // Stands where a length would stand and has no bytes after it. An empty value writes length 0
    // instead, so null and empty give different checksums.
    const uint32_t marker = 0xFFFFFFFFu;
    Bytes(&marker, sizeof marker);
  }
};

// Gives the value that each engine's scan has to reproduce. The field order DTYPE, DNO, PHRASE,
// NUM, PICT1 and the row order are part of the hash, so OurScan and SqliteScan must feed their
// values in the same sequence.
uint64_t InputChecksum(const Rows& in) {
  Checksum c;
  for (const Row& r : in.rows) {
    c.Text(r.dtype);
    c.Text(r.dno);
    c.Text(r.Phrase());
    c.Real(r.num);
    if (r.blob < 0) c.Null();
    else c.Value(in.blobs[static_cast<size_t>(r.blob)].data(), kBlobBytes);
  }
  return c.h;
}

// The values index the per-order arrays in Answers and in both engine runs; kOrders is their
// length and must stay last.
enum Order { kLocale, kOrdinal, kOrders };
const char* const kOrderNames[kOrders] = {"locale", "ordinal"};

// Holds its text inline because Answers crosses the pipe as raw bytes, and a pointer from the
// child would mean nothing in the parent. Longer input is cut at kPhraseBytes, and the last byte
// is kept for the terminator.
struct FixedText {
  char s[kPhraseBytes + 1] = {};
  void Set(std::string_view v) {
    const size_t n = std::min(v.size(), kPhraseBytes);
    std::memcpy(s, v.data(), n);
    s[n] = 0;
  }
  bool operator==(const FixedText& o) const { return std::strcmp(s, o.s) == 0; }
};

struct Answers {
  int64_t rows = 0;
  uint64_t inputChecksum = 0;
  uint64_t scanChecksum = 0;
  int64_t countJ = 0;
  FixedText firstDno[kOrders][kFirstRows];
  int64_t locateHits[kOrders] = {};
  double locateNumSum[kOrders] = {};
  FixedText firstPhrases[kOrders][kFirstRows];
  // PHRASE of every row in index order: the whole order, not just its start.
  uint64_t phraseOrderChecksum[kOrders] = {};
  // Of the table loaded back from the file (engines that save).
  int64_t loadedRows = -1;
  uint64_t loadedChecksum = 0;
  // Rows of the table loaded from the file with a locale index on PHRASE.
  int64_t localeIndexedRows = -1;
  // The first Locate through the locale PHRASE index of the table loaded with its indexes.
  bool indexedHit = false;
  FixedText indexedPhrase;
};

// ---- Phases ---------------------------------------------------------------------------------------

enum Phase {
  kAppend, kAppendByName, kScan, kCountJ,
  kIndexDnoLocale, kLocateLocale, kIndexDnoOrdinal, kLocateOrdinal,
  kIndexPhraseLocale, kIndexPhraseOrdinal,
  kSave, kLoad, kLoadLocaleIndexed, kLoadIndexed, kCopyFile, kPhases
};
const char* const kPhaseNames[kPhases] = {
    "append",
    "append, fields by name per row",
    "scan every field",
    "count DTYPE = 'J'",
    "index DNO (locale)",
    "10000 locates DNO (locale)",
    "index DNO (ordinal)",
    "10000 locates DNO (ordinal)",
    "index PHRASE + 10 rows (locale)",
    "index PHRASE + 10 rows (ordinal)",
    "save to file",
    "load from file",
    "load with a locale index",
    "load with 2 indexes + 1 locate",
    "copy the saved file (cp)",
};

// What a child sends back: plain data, written and read as bytes through the pipe.
struct Report {
  // Stays false for a phase that was not completed, which is printed as n/a instead of as a time
  // of zero.
  bool measured[kPhases] = {};
  double ms[kPhases][kRuns] = {};
  long baselineKiB = 0;   // peak RSS after generating the rows, before any engine work
  int64_t fileBytes = 0;  // size of the saved file
  Answers answers;
  // A non-empty text marks the whole report as failed; RunChild then discards the figures and
  // passes the text on.
  char error[512] = {};
};

using Clock = std::chrono::steady_clock;

// The hooks before and after default to doing nothing, so a phase names only what it needs. work
// has no default and must be set, since calling an empty std::function throws.
struct PhaseSteps {
  std::function<void(int run)> before = [](int) {};
  std::function<void(int run)> work;
  std::function<void(int run)> after = [](int) {};
};

// Set in each child when VERSUS_SQLITE_TRACE is in the environment: every timed run is then written
// to stderr with its start and end on the monotonic clock, the clock `perf record -k
// CLOCK_MONOTONIC` stamps samples with, so `perf report --time start,end` shows one phase alone,
// and with the page faults the run took, the times it waited and the times it was preempted.
const char* gTraceEngine = nullptr;
// Set in each warm child when VERSUS_SQLITE_MEMORY is in the environment: the resident set and its
// high-water mark after each timed run and after what follows it, to stderr, so that the phase that
// sets the peak shows and what stays resident after it.
const char* gMemoryEngine = nullptr;
void TraceMemory(const char* phase, int run, const char* point);

double MonotonicSeconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A cold child times one phase, gColdPhase, once, in a process that has done nothing else but
// build the state that phase starts from: the generated rows and the untimed runs of the phases
// it needs (Prerequisite). Every other phase is skipped, and the child stops right after the timed
// run (ColdDone), so no code of a later phase runs either. -1 in warm children.
int gColdPhase = -1;
// Runs per phase: kRuns when warm, 1 when cold, so that IsLast holds for the setup runs and they
// leave their state (an index, a file) behind for the timed phase.
int gRuns = kRuns;
struct ColdDone {};

// What the phase starts from, beyond the generated rows: the phase whose state it uses.
std::optional<Phase> Prerequisite(Phase p) {
  switch (p) {
    case kAppend: case kAppendByName: return std::nullopt;
    case kLocateLocale: return kIndexDnoLocale;
    case kLocateOrdinal: return kIndexDnoOrdinal;
    case kLoad: return kSave;
    default: return kAppend;
  }
}

// Whether this child runs the phase at all.
bool Wanted(Phase p) {
  if (gColdPhase < 0 || p == gColdPhase) return true;
  for (std::optional<Phase> q = Prerequisite(static_cast<Phase>(gColdPhase)); q; q = Prerequisite(*q))
    if (*q == p) return true;
  return false;
}

// Runs a phase gRuns times; only `work` is timed. Cold: see gColdPhase.
void Measure(Report& report, Phase phase, const PhaseSteps& steps) {
  if (!Wanted(phase)) return;
  if (gColdPhase >= 0 && phase != gColdPhase) {
    steps.before(0);
    steps.work(0);
    steps.after(0);
    return;
  }
  for (int run = 0; run < gRuns; ++run) {
    steps.before(run);
    TraceMemory(kPhaseNames[phase], run, "before");
    rusage u0{}, u1{};
    if (gTraceEngine) getrusage(RUSAGE_SELF, &u0);
    const auto t0 = Clock::now();
    steps.work(run);
    const auto t1 = Clock::now();
    report.ms[phase][run] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    TraceMemory(kPhaseNames[phase], run, "work");
    if (gTraceEngine) {
      getrusage(RUSAGE_SELF, &u1);
      std::fprintf(stderr,
                   "trace %s \"%s\" run %d: %.6f,%.6f (page faults %ld, waits %ld, preemptions %ld)\n",
                   gTraceEngine, kPhaseNames[phase], run, MonotonicSeconds(t0), MonotonicSeconds(t1),
                   u1.ru_minflt - u0.ru_minflt, u1.ru_nvcsw - u0.ru_nvcsw, u1.ru_nivcsw - u0.ru_nivcsw);
    }
    if (gColdPhase >= 0) {
      report.measured[phase] = true;
      throw ColdDone{};
    }
    steps.after(run);
    TraceMemory(kPhaseNames[phase], run, "after");
  }
  report.measured[phase] = true;
}

bool IsLast(int run) { return run == gRuns - 1; }

// Expects lines such as "VmHWM:   5120 kB", for which it returns 5120. The colon must follow the
// key directly, so a longer name that merely starts with the key is passed over. A missing key
// gives 0.
long ProcStatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return 0;
}

void TraceMemory(const char* phase, int run, const char* point) {
  if (!gMemoryEngine) return;
  // The general allocator's share: its heap, what of it is in use, and its own mapped blocks.
  const struct mallinfo2 m = mallinfo2();
  constexpr double kMiB = 1024.0 * 1024.0;
  std::fprintf(stderr,
               "memory %s \"%s\" run %d %s: VmRSS %.1f MiB, VmHWM %.1f MiB; malloc heap %.1f, in use %.1f, "
               "mapped %.1f MiB\n",
               gMemoryEngine, phase, run, point, static_cast<double>(ProcStatusKiB("VmRSS")) / 1024.0,
               static_cast<double>(ProcStatusKiB("VmHWM")) / 1024.0, static_cast<double>(m.arena) / kMiB,
               static_cast<double>(m.uordblks) / kMiB, static_cast<double>(m.hblkhd) / kMiB);
}

// The saved file's bytes copied to a new file through one buffer, as `cp` does: what moving those
// bytes from file to file costs on this machine, the floor under any save or load. Not synced,
// like the saves. Returns the file's size.
int64_t CopyFile(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = in ? std::fopen(to.c_str(), "wb") : nullptr;
  if (!in || !out) {
    if (in) std::fclose(in);
    throw std::runtime_error("cannot copy " + from + " to " + to);
  }
  std::vector<char> buffer(1 << 17);
  int64_t total = 0;
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0; total += static_cast<int64_t>(n))
    if (std::fwrite(buffer.data(), 1, n, out) != n) break;
  std::fclose(in);
  if (std::fclose(out) != 0) throw std::runtime_error("cannot copy " + from + " to " + to);
  return total;
}

// The copy is timed right after each save run and each load run, and each run of the copy phase
// keeps the faster of its two copies: the machine's speed drifts from minute to minute, and the
// ratios below compare work done in the same minutes.
void TimeFileCopy(Report& report, const std::string& file, int run, bool first) {
  // Meant for the cleanup step of a save or load run, when the saved file is complete and the
  // engine's own timing is over. The copy is removed before and after, so each copy creates a new
  // file.
  const std::string copy = file + ".copy";
  std::remove(copy.c_str());
  const auto t0 = Clock::now();
  report.fileBytes = CopyFile(file, copy);
  const auto t1 = Clock::now();
  std::remove(copy.c_str());
  const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  double& kept = report.ms[kCopyFile][run];
  // The save phase passes first = true and stores its time; the load run with the same number then
  // keeps the smaller one, so 12 ms after the save and 10 ms after the load leave 10. Without the
  // flag the minimum would be taken against the initial 0 and stay there.
  kept = first ? ms : std::min(kept, ms);
  report.measured[kCopyFile] = true;
  if (gTraceEngine)
    std::fprintf(stderr, "trace %s \"%s\" run %d: %.6f,%.6f\n", gTraceEngine, kPhaseNames[kCopyFile], run,
                 MonotonicSeconds(t0), MonotonicSeconds(t1));
}

// ---- Our table --------------------------------------------------------------------------------------

struct OurFields {
  // Looks the fields up by name once per table, so the row loops do not pay for it on each row.
  // The pointers belong to one table: the loaded copy needs its own set.
  db::TField *dtype, *dno, *phrase, *num, *pict;
  explicit OurFields(TvrlMemTable& t)
      : dtype(t.FieldByName("DTYPE")), dno(t.FieldByName("DNO")), phrase(t.FieldByName("PHRASE")),
        num(t.FieldByName("NUM")), pict(t.FieldByName("PICT1")) {}
};

std::unique_ptr<TvrlMemTable> NewOurTable() {
  auto t = std::make_unique<TvrlMemTable>();
  bench::DefinePhraseFields(*t);
  t->CreateTable();
  t->Open();
  return t;
}

// Every field of every row, in the current index's order.
uint64_t OurScan(TvrlMemTable& t, int64_t& rows) {
  // The result matches InputChecksum only when the rows come in the order they were appended, so
  // it is called while no index is selected.
  const OurFields f(t);
  Checksum c;
  rows = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    c.Text(f.dtype->AsString());
    c.Text(f.dno->AsString());
    c.Text(f.phrase->AsString());
    c.Real(f.num->AsFloat());
    if (f.pict->IsNull()) {
      c.Null();
    } else {
      const std::vector<uint8_t> bytes = f.pict->AsBytes();
      c.Value(bytes.data(), bytes.size());
    }
    ++rows;
  }
  return c.h;
}

void RunOurs(const Rows& in, const std::vector<std::string>& keys, const std::string& file, Report& report) {
  Answers& a = report.answers;
  std::unique_ptr<TvrlMemTable> table;

  Measure(report, kAppend, {
      .before = [&](int) { table.reset(); table = NewOurTable(); },
      .work = [&](int) {
        TvrlMemTable& t = *table;
        const OurFields f(t);
        std::string dtype, dno, phrase;
        t.DisableControls();
        for (const Row& r : in.rows) {
          t.Append();
          dtype.assign(r.dtype);
          f.dtype->SetAsString(dtype);
          dno.assign(r.dno);
          f.dno->SetAsString(dno);
          phrase.assign(r.Phrase());
          f.phrase->SetAsString(phrase);
          f.num->SetAsFloat(r.num);
          if (r.blob >= 0) f.pict->SetAsBytes(in.blobs[static_cast<size_t>(r.blob)]);
          t.Post();
        }
        t.EnableControls();
      },
  });
  // As much user code writes it: every field looked up by its name on every row.
  Measure(report, kAppendByName, {
      .before = [&](int) { table.reset(); table = NewOurTable(); },
      .work = [&](int) {
        TvrlMemTable& t = *table;
        std::string dtype, dno, phrase;
        t.DisableControls();
        for (const Row& r : in.rows) {
          t.Append();
          dtype.assign(r.dtype);
          t.FieldByName("DTYPE")->SetAsString(dtype);
          dno.assign(r.dno);
          t.FieldByName("DNO")->SetAsString(dno);
          phrase.assign(r.Phrase());
          t.FieldByName("PHRASE")->SetAsString(phrase);
          t.FieldByName("NUM")->SetAsFloat(r.num);
          if (r.blob >= 0) t.FieldByName("PICT1")->SetAsBytes(in.blobs[static_cast<size_t>(r.blob)]);
          t.Post();
        }
        t.EnableControls();
      },
  });
  TvrlMemTable& t = *table;
  const OurFields f(t);
  if (t.LocaleID() != static_cast<int32_t>(rtl::LOCALE_USER_DEFAULT))
    throw std::runtime_error("the table's default locale is not LOCALE_USER_DEFAULT");
  a.rows = t.RecordCount();

  Measure(report, kScan, {.work = [&](int) {
    int64_t rows = 0;
    a.scanChecksum = OurScan(t, rows);
  }});

  Measure(report, kCountJ, {
      .work = [&](int) {
        t.SetFilterText("DTYPE = 'J'");
        t.SetFiltered(true);
        a.countJ = t.RecordCount();
      },
      .after = [&](int) {
        t.SetFiltered(false);
        t.SetFilterText("");
      },
  });

  const std::string dnoIndex[kOrders] = {"IX_DNO", "IX_DNO_ORD"};
  const std::string phraseIndex[kOrders] = {"IX_PHRASE", "IX_PHRASE_ORD"};
  auto addIndex = [&](const std::string& name, const char* field, Order order) {
    if (order == kLocale) vrl::Indexing(t).AddIndex(name, field, {});
    else vrl::Indexing(t).AddIndex2(name, field, {TvrlMemTableCompareOption::mtcoIgnoreLocale});
  };
  const Phase indexDno[kOrders] = {kIndexDnoLocale, kIndexDnoOrdinal};
  const Phase locate[kOrders] = {kLocateLocale, kLocateOrdinal};
  const Phase indexPhrase[kOrders] = {kIndexPhraseLocale, kIndexPhraseOrdinal};

  std::vector<rtl::Variant> keyValues(keys.begin(), keys.end());
  for (int o = 0; o < kOrders; ++o) {
    if (!Wanted(indexDno[o])) continue;
    const Order order = static_cast<Order>(o);
    Measure(report, indexDno[o], {
        .work = [&](int) { addIndex(dnoIndex[o], "DNO", order); },
        .after = [&](int run) { if (!IsLast(run)) vrl::Indexing(t).DeleteIndex(dnoIndex[o]); },
    });
    // Locate searches the current index when it is a sorted one on the key.
    t.SetIndexName(dnoIndex[o]);
    t.First();
    for (int i = 0; i < kFirstRows && !t.Eof(); ++i, t.Next()) a.firstDno[o][i].Set(f.dno->AsString());
    Measure(report, locate[o], {.work = [&](int) {
      int64_t hits = 0;
      double sum = 0;
      for (const rtl::Variant& key : keyValues) {
        if (!t.Locate("DNO", key, {})) continue;
        ++hits;
        sum += f.num->AsFloat();
      }
      a.locateHits[o] = hits;
      a.locateNumSum[o] = sum;
    }});
    t.SetIndexName("");
    vrl::Indexing(t).DeleteIndex(dnoIndex[o]);
  }

  for (int o = 0; o < kOrders; ++o) {
    const Order order = static_cast<Order>(o);
    Measure(report, indexPhrase[o], {
        .work = [&](int) {
          addIndex(phraseIndex[o], "PHRASE", order);
          t.SetIndexName(phraseIndex[o]);
          t.First();
          for (int i = 0; i < kFirstRows && !t.Eof(); ++i, t.Next()) {
            (void)f.dtype->AsString();
            (void)f.dno->AsString();
            a.firstPhrases[o][i].Set(f.phrase->AsString());
            (void)f.num->AsFloat();
            if (!f.pict->IsNull()) (void)f.pict->AsBytes();
          }
        },
        .after = [&](int run) {
          if (IsLast(run)) {
            Checksum c;
            for (t.First(); !t.Eof(); t.Next()) c.Text(f.phrase->AsString());
            a.phraseOrderChecksum[o] = c.h;
          }
          t.SetIndexName("");
          vrl::Indexing(t).DeleteIndex(phraseIndex[o]);
        },
    });
  }

  // The whole table in the binary format, and a new table loaded from the file. Like SQLite's copy,
  // the file is not synced: the cost of the copy, not of waiting for the disk.
  TvrlBinaryStreamFormat format;
  vrl::Persistence(t).SetDefaultFormat(&format);
  Measure(report, kSave, {
      .before = [&](int) { std::remove(file.c_str()); },
      .work = [&](int) { vrl::Persistence(t).SaveToFile(file); },
      .after = [&](int run) { TimeFileCopy(report, file, run, true); },
  });
  std::unique_ptr<TvrlMemTable> loaded;
  Measure(report, kLoad, {
      .before = [&](int) { loaded.reset(); },
      .work = [&](int) {
        loaded = std::make_unique<TvrlMemTable>();
        vrl::Persistence(*loaded).SetDefaultFormat(&format);
        vrl::Persistence(*loaded).LoadFromFile(file);
      },
      .after = [&](int run) { TimeFileCopy(report, file, run, false); },
  });
  if (loaded) a.loadedChecksum = OurScan(*loaded, a.loadedRows);
  loaded.reset();
  std::remove(file.c_str());

  // A file that carries one locale index on PHRASE: the load alone, the table usable but nothing
  // asked of the index yet (the phase below shows what its first use costs).
  const std::string localeIndexedFile = file + ".locale";
  Measure(report, kLoadLocaleIndexed, {
      .before = [&](int run) {
        loaded.reset();
        if (run != 0) return;
        addIndex("IX_PHRASE", "PHRASE", kLocale);
        vrl::Persistence(t).SaveToFile(localeIndexedFile);
        vrl::Indexing(t).DeleteIndex("IX_PHRASE");
      },
      .work = [&](int) {
        loaded = std::make_unique<TvrlMemTable>();
        vrl::Persistence(*loaded).SetDefaultFormat(&format);
        vrl::Persistence(*loaded).LoadFromFile(localeIndexedFile);
      },
      .after = [&](int) {
        if (!vrl::Indexing(*loaded).GetIndexByName("IX_PHRASE"))
          throw std::runtime_error("the table loaded from its file lost its index");
        a.localeIndexedRows = loaded->RecordCount();
      },
  });
  loaded.reset();
  std::remove(localeIndexedFile.c_str());

  // A file that carries a locale index on PHRASE and an ordinal one on DNO: the first Locate
  // through the PHRASE index is what makes the table usable, and it needs the index's order.
  const std::string indexedFile = file + ".indexed";
  const std::string phraseKey(in.rows[in.rows.size() / 2].Phrase());
  Measure(report, kLoadIndexed, {
      .before = [&](int run) {
        loaded.reset();
        if (run != 0) return;
        addIndex("IX_PHRASE", "PHRASE", kLocale);
        addIndex("IX_DNO_ORD", "DNO", kOrdinal);
        vrl::Persistence(t).SaveToFile(indexedFile);
        vrl::Indexing(t).DeleteIndex("IX_PHRASE");
        vrl::Indexing(t).DeleteIndex("IX_DNO_ORD");
      },
      .work = [&](int) {
        loaded = std::make_unique<TvrlMemTable>();
        vrl::Persistence(*loaded).SetDefaultFormat(&format);
        vrl::Persistence(*loaded).LoadFromFile(indexedFile);
        loaded->SetIndexName("IX_PHRASE");
        a.indexedHit = loaded->Locate("PHRASE", rtl::Variant(phraseKey), {});
      },
      .after = [&](int) {
        a.indexedPhrase.Set(loaded->FieldByName("PHRASE")->AsString());
        if (!vrl::Indexing(*loaded).GetIndexByName("IX_PHRASE") || !vrl::Indexing(*loaded).GetIndexByName("IX_DNO_ORD"))
          throw std::runtime_error("the table loaded from its file lost its indexes");
      },
  });
  loaded.reset();
  std::remove(indexedFile.c_str());
}

// ---- SQLite ---------------------------------------------------------------------------------------

[[noreturn]] void SqliteFailed(sqlite3* db, const std::string& what) {
  throw std::runtime_error("SQLite: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message belongs to SQLite and must be freed by the caller, so it is copied first; the
    // exception then carries the copy.
    const std::string text = message ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error("SQLite: " + sql + ": " + text);
  }
}

struct DbCloser {
  // sqlite3_close refuses to close a connection that still has unfinalized statements, so each
  // Statement has to go out of scope before its database does.
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Db OpenDb(const char* name, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name, &db, flags, nullptr);
  // Takes ownership before the result is checked, because SQLite usually hands out a handle even
  // when opening fails. That handle supplies the error text and still has to be closed, which
  // happens as the exception leaves.
  Db owned(db);
  if (rc != SQLITE_OK) SqliteFailed(db, std::string("open ") + name);
  return owned;
}

class Statement {
public:
  // When preparing fails the constructor throws and the destructor does not run; nothing leaks,
  // because SQLite leaves the statement pointer null in that case.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) SqliteFailed(db, sql);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  // True for a row, false when done.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) SqliteFailed(db_, sqlite3_sql(stmt_));
    return false;
  }
  // The view points into memory owned by SQLite and holds until the next step, reset or finalize
  // of this statement, so callers hash or copy it at once. The text is fetched before its byte
  // count, so that the count belongs to the UTF-8 form. A null column gives an empty view.
  std::string_view Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
  }

private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The collator our table's default locale uses (rtl/collation.cpp without switches): quaternary
// strength with normalisation, so that both engines sort alike.
struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// Hands the locale name back through the parameter as well. ICU opens its root collation from an
// empty name, hence the translation of "root".
Collator OpenTableCollator(std::string& localeName) {
  if (!rtl::LcidToIcuLocale(rtl::LOCALE_USER_DEFAULT, localeName))
    throw std::runtime_error("the default locale has no ICU collation");
  UErrorCode status = U_ZERO_ERROR;
  Collator c(ucol_open(localeName == "root" ? "" : localeName.c_str(), &status));
  if (U_FAILURE(status) || !c) throw std::runtime_error("ICU cannot open a collator for " + localeName);
  ucol_setStrength(c.get(), UCOL_QUATERNARY);
  ucol_setAttribute(c.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU rejects the collator settings");
  return c;
}

// Called by SQLite with the collator registered beside it. Lengths are in bytes and the strings
// need not be zero-terminated, so both lengths are passed on to ICU.
int IcuCompare(void* collator, int na, const void* a, int nb, const void* b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(static_cast<UCollator*>(collator), static_cast<const char*>(a), na,
                                              static_cast<const char*>(b), nb, &status);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// The planner must answer through the index; a plan without it would time a different query.
void RequireIndexPlan(sqlite3* db, const std::string& sql, const std::string& index) {
  // Column 3 of the plan output is its readable description, where a used index appears by name.
  // IX_DNO is also the start of IX_DNO_ORD, but the two never exist at the same time, so a
  // substring search cannot confuse them.
  Statement plan(db, "EXPLAIN QUERY PLAN " + sql);
  std::string details;
  while (plan.Step()) details += std::string(plan.Text(3)) + "; ";
  if (details.find(index) == std::string::npos)
    throw std::runtime_error("SQLite does not use " + index + " for " + sql + " (plan: " + details + ")");
}

uint64_t SqliteScan(sqlite3* db, int64_t& rows) {
  // Without an index to read from, SQLite walks the table in rowid order, which here is the order
  // of insertion. The checksum depends on that.
  Statement s(db, "SELECT DTYPE, DNO, PHRASE, NUM, PICT1 FROM PHRASE");
  Checksum c;
  rows = 0;
  while (s.Step()) {
    c.Text(s.Text(0));
    c.Text(s.Text(1));
    c.Text(s.Text(2));
    c.Real(sqlite3_column_double(s.get(), 3));
    // The type is asked before the value is read, so that a null is hashed as a null and not as an
    // empty blob.
    if (sqlite3_column_type(s.get(), 4) == SQLITE_NULL) {
      c.Null();
    } else {
      const void* p = sqlite3_column_blob(s.get(), 4);
      c.Value(p, static_cast<size_t>(sqlite3_column_bytes(s.get(), 4)));
    }
    ++rows;
  }
  return c.h;
}

void Backup(sqlite3* to, sqlite3* from) {
  // Copies page by page between the two connections, replacing whatever the destination holds. The
  // -1 below asks for all pages in one step, and errors are recorded on the destination, which is
  // why the messages come from it.
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) SqliteFailed(to, "backup");
  sqlite3_backup_step(b, -1);
  if (sqlite3_backup_finish(b) != SQLITE_OK) SqliteFailed(to, "backup");
}

void RunSqlite(const Rows& in, const std::vector<std::string>& keys, const std::string& file, Report& report) {
  Answers& a = report.answers;
  std::string localeName;
  const Collator collator = OpenTableCollator(localeName);
  const int memFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY;
  Db db;

  const PhaseSteps append{
      .before = [&](int) {
        db.reset();
        db = OpenDb(":memory:", memFlags);
        // Sorting for CREATE INDEX stays in memory too, as the table's does.
        Exec(db.get(), "PRAGMA temp_store = MEMORY");
        if (sqlite3_create_collation_v2(db.get(), "ICU", SQLITE_UTF8, collator.get(), IcuCompare, nullptr) !=
            SQLITE_OK)
          SqliteFailed(db.get(), "create collation");
        Exec(db.get(),
             "CREATE TABLE PHRASE (DTYPE VARCHAR(20), DNO VARCHAR(10), PHRASE VARCHAR(30), NUM FLOAT, PICT1 BLOB)");
      },
      .work = [&](int) {
        Exec(db.get(), "BEGIN");
        {
          Statement ins(db.get(), "INSERT INTO PHRASE (DTYPE, DNO, PHRASE, NUM, PICT1) VALUES (?1, ?2, ?3, ?4, ?5)");
          sqlite3_stmt* s = ins.get();
          for (const Row& r : in.rows) {
            sqlite3_bind_text(s, 1, r.dtype, 1, SQLITE_STATIC);
            sqlite3_bind_text(s, 2, r.dno, 7, SQLITE_STATIC);
            sqlite3_bind_text(s, 3, r.phrase, r.phraseLength, SQLITE_STATIC);
            sqlite3_bind_double(s, 4, r.num);
            if (r.blob >= 0) sqlite3_bind_blob(s, 5, in.blobs[static_cast<size_t>(r.blob)].data(), kBlobBytes, SQLITE_STATIC);
            else sqlite3_bind_null(s, 5);
            ins.Step();
            sqlite3_reset(s);
          }
        }
        Exec(db.get(), "COMMIT");
      },
  };
  Measure(report, kAppend, append);
  // SQLite's users bind parameters by position, so its side of the by-name append is the same
  // work as the plain one; it is what the table's by-name lookups are held against.
  Measure(report, kAppendByName, append);
  sqlite3* d = db.get();
  {
    Statement count(d, "SELECT count(*) FROM PHRASE");
    count.Step();
    a.rows = sqlite3_column_int64(count.get(), 0);
  }

  Measure(report, kScan, {.work = [&](int) {
    int64_t rows = 0;
    a.scanChecksum = SqliteScan(d, rows);
  }});

  Measure(report, kCountJ, {.work = [&](int) {
    Statement s(d, "SELECT count(*) FROM PHRASE WHERE DTYPE = 'J'");
    s.Step();
    a.countJ = sqlite3_column_int64(s.get(), 0);
  }});

  const std::string collate[kOrders] = {" COLLATE ICU", ""};
  const Phase indexDno[kOrders] = {kIndexDnoLocale, kIndexDnoOrdinal};
  const Phase locate[kOrders] = {kLocateLocale, kLocateOrdinal};
  const Phase indexPhrase[kOrders] = {kIndexPhraseLocale, kIndexPhraseOrdinal};

  for (int o = 0; o < kOrders; ++o) {
    if (!Wanted(indexDno[o])) continue;
    const std::string index = o == kLocale ? "IX_DNO" : "IX_DNO_ORD";
    Measure(report, indexDno[o], {
        .work = [&](int) { Exec(d, "CREATE INDEX " + index + " ON PHRASE (DNO" + collate[o] + ")"); },
        .after = [&](int run) { if (!IsLast(run)) Exec(d, "DROP INDEX " + index); },
    });
    {
      const std::string sql = "SELECT DNO FROM PHRASE ORDER BY DNO" + collate[o] + " LIMIT " + std::to_string(kFirstRows);
      RequireIndexPlan(d, sql, index);
      Statement s(d, sql);
      for (int i = 0; i < kFirstRows && s.Step(); ++i) a.firstDno[o][i].Set(s.Text(0));
    }
    const std::string lookup = "SELECT NUM FROM PHRASE WHERE DNO = ?1" + collate[o] + " LIMIT 1";
    RequireIndexPlan(d, lookup, index);
    Measure(report, locate[o], {.work = [&](int) {
      Statement s(d, lookup);
      int64_t hits = 0;
      double sum = 0;
      for (const std::string& key : keys) {
        sqlite3_bind_text(s.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (s.Step()) {
          ++hits;
          sum += sqlite3_column_double(s.get(), 0);
        }
        sqlite3_reset(s.get());
      }
      a.locateHits[o] = hits;
      a.locateNumSum[o] = sum;
    }});
    Exec(d, "DROP INDEX " + index);
  }

  for (int o = 0; o < kOrders; ++o) {
    const std::string index = o == kLocale ? "IX_PHRASE" : "IX_PHRASE_ORD";
    const std::string firstRows = "SELECT DTYPE, DNO, PHRASE, NUM, PICT1 FROM PHRASE ORDER BY PHRASE" + collate[o] +
                                  " LIMIT " + std::to_string(kFirstRows);
    const std::string create = "CREATE INDEX " + index + " ON PHRASE (PHRASE" + collate[o] + ")";
    Measure(report, indexPhrase[o], {
        .before = [&](int run) {
          if (run != 0) return;
          Exec(d, create);
          RequireIndexPlan(d, firstRows, index);
          Exec(d, "DROP INDEX " + index);
        },
        .work = [&](int) {
          Exec(d, create);
          Statement s(d, firstRows);
          for (int i = 0; i < kFirstRows && s.Step(); ++i) {
            (void)s.Text(0);
            (void)s.Text(1);
            a.firstPhrases[o][i].Set(s.Text(2));
            (void)sqlite3_column_double(s.get(), 3);
            (void)sqlite3_column_blob(s.get(), 4);
          }
        },
        .after = [&](int run) {
          if (IsLast(run)) {
            Statement s(d, "SELECT PHRASE FROM PHRASE ORDER BY PHRASE" + collate[o]);
            Checksum c;
            while (s.Step()) c.Text(s.Text(0));
            a.phraseOrderChecksum[o] = c.h;
          }
          Exec(d, "DROP INDEX " + index);
        },
    });
  }

  // The file is written without a journal and without syncing: the cost of the copy, not of
  // waiting for the disk.
  const int fileFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  Measure(report, kSave, {
      .before = [&](int) { std::remove(file.c_str()); },
      .work = [&](int) {
        Db out = OpenDb(file.c_str(), fileFlags);
        Exec(out.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
        Backup(out.get(), d);
      },
      .after = [&](int run) { TimeFileCopy(report, file, run, true); },
  });
  Db loaded;
  Measure(report, kLoad, {
      .before = [&](int) { loaded.reset(); },
      .work = [&](int) {
        loaded = OpenDb(":memory:", memFlags);
        Db src = OpenDb(file.c_str(), SQLITE_OPEN_READONLY);
        Backup(loaded.get(), src.get());
      },
      .after = [&](int run) { TimeFileCopy(report, file, run, false); },
  });
  if (loaded) a.loadedChecksum = SqliteScan(loaded.get(), a.loadedRows);
  loaded.reset();
  std::remove(file.c_str());

  // SQLite keeps its indexes in the file as b-trees, so its file holds the same two indexes and
  // its load copies them in: that is how a SQLite user gets a usable table back, and rebuilding
  // them on load would charge SQLite for work it never does. The collation must be registered
  // before the first query reads the locale index.
  // The table's file, written with the indexes `create` makes (and `drop` drops again); `check`
  // runs while they are there.
  auto saveWithIndexes = [&](const std::string& to, const std::string& create, const std::string& drop,
                             const std::function<void()>& check = [] {}) {
    Exec(d, create);
    check();
    std::remove(to.c_str());
    Db out = OpenDb(to.c_str(), fileFlags);
    Exec(out.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    Backup(out.get(), d);
    Exec(d, drop);
  };
  auto loadWithCollation = [&](const std::string& from) {
    loaded = OpenDb(":memory:", memFlags);
    if (sqlite3_create_collation_v2(loaded.get(), "ICU", SQLITE_UTF8, collator.get(), IcuCompare, nullptr) !=
        SQLITE_OK)
      SqliteFailed(loaded.get(), "create collation");
    Db src = OpenDb(from.c_str(), SQLITE_OPEN_READONLY);
    Backup(loaded.get(), src.get());
  };
  const std::string localeIndexedFile = file + ".locale";
  Measure(report, kLoadLocaleIndexed, {
      .before = [&](int run) {
        loaded.reset();
        if (run == 0)
          saveWithIndexes(localeIndexedFile, "CREATE INDEX IX_PHRASE ON PHRASE (PHRASE COLLATE ICU)", "DROP INDEX IX_PHRASE");
      },
      .work = [&](int) { loadWithCollation(localeIndexedFile); },
      .after = [&](int) {
        Statement count(loaded.get(), "SELECT count(*) FROM PHRASE");
        count.Step();
        a.localeIndexedRows = sqlite3_column_int64(count.get(), 0);
      },
  });
  loaded.reset();
  std::remove(localeIndexedFile.c_str());

  const std::string indexedFile = file + ".indexed";
  const std::string phraseKey(in.rows[in.rows.size() / 2].Phrase());
  const std::string lookup = "SELECT PHRASE FROM PHRASE WHERE PHRASE = ?1 COLLATE ICU LIMIT 1";
  Measure(report, kLoadIndexed, {
      .before = [&](int run) {
        loaded.reset();
        if (run != 0) return;
        saveWithIndexes(indexedFile,
                        "CREATE INDEX IX_PHRASE ON PHRASE (PHRASE COLLATE ICU); CREATE INDEX IX_DNO_ORD ON PHRASE (DNO)",
                        "DROP INDEX IX_PHRASE; DROP INDEX IX_DNO_ORD", [&] { RequireIndexPlan(d, lookup, "IX_PHRASE"); });
      },
      .work = [&](int) {
        loadWithCollation(indexedFile);
        Statement s(loaded.get(), lookup);
        sqlite3_bind_text(s.get(), 1, phraseKey.data(), static_cast<int>(phraseKey.size()), SQLITE_STATIC);
        a.indexedHit = s.Step();
        if (a.indexedHit) a.indexedPhrase.Set(s.Text(0));
      },
  });
  loaded.reset();
  std::remove(indexedFile.c_str());
}

// ---- Children and the report ------------------------------------------------------------------------

enum Engine { kOurs, kSqlite, kEngines };

// The peak is kept outside Report because the parent reads it from the system once the child has
// ended.
struct ChildResult {
  Report report;
  long peakKiB = 0;
};

void WriteAll(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = write(fd, b, n);
    // A write may accept fewer bytes than offered, hence the loop. If it fails there is no other
    // way to report, so the child exits and the parent notices the incomplete report.
    if (w <= 0) _exit(3);
    b += w;
    n -= static_cast<size_t>(w);
  }
}

// Runs one engine in a child, warm (coldPhase -1: every phase kRuns times, answers kept) or cold
// (that one phase timed once, see gColdPhase); false (with a message) when the child failed.
bool RunChild(Engine engine, int64_t n, int coldPhase, ChildResult& result, std::string& failure) {
  int fds[2];
  if (pipe(fds) != 0) {
    failure = "pipe failed";
    return false;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    failure = "fork failed";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    if (std::getenv("VERSUS_SQLITE_TRACE")) gTraceEngine = engine == kOurs ? "ours" : "sqlite";
    if (std::getenv("VERSUS_SQLITE_MEMORY") && coldPhase < 0) gMemoryEngine = engine == kOurs ? "ours" : "sqlite";
    gColdPhase = coldPhase;
    gRuns = coldPhase < 0 ? kRuns : 1;
    auto report = std::make_unique<Report>();
    int status = 0;
    try {
      const Rows rows = GenerateRows(n);
      const std::vector<std::string> keys = LocateKeys(n);
      report->answers.inputChecksum = InputChecksum(rows);
      report->baselineKiB = ProcStatusKiB("VmHWM");
      const char* tmp = std::getenv("TMPDIR");
      const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/versus_sqlite." +
                               std::to_string(getpid()) + (engine == kOurs ? ".bin" : ".db");
      try {
        if (engine == kOurs) RunOurs(rows, keys, file, *report);
        else RunSqlite(rows, keys, file, *report);
      } catch (const ColdDone&) {
        // The cold phase was timed; what it left behind goes with the process.
        for (const char* ext : {"", ".locale", ".indexed"}) std::remove((file + ext).c_str());
      }
    } catch (const std::exception& e) {
      std::snprintf(report->error, sizeof report->error, "%s", e.what());
      status = 2;
    }
    WriteAll(fds[1], report.get(), sizeof(Report));
    close(fds[1]);
    _exit(status);
  }
  close(fds[1]);
  size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&result.report);
  while (got < sizeof(Report)) {
    const ssize_t r = read(fds[0], bytes + got, sizeof(Report) - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.peakKiB = usage.ru_maxrss;
  const char* name = engine == kOurs ? "our table" : "SQLite";
  if (got != sizeof(Report)) {
    failure = std::string(name) + ": the child died before reporting" +
              (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : "");
    return false;
  }
  if (result.report.error[0]) {
    failure = std::string(name) + ": " + result.report.error;
    return false;
  }
  return true;
}

// Every disagreement, one per line; empty when the engines agree.
std::string Disagreements(const Answers& ours, const Answers& theirs) {
  std::string out;
  auto check = [&](bool same, const std::string& what) {
    if (!same) out += "  " + what + "\n";
  };
  auto num = [](auto v) { return std::to_string(v); };
  check(ours.inputChecksum == theirs.inputChecksum, "the generated rows differ between the children");
  check(ours.rows == theirs.rows, "row count: ours " + num(ours.rows) + ", SQLite " + num(theirs.rows));
  check(ours.scanChecksum == ours.inputChecksum, "our scan does not read back the rows appended");
  check(theirs.scanChecksum == theirs.inputChecksum, "SQLite's scan does not read back the rows inserted");
  check(ours.scanChecksum == theirs.scanChecksum, "scan checksums differ");
  check(ours.countJ == theirs.countJ, "DTYPE = 'J': ours " + num(ours.countJ) + ", SQLite " + num(theirs.countJ));
  for (int o = 0; o < kOrders; ++o) {
    const std::string order = kOrderNames[o];
    for (int i = 0; i < kFirstRows; ++i) {
      check(ours.firstDno[o][i] == theirs.firstDno[o][i],
            "DNO key " + num(i + 1) + " in " + order + " order: ours '" + ours.firstDno[o][i].s + "', SQLite '" +
                theirs.firstDno[o][i].s + "'");
      check(ours.firstPhrases[o][i] == theirs.firstPhrases[o][i],
            "PHRASE row " + num(i + 1) + " in " + order + " order: ours '" + ours.firstPhrases[o][i].s +
                "', SQLite '" + theirs.firstPhrases[o][i].s + "'");
    }
    check(ours.phraseOrderChecksum[o] == theirs.phraseOrderChecksum[o],
          "the " + order + " PHRASE order differs somewhere past the first rows");
    check(ours.locateHits[o] == theirs.locateHits[o],
          order + " locate hits: ours " + num(ours.locateHits[o]) + ", SQLite " + num(theirs.locateHits[o]));
    check(ours.locateHits[o] == kLocates, order + " locate missed keys that exist");
    check(ours.locateNumSum[o] == theirs.locateNumSum[o], order + " locate found other rows than SQLite");
  }
  check(theirs.loadedRows == theirs.rows && theirs.loadedChecksum == theirs.scanChecksum,
        "SQLite's table loaded from the file is not the one saved");
  check(ours.loadedRows == ours.rows && ours.loadedChecksum == ours.scanChecksum,
        "our table loaded from the file is not the one saved");
  check(ours.localeIndexedRows == ours.rows && theirs.localeIndexedRows == theirs.rows,
        "rows loaded with a locale index: ours " + num(ours.localeIndexedRows) + ", SQLite " +
            num(theirs.localeIndexedRows));
  check(ours.indexedHit && theirs.indexedHit && ours.indexedPhrase == theirs.indexedPhrase,
        std::string("the first locate after loading with indexes: ours '") + ours.indexedPhrase.s + "', SQLite '" +
            theirs.indexedPhrase.s + "'");
  return out;
}

struct Stats {
  double min = 0, median = 0;
};

Stats StatsOf(const double (&runs)[kRuns]) {
  // Sorts a copy, leaving the report's times in run order. Runs of 5, 3 and 4 ms give a minimum of
  // 3 and a median of 4.
  double v[kRuns];
  std::copy(std::begin(runs), std::end(runs), v);
  std::sort(v, v + kRuns);
  return {v[0], v[kRuns / 2]};
}

std::string Cell(const Report& r, Phase p) {
  if (!r.measured[p]) return "n/a";
  const Stats s = StatsOf(r.ms[p]);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f / %.1f", s.min, s.median);
  return buf;
}

// Below 1 means ours took less: 3 ms against 6 ms prints 0.50. A divisor of zero or less gives n/a
// instead of a division.
std::string Ratio(double ours, double theirs) {
  if (theirs <= 0) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", ours / theirs);
  return buf;
}

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

// Cold timings: one per engine and phase, < 0 where the phase has no cold run.
using ColdMs = double[kEngines][kPhases];

std::string ColdCell(double ms) {
  if (ms < 0) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", ms);
  return buf;
}

void PrintTable(int64_t n, const ChildResult (&r)[kEngines], const ColdMs& cold, const std::string& locale) {
  const Report& ours = r[kOurs].report;
  const Report& theirs = r[kSqlite].report;
  std::printf("\n%" PRId64 " rows; SQLite %s; ICU %s, locale collation %s\n", n, sqlite3_libversion(), U_ICU_VERSION,
              locale.c_str());
  std::printf("cold: the phase's first run in a fresh process (the figure the goals hold for); "
              "warm: %d runs in one process, min / median\n", kRuns);
  std::printf("%-34s %10s %10s %8s | %22s %22s %8s\n", "phase", "ours cold", "SQL cold", "ratio", "ours warm ms",
              "SQLite warm ms", "ratio");
  for (int p = 0; p < kPhases; ++p) {
    const Phase phase = static_cast<Phase>(p);
    const std::string ratio = ours.measured[p] && theirs.measured[p]
                                  ? Ratio(StatsOf(ours.ms[p]).min, StatsOf(theirs.ms[p]).min)
                                  : "n/a";
    const double oc = cold[kOurs][p], sc = cold[kSqlite][p];
    const std::string coldRatio = oc >= 0 && sc >= 0 ? Ratio(oc, sc) : "n/a";
    std::printf("%-34s %10s %10s %8s | %22s %22s %8s\n", kPhaseNames[p], ColdCell(oc).c_str(), ColdCell(sc).c_str(),
                coldRatio.c_str(), Cell(ours, phase).c_str(), Cell(theirs, phase).c_str(), ratio.c_str());
  }
  char a[32], b[32];
  std::snprintf(a, sizeof a, "%.1f", MiB(r[kOurs].peakKiB));
  std::snprintf(b, sizeof b, "%.1f", MiB(r[kSqlite].peakKiB));
  std::printf("%-34s %22s %22s %12s\n", "peak memory MiB", a, b,
              Ratio(static_cast<double>(r[kOurs].peakKiB), static_cast<double>(r[kSqlite].peakKiB)).c_str());
  const long oursAbove = r[kOurs].peakKiB - ours.baselineKiB;
  const long theirsAbove = r[kSqlite].peakKiB - theirs.baselineKiB;
  std::snprintf(a, sizeof a, "%.1f", MiB(oursAbove));
  std::snprintf(b, sizeof b, "%.1f", MiB(theirsAbove));
  std::printf("%-34s %22s %22s %12s\n", "  above the generated rows", a, b,
              Ratio(static_cast<double>(oursAbove), static_cast<double>(theirsAbove)).c_str());
  std::printf("%-34s %22.1f %22.1f %12s\n", "saved file MiB", MiB(static_cast<long>(ours.fileBytes / 1024)),
              MiB(static_cast<long>(theirs.fileBytes / 1024)),
              Ratio(static_cast<double>(ours.fileBytes), static_cast<double>(theirs.fileBytes)).c_str());
  const auto ofCopy = [](const Report& r, Phase p) {
    return r.measured[p] && r.measured[kCopyFile] ? Ratio(StatsOf(r.ms[p]).min, StatsOf(r.ms[kCopyFile]).min)
                                                  : std::string("n/a");
  };
  std::printf("%-34s %22s %22s\n", "save / copy of its file", ofCopy(ours, kSave).c_str(), ofCopy(theirs, kSave).c_str());
  std::printf("%-34s %22s %22s\n", "load / copy of its file", ofCopy(ours, kLoad).c_str(), ofCopy(theirs, kLoad).c_str());
  const Answers& x = ours.answers;
  std::printf("answers agree: %" PRId64 " rows, scan checksum %016" PRIx64 ", %" PRId64
              " with DTYPE = 'J', %d of %d keys located in both orders, first PHRASE '%s' (locale) / '%s' (ordinal)\n",
              x.rows, x.scanChecksum, x.countJ, static_cast<int>(x.locateHits[kLocale]), kLocates,
              x.firstPhrases[kLocale][0].s, x.firstPhrases[kOrdinal][0].s);
  std::fflush(stdout);
}

// Whether VERSUS_SQLITE_COLD (null: unset) asks for the cold run of `phase`: one of its texts
// between '|' occurs in the name.
bool ColdWanted(const char* texts, const char* phase) {
  if (!texts) return true;
  for (std::string_view rest(texts); !rest.empty();) {
    const size_t bar = rest.find('|');
    const std::string text(rest.substr(0, bar));
    if (!text.empty() && std::strstr(phase, text.c_str())) return true;
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  }
  return false;
}

int Usage() {
  std::fprintf(stderr, "usage: versus_sqlite [rows ...]   (1 .. %" PRId64 " rows each; default 100000 1000000)\n",
               kMaxRows);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const long long v = std::strtoll(argv[i], &end, 10);
    if (!end || *end || v < 1 || v > kMaxRows) return Usage();
    sizes.push_back(v);
  }
  if (sizes.empty()) sizes = {100000, 1000000};

  std::string locale;
  if (!rtl::LcidToIcuLocale(rtl::LOCALE_USER_DEFAULT, locale)) locale = "(none)";
  for (const int64_t n : sizes) {
    ChildResult results[kEngines];
    for (int e = 0; e < kEngines; ++e) {
      std::string failure;
      if (!RunChild(static_cast<Engine>(e), n, -1, results[e], failure)) {
        std::fprintf(stderr, "versus_sqlite: %" PRId64 " rows: %s\n", n, failure.c_str());
        return 1;
      }
    }
    // One fresh child per engine and phase; the copy of the file is only a floor for the saves
    // and loads beside it, so it has no cold run.
    ColdMs cold;
    const char* coldOnly = std::getenv("VERSUS_SQLITE_COLD");
    for (int p = 0; p < kPhases; ++p) {
      for (int e = 0; e < kEngines; ++e) {
        cold[e][p] = -1;
        if (p == kCopyFile || !ColdWanted(coldOnly, kPhaseNames[p])) continue;
        auto one = std::make_unique<ChildResult>();
        std::string failure;
        if (!RunChild(static_cast<Engine>(e), n, p, *one, failure)) {
          std::fprintf(stderr, "versus_sqlite: %" PRId64 " rows, cold \"%s\": %s\n", n, kPhaseNames[p], failure.c_str());
          return 1;
        }
        if (one->report.measured[p]) cold[e][p] = one->report.ms[p][0];
      }
    }
    const std::string differences = Disagreements(results[kOurs].report.answers, results[kSqlite].report.answers);
    if (!differences.empty()) {
      std::fprintf(stderr, "versus_sqlite: %" PRId64 " rows: the engines disagree:\n%s", n, differences.c_str());
      return 1;
    }
    PrintTable(n, results, cold, locale);
  }
  return 0;
}
