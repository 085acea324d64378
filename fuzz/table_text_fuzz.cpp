// libFuzzer target for the table as a value: the input, as text, is assigned to CommaText and,
// as a byte array, to AllData, each on a fresh table; a table that takes it is read through.
#include "formats/binaryformat.h"
#include "fuzz_support.h"
#include "memtable/persistence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrl::TvrlBinaryStreamFormat format;
  {
    vrl::TvrlMemTable table;
    vrl::Persistence(table).SetCommaTextFormat(&format);
    fuzz::Refusable([&] {
      vrl::Persistence(table).SetCommaText(fuzz::Text(data, size));
      fuzz::ReadEveryValue(table);
    });
    fuzz::CheckTable(table);
  }
  {
    vrl::TvrlMemTable table;
    vrl::Persistence(table).SetAllDataFormat(&format);
    fuzz::Refusable([&] {
      vrl::Persistence(table).SetAllData(rtl::Variant::FromBytes(data, size));
      fuzz::ReadEveryValue(table);
    });
    fuzz::CheckTable(table);
  }
  return 0;
}
