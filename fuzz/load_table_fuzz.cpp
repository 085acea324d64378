// libFuzzer target for the table loader: any bytes handed to LoadFromStream must either load or
// raise one of the system's exceptions, never crash, leak or leave a table that fails its checks.
#include "formats/binaryformat.h"
#include "fuzz_support.h"
#include "memtable/persistence.h"
#include "rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtl::TMemoryStream stream;
  if (size) stream.Write(data, static_cast<int64_t>(size));
  stream.SetPosition(0);
  vrl::TvrlBinaryStreamFormat format;
  vrl::TvrlMemTable table;
  vrl::Persistence(table).SetDefaultFormat(&format);
  fuzz::Refusable([&] {
    vrl::Persistence(table).LoadFromStream(stream);
    fuzz::ReadEveryValue(table);
  });
  fuzz::CheckTable(table);
  return 0;
}
