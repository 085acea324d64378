#include "rtl/streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include <cstring>
#include <filesystem>
#include <memory>

#include "rtl/exceptions.h"
#include "temp_dir.h"

using namespace rtl;
using rtl_test::TempDir;

namespace {

std::string ReadAll(TStream& s) {
  std::string out(static_cast<size_t>(s.Size() - s.Position()), '\0');
  s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

// Accepts at most `room` bytes in all, like a full disk.
class FullStream : public TMemoryStream {
public:
  explicit FullStream(int64_t room) : room_(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, room_);
    room_ -= n;
    return TMemoryStream::Write(buffer, n);
  }

private:
  int64_t room_;
};

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

template <typename E, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "(nothing thrown)";
}

}  // namespace

TEST(MemoryStream, WriteSeekReadAndSize) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Position(), 5);
  EXPECT_EQ(m.Size(), 5);
  EXPECT_EQ(m.Seek(-2, TSeekOrigin::soEnd), 3);
  EXPECT_EQ(ReadAll(m), "lo");
  EXPECT_EQ(m.Read(nullptr, 10), 0);  // at the end
  EXPECT_EQ(m.Seek(1, TSeekOrigin::soBeginning), 1);
  EXPECT_EQ(m.Seek(1, TSeekOrigin::soCurrent), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), "hello");
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros) {
  TMemoryStream m;
  m.SetPosition(3);
  m.WriteBuffer("x", 1);
  m.SetPosition(0);
  EXPECT_EQ(ReadAll(m), std::string("\0\0\0x", 4));
}

TEST(MemoryStream, SetSizeCutsAndMovesThePositionBack) {
  TMemoryStream m;
  m.WriteBuffer("abcdef", 6);
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
  m.SetSize(4);
  EXPECT_EQ(m.Position(), 2);
  m.SetPosition(0);
  EXPECT_EQ(ReadAll(m), std::string("ab\0\0", 4));
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST(MemoryStream, BadPositionsAndSizesRaise) {
  TMemoryStream m;
  EXPECT_THROW(m.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_THROW(m.Seek(-1, TSeekOrigin::soEnd), EStreamError);
  EXPECT_THROW(m.SetSize(-1), EStreamError);
  EXPECT_EQ(m.Position(), 0);
}

TEST(Stream, ShortTransfersRaiseWithTheRuntimeTexts) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  m.SetPosition(1);
  char buf[8];
  EXPECT_EQ(MessageOf<EReadError>([&] { m.ReadBuffer(buf, 3); }), "Stream read error");
  m.SetPosition(0);
  EXPECT_NO_THROW(m.ReadBuffer(buf, 3));
  EXPECT_NO_THROW(m.ReadBuffer(buf, 0));

  FullStream full(2);
  EXPECT_EQ(MessageOf<EWriteError>([&] { full.WriteBuffer("abc", 3); }), "Stream write error");
}

TEST(Stream, CopyFrom) {
  TMemoryStream src, dst;
  src.WriteBuffer("0123456789", 10);
  src.SetPosition(7);
  EXPECT_EQ(dst.CopyFrom(src, 0), 10);  // 0: the whole source, from its start
  dst.SetPosition(0);
  EXPECT_EQ(ReadAll(dst), "0123456789");

  src.SetPosition(4);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(src, 3), 3);  // from the current position
  part.SetPosition(0);
  EXPECT_EQ(ReadAll(part), "456");

  src.SetPosition(8);
  TMemoryStream shortCopy;
  EXPECT_THROW(shortCopy.CopyFrom(src, 5), EReadError);
}

TEST(Stream, CopyFromLargerThanOneChunk) {
  TMemoryStream src, dst;
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  src.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  dst.CopyFrom(src, 0);
  dst.SetPosition(0);
  EXPECT_EQ(ReadAll(dst), big);
}

TEST(MemoryStream, LoadAndSaveThroughStreamsAndFiles) {
  TempDir dir;
  TMemoryStream a;
  a.WriteBuffer("data\0\xff", 6);
  a.SaveToFile(dir.File("m.bin"));
  EXPECT_EQ(TempDir::Read(dir.File("m.bin")), std::string("data\0\xff", 6));

  TMemoryStream b;
  b.LoadFromFile(dir.File("m.bin"));
  EXPECT_EQ(b.Position(), 0);
  EXPECT_EQ(ReadAll(b), std::string("data\0\xff", 6));

  TMemoryStream c;
  c.WriteBuffer("old", 3);
  TStringStream text("new content");
  text.SetPosition(4);
  c.LoadFromStream(text);  // the whole source, whatever its position
  EXPECT_EQ(ReadAll(c), "new content");

  TMemoryStream d;
  d.WriteBuffer("<", 1);
  c.SaveToStream(d);
  d.SetPosition(0);
  EXPECT_EQ(ReadAll(d), "<new content");
}

TEST(StringStream, KeepsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  TStringStream s(bytes);
  EXPECT_EQ(s.Size(), 256);
  EXPECT_EQ(s.DataString(), bytes);
  s.SetPosition(0);
  EXPECT_EQ(s.ReadString(1000), bytes);
  s.SetPosition(254);
  s.WriteString("\xC3\xA9!");
  EXPECT_EQ(s.DataString(), bytes.substr(0, 254) + "\xC3\xA9!");
}

TEST(BytesStream, ExposesItsBytes) {
  TBytesStream s({1, 2, 3});
  s.SetPosition(3);
  s.WriteBuffer("\x04", 1);
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// ---------------------------------------------------------------- files

TEST(FileStream, CreateMakesANewFileOrEmptiesAnExistingOne) {
  TempDir dir;
  const std::string path = dir.File("f.bin");
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("first version", 13);
  }
  EXPECT_EQ(TempDir::Read(path), "first version");
  {
    TFileStream f(path, fmCreate);
    EXPECT_EQ(f.Size(), 0);
    f.WriteBuffer("2nd", 3);
  }
  EXPECT_EQ(TempDir::Read(path), "2nd");
}

TEST(FileStream, ReadWriteThenSeekToEndAppends) {
  TempDir dir;
  const std::string path = dir.File("a.bin");
  TempDir::Write(path, "one");
  {
    TFileStream f(path, fmOpenReadWrite | fmShareDenyWrite);
    EXPECT_EQ(f.Size(), 3);
    f.Seek(0, TSeekOrigin::soEnd);
    f.WriteBuffer("two", 3);
    f.SetPosition(0);
    EXPECT_EQ(ReadAll(f), "onetwo");
  }
  EXPECT_EQ(TempDir::Read(path), "onetwo");
}

TEST(FileStream, ReadModeReadsAndRefusesWrites) {
  TempDir dir;
  const std::string path = dir.File("r.bin");
  TempDir::Write(path, "abc");
  TFileStream f(path, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(ReadAll(f), "abc");
  char c;
  EXPECT_EQ(MessageOf<EReadError>([&] { f.ReadBuffer(&c, 1); }), "Stream read error");
  EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);  // the descriptor is read-only
  EXPECT_EQ(TempDir::Read(path), "abc");
}

TEST(FileStream, MissingFileRaisesOpenErrorNamingThePath) {
  TempDir dir;
  const std::string path = dir.File("missing.bin");
  EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream f(path, fmOpenRead | fmShareDenyWrite); }),
            "Cannot open file \"" + path + "\". No such file or directory");
  EXPECT_THROW(TFileStream(path, fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
  EXPECT_FALSE(std::filesystem::exists(path));  // opening never creates
}

TEST(FileStream, UncreatablePathRaisesCreateError) {
  TempDir dir;
  const std::string path = dir.File("no-such-dir/f.bin");
  EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream f(path, fmCreate); }),
            "Cannot create file \"" + path + "\". No such file or directory");
  // A directory is neither created over nor opened as a file.
  EXPECT_THROW(TFileStream(dir.File(""), fmCreate), EFCreateError);
  std::filesystem::create_directory(dir.File("sub"));
  EXPECT_THROW(TFileStream(dir.File("sub"), fmOpenRead | fmShareDenyWrite), EFOpenError);
}

TEST(FileStream, InvalidModeRaises) {
  TempDir dir;
  TempDir::Write(dir.File("f"), "x");
  EXPECT_THROW(TFileStream(dir.File("f"), 0x0003), EFOpenError);
  EXPECT_THROW(TFileStream(dir.File("f"), fmOpenRead | 0x0050), EFOpenError);
}

TEST(FileStream, PathsAreTakenLiterally) {
  TempDir dir;
  const std::string path = dir.File("a b;$(echo x)'\"\xE4\xB8\xAD*.bin");
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("z", 1);
  }
  EXPECT_EQ(TempDir::Read(path), "z");
}

TEST(FileStream, DenyWriteShutsOutWritersButNotReaders) {
  TempDir dir;
  const std::string path = dir.File("shared.bin");
  TempDir::Write(path, "keep me");
  auto reader = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyWrite);

  // Another reader that also denies writers is fine.
  EXPECT_NO_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite));
  EXPECT_NO_THROW(TFileStream(path, fmOpenRead | fmShareDenyNone));
  // Writers are refused, and a refused create leaves the content alone.
  const std::string msg =
      MessageOf<EFOpenError>([&] { TFileStream f(path, fmOpenReadWrite | fmShareDenyWrite); });
  EXPECT_EQ(msg, "Cannot open file \"" + path +
                     "\". The process cannot access the file because it is being used by another process.");
  EXPECT_THROW(TFileStream(path, fmOpenWrite | fmShareDenyNone), EFOpenError);
  EXPECT_THROW(TFileStream(path, fmCreate), EFCreateError);
  EXPECT_EQ(TempDir::Read(path), "keep me");

  reader.reset();
  EXPECT_NO_THROW(TFileStream(path, fmOpenReadWrite | fmShareDenyWrite));
}

TEST(FileStream, AnOpenWriterShutsOutThoseWhoDenyWriting) {
  TempDir dir;
  const std::string path = dir.File("w.bin");
  TempDir::Write(path, "x");
  {
    TFileStream writer(path, fmOpenReadWrite | fmShareDenyWrite);
    EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite), EFOpenError);
    EXPECT_THROW(TFileStream(path, fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
    EXPECT_NO_THROW(TFileStream(path, fmOpenRead | fmShareDenyNone));
  }
  {
    TFileStream creator(path, fmCreate);  // exclusive, as on the platform
    EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyNone), EFOpenError);
    EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite), EFOpenError);
  }
  EXPECT_NO_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite));
}

TEST(FileStream, DescriptorsAreClosedAndNotInherited) {
  TempDir dir;
  const std::string path = dir.File("fd.bin");
  TempDir::Write(path, "x");
  const int before = OpenDescriptors();
  {
    TFileStream writeOnly(path, fmOpenWrite | fmShareDenyWrite);  // holds a lock companion too
    TFileStream f(path, fmOpenRead | fmShareDenyNone);
    EXPECT_TRUE(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC);
    EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite), EFOpenError);
    EXPECT_THROW(TFileStream(dir.File("none"), fmOpenRead), EFOpenError);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(FileStream, SixtyFourBitOffsets) {
  TempDir dir;
  TFileStream f(dir.File("big.bin"), fmCreate);
  const int64_t far = int64_t{5} << 30;  // beyond 4 GiB; the file stays sparse
  EXPECT_EQ(f.Seek(far, TSeekOrigin::soBeginning), far);
  f.WriteBuffer("!", 1);
  EXPECT_EQ(f.Size(), far + 1);
  EXPECT_EQ(f.Seek(-1, TSeekOrigin::soEnd), far);
  f.SetSize(10);
  EXPECT_EQ(f.Position(), 10);
  EXPECT_EQ(f.Size(), 10);
  EXPECT_THROW(f.Seek(-11, TSeekOrigin::soCurrent), EStreamError);
}

// Gathered writes are the file's content to every other operation, and a device that refuses
// them is reported by FlushWrites, not lost; written in the caller's thread or in the stream's.
TEST(FileStream, WriteBehindIsSeenByEveryOperationAndReportsFailures) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "caller's thread");
    TempDir dir;
    const std::string path = dir.File("behind.bin");
    {
      rtl::TFileStream f(path, rtl::fmCreate);
      f.SetWriteBehind(8, background);
      f.WriteBuffer("abc", 3);
      EXPECT_EQ(f.Size(), 3);   // handed on before the size is asked
      f.WriteBuffer("defg", 4);
      f.WriteBuffer("0123456789", 10);   // larger than the buffer: written straight through, in order
      f.SetPosition(1);
      char head[4] = {};
      f.ReadBuffer(head, 3);
      EXPECT_EQ(std::string(head, 3), "bcd");
      f.SetPosition(f.Size());
      f.WriteBuffer("xy", 2);   // left for the destructor
    }
    EXPECT_EQ(TempDir::Read(path), "abcdefg0123456789xy");

    rtl::TFileStream full("/dev/full", rtl::fmOpenWrite);
    full.SetWriteBehind(64, background);
    full.WriteBuffer("lost?", 5);   // only gathered so far
    EXPECT_THROW(full.FlushWrites(), rtl::EWriteError);
  }
}

// Many blocks handed to the stream's thread reach the file whole and in order; a device that
// refuses them is reported at a later write or at the flush.
TEST(FileStream, BackgroundWritesKeepOrderAndReportFailures) {
  TempDir dir;
  const std::string path = dir.File("background.bin");
  std::string expected;
  {
    rtl::TFileStream f(path, rtl::fmCreate);
    f.SetWriteBehind(64, true);
    for (int i = 0; i < 2000; ++i) {
      const std::string piece = std::to_string(i * 7919) + (i % 3 ? "," : ";\n");
      f.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
      expected += piece;
    }
    f.FlushWrites();
    EXPECT_EQ(f.Size(), static_cast<int64_t>(expected.size()));
  }
  EXPECT_EQ(TempDir::Read(path), expected);

  rtl::TFileStream full("/dev/full", rtl::fmOpenWrite);
  full.SetWriteBehind(16, true);
  int raised = 0;
  for (int i = 0; i < 20; ++i) {
    try {
      full.WriteBuffer("0123456789", 10);
    } catch (const rtl::EWriteError&) {
      ++raised;
    }
  }
  try {
    full.FlushWrites();
  } catch (const rtl::EWriteError&) {
    ++raised;
  }
  EXPECT_GE(raised, 1);
}

// A write past the gathering block comes after everything gathered or still in the stream's
// thread, and before what follows; streams that gather nothing leave it to Write. A device that
// refuses it raises at once.
TEST(FileStream, UngatheredWritesKeepTheOrder) {
  class Derived : public rtl::TFileStream {
  public:
    using rtl::TFileStream::TFileStream;
  };
  struct Case {
    const char* name;
    size_t behind;      // 0: no write-behind
    bool background;
    bool derived;
    bool taken;         // what WriteUngathered answers
  };
  const Case cases[] = {
      {"write-behind in the caller's thread", 8, false, false, true},
      {"write-behind in the stream's thread", 8, true, false, true},
      {"no write-behind", 0, false, false, false},
      {"a descendant", 8, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("ungathered.bin");
    {
      std::unique_ptr<rtl::TFileStream> f = c.derived ? std::make_unique<Derived>(path, rtl::fmCreate)
                                                      : std::make_unique<rtl::TFileStream>(path, rtl::fmCreate);
      f->SetWriteBehind(c.behind, c.background);
      for (int i = 0; i < 5; ++i) f->WriteBuffer("abcd", 4);   // some of it handed to the thread
      f->WriteBuffer("ef", 2);                                  // still gathered
      const std::string big = "0123456789ABCDEF";
      const bool taken = f->WriteUngathered(big.data(), static_cast<int64_t>(big.size()));
      EXPECT_EQ(taken, c.taken);
      if (!taken) f->WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
      f->WriteBuffer("xy", 2);
      EXPECT_EQ(f->Size(), 40);
    }
    EXPECT_EQ(TempDir::Read(path), "abcdabcdabcdabcdabcdef0123456789ABCDEFxy");
  }

  rtl::TMemoryStream memory;
  EXPECT_FALSE(memory.WriteUngathered("abc", 3));
  EXPECT_EQ(memory.Size(), 0);

  rtl::TFileStream full("/dev/full", rtl::fmOpenWrite);
  full.SetWriteBehind(64, true);
  EXPECT_THROW(full.WriteUngathered("0123456789", 10), rtl::EWriteError);
}

// Reads served from blocks that the stream's thread reads ahead give the file's bytes whatever
// the piece and block sizes. The position, seeks, a write and a file that grows past its end all
// go by the stream's own position, not by how far the thread has read.
TEST(FileStream, ReadAheadFollowsThePositionThroughEveryOperation) {
  TempDir dir;
  const std::string path = dir.File("ahead.bin");
  std::string content(5000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  for (const size_t block : {1, 7, 64, 4096, 10000}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << block);
    TempDir::Write(path, content);
    std::string expected = content;
    {
      rtl::TFileStream f(path, rtl::fmOpenReadWrite);
      f.SetReadAhead(block);
      std::string got;
      char buffer[1000];
      const int64_t pieces[] = {1, 3, 17, 100, 999};
      for (int i = 0;; ++i) {
        const int64_t n = f.Read(buffer, pieces[i % 5]);
        got.append(buffer, static_cast<size_t>(n));
        if (n == 0) break;
      }
      EXPECT_EQ(got, content);
      EXPECT_EQ(f.Read(buffer, 10), 0);
      EXPECT_EQ(f.Position(), 5000);
      const auto readAt = [&](int64_t count) {
        std::string s(static_cast<size_t>(count), '\0');
        f.ReadBuffer(s.data(), count);
        return s;
      };
      f.SetPosition(10);
      EXPECT_EQ(readAt(5), content.substr(10, 5));
      EXPECT_EQ(f.Position(), 15);
      EXPECT_EQ(f.Seek(-3, rtl::TSeekOrigin::soCurrent), 12);
      EXPECT_EQ(readAt(4), content.substr(12, 4));
      EXPECT_EQ(f.Seek(-2, rtl::TSeekOrigin::soEnd), 4998);
      EXPECT_EQ(readAt(2), content.substr(4998));
      f.SetPosition(100);
      EXPECT_EQ(readAt(10), content.substr(100, 10));
      f.WriteBuffer("XY", 2);   // where the stream stands, whatever was read ahead
      expected.replace(110, 2, "XY");
      EXPECT_EQ(f.Position(), 112);
      EXPECT_EQ(readAt(3), content.substr(112, 3));
      EXPECT_EQ(f.Size(), 5000);
      f.SetPosition(105);
      EXPECT_EQ(readAt(8), expected.substr(105, 8));
    }
    EXPECT_EQ(TempDir::Read(path), expected);
  }

  // A file that grows after its end was reached is read on from there.
  TempDir::Write(path, "head");
  rtl::TFileStream reader(path, rtl::fmOpenRead | rtl::fmShareDenyNone);
  reader.SetReadAhead(64);
  char buffer[16];
  EXPECT_EQ(reader.Read(buffer, 16), 4);
  EXPECT_EQ(reader.Read(buffer, 16), 0);
  {
    rtl::TFileStream writer(path, rtl::fmOpenWrite | rtl::fmShareDenyNone);
    writer.Seek(0, rtl::TSeekOrigin::soEnd);
    writer.WriteBuffer("tail", 4);
  }
  ASSERT_EQ(reader.Read(buffer, 16), 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
}

// Reading at a position, from another thread while the stream is read and moved, leaves the
// position alone; writes held back are seen once PrepareReadAt has answered; the end gives a
// short count; a file the system cannot read raises EReadError.
TEST(Stream, ReadAtLeavesThePositionAlone) {
  TempDir dir;
  const std::string path = dir.File("at.bin");
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 % 251);
  TempDir::Write(path, content.substr(0, 200000));
  rtl::TFileStream file(path, rtl::fmOpenReadWrite);
  file.SetWriteBehind(1 << 16);
  file.Seek(0, rtl::TSeekOrigin::soEnd);
  file.WriteBuffer(content.data() + 200000, 100000);   // partly still gathered
  rtl::TMemoryStream memory;
  memory.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  rtl::TStream* streams[] = {&file, &memory};
  for (rtl::TStream* s : streams) {
    ASSERT_TRUE(s->PrepareReadAt());
    s->SetPosition(1000);
    std::string other(content.size(), '\0');
    std::thread reader([&] {
      for (int64_t at = 0; at < static_cast<int64_t>(content.size()); at += 70000)
        s->ReadAt(at, other.data() + at, std::min<int64_t>(70000, static_cast<int64_t>(content.size()) - at));
    });
    std::string mine(5000, '\0');
    s->ReadBuffer(mine.data(), 5000);
    reader.join();
    EXPECT_EQ(mine, content.substr(1000, 5000));
    EXPECT_TRUE(other == content);
    EXPECT_EQ(s->Position(), 6000);
    char tail[10];
    EXPECT_EQ(s->ReadAt(static_cast<int64_t>(content.size()) - 4, tail, 10), 4);
    EXPECT_EQ(std::string(tail, 4), content.substr(content.size() - 4));
    EXPECT_EQ(s->ReadAt(static_cast<int64_t>(content.size()) + 5, tail, 10), 0);
  }
  rtl::TFileStream unreadable("/proc/self/mem", rtl::fmOpenRead | rtl::fmShareDenyNone);   // nothing mapped at 0
  char b[8];
  ASSERT_TRUE(unreadable.PrepareReadAt());
  EXPECT_THROW(unreadable.ReadAt(0, b, 8), rtl::EReadError);

  // A descendant may give other bytes through Read than the memory holds: it is not read at a
  // position unless it says so.
  struct Upper : rtl::TMemoryStream {
    int64_t Read(void* buffer, int64_t count) override {
      const int64_t n = rtl::TMemoryStream::Read(buffer, count);
      for (int64_t i = 0; i < n; ++i) static_cast<char*>(buffer)[i] = static_cast<char>(std::toupper(static_cast<char*>(buffer)[i]));
      return n;
    }
  } upper;
  EXPECT_FALSE(upper.PrepareReadAt());
  rtl::TStringStream text("abc");
  EXPECT_TRUE(text.PrepareReadAt());
}

// A file the system cannot read raises EReadError at the read that reaches the failure, each
// time it is tried.
TEST(FileStream, ReadAheadReportsReadFailures) {
  rtl::TFileStream f("/proc/self/mem", rtl::fmOpenRead | rtl::fmShareDenyNone);   // nothing mapped at 0
  f.SetReadAhead(64);
  char buffer[8];
  EXPECT_THROW(f.Read(buffer, 8), rtl::EReadError);
  EXPECT_THROW(f.Read(buffer, 8), rtl::EReadError);
  EXPECT_EQ(f.Position(), 0);
}
