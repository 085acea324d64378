#pragma once
// TvrlPersistence: saving a table to and loading it from files and streams through a format
// (memtable/streamformat.h), the whole table as a text (CommaText) or a byte array (AllData), the
// persistent file the table loads when it opens and saves when it closes, and the rows kept with
// the window's stored description (the binary property "Data").
//
// Ownership and lifetime: one instance per table, made on first use by Persistence(table) and
// owned by the table's service set (memtable/service.h); it lives as long as the table. Formats are
// borrowed references: the service neither owns nor registers with them; the table hears of a
// component's removal (Notification) and the service then forgets a format it names. Form-stored
// rows read before an open are owned here until that open loads them; destroying the table frees
// them unread.
//
// The open and close moments reach the service through the table's hooks: AfterOpen loads the
// form-stored rows, then the persistent file; BeforeDeactivate saves the persistent file. Setting
// anything that takes part in them (Persistent, PersistentFile, StoreDataOnForm, a format) or
// reading a stored description (the table's DefineProperties forwards here) makes the service,
// so a table whose settings ask for it is always followed.
//
// Errors: every operation raises EMemTableError "No format specified." for a missing format, the
// framework's closed-dataset error where the table must be active, the stream's and the format's
// errors otherwise; the format's End phase has restored the table before anything propagates.
// Locking: none here; the format takes the store lock for its run (unless standalone).
// Threads: the table's thread, like the table.
#include <memory>
#include <string>

#include "memtable/service.h"
#include "rtl/streams.h"
#include "rtl/variant.h"

namespace rtl {
class TComponent;
class TFiler;
}  // namespace rtl

namespace vrl {

class TvrlCustomMemTable;
class TvrlCustomStreamFormat;

class TvrlPersistence final : public TvrlTableService {
public:
  explicit TvrlPersistence(TvrlCustomMemTable& table);

  // ---- Formats: each operation's own; null until set ---------------------------------------
  TvrlCustomStreamFormat* DefaultFormat() const { return defaultFormat_; }
  void SetDefaultFormat(TvrlCustomStreamFormat* v) { defaultFormat_ = v; }
  TvrlCustomStreamFormat* CommaTextFormat() const { return commaTextFormat_; }
  void SetCommaTextFormat(TvrlCustomStreamFormat* v) { commaTextFormat_ = v; }
  TvrlCustomStreamFormat* PersistentFormat() const { return persistentFormat_; }
  void SetPersistentFormat(TvrlCustomStreamFormat* v) { persistentFormat_ = v; }
  TvrlCustomStreamFormat* FormFormat() const { return formFormat_; }
  void SetFormFormat(TvrlCustomStreamFormat* v) { formFormat_ = v; }
  TvrlCustomStreamFormat* AllDataFormat() const { return allDataFormat_; }
  void SetAllDataFormat(TvrlCustomStreamFormat* v) { allDataFormat_ = v; }

  // ---- Streams and files --------------------------------------------------------------------
  // A file is written beside itself and renamed into place once complete (memtable/file_replace.h),
  // so a failed save leaves the previous file whole; an appending save cuts the file back to its
  // old length. A device or pipe is written as it is. Write failures raise rtl::EWriteError
  // `Cannot write file "<name>". <the stream's message>`; creation and rename failures
  // rtl::EFCreateError / rtl::EStreamError naming the file. Saves need an active table; each
  // operation raises the table's OnSave / OnLoad with the storage type and the stream at hand.
  void SaveToFileViaFormat(const std::string& fileName, TvrlCustomStreamFormat* format);
  void SaveToFile(const std::string& fileName) { SaveToFileViaFormat(fileName, defaultFormat_); }
  void SaveToStreamViaFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format);
  void SaveToStream(rtl::TStream& stream) { SaveToStreamViaFormat(stream, defaultFormat_); }
  void LoadFromFileViaFormat(const std::string& fileName, TvrlCustomStreamFormat* format);
  void LoadFromFile(const std::string& fileName) { LoadFromFileViaFormat(fileName, defaultFormat_); }
  void LoadFromStreamViaFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format);
  void LoadFromStream(rtl::TStream& stream) { LoadFromStreamViaFormat(stream, defaultFormat_); }
  // The format's phases on `stream`, without events or checks (the building block of the above).
  void RunSaveFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format);
  void RunLoadFormat(rtl::TStream& stream, TvrlCustomStreamFormat* format);

  // ---- The table as a value -----------------------------------------------------------------
  // Through CommaTextFormat; setting empties the table first.
  std::string CommaText();
  void SetCommaText(const std::string& text);
  // Through AllDataFormat. Unassigned for an inactive table; else a byte array
  // (varArray | varByte) of the image.
  rtl::Variant AllData();
  // Ignores values that are not arrays; else empties the table and loads the image.
  void SetAllData(const rtl::Variant& value);

  // ---- The persistent file ------------------------------------------------------------------
  // While Persistent is on, opening the table loads PersistentFile (when it exists) through
  // PersistentFormat, and deactivating it saves the file once per open (PersistentSaved).
  bool Persistent() const { return persistent_; }
  void SetPersistent(bool v) { persistent_ = v; }
  const std::string& PersistentFile() const { return persistentFile_; }
  void SetPersistentFile(const std::string& v) { persistentFile_ = v; }
  bool PersistentBackup() const { return persistentBackup_; }
  void SetPersistentBackup(bool v) { persistentBackup_ = v; }
  const std::string& PersistentBackupExt() const { return persistentBackupExt_; }
  void SetPersistentBackupExt(const std::string& v) { persistentBackupExt_ = v; }
  bool PersistentSaved() const { return persistentSaved_; }
  void SetPersistentSaved(bool v) { persistentSaved_ = v; }
  // Writes the persistent file through a temporary file (the extension ".$$$") flushed to disk
  // and one atomic rename; raises (with the file names) when a step fails, leaving the previous
  // file or its backup whole and no temporary file behind. Does nothing for an inactive or
  // designing table, once saved, or without Persistent, a file name or PersistentFormat.
  void SavePersistent();
  void LoadPersistent();
  bool Exists() const;

  // ---- The rows kept with the window's stored description (rtl/filer.h) ----------------------
  // The binary property "Data", written only while StoreDataOnForm is on: an active table
  // through FormFormat (no OnSave, "No format specified." without one), an inactive one empty.
  // Read bytes are only kept until the next open loads them through FormFormat (with OnLoad)
  // after the indexes are set up and before the persistent file.
  bool StoreDataOnForm() const { return storeDataOnForm_; }
  void SetStoreDataOnForm(bool v) { storeDataOnForm_ = v; }
  // Defines "Data" on `filer` (the table's DefineProperties forwards here).
  void DefineProperties(rtl::TFiler& filer);

private:
  void AfterOpen() override;
  void BeforeDeactivate() override;
  void ComponentRemoved(rtl::TComponent* component) override;
  void ReadFormData(rtl::TStream& stream);
  void WriteFormData(rtl::TStream& stream);
  void LoadFormData();

  TvrlCustomMemTable& table_;
  TvrlCustomStreamFormat* defaultFormat_ = nullptr;
  TvrlCustomStreamFormat* commaTextFormat_ = nullptr;
  TvrlCustomStreamFormat* persistentFormat_ = nullptr;
  TvrlCustomStreamFormat* formFormat_ = nullptr;
  TvrlCustomStreamFormat* allDataFormat_ = nullptr;
  bool persistent_ = false;
  std::string persistentFile_;
  bool persistentSaved_ = false;
  bool persistentBackup_ = false;
  std::string persistentBackupExt_;
  bool storeDataOnForm_ = false;
  std::unique_ptr<rtl::TMemoryStream> tempDataStorage_;   // form-stored rows until the next open
};

// The table's persistence service (made on first use, lives as long as the table).
TvrlPersistence& Persistence(TvrlCustomMemTable& table);

}  // namespace vrl
