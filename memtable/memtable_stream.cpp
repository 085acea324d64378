// The table's side of persistence: saving to and loading from files and streams through a
// format, the whole table as a text or a byte array, and the persistent file.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// `path` with its extension (from the last dot of the file name) replaced by `ext`, which
// carries its dot; an empty `ext` removes the extension.
std::string changeFileExt(const std::string& path, const std::string& ext) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? path.substr(0, dot) : path) + ext;
}

[[noreturn]] void persistentError(const std::string& what, const std::string& a, const std::string& b, int err) {
  std::string m = "Cannot " + what + " \"" + a + "\"";
  if (!b.empty()) m += " to \"" + b + "\"";
  throw rtl::EStreamError(m + ". " + std::strerror(err));
}

// Makes a rename in the directory of `path` durable; failures only weaken durability.
void syncDirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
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
  format->SetOrigStream(&stream);
  TvrlOnExit clear([format] { format->ClearStreams(); });
  TvrlOnExit end([this, format] { format->EndLoad(*this); });
  format->BeginLoad(*this);
  format->Load(*this);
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
  const bool append = format->sfAppend.Contains(TvrlStreamFlagAppend::sfSaveAppend) && fileExists(fileName);
  rtl::TFileStream file(fileName, append ? rtl::fmOpenReadWrite | rtl::fmShareDenyWrite : rtl::fmCreate);
  if (append) file.Seek(0, rtl::TSeekOrigin::soEnd);
  if (OnSave) OnSave(this, TvrlMemTableStorageType::mtstFile, &file);
  RunSaveFormat(file, format);
}

void TvrlCustomMemTable::LoadFromFileViaFormat(const std::string& fileName, TvrlCustomStreamFormat* format) {
  rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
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
  const std::string temp = changeFileExt(target, ".$$$");
  {
    // The new image is whole on disk before anything replaces the old file.
    rtl::TFileStream file(temp, rtl::fmCreate);
    if (OnSave) OnSave(this, TvrlMemTableStorageType::mtstFile, &file);
    RunSaveFormat(file, FPersistentFormat);
    if (::fsync(file.Handle()) != 0) persistentError("flush", temp, "", errno);
  }
  if (FPersistentBackup && fileExists(target)) {
    // The backup is a second name of the current file: the current file stays in place until
    // the rename below replaces it in one step.
    const std::string backup = changeFileExt(target, FPersistentBackupExt);
    if (backup != target) {
      if (::unlink(backup.c_str()) != 0 && errno != ENOENT) persistentError("delete", backup, "", errno);
      if (::link(target.c_str(), backup.c_str()) != 0) persistentError("keep a backup of", target, backup, errno);
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) persistentError("rename", temp, target, errno);
  syncDirectoryOf(target);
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
