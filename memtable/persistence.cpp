// The persistence service (persistence.h): saving to and loading from files and streams through
// a format, the whole table as a text or a byte array, the persistent file, and the rows kept
// with the window's stored description.
#include "memtable/persistence.h"

#include <sys/stat.h>

#include "memtable/file_replace.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "memtable/streamformat.h"
#include "rtl/filer.h"

namespace vrl {

namespace {

constexpr const char* kNoFormat = "No format specified.";

void requireFormat(const TvrlCustomStreamFormat* format) {
  if (!format) throw EMemTableError(kNoFormat);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A format hands on BufferSize bytes at a time (16 KiB unless set). A new file written whole is
// given them in pieces of this size instead, written by the stream's own thread while the format
// encodes the next (write-behind, flushed by saveToFile before the file is put in place): fewer
// system calls, and the system's share of a large save overlaps the encoding. An appending save
// writes through, so that cutting it back after a failure has nothing left to flush.
constexpr size_t kFileTransfer = size_t{1} << 20;

// Raises OnSave for `file` and runs `format` on it. A failing write names the file, which the
// stream's own message does not.
void saveToFile(TvrlPersistence& persistence, TvrlCustomMemTable& table, rtl::TFileStream& file,
                const std::string& fileName, TvrlCustomStreamFormat* format) {
  try {
    if (table.OnSave) table.OnSave(&table, TvrlMemTableStorageType::mtstFile, &file);
    persistence.RunSaveFormat(file, format);
    file.FlushWrites();
  } catch (rtl::EWriteError& e) {
    e.SetMessage("Cannot write file \"" + fileName + "\". " + e.Message());
    throw;
  }
}

}  // namespace

TvrlPersistence& Persistence(TvrlCustomMemTable& table) { return table.Services().Get<TvrlPersistence>(); }

TvrlPersistence::TvrlPersistence(TvrlCustomMemTable& table) : table_(table) {}

// ---- The table's open and close, and its components -----------------------------------------------

void TvrlPersistence::AfterOpen() {
  LoadFormData();
  LoadPersistent();
}

void TvrlPersistence::BeforeDeactivate() {
  // Closing a persistent table saves its file first.
  if (persistent_) SavePersistent();
}

void TvrlPersistence::ComponentRemoved(rtl::TComponent* component) {
  for (TvrlCustomStreamFormat** f : {&defaultFormat_, &commaTextFormat_, &persistentFormat_, &formFormat_,
                                     &allDataFormat_})
    if (*f && component == static_cast<rtl::TComponent*>(*f)) *f = nullptr;
}

// ---- The format's phases -------------------------------------------------------------------------

void TvrlPersistence::RunSaveFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format) {
  requireFormat(format);
  format->SetOrigStream(&stream);
  TvrlOnExit clear([format] { format->ClearStreams(); });
  // The End phase undoes exactly what the Begin phase did, also when the Begin phase failed
  // half-way (the store lock and disabled controls must never stay behind).
  TvrlOnExit end([this, format] { format->EndSave(table_); });
  format->BeginSave(table_);
  format->Save(table_);
}

void TvrlPersistence::RunLoadFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format) {
  requireFormat(format);
  RaisingOutOfMemory([&] {
    {
      format->SetOrigStream(&stream);
      TvrlOnExit clear([format] { format->ClearStreams(); });
      TvrlOnExit end([this, format] { format->EndLoad(table_); });
      format->BeginLoad(table_);
      format->Load(table_);
    }
    table_.Common().CheckInvariantsAfterBulkChange();
  });
}

// ---- Streams and files ---------------------------------------------------------------------------

void TvrlPersistence::SaveToStreamViaFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format) {
  table_.CheckActive();
  if (table_.OnSave) table_.OnSave(&table_, TvrlMemTableStorageType::mtstStream, &stream);
  RunSaveFormat(stream, format);
}

void TvrlPersistence::LoadFromStreamViaFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format) {
  if (table_.OnLoad) table_.OnLoad(&table_, TvrlMemTableStorageType::mtstStream, &stream);
  RunLoadFormat(stream, format);
}

void TvrlPersistence::SaveToFileViaFormat(const std::string& fileName, TvrlCustomStreamFormat* format) {
  table_.CheckActive();
  requireFormat(format);
  if (format->sfAppend.Contains(TvrlStreamFlagAppend::sfSaveAppend) && fileExists(fileName)) {
    rtl::TFileStream file(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    const int64_t oldSize = file.Seek(0, rtl::TSeekOrigin::soEnd);
    // A failed save takes back what it added: the images already in the file stay whole.
    TvrlOnFailure cut([&file, oldSize] { file.SetSize(oldSize); });
    saveToFile(*this, table_, file, fileName, format);
    return;
  }
  // The previous file stays whole until the new one is complete (file_replace.h).
  TvrlFileReplacement file(fileName, {.tempExt = {}, .inPlaceWhenFolderLocked = true, .holdTarget = true});
  file.Stream().SetWriteBehind(kFileTransfer, true);
  saveToFile(*this, table_, file.Stream(), fileName, format);
  file.Commit(false);
}

void TvrlPersistence::LoadFromFileViaFormat(const std::string& fileName, TvrlCustomStreamFormat* format) {
  rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  // A file of more than one transfer is read ahead by the stream's own thread in pieces of that
  // size while the format decodes the piece before.
  if (file.Size() > static_cast<int64_t>(kFileTransfer)) file.SetReadAhead(kFileTransfer);
  if (table_.OnLoad) table_.OnLoad(&table_, TvrlMemTableStorageType::mtstFile, &file);
  RunLoadFormat(file, format);
}

// ---- The table as a value ------------------------------------------------------------------------

std::string TvrlPersistence::CommaText() {
  rtl::TStringStream text;
  SaveToStreamViaFormat(text, commaTextFormat_);
  return text.DataString();
}

void TvrlPersistence::SetCommaText(const std::string& value) {
  table_.EmptyTable();
  rtl::TStringStream text(value);
  text.SetPosition(0);
  LoadFromStreamViaFormat(text, commaTextFormat_);
}

rtl::Variant TvrlPersistence::AllData() {
  if (!table_.Active()) return rtl::Variant();
  rtl::TMemoryStream image;
  SaveToStreamViaFormat(image, allDataFormat_);
  return rtl::Variant::FromBytes(image.Memory(), static_cast<size_t>(image.Size()));
}

void TvrlPersistence::SetAllData(const rtl::Variant& value) {
  if (value.IsEmpty() || value.IsNull() || !value.IsArray()) return;
  rtl::TMemoryStream image;
  const std::vector<uint8_t> bytes = value.AsBytes();
  image.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  table_.EmptyTable();
  image.SetPosition(0);
  LoadFromStreamViaFormat(image, allDataFormat_);
}

// ---- The persistent file -------------------------------------------------------------------------

bool TvrlPersistence::Exists() const { return !persistentFile_.empty() && fileExists(persistentFile_); }

void TvrlPersistence::SavePersistent() {
  if (!table_.Active() || persistentSaved_ || !persistent_ || persistentFile_.empty() || !persistentFormat_ ||
      table_.ComponentState().Contains(rtl::TComponentStateItem::csDesigning))
    return;
  const std::string target = persistentFile_;
  // The new image is whole on disk before anything replaces the old file.
  TvrlFileReplacement file(target, {.tempExt = ".$$$", .inPlaceWhenFolderLocked = false, .holdTarget = false});
  file.Stream().SetWriteBehind(kFileTransfer, true);
  saveToFile(*this, table_, file.Stream(), target, persistentFormat_);
  file.Commit(true, persistentBackup_ ? ChangeFileExt(target, persistentBackupExt_) : std::string());
  persistentSaved_ = true;
}

void TvrlPersistence::LoadPersistent() {
  if (persistent_ && !persistentFile_.empty() && fileExists(persistentFile_)) {
    persistent_ = false;
    TvrlOnExit restore([this] { persistent_ = true; });
    LoadFromFileViaFormat(persistentFile_, persistentFormat_);
    if (table_.Active()) table_.First();
  }
  persistentSaved_ = false;
}

// ---- The rows kept with the window's stored description ---------------------------------------

void TvrlPersistence::DefineProperties(rtl::TFiler& filer) {
  filer.DefineBinaryProperty(
      "Data", [this](rtl::TStream& s) { ReadFormData(s); }, [this](rtl::TStream& s) { WriteFormData(s); },
      storeDataOnForm_);
}

void TvrlPersistence::WriteFormData(rtl::TStream& stream) {
  // An inactive table is stored empty; an active one straight through its format, without the
  // events and checks of a save by the program.
  if (table_.Active()) RunSaveFormat(stream, formFormat_);
}

void TvrlPersistence::ReadFormData(rtl::TStream& stream) {
  auto copy = std::make_unique<rtl::TMemoryStream>();
  copy->CopyFrom(stream, stream.Size() - stream.Position());
  tempDataStorage_ = std::move(copy);
}

void TvrlPersistence::LoadFormData() {
  if (!tempDataStorage_) return;
  // The copy is gone after this open, loaded or not.
  const std::unique_ptr<rtl::TMemoryStream> stored = std::move(tempDataStorage_);
  if (!storeDataOnForm_ || stored->Size() == 0) return;
  stored->SetPosition(0);
  LoadFromStreamViaFormat(*stored, formFormat_);
}

}  // namespace vrl
