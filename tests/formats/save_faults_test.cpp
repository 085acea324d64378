// Saving when the system fails: a full device, a folder that refuses new files, a folder that
// vanishes half-way, a file or a stream cut after every byte count. The save raises an error
// naming the file, and the file saved before stays whole and loads back to its rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "../rtl/temp_dir.h"
#include "format_support.h"
#include "memtable/persistence.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;
using namespace fmttest;
namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

Rows rowsOf(const std::string& file, TvrlCustomStreamFormat& format) {
  TvrlMemTable t;
  vrl::Persistence(t).LoadFromFileViaFormat(file, &format);
  return Column(t, "DNO");
}

// The phrase table with rows "1" and "2", a picture in the first.
struct SmallTable {
  TvrlBinaryStreamFormat format;
  TvrlMemTable t;
  SmallTable() {
    DefinePhraseTable(t);
    t.Open();
    AddPhrase(t, "J", "1", "one", {1, 2, 3, 0, 255});
    AddPhrase(t, "K", "2", "two");
  }
  void keepIn(const std::string& file) {
    vrl::Persistence(t).SetPersistentFormat(&format);
    vrl::Persistence(t).SetPersistentFile(file);
    vrl::Persistence(t).SetPersistent(true);
  }
  // Expects `save` to fail with `E` naming `file`, and the table to be as it was.
  template <typename E>
  void expectFailure(const std::function<void()>& save, const std::string& file) {
    const Rows before = Column(t, "DNO");
    try {
      save();
      ADD_FAILURE() << "a failed save of " << file << " was reported as success";
    } catch (const E& e) {
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    EXPECT_EQ(t.TableState(), TvrlState::mtstBrowse);
    EXPECT_EQ(Column(t, "DNO"), before);
  }
};

TEST(SaveFaults, AFullDeviceRaisesAWriteErrorNamingIt) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  SmallTable s;
  s.expectFailure<rtl::EWriteError>(
      [&] { vrl::Persistence(s.t).SaveToFileViaFormat("/dev/full", &s.format); }, "/dev/full");
  // The device as a stream the caller opened: every write reports ENOSPC.
  rtl::TFileStream full("/dev/full", rtl::fmOpenWrite | rtl::fmShareDenyNone);
  try {
    vrl::Persistence(s.t).SaveToStreamViaFormat(full, &s.format);
    ADD_FAILURE() << "a save to a full device was reported as success";
  } catch (const rtl::EWriteError& e) {
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
  }
  // A device is written as it is, never replaced by a file.
  vrl::Persistence(s.t).SaveToFileViaFormat("/dev/null", &s.format);
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// For every byte count of the new image: a stream that takes only that many bytes, and a file
// save, an appending save and a persistent save on a disk with only that much room. Each raises;
// each file keeps exactly the bytes it had, and no temporary file stays behind.
TEST(SaveFaults, ASaveCutAfterAnyByteKeepsThePreviousFile) {
  rtl_test::TempDir dir;
  SmallTable s;
  const std::string file = dir.File("t.bin"), appended = dir.File("a.bin"), kept = dir.File("p.bin");
  TvrlBinaryStreamFormat appending;
  appending.sfAppend = {TvrlStreamFlagAppend::sfSaveAppend};
  vrl::Persistence(s.t).SaveToFileViaFormat(file, &s.format);
  vrl::Persistence(s.t).SaveToFileViaFormat(appended, &appending);
  s.keepIn(kept);
  vrl::Persistence(s.t).SavePersistent();
  const Bytes oldFile = fileBytes(file), oldAppended = fileBytes(appended), oldKept = fileBytes(kept);
  const std::set<std::string> names = namesIn(dir.Path());

  AddPhrase(s.t, "J", "3", "three");
  rtl::TMemoryStream image;
  vrl::Persistence(s.t).SaveToStreamViaFormat(image, &s.format);
  ASSERT_LT(image.Size(), 16384) << "the image should go out in one buffer and be cut inside it";
  for (int64_t k = 0; k < image.Size(); ++k) {
    SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(image.Size()) + " bytes");
    FailingStream out;
    out.Arm(k);
    EXPECT_THROW(vrl::Persistence(s.t).SaveToStreamViaFormat(out, &s.format), rtl::EWriteError);
    {
      FileSizeLimit limit(k);
      ASSERT_TRUE(limit.Set());
      s.expectFailure<rtl::EWriteError>([&] { vrl::Persistence(s.t).SaveToFileViaFormat(file, &s.format); }, file);
      vrl::Persistence(s.t).SetPersistentSaved(false);
      s.expectFailure<rtl::EWriteError>([&] { vrl::Persistence(s.t).SavePersistent(); }, kept);
      EXPECT_FALSE(vrl::Persistence(s.t).PersistentSaved());
    }
    {
      FileSizeLimit limit(oldAppended.size() + k);
      s.expectFailure<rtl::EWriteError>(
          [&] { vrl::Persistence(s.t).SaveToFileViaFormat(appended, &appending); }, appended);
    }
    EXPECT_EQ(fileBytes(file), oldFile);
    EXPECT_EQ(fileBytes(appended), oldAppended);
    EXPECT_EQ(fileBytes(kept), oldKept);
    EXPECT_EQ(namesIn(dir.Path()), names);
    if (HasFailure()) break;   // one count shows the fault; a few hundred copies of it do not help
  }
  EXPECT_EQ(rowsOf(file, s.format), (Rows{"1", "2"}));
  EXPECT_EQ(rowsOf(kept, s.format), (Rows{"1", "2"}));
  EXPECT_EQ(rowsOf(appended, s.format), (Rows{"1", "2"}));

  // With room again, every save goes through.
  vrl::Persistence(s.t).SaveToFileViaFormat(file, &s.format);
  vrl::Persistence(s.t).SetPersistentSaved(false);
  vrl::Persistence(s.t).SavePersistent();
  EXPECT_EQ(rowsOf(file, s.format), (Rows{"1", "2", "3"}));
  EXPECT_EQ(rowsOf(kept, s.format), (Rows{"1", "2", "3"}));
  vrl::Persistence(s.t).SetPersistent(false);
}

// Runs `body` as a user without the right to override file permissions: directly for an ordinary
// user; for root (who writes anywhere, so a read-only folder means nothing to it) in a child
// process that has become the user "nobody", to whom `handOver` is given first.
void runUnprivileged(const std::function<void()>& body, const std::vector<std::string>& handOver) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  constexpr uid_t kNobody = 65534;
  for (const std::string& f : handOver) ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0) << f;
  std::fflush(stdout);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(77);
    body();
    std::fflush(stdout);
    ::_exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "root here cannot become another user";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged run failed; see its output above";
}

// A folder that refuses new files: a save cannot put a temporary file beside the old one, so it
// raises naming the file, which stays whole. A file the user may write is still saved, in place;
// a read-only one is not replaced.
TEST(SaveFaults, AReadOnlyFolderRaisesAndKeepsThePreviousFile) {
  rtl_test::TempDir dir;
  const fs::path folder = dir.Path() / "ro";
  fs::create_directory(folder);
  SmallTable s;
  const std::string locked = (folder / "locked.bin").string(), open = (folder / "open.bin").string();
  const std::string kept = (folder / "kept.bin").string(), fresh = (folder / "new.bin").string();
  for (const std::string& f : {locked, open}) vrl::Persistence(s.t).SaveToFileViaFormat(f, &s.format);
  s.keepIn(kept);
  vrl::Persistence(s.t).SavePersistent();
  vrl::Persistence(s.t).SetPersistent(false);
  const Bytes old = fileBytes(locked);
  AddPhrase(s.t, "J", "3", "three");
  rtl::TMemoryStream image;
  vrl::Persistence(s.t).SaveToStreamViaFormat(image, &s.format);

  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(kept, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(open, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  struct Unlock {
    fs::path folder;
    ~Unlock() { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add); }
  } unlock{folder};

  runUnprivileged(
      [&] {
        s.expectFailure<rtl::EFileStreamError>(
            [&] { vrl::Persistence(s.t).SaveToFileViaFormat(locked, &s.format); }, locked);
        s.expectFailure<rtl::EFCreateError>(
            [&] { vrl::Persistence(s.t).SaveToFileViaFormat(fresh, &s.format); }, fresh);
        s.keepIn(kept);
        vrl::Persistence(s.t).SetPersistentSaved(false);
        s.expectFailure<rtl::EFCreateError>([&] { vrl::Persistence(s.t).SavePersistent(); }, kept);
        vrl::Persistence(s.t).SetPersistent(false);
        vrl::Persistence(s.t).SaveToFileViaFormat(open, &s.format);
        EXPECT_EQ(fileBytes(open), StreamBytes(image));
      },
      {folder.string(), locked, open, kept});
  EXPECT_EQ(fileBytes(locked), old);
  EXPECT_EQ(fileBytes(kept), old);
  EXPECT_EQ(rowsOf(locked, s.format), (Rows{"1", "2"}));
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"kept.bin", "locked.bin", "open.bin"}));
}

// The folder is moved away or removed while the image is being written: the rename that would
// put the new file in place finds no folder and raises; a moved folder keeps the previous file
// whole and no temporary file.
TEST(SaveFaults, AFolderThatVanishesHalfWayRaises) {
  struct Case {
    const char* name;
    bool persistent;
    bool removed;
  };
  for (const Case& c : {Case{"file, moved", false, false}, Case{"file, removed", false, true},
                        Case{"persistent file, moved", true, false}, Case{"persistent file, removed", true, true}}) {
    SCOPED_TRACE(c.name);
    rtl_test::TempDir dir;
    const fs::path folder = dir.Path() / "data", moved = dir.Path() / "moved";
    fs::create_directory(folder);
    const std::string file = (folder / "t.bin").string();
    SmallTable s;
    std::function<void()> save = [&] { vrl::Persistence(s.t).SaveToFileViaFormat(file, &s.format); };
    if (c.persistent) {
      s.keepIn(file);
      save = [&] {
        vrl::Persistence(s.t).SetPersistentSaved(false);
        vrl::Persistence(s.t).SavePersistent();
      };
    }
    save();
    const Bytes old = fileBytes(file);
    AddPhrase(s.t, "J", "3", "three");
    s.format.OnAfterSave = [&](rtl::TObject*) {
      if (c.removed)
        fs::remove_all(folder);
      else
        fs::rename(folder, moved);
    };
    s.expectFailure<rtl::EStreamError>(save, file);
    EXPECT_FALSE(fs::exists(folder));
    if (!c.removed) {
      EXPECT_EQ(namesIn(moved), std::set<std::string>{"t.bin"});
      EXPECT_EQ(fileBytes((moved / "t.bin").string()), old);
    }
    vrl::Persistence(s.t).SetPersistent(false);
  }
}

// A save through a link replaces the file the link names and leaves the link; the new file keeps
// the old one's permissions.
TEST(SaveReplacement, ALinkStaysAndTheFileKeepsItsMode) {
  rtl_test::TempDir dir;
  const std::string real = dir.File("real.bin"), link = dir.File("link.bin");
  SmallTable s;
  vrl::Persistence(s.t).SaveToFileViaFormat(real, &s.format);
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, link);
  AddPhrase(s.t, "J", "3", "three");
  vrl::Persistence(s.t).SaveToFileViaFormat(link, &s.format);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(rowsOf(real, s.format), (Rows{"1", "2", "3"}));
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(namesIn(dir.Path()), (std::set<std::string>{"link.bin", "real.bin"}));

  // The persistent file is replaced also when it is read-only, and stays so.
  const std::string kept = dir.File("kept.bin");
  s.keepIn(kept);
  vrl::Persistence(s.t).SavePersistent();
  fs::permissions(kept, fs::perms::owner_read);
  AddPhrase(s.t, "J", "4", "four");
  vrl::Persistence(s.t).SetPersistentSaved(false);
  vrl::Persistence(s.t).SavePersistent();
  vrl::Persistence(s.t).SetPersistent(false);
  EXPECT_EQ(rowsOf(kept, s.format), (Rows{"1", "2", "3", "4"}));
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read);
}

// A file another stream holds with writers denied is not replaced behind its back: the save
// raises as an overwrite would, and the file stays as it was.
TEST(SaveReplacement, AFileHeldWithWritersDeniedIsNotReplaced) {
  rtl_test::TempDir dir;
  const std::string file = dir.File("t.bin");
  SmallTable s;
  vrl::Persistence(s.t).SaveToFileViaFormat(file, &s.format);
  const Bytes old = fileBytes(file);
  AddPhrase(s.t, "J", "3", "three");
  {
    rtl::TFileStream reader(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    s.expectFailure<rtl::EFOpenError>([&] { vrl::Persistence(s.t).SaveToFileViaFormat(file, &s.format); }, file);
  }
  EXPECT_EQ(fileBytes(file), old);
  EXPECT_EQ(namesIn(dir.Path()), std::set<std::string>{"t.bin"});
  vrl::Persistence(s.t).SaveToFileViaFormat(file, &s.format);
  EXPECT_EQ(rowsOf(file, s.format), (Rows{"1", "2", "3"}));
}

}  // namespace
