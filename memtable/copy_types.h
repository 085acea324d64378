#pragma once
// Types of copying between datasets: copy options, update flags, the storage
// type handed to OnLoad/OnSave, and the record and field events of loads and saves.
#include <cstdint>
#include <functional>

#include "rtl/enumset.h"

namespace rtl {
class TStream;
}
namespace db {
class TDataSet;
class TField;
}  // namespace db

namespace vrl {

// Ordinal n is bit n of the stored 16-bit set.
enum class TvrlMemTableCopyTableOption : uint8_t {
  mtcpoStructure,           // LoadFromDataSet closes the table and copies the source's structure first
  mtcpoOnlyActiveFields,    // structure copy keeps only definitions the source has a field object for
  mtcpoProperties,          // copy field properties from the source's fields of the same name
  mtcpoLookup,              // structure copy also copies the source's lookup fields
  mtcpoCalculated,          // structure copy also copies the source's calculated fields
  mtcpoAppend,              // LoadFromDataSet keeps the existing rows and appends
  mtcpoFieldIndex,          // copied lookup/calculated fields take the source field's position
  mtcpoDontDisableIndexes,  // keep index maintenance on during the load
  mtcpoIgnoreErrors,        // errors while copying a value or posting a row are swallowed
  mtcpoLookupAsData,        // copied lookup fields become data fields
  mtcpoCalculatedAsData,    // copied calculated fields become data fields
  mtcpoStringAsWideString,  // structure copy turns ftString/ftFixedChar into ftWideString
  mtcpoWideStringUTF8       // value copy converts between wide and 8-bit text through UTF-8
};
using TvrlMemTableCopyTableOptions = rtl::EnumSet<TvrlMemTableCopyTableOption>;

enum class TvrlMemTableUpdateFlag : uint8_t {
  mtufEdit,       // edit destination rows whose key is found
  mtufAppend,     // append rows whose key is not found
  mtufDontClear   // accepted, without effect
};
using TvrlMemTableUpdateFlags = rtl::EnumSet<TvrlMemTableUpdateFlag>;

enum class TvrlMemTableStorageType : uint8_t { mtstDataSet, mtstStream, mtstBinaryStream, mtstFile, mtstBinaryFile };

// OnLoad / OnSave: before a load or save; copies pass mtstDataSet and no stream.
using TvrlOnLoadSave =
    std::function<void(db::TDataSet* dataSet, TvrlMemTableStorageType storageType, rtl::TStream* stream)>;
// OnLoadRecord / OnSaveRecord: may reject the row at hand.
using TvrlOnLoadSaveRecord = std::function<void(db::TDataSet* dataSet, bool& accept)>;
// OnLoadField / OnSaveField: `fieldNo` is the 0-based position of the destination field.
using TvrlOnLoadSaveField = std::function<void(db::TDataSet* dataSet, int fieldNo, db::TField* field)>;
// OnSetupFieldProperties: after properties were copied onto `field`.
using TvrlOnSetupFieldProperties = std::function<void(db::TDataSet* dataSet, db::TField* field)>;

}  // namespace vrl
