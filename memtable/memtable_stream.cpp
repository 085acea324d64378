// The table's side of persistence: saving to and loading from files and streams through a
// format, the whole table as a text or a byte array, and the persistent file.
#include <sys/stat.h>

#include "memtable/file_replace.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "memtable/streamformat.h"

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
void saveToFile(TvrlCustomMemTable& table, rtl::TFileStream& file, const std::string& fileName,
                TvrlCustomStreamFormat* format) {
  try {
    if (table.OnSave) table.OnSave(&table, TvrlMemTableStorageType::mtstFile, &file);
    table.RunSaveFormat(file, format);
    file.FlushWrites();
  } catch (rtl::EWriteError& e) {
    e.SetMessage("Cannot write file \"" + fileName + "\". " + e.Message());
    throw;
  }
}

}  // namespace

// ---- The format's phases -------------------------------------------------------------------------

void TvrlCustomMemTable::RunSaveFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format) {
  requireFormat(format);
  format->SetOrigStream(&stream);
  TvrlOnExit clear([format] { format->ClearStreams(); });
  // The End phase undoes exactly what the Begin phase did, also when the Begin phase failed
  // half-way (the store lock and disabled controls must never stay behind).
  TvrlOnExit end([this, format] { format->EndSave(*this); });
  format->BeginSave(*this);
  format->Save(*this);
}

void TvrlCustomMemTable::RunLoadFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format) {
  requireFormat(format);
  RaisingOutOfMemory([&] {
    {
      format->SetOrigStream(&stream);
      TvrlOnExit clear([format] { format->ClearStreams(); });
      TvrlOnExit end([this, format] { format->EndLoad(*this); });
      format->BeginLoad(*this);
      format->Load(*this);
    }
    FCommon->CheckInvariantsAfterBulkChange();
  });
}

// ---- Streams and files ---------------------------------------------------------------------------

void TvrlCustomMemTable::SaveToStreamViaFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format) {
  CheckActive();
  if (OnSave) OnSave(this, TvrlMemTableStorageType::mtstStream, &stream);
  RunSaveFormat(stream, format);
}

void TvrlCustomMemTable::LoadFromStreamViaFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format) {
  if (OnLoad) OnLoad(this, TvrlMemTableStorageType::mtstStream, &stream);
  RunLoadFormat(stream, format);
}

void TvrlCustomMemTable::SaveToFileViaFormat(const std::string& fileName, TvrlCustomStreamFormat* format) {
  CheckActive();
  requireFormat(format);
  if (format->sfAppend.Contains(TvrlStreamFlagAppend::sfSaveAppend) && fileExists(fileName)) {
    rtl::TFileStream file(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    const int64_t oldSize = file.Seek(0, rtl::TSeekOrigin::soEnd);
    // A failed save takes back what it added: the images already in the file stay whole.
    TvrlOnFailure cut([&file, oldSize] { file.SetSize(oldSize); });
    saveToFile(*this, file, fileName, format);
    return;
  }
  // The previous file stays whole until the new one is complete (file_replace.h).
  TvrlFileReplacement file(fileName, {.tempExt = {}, .inPlaceWhenFolderLocked = true, .holdTarget = true});
  file.Stream().SetWriteBehind(kFileTransfer, true);
  saveToFile(*this, file.Stream(), fileName, format);
  file.Commit(false);
}

void TvrlCustomMemTable::LoadFromFileViaFormat(const std::string& fileName, TvrlCustomStreamFormat* format) {
  rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  // A file of more than one transfer is read ahead by the stream's own thread in pieces of that
  // size while the format decodes the piece before.
  if (file.Size() > static_cast<int64_t>(kFileTransfer)) file.SetReadAhead(kFileTransfer);
  if (OnLoad) OnLoad(this, TvrlMemTableStorageType::mtstFile, &file);
  RunLoadFormat(file, format);
}

// ---- The table as a value ------------------------------------------------------------------------

std::string TvrlCustomMemTable::CommaText() {
  rtl::TStringStream text;
  SaveToStreamViaFormat(text, FCommaTextFormat);
  return text.DataString();
}

void TvrlCustomMemTable::SetCommaText(const std::string& value) {
  EmptyTable();
  rtl::TStringStream text(value);
  text.SetPosition(0);
  LoadFromStreamViaFormat(text, FCommaTextFormat);
}

rtl::Variant TvrlCustomMemTable::AllData() {
  if (!Active()) return rtl::Variant();
  rtl::TMemoryStream image;
  SaveToStreamViaFormat(image, FAllDataFormat);
  return rtl::Variant::FromBytes(image.Memory(), static_cast<size_t>(image.Size()));
}

void TvrlCustomMemTable::SetAllData(const rtl::Variant& value) {
  if (value.IsEmpty() || value.IsNull() || !value.IsArray()) return;
  rtl::TMemoryStream image;
  const std::vector<uint8_t> bytes = value.AsBytes();
  image.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  EmptyTable();
  image.SetPosition(0);
  LoadFromStreamViaFormat(image, FAllDataFormat);
}

// ---- The persistent file -------------------------------------------------------------------------

bool TvrlCustomMemTable::Exists() const { return !FPersistentFile.empty() && fileExists(FPersistentFile); }

void TvrlCustomMemTable::SavePersistent() {
  if (!Active() || FPersistentSaved || !FPersistent || FPersistentFile.empty() || !FPersistentFormat ||
      ComponentState().Contains(rtl::TComponentStateItem::csDesigning))
    return;
  const std::string target = FPersistentFile;
  // The new image is whole on disk before anything replaces the old file.
  TvrlFileReplacement file(target, {.tempExt = ".$$$", .inPlaceWhenFolderLocked = false, .holdTarget = false});
  file.Stream().SetWriteBehind(kFileTransfer, true);
  saveToFile(*this, file.Stream(), target, FPersistentFormat);
  file.Commit(true, FPersistentBackup ? ChangeFileExt(target, FPersistentBackupExt) : std::string());
  FPersistentSaved = true;
}

void TvrlCustomMemTable::LoadPersistent() {
  if (FPersistent && !FPersistentFile.empty() && fileExists(FPersistentFile)) {
    FPersistent = false;
    TvrlOnExit restore([this] { FPersistent = true; });
    LoadFromFileViaFormat(FPersistentFile, FPersistentFormat);
    if (Active()) First();
  }
  FPersistentSaved = false;
}

}  // namespace vrl
