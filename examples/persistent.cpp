// A table that keeps its rows in a file of its own: opening reads the file, closing writes it
// (through a temporary file renamed into place, the previous file kept as a backup).
// Usage: persistent [FOLDER]  (where the files go; the system's temporary folder by default)
#include <filesystem>
#include <iostream>
#include <string>

#include "formats/binaryformat.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "rtl/exceptions.h"

namespace {

void printNotes(vrl::TvrlMemTable& notes, const std::string& title) {
  std::cout << title << ":";
  for (notes.First(); !notes.Eof(); notes.Next()) std::cout << " [" << notes.FieldByName("TEXT")->AsString() << "]";
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const std::string file = (folder / "notes.vrl").string();
  const std::string backup = (folder / "notes.bak").string();
  std::filesystem::remove(file);
  std::filesystem::remove(backup);
  try {
    // The format is borrowed by the table: it must outlive every open and close.
    vrl::TvrlBinaryStreamFormat format;
    vrl::TvrlMemTable notes;
    notes.FieldDefs().Add("TEXT", db::ftString, 40);
    vrl::Persistence(notes).SetPersistentFormat(&format);
    vrl::Persistence(notes).SetPersistentFile(file);
    vrl::Persistence(notes).SetPersistentBackup(true);
    vrl::Persistence(notes).SetPersistentBackupExt(".bak");
    vrl::Persistence(notes).SetPersistent(true);

    notes.Open();   // no file yet: the table starts empty
    notes.AppendRecord({"buy milk"});
    notes.AppendRecord({"call Anna"});
    notes.Close();  // writes notes.vrl

    notes.Open();   // reads it back
    printNotes(notes, "reopened");
    notes.AppendRecord({"water the plants"});
    notes.Close();  // the previous file becomes notes.bak

    vrl::TvrlMemTable previous;
    vrl::Persistence(previous).LoadFromFileViaFormat(backup, &format);
    printNotes(previous, "backup");
    notes.Open();
    printNotes(notes, "current");
    vrl::Persistence(notes).SetPersistent(false);   // nothing more to keep
    notes.Close();
    std::filesystem::remove(file);
    std::filesystem::remove(backup);
  } catch (const rtl::Exception& e) {
    std::cerr << "persistent: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
