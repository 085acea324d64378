#pragma once
// Byte streams: the abstract TStream, memory-backed streams and the file stream.
//
// Positions and sizes are 64-bit everywhere, so files beyond 2 GiB work. A stream is used by one
// thread at a time; none of these classes locks.
//
// Error contract shared by every stream:
//  - Read/Write transfer up to `count` bytes and return how many they did; a short count is not an
//    error by itself (end of stream). A negative count transfers nothing.
//  - ReadBuffer/WriteBuffer demand the full count: a short transfer raises EReadError
//    "Stream read error" / EWriteError "Stream write error".
//  - An operating-system failure while reading or writing a file raises EReadError / EWriteError
//    with the system's reason appended; seeking to a negative position raises EStreamError.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/object.h"

namespace rtl {

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and returns the new one. Positions past the end are allowed (a later
  // write fills the gap with zero bytes); a position before 0 raises EStreamError.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  // The default Size seeks to the end and back; descendants answer directly.
  virtual int64_t Size();
  // Cuts or extends the stream (extension reads as zero bytes). The position is kept, but is
  // moved back to the new end when it lay beyond it.
  virtual void SetSize(int64_t newSize) = 0;

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from source's current position to this stream's position. A count of 0
  // (or less) copies the whole source from its start, as the platform does. Returns the number
  // of bytes copied; a source shorter than `count` raises EReadError.
  int64_t CopyFrom(TStream& source, int64_t count);

  // Reading at a position from a second thread. PrepareReadAt, on the thread using the stream,
  // answers whether the stream can (false by default) and puts whatever it holds back where ReadAt
  // sees it. From then on, as long as the stream is only read and moved (no write or size change),
  // ReadAt may run on any thread beside that use: it reads up to `count` bytes of the content at
  // `position`, leaves the position alone and returns how many it read (fewer only at the end).
  // A file stream raises EReadError on a system failure.
  virtual bool PrepareReadAt() { return false; }
  virtual int64_t ReadAt(int64_t position, void* buffer, int64_t count) const;

  // Writes `count` bytes at once, straight from `buffer`, where Write would copy them into a block
  // it gathers writes in: for a writer of large pieces that keeps another thread busy meanwhile,
  // so the copy costs more than waiting for the system. False, with nothing done, where the stream
  // has no better way than Write (the default); the caller then writes as usual. Raises what
  // WriteBuffer raises.
  virtual bool WriteUngathered(const void* buffer, int64_t count);
};

// A growable block of memory owned by the stream. Memory() stays valid until the next operation
// that changes the size.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t newSize) override;
  // True for the memory streams of this file only: a descendant may change what Read gives, and
  // answers for itself.
  bool PrepareReadAt() override;
  int64_t ReadAt(int64_t position, void* buffer, int64_t count) const override;

  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }
  // Drops the content; size and position become 0.
  void Clear();
  // Replaces the content with the whole of `source` (read from its start); position becomes 0.
  void LoadFromStream(TStream& source);
  // Writes the whole content at dest's current position; this stream's position is unchanged.
  void SaveToStream(TStream& dest) const;
  // File variants: LoadFromFile opens for reading with other writers denied; SaveToFile creates
  // (or empties) the file. Raise the file stream's open/create errors.
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;

protected:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// A memory stream initialised from, and readable as, an array of bytes.
class TBytesStream : public TMemoryStream {
public:
  TBytesStream() = default;
  explicit TBytesStream(std::vector<uint8_t> bytes);
  const std::vector<uint8_t>& Bytes() const { return data_; }
};

// A memory stream over text. The text is taken and given back byte for byte: this system's
// single-byte "ANSI" code page is UTF-8, and bytes that are not valid UTF-8 survive unchanged, so
// a binary image may travel through DataString().
class TStringStream : public TBytesStream {
public:
  TStringStream() = default;
  explicit TStringStream(std::string_view text);
  std::string DataString() const;
  // Writes the text at the position.
  void WriteString(std::string_view text);
  // Reads up to `count` bytes from the position (fewer at the end of the stream).
  std::string ReadString(int64_t count);
};

// File open modes: one access mode or'ed with one share mode, or fmCreate (optionally or'ed with a
// share mode). Numeric values are the platform's.
using TFileMode = uint16_t;
constexpr TFileMode fmOpenRead = 0x0000;
constexpr TFileMode fmOpenWrite = 0x0001;
constexpr TFileMode fmOpenReadWrite = 0x0002;
constexpr TFileMode fmShareCompat = 0x0000;  // treated as fmShareExclusive, as the platform does
constexpr TFileMode fmShareExclusive = 0x0010;
constexpr TFileMode fmShareDenyWrite = 0x0020;
constexpr TFileMode fmShareDenyRead = 0x0030;
constexpr TFileMode fmShareDenyNone = 0x0040;
constexpr TFileMode fmCreate = 0xFF00;

// A block of memory for a file stream's own buffering (write-behind, read-ahead). Its bytes are
// not initialised. A freed block is kept for the next one of its size (a few, process-wide): a
// fresh block of a megabyte is mapped by the allocator page by page, and the first touch of each
// page is a fault that costs more than filling the page. Movable, not copyable; may raise
// EOutOfMemory.
class TStreamBlock {
public:
  TStreamBlock() = default;
  explicit TStreamBlock(size_t size);
  TStreamBlock(TStreamBlock&& other) noexcept { swap(other); }
  TStreamBlock& operator=(TStreamBlock&& other) noexcept {
    TStreamBlock(std::move(other)).swap(*this);
    return *this;
  }
  ~TStreamBlock();
  void swap(TStreamBlock& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }
  char* data() const { return data_; }
  size_t size() const { return size_; }

private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// A stream over an operating-system file, opened by path (UTF-8, passed to open(2) unchanged).
//
// Modes:
//  - fmCreate: create the file or empty an existing one; read/write access. Without a share mode
//    it denies other readers and writers (fmShareExclusive), as on the platform.
//  - fmOpenRead / fmOpenWrite / fmOpenReadWrite: open an existing file with that access.
// Share modes are enforced between TFileStream objects (in this and other processes) with
// advisory open-file-description locks (fcntl F_OFD_SETLK) on bytes far beyond any real file
// content. They are advisory: programs that do not take these locks are not stopped. An open whose
// access conflicts with another stream's share mode, or whose share mode conflicts with another
// stream's access, fails and leaves the file untouched (fmCreate empties the file only after its
// locks are held). On file systems without lock support the share mode is not enforced.
//
// Errors: EFCreateError `Cannot create file "<path>". <reason>` for fmCreate, EFOpenError
// `Cannot open file "<path>". <reason>` otherwise; the reason is the system's text (strerror) or,
// for a sharing conflict, "The process cannot access the file because it is being used by another
// process." A directory is refused (EISDIR). The descriptor is opened with O_CLOEXEC and closed by
// the destructor.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;
  // Hands on gathered writes first; ReadAt reads the file with pread. False for a descendant,
  // which may change what Read gives, unless it answers for itself.
  bool PrepareReadAt() override;
  int64_t ReadAt(int64_t position, void* buffer, int64_t count) const override;
  // With write-behind: writes what is gathered and then the bytes on the caller's thread, in one
  // call, up to the last page boundary of the file they reach when the gathering holds a page or
  // more: the rest (less than a page) stays gathered, for the next write or FlushWrites. The
  // system caches whole pages for less. False for a descendant, whose Write may change the
  // bytes, unless it answers for itself.
  bool WriteUngathered(const void* buffer, int64_t count) override;

  const std::string& FileName() const { return fileName_; }
  // The descriptor, for calls on the file itself (fsync, fchmod). Its offset is the stream's
  // position only while nothing is gathered (FlushWrites) and nothing is read ahead.
  int Handle() const { return fd_; }

  // Write-behind: writes smaller than `bytes` are gathered and reach the file `bytes` at a time
  // (the system's cost per write dominates for a file written in small pieces). Every other
  // operation, and FlushWrites, hands them on first; the destructor does too but cannot report a
  // failure, so a writer that must know calls FlushWrites. 0 (the default) writes through.
  // With `background`, each gathered block is written by a thread of the stream's own (started
  // with the first full block) while the caller fills the next: a large file costs the caller
  // little more than producing its bytes. A failed background write raises EWriteError once, at
  // the next write, flush or other operation; the blocks gathered until then are dropped.
  void SetWriteBehind(size_t bytes, bool background = false);
  void FlushWrites();

  // Read-ahead: reads are served from blocks of `bytes` that a thread of the stream's own reads
  // from the file while the caller works through the block before (a reader of a large file in
  // small pieces then waits on neither the system calls nor the copies out of the file cache).
  // The blocks follow the position from the first read on; asking for the position or the size
  // keeps them, and a seek within the block at hand just moves in it. A write, a size change or
  // another seek drops what was read ahead (the file is not touched by that) and the next read
  // starts again from the new position. A failed read raises EReadError at the read that
  // reaches it. 0 (the default) reads straight from the file.
  void SetReadAhead(size_t bytes);

private:
  struct BackgroundWriter;
  struct BackgroundReader;
  int64_t WriteThrough(const void* buffer, int64_t count);
  // Hands the gathered block to the background thread (waiting for the one before).
  void HandOff();
  // Waits until the background thread has written what it was given; raises its failure.
  void WaitForBackground();
  // Makes the next block read ahead the one at hand; false at the end of the file.
  bool NextReadAhead();
  // Forgets what was read ahead and puts the descriptor's offset at the stream's position.
  void DropReadAhead();
  std::string fileName_;
  int fd_ = -1;
  TStreamBlock pending_;
  size_t pendingUsed_ = 0;
  std::unique_ptr<BackgroundWriter> background_;
  // Read-ahead: the block at hand holds the file's bytes from aheadStart_ to aheadStart_ +
  // aheadEnd_, of which aheadUsed_ have been read. The descriptor's offset stays where reading
  // ahead began while aheadActive_.
  std::unique_ptr<BackgroundReader> reader_;
  TStreamBlock ahead_;
  int64_t aheadStart_ = 0;
  size_t aheadUsed_ = 0;
  size_t aheadEnd_ = 0;
  bool aheadActive_ = false;
  // Share locks need a readable descriptor; a write-only stream keeps a read-only companion for
  // them (-1 when it has none).
  int lockFd_ = -1;
};

}  // namespace rtl
