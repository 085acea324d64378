// Ungathered writes to a file written behind end at a page of the file where they can, keeping
// the rest gathered: whatever the sizes, positions and mix with gathered writes, the file gets
// exactly the bytes written, in order, and everything that looks at the file (its size, a read,
// a read at a position, a seek) sees all of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "temp_dir.h"

namespace {

using rtl_test::TempDir;

std::string Pattern(size_t n, size_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) % 251);
  return s;
}

TEST(FileStreamPages, UngatheredWritesKeepEveryByteInOrder) {
  struct Step {
    bool ungathered;
    size_t bytes;
  };
  // Starts and ends inside, at and across pages; a write smaller than what it leaves gathered.
  const std::vector<Step> steps = {{false, 3},     {true, 5000}, {true, 4093}, {false, 10}, {true, 1},
                                   {true, 8192},  {false, 4090}, {true, 6},   {true, 100000}, {true, 4096},
                                   {false, 20000}, {true, 12345}};
  struct Case {
    const char* name;
    size_t behind;
    bool background;
  };
  const Case cases[] = {
      {"a page gathered, the caller's thread", 4096, false},
      {"a megabyte gathered, the stream's thread", size_t{1} << 20, true},
      {"less than a page gathered", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("pages.bin");
    std::string expected;
    {
      rtl::TFileStream f(path, rtl::fmCreate);
      f.SetWriteBehind(c.behind, c.background);
      for (size_t i = 0; i < steps.size(); ++i) {
        const std::string bytes = Pattern(steps[i].bytes, i);
        if (steps[i].ungathered) {
          EXPECT_TRUE(f.WriteUngathered(bytes.data(), static_cast<int64_t>(bytes.size())));
        } else {
          f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        }
        expected += bytes;
        if (i == 4) {   // looked at half-way: the bytes kept gathered are there too
          EXPECT_EQ(f.Size(), static_cast<int64_t>(expected.size()));
          ASSERT_TRUE(f.PrepareReadAt());
          std::string back(expected.size(), '\0');
          EXPECT_EQ(f.ReadAt(0, back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(back.size()));
          EXPECT_TRUE(back == expected);
          EXPECT_EQ(f.Position(), static_cast<int64_t>(expected.size()));
        }
      }
      f.FlushWrites();
      EXPECT_EQ(f.Size(), static_cast<int64_t>(expected.size()));
    }
    EXPECT_TRUE(TempDir::Read(path) == expected);
  }
}

// A device that takes nothing raises the system's reason, and the bytes that failed are not
// tried again by the next operation.
TEST(FileStreamPages, AFullDeviceRaisesOnceAndForgetsWhatFailed) {
  rtl::TFileStream full("/dev/full", rtl::fmOpenWrite);
  full.SetWriteBehind(4096, true);
  full.WriteBuffer("abc", 3);
  const std::string big = Pattern(10000, 1);
  try {
    full.WriteUngathered(big.data(), static_cast<int64_t>(big.size()));
    ADD_FAILURE() << "a write to a full device succeeded";
  } catch (const rtl::EWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(full.FlushWrites());
}

}  // namespace
