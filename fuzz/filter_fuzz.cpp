// libFuzzer target for filter texts: the first byte chooses the filter options, the rest is the
// text, compiled and applied to a table with a field of every type, and its rows counted.
#include "fuzz_support.h"

// The shared table is made before the first input, so that no input is charged with its memory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzz::AllTypesTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vrl::TvrlMemTable& t = fuzz::AllTypesTable();
  db::TFilterOptions options;
  if (data[0] & 1) options.Include(db::TFilterOption::foCaseInsensitive);
  if (data[0] & 2) options.Include(db::TFilterOption::foNoPartialCompare);
  const std::string text = fuzz::Text(data + 1, size - 1);
  fuzz::Refusable([&] {
    t.SetFilterOptions(options);
    t.SetFilterText(text);
    t.SetFiltered(true);
    int rows = 0;
    for (t.First(); !t.Eof(); t.Next()) ++rows;
    if (rows > fuzz::kAllTypesRows) std::abort();
  });
  // Whatever the text did, the table returns to showing every row.
  t.SetFiltered(false);
  t.SetFilterText("");
  if (t.RecordCount() != fuzz::kAllTypesRows) std::abort();
  fuzz::CheckTable(t);
  return 0;
}
