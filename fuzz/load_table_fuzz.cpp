// libFuzzer target for the table loader: any bytes handed to LoadFromStream must either load or
// raise one of the system's exceptions, never crash, leak or leave a table that fails its checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "formats/binaryformat.h"
#include "memtable/memtable.h"
#include "rtl/streams.h"

namespace {

void ReadEveryValue(vrl::TvrlMemTable& t) {
  for (t.First(); !t.Eof(); t.Next())
    for (db::TField* f : t.Fields())
      if (!f->IsNull()) (void)f->AsString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtl::TMemoryStream stream;
  if (size) stream.Write(data, static_cast<int64_t>(size));
  stream.SetPosition(0);
  vrl::TvrlBinaryStreamFormat format;
  vrl::TvrlMemTable table;
  table.SetDefaultFormat(&format);
  try {
    table.LoadFromStream(stream);
    ReadEveryValue(table);
  } catch (const std::exception&) {
    // Refusing bad bytes with an exception is the expected outcome; what follows must still hold.
  }
  try {
    table.Common().CheckInvariants();
    for (int i = 0; i < table.Indexes().Count(); ++i) table.Indexes().Items(i)->CheckInvariants();
  } catch (const std::exception&) {
    std::abort();   // a load, failed or not, left the table inconsistent
  }
  return 0;
}
