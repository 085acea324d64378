// Saves killed half-way (SIGKILL, so nothing of theirs cleans up) leave their temporary file
// beside the target; the next save to that target removes such leftovers, and only those: not
// the temporary of a save still running in another process, nor files that are not ours.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "../rtl/temp_dir.h"
#include "format_support.h"
#include "memtable/persistence.h"

namespace {

using namespace vrl;
using namespace fmttest;
namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct PhraseTable {
  TvrlBinaryStreamFormat format;
  TvrlMemTable t;
  PhraseTable() {
    DefinePhraseTable(t);
    t.Open();
    AddPhrase(t, "J", "1", "one", {1, 2, 3});
    AddPhrase(t, "K", "2", "two");
  }
};

// Runs `whileSaving` in a child process in the middle of its save of `file` (its temporary file
// made, nothing written yet); returns the child's wait status.
template <typename F>
int saveInChild(const std::string& file, F whileSaving) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    PhraseTable p;
    p.t.OnSave = [&](db::TDataSet*, TvrlMemTableStorageType, rtl::TStream*) { whileSaving(); };
    try {
      vrl::Persistence(p.t).SaveToFileViaFormat(file, &p.format);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) ADD_FAILURE() << "no child process";
  return status;
}

TEST(KilledSave, TheNextSaveRemovesWhatKilledSavesLeft) {
  rtl_test::TempDir dir;
  const std::string file = dir.File("t.bin");
  for (int kill = 0; kill < 3; ++kill) {
    const int status = saveInChild(file, [] { ::raise(SIGKILL); });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  // Each killed save removed what the one before it left: one temporary file is left, not three.
  EXPECT_EQ(namesIn(dir.Path()).size(), 1u);

  PhraseTable p;
  vrl::Persistence(p.t).SaveToFileViaFormat(file, &p.format);
  EXPECT_EQ(namesIn(dir.Path()), std::set<std::string>{"t.bin"});
  TvrlMemTable back;
  vrl::Persistence(back).LoadFromFileViaFormat(file, &p.format);
  EXPECT_EQ(Column(back, "DNO"), (std::vector<std::string>{"1", "2"}));
}

// A save running in another process meanwhile keeps its temporary file and completes.
TEST(KilledSave, ASaveRunningElsewhereKeepsItsTemporaryFile) {
  rtl_test::TempDir dir;
  const std::string file = dir.File("t.bin");
  int go[2], made[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(made), 0);
  std::fflush(stdout);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int status = saveInChild(file, [&] {
      char c = 1;
      (void)!::write(made[1], &c, 1);   // the temporary file exists now
      (void)!::read(go[0], &c, 1);      // and stays until the other save is done
    });
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  char c = 0;
  ASSERT_EQ(::read(made[0], &c, 1), 1);
  const std::set<std::string> during = namesIn(dir.Path());
  ASSERT_EQ(during.size(), 1u);

  PhraseTable p;
  AddPhrase(p.t, "L", "3", "three");
  vrl::Persistence(p.t).SaveToFileViaFormat(dir.File("t.bin"), &p.format);
  std::set<std::string> expected = during;
  expected.insert("t.bin");
  EXPECT_EQ(namesIn(dir.Path()), expected);

  ASSERT_EQ(::write(go[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(namesIn(dir.Path()), std::set<std::string>{"t.bin"});
  for (int fd : {go[0], go[1], made[0], made[1]}) ::close(fd);
}

// Names and files that are not the leftovers of this target's saves stay.
TEST(KilledSave, FilesThatAreNotLeftoversOfTheTargetStay) {
  rtl_test::TempDir dir;
  const std::string file = dir.File("t.bin");
  ASSERT_TRUE(WIFSIGNALED(saveInChild(file, [] { ::raise(SIGKILL); })));
  const std::set<std::string> left = namesIn(dir.Path());
  ASSERT_EQ(left.size(), 1u);
  const std::string leftover = *left.begin();
  ASSERT_EQ(leftover.substr(0, 9), "t.bin.tmp");

  const std::string others[] = {
      "t.bin.tmpabcdefg",     // a digit short
      "t.bin.tmpabcdefghi",   // one too many
      "t.bin.tmpABCDEFGH",    // not our digits
      "u.bin.tmpabcdefgh",    // another target's
      "t.bin.tmpabcdefgh.x",
      "t.bin",
  };
  for (const std::string& name : others) rtl_test::TempDir::Write(dir.File(name.c_str()), "user data");
  // A link and a folder named as a leftover would be.
  fs::create_symlink(dir.File("u.bin.tmpabcdefgh"), dir.File("t.bin.tmplinklink"));
  fs::create_directory(dir.File("t.bin.tmpfolder00"));

  // Another user's file of such a name, where this test may give one away.
  const bool foreign = ::geteuid() == 0;
  if (foreign) {
    rtl_test::TempDir::Write(dir.File("t.bin.tmpnobody00"), "user data");
    ASSERT_EQ(::chown(dir.File("t.bin.tmpnobody00").c_str(), 65534, 65534), 0);
  }

  PhraseTable p;
  vrl::Persistence(p.t).SaveToFileViaFormat(file, &p.format);
  std::set<std::string> expected(std::begin(others), std::end(others));
  expected.insert({"t.bin.tmplinklink", "t.bin.tmpfolder00"});
  if (foreign) expected.insert("t.bin.tmpnobody00");
  EXPECT_EQ(namesIn(dir.Path()), expected);
  for (const std::string& name : others) {
    if (name == "t.bin") continue;   // the target itself, saved over
    EXPECT_EQ(rtl_test::TempDir::Read(dir.File(name.c_str())), "user data") << name;
  }
}

}  // namespace
