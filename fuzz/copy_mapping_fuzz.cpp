// libFuzzer target for the mapping text of copying: the first byte chooses copy options, the rest
// is the mapping handed to LoadFromDataSet (from a table with a field of every type into a fresh
// table) and to SaveToDataSet (back into a copy of the source's structure).
#include "fuzz_support.h"
#include "memtable/copying.h"

// The shared table is made before the first input, so that no input is charged with its memory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzz::AllTypesTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using Option = vrl::TvrlMemTableCopyTableOption;
  const uint8_t choice = data[0];
  const std::string mapping = fuzz::Text(data + 1, size - 1);
  vrl::TvrlMemTable& source = fuzz::AllTypesTable();

  vrl::TvrlMemTableCopyTableOptions options{Option::mtcpoStructure};
  if (choice & 1) options.Include(Option::mtcpoIgnoreErrors);
  if (choice & 2) options.Include(Option::mtcpoStringAsWideString);
  if (choice & 4) options.Include(Option::mtcpoWideStringUTF8);
  if (choice & 8) options.Include(Option::mtcpoOnlyActiveFields);
  vrl::TvrlMemTable copy;
  fuzz::Refusable([&] {
    vrl::Copying(copy).LoadFromDataSet(&source, options, mapping);
    fuzz::ReadEveryValue(copy);
  });
  fuzz::CheckTable(copy);

  vrl::TvrlMemTable back;
  fmttest::defineAllTypes(back);
  back.Open();
  fuzz::Refusable([&] { vrl::Copying(source).SaveToDataSet(&back, vrl::TvrlMemTableCopyTableOptions{}, mapping); });
  fuzz::CheckTable(back);
  if (source.RecordCount() != fuzz::kAllTypesRows) std::abort();
  fuzz::CheckTable(source);
  return 0;
}
