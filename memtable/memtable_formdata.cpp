// TvrlCustomMemTable: the rows kept with the window's stored description, as the binary
// property "Data".
#include "memtable/memtable.h"
#include "memtable/errors.h"
#include "rtl/filer.h"

namespace vrl {

void TvrlCustomMemTable::DefineProperties(rtl::TFiler& filer) {
  TDataSet::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Data", [this](rtl::TStream& s) { ReadFormData(s); }, [this](rtl::TStream& s) { WriteFormData(s); },
      FStoreDataOnForm);
}

void TvrlCustomMemTable::WriteFormData(rtl::TStream& stream) {
  // An inactive table is stored empty; an active one straight through its format, without the
  // events and checks of a save by the program.
  if (Active()) RunSaveFormat(stream, FFormFormat);
}

void TvrlCustomMemTable::ReadFormData(rtl::TStream& stream) {
  auto copy = std::make_unique<rtl::TMemoryStream>();
  copy->CopyFrom(stream, stream.Size() - stream.Position());
  FTempDataStorage = std::move(copy);
}

void TvrlCustomMemTable::LoadFormData() {
  if (!FTempDataStorage) return;
  // The copy is gone after this open, loaded or not.
  const std::unique_ptr<rtl::TMemoryStream> stored = std::move(FTempDataStorage);
  if (!FStoreDataOnForm || stored->Size() == 0) return;
  stored->SetPosition(0);
  LoadFromStreamViaFormat(*stored, FFormFormat);
}

}  // namespace vrl
