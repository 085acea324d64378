// The persistence service follows its table: a format component removed from the table's owner is
// forgotten by every reference the service holds, and the table's open and close still drive the
// persistent file without the program touching the service again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "format_support.h"
#include "memtable/errors.h"
#include "memtable/persistence.h"

namespace {

using namespace vrl;
using namespace fmttest;

TEST(PersistenceService, ARemovedFormatIsForgottenByEveryReference) {
  rtl::TComponent form{nullptr};
  auto* format = new TvrlBinaryStreamFormat(&form);
  auto* kept = new TvrlBinaryStreamFormat(&form);
  auto* table = new TvrlMemTable(&form);
  DefinePhraseTable(*table);
  TvrlPersistence& p = Persistence(*table);
  p.SetDefaultFormat(format);
  p.SetCommaTextFormat(format);
  p.SetPersistentFormat(format);
  p.SetFormFormat(format);
  p.SetAllDataFormat(kept);

  delete format;   // leaves the form, which tells its other components

  EXPECT_EQ(p.DefaultFormat(), nullptr);
  EXPECT_EQ(p.CommaTextFormat(), nullptr);
  EXPECT_EQ(p.PersistentFormat(), nullptr);
  EXPECT_EQ(p.FormFormat(), nullptr);
  EXPECT_EQ(p.AllDataFormat(), kept);   // another format's reference stays
  table->Open();
  rtl::TMemoryStream s;
  try {
    p.SaveToStream(s);
    ADD_FAILURE() << "saved through a removed format";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "No format specified.");
  }
}

TEST(PersistenceService, TheTableKeepsTheFileThroughItsOpenAndDestruction) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("persistence_service_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "kept.bin").string();
  TvrlBinaryStreamFormat format;
  // A table kept in `file`, set up once and never told of its file again.
  auto keepInFile = [&](TvrlMemTable& t) {
    DefinePhraseTable(t);
    Persistence(t).SetPersistentFormat(&format);
    Persistence(t).SetPersistentFile(file);
    Persistence(t).SetPersistent(true);
  };
  {
    TvrlMemTable t;
    keepInFile(t);
    t.Open();
    AddPhrase(t, "J", "1", "one");
  }   // destroying an open persistent table writes its file
  ASSERT_TRUE(std::filesystem::exists(file));
  {
    TvrlMemTable t;
    keepInFile(t);
    t.Open();
    EXPECT_EQ(Column(t, "PHRASE"), std::vector<std::string>{"one"});
    EXPECT_FALSE(Persistence(t).PersistentSaved());
    Persistence(t).SetPersistent(false);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
