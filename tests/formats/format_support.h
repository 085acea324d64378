#pragma once
// Helpers of the binary format tests: byte images written as hex and quoted text, the phrase
// table, reading a column back, and a disk with little room.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/binaryformat.h"
#include "memtable/memtable.h"
#include "rtl/streams.h"

namespace fmttest {

// Writes past `bytes` fail (EFBIG) for the scope, as on a disk with only that much room; the
// signal the system sends as well is ignored, so that the failure comes back as an error.
class FileSizeLimit {
public:
  explicit FileSizeLimit(uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  bool Set() const { return set_; }

private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool set_ = false;
};

using Bytes = std::vector<uint8_t>;

// "54 50 'TPF0' 03": hex byte pairs and single-quoted ASCII text, separated by spaces.
inline Bytes Image(std::string_view text) {
  Bytes out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == ',') {
      ++i;
    } else if (c == '\'') {
      const size_t end = text.find('\'', i + 1);
      for (size_t j = i + 1; j < end; ++j) out.push_back(static_cast<uint8_t>(text[j]));
      i = end + 1;
    } else {
      out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// A memory stream whose transfers fail once `budget` bytes have passed through it after Arm.
class FailingStream : public rtl::TMemoryStream {
public:
  void Arm(int64_t budget) { budget_ = budget; }
  int64_t Read(void* buffer, int64_t count) override { return rtl::TMemoryStream::Read(buffer, take(count)); }
  int64_t Write(const void* buffer, int64_t count) override {
    return rtl::TMemoryStream::Write(buffer, take(count));
  }

private:
  int64_t take(int64_t count) {
    const int64_t n = std::min(count, std::max<int64_t>(budget_, 0));
    budget_ -= n;
    return n;
  }
  int64_t budget_ = INT64_MAX;
};

inline Bytes StreamBytes(rtl::TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

// Bytes as spaced hex pairs, so that a failed comparison shows where images part.
inline std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ' ';
  }
  return out;
}

inline void DefinePhraseTable(vrl::TvrlCustomMemTable& t) {
  t.FieldDefs().Add("DTYPE", db::ftString, 20);
  t.FieldDefs().Add("DNO", db::ftString, 10);
  t.FieldDefs().Add("PHRASE", db::ftString, 30);
  t.FieldDefs().Add("PICT1", db::ftGraphic);
}

inline void AddPhrase(vrl::TvrlCustomMemTable& t, const std::string& type, const std::string& no,
                      const std::string& phrase, const Bytes& picture = {}) {
  t.Append();
  t.FieldByName("DTYPE")->SetAsString(type);
  t.FieldByName("DNO")->SetAsString(no);
  t.FieldByName("PHRASE")->SetAsString(phrase);
  if (!picture.empty()) t.FieldByName("PICT1")->SetAsBytes(picture);
  t.Post();
}

inline std::vector<std::string> Column(vrl::TvrlCustomMemTable& t, const char* name) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) {
    db::TField* f = t.FieldByName(name);
    out.push_back(f->IsNull() ? "<null>" : f->AsString());
  }
  return out;
}

}  // namespace fmttest
