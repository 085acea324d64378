// The README tells a user where the program keeps its files: every file the window uses, as the
// program (root "/") names it, and the build setting that moves them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/app/form1_fixture.h"

namespace {

TEST_F(Form1Test, TheReadmeNamesEveryFileTheProgramUsesAndHowToMoveThem) {
  std::ifstream in(std::string(VRL_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md not found below " << VRL_SOURCE_DIR;
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  TForm1 program(nullptr);
  for (const char* drivePath : {"\\test\\PHRASE.SDB", "\\test\\phrase.bin", "\\test\\newPhrase.sdb"}) {
    const std::string local = program.LocalPath(drivePath);
    EXPECT_NE(readme.find("`" + local + "`"), std::string::npos) << local << " is not in the README";
  }
  EXPECT_NE(readme.find("VRL_ROOT=DIR scripts/run"), std::string::npos);
  EXPECT_NE(readme.find("-DVRL_ROOT=DIR"), std::string::npos);
}

}  // namespace
