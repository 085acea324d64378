// libFuzzer target for field-list texts: the first byte chooses index and locate options, the rest
// is split at its first zero byte into a field list and a key text. The list goes to
// IndexFieldNames, AddIndex and Locate (one key value per listed field, all the key text) on a
// table with a field of every type.
#include "fuzz_support.h"
#include "memtable/indexing.h"

namespace {

std::string Part(const std::string& s, size_t& from) {
  const size_t end = s.find('\0', from);
  std::string part = s.substr(from, end == std::string::npos ? std::string::npos : end - from);
  from = end == std::string::npos ? s.size() : end + 1;
  return part;
}

}  // namespace

// The shared table is made before the first input, so that no input is charged with its memory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzz::AllTypesTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vrl::TvrlMemTable& t = fuzz::AllTypesTable();
  const uint8_t choice = data[0];
  const std::string input = fuzz::Text(data + 1, size - 1);
  size_t at = 0;
  const std::string fields = Part(input, at);
  const std::string key = Part(input, at);

  fuzz::Refusable([&] { t.SetIndexFieldNames(fields); });
  fuzz::Refusable([&] { t.SetIndexFieldNames(""); });

  db::TIndexOptions options;
  if (choice & 1) options.Include(db::TIndexOption::ixDescending);
  if (choice & 2) options.Include(db::TIndexOption::ixCaseInsensitive);
  if (choice & 4) options.Include(db::TIndexOption::ixUnique);
  fuzz::Refusable([&] {
    vrl::Indexing(t).AddIndex("Fuzz", fields, options);
    t.SetIndexName("Fuzz");
    for (t.First(); !t.Eof(); t.Next()) {
    }
  });
  fuzz::Refusable([&] { t.SetIndexName(""); });
  fuzz::Refusable([&] { vrl::Indexing(t).DeleteIndex("Fuzz"); });

  // Locate with as many key values as the list has separators, all texts.
  fuzz::Refusable([&] {
    size_t count = 1;
    for (char c : fields) count += c == ';';
    const rtl::Variant keys = count == 1 ? rtl::Variant(key)
                                         : rtl::Variant::VarArrayOf(std::vector<rtl::Variant>(
                                               count > 64 ? 64 : count, rtl::Variant(key)));
    db::TLocateOptions locate;
    if (choice & 8) locate.Include(db::TLocateOption::loCaseInsensitive);
    if (choice & 16) locate.Include(db::TLocateOption::loPartialKey);
    (void)t.Locate(fields, keys, locate);
  });
  if (t.RecordCount() != fuzz::kAllTypesRows) std::abort();
  fuzz::CheckTable(t);
  return 0;
}
