// TFileStream on POSIX descriptors, with share modes emulated by advisory locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/streams.h"

namespace rtl {

namespace {

constexpr const char* kSharingViolation =
    "The process cannot access the file because it is being used by another process.";

// Share modes, Windows style: an open conflicts with another stream when it asks for an access the
// other denies, or denies an access the other has. Each stream marks what it has and what it
// denies with a shared (read) lock on one byte per meaning, and then looks for other streams'
// locks on the bytes it conflicts with. Shared locks never block each other, so marking never
// fails on a conflict; two streams opening at once may both see each other and both fail, but
// never both succeed. The bytes lie at the top of the offset range, where no file has data.
enum LockSlot : int64_t { kHasRead, kHasWrite, kDeniesRead, kDeniesWrite };
constexpr int64_t kLockBase = INT64_MAX - 16;

struct ShareRequest {
  bool read = false, write = false, denyRead = false, denyWrite = false;
};

flock SlotLock(LockSlot slot, short type) {
  flock l{};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kLockBase + slot;
  l.l_len = 1;
  return l;
}

enum class LockResult { Held, Conflict, Unsupported };

LockResult AcquireShareLocks(int fd, const ShareRequest& r) {
  const std::pair<bool, LockSlot> marks[] = {
      {r.read, kHasRead}, {r.write, kHasWrite}, {r.denyRead, kDeniesRead}, {r.denyWrite, kDeniesWrite}};
  for (auto [wanted, slot] : marks) {
    if (!wanted) continue;
    flock l = SlotLock(slot, F_RDLCK);
    if (fcntl(fd, F_OFD_SETLK, &l) != 0)
      return (errno == EAGAIN || errno == EACCES) ? LockResult::Conflict : LockResult::Unsupported;
  }
  const std::pair<bool, LockSlot> tests[] = {
      {r.read, kDeniesRead}, {r.write, kDeniesWrite}, {r.denyRead, kHasRead}, {r.denyWrite, kHasWrite}};
  for (auto [wanted, slot] : tests) {
    if (!wanted) continue;
    flock l = SlotLock(slot, F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &l) != 0) return LockResult::Unsupported;
    if (l.l_type != F_UNLCK) return LockResult::Conflict;
  }
  return LockResult::Held;
}

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

[[noreturn]] void ThrowOpenError(bool create, const std::string& path, const char* reason) {
  if (create) throw EFCreateError(Format("Cannot create file \"%s\". %s", {path, reason}));
  throw EFOpenError(Format("Cannot open file \"%s\". %s", {path, reason}));
}

// One system call moves at most this much, so a count never exceeds ssize_t's meaning.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;
// The page of the file cache that ungathered writes end on where they can.
constexpr size_t kPageBytes = 4096;

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : fileName_(path) {
  const bool create = (mode & fmCreate) == fmCreate;
  ShareRequest share;
  int flags = O_CLOEXEC;
  if (create) {
    share.read = share.write = true;
    flags |= O_RDWR | O_CREAT;  // emptied below, once the share locks are held
  } else {
    switch (mode & 0x000F) {
      case fmOpenRead: share.read = true; flags |= O_RDONLY; break;
      case fmOpenWrite: share.write = true; flags |= O_WRONLY; break;
      case fmOpenReadWrite: share.read = share.write = true; flags |= O_RDWR; break;
      default: ThrowOpenError(create, path, std::strerror(EINVAL));
    }
  }
  switch (mode & 0x00F0) {
    case fmShareCompat:
    case fmShareExclusive: share.denyRead = share.denyWrite = true; break;
    case fmShareDenyWrite: share.denyWrite = true; break;
    case fmShareDenyRead: share.denyRead = true; break;
    case fmShareDenyNone: break;
    default: ThrowOpenError(create, path, std::strerror(EINVAL));
  }

  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) ThrowOpenError(create, path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    CloseQuietly(fd_);
    ThrowOpenError(create, path, std::strerror(err));
  }

  int lockFd = fd_;
  if ((flags & O_ACCMODE) == O_WRONLY) lockFd = lockFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (lockFd >= 0 && AcquireShareLocks(lockFd, share) == LockResult::Conflict) {
    CloseQuietly(lockFd_);  // closing a descriptor drops its open-file-description locks
    CloseQuietly(fd_);
    ThrowOpenError(create, path, kSharingViolation);
  }

  // An empty file is left as it is: truncating it would also mark it, on ext4, as one to be
  // written out in full when it is closed (the guard for programs that rewrite a file in place),
  // a cost a freshly created file does not need.
  struct stat now {};
  if (create && (::fstat(fd_, &now) != 0 || now.st_size != 0) && ::ftruncate(fd_, 0) != 0) {
    const int err = errno;
    CloseQuietly(lockFd_);
    CloseQuietly(fd_);
    ThrowOpenError(create, path, std::strerror(err));
  }
}

namespace {

// Writes up to `count` bytes, `done` of them written; the error number of a failure, else 0
// (with `done` short of `count` when the device took nothing more).
int WriteAll(int fd, const char* in, int64_t count, int64_t& done) {
  for (done = 0; done < count;) {
    const ssize_t n = ::write(fd, in + done, static_cast<size_t>(std::min(count - done, kMaxTransfer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    done += n;
  }
  return 0;
}

// Writes `a` then `b` (`an` and `bn` bytes) in one call where the system takes them whole, with
// `done` and the result as WriteAll's.
int WriteAllTwo(int fd, const char* a, int64_t an, const char* b, int64_t bn, int64_t& done) {
  done = 0;
  while (done < an) {
    iovec v[2] = {{const_cast<char*>(a + done), static_cast<size_t>(an - done)},
                  {const_cast<char*>(b), static_cast<size_t>(std::min(bn, kMaxTransfer))}};
    const ssize_t n = ::writev(fd, v, 2);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    done += n;
  }
  int64_t rest = 0;
  const int failed = WriteAll(fd, b + (done - an), bn - (done - an), rest);
  done += rest;
  return failed;
}

// A thread of a stream's own doing one job at a time. `busy` under the mutex is the hand-over:
// the stream sets it to give a job and reads the results only after the thread has cleared it,
// so a job's data are the thread's while busy and the stream's otherwise. Derived classes call
// Stop before their members go.
class StreamWorker {
public:
  explicit StreamWorker(int fd) : fd(fd) {}
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;
  const int fd;
  TStreamBlock block;        // what the job writes from or reads into
  int error = 0;             // of the job's system call

  bool Running() const { return thread_.joinable(); }
  // Hands over a job (the thread is idle); the first starts the thread.
  void Start() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      busy = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    }
    changed.notify_all();
  }
  void WaitIdle(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return !busy; });
  }
  // Lets the job at hand finish and ends the thread.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit_ = true;
    }
    changed.notify_all();
    thread_.join();
  }

protected:
  ~StreamWorker() = default;
  // The job, run without the lock.
  virtual void Work() = 0;

private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return busy || quit_; });
      if (!busy) return;
      lock.unlock();
      Work();
      lock.lock();
      busy = false;
      changed.notify_all();
    }
  }
  bool quit_ = false;
  std::thread thread_;
};

// Reads up to `n` bytes at `offset` with pread (the descriptor's offset is untouched), stopping
// early only at the end of the file; `error` is 0 or the errno of a failure.
size_t ReadFully(int fd, char* out, size_t n, int64_t offset, int& error) {
  size_t done = 0;
  error = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, out + done, std::min<size_t>(n - done, kMaxTransfer),
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (r < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

}  // namespace

// The thread of a stream writing in the background and the block it is writing.
// A failed write keeps its error, and later blocks are dropped, until the stream takes it.
struct TFileStream::BackgroundWriter final : StreamWorker {
  using StreamWorker::StreamWorker;
  ~BackgroundWriter() { Stop(); }
  size_t used = 0;

  void Work() override {
    if (error) return;
    int64_t done = 0;
    int failed = WriteAll(fd, block.data(), static_cast<int64_t>(used), done);
    if (!failed && done < static_cast<int64_t>(used)) failed = ENOSPC;
    error = failed;
  }
};

// The thread of a stream reading ahead and the block it fills from `offset` on (pread: the
// descriptor's offset is not the thread's).
struct TFileStream::BackgroundReader final : StreamWorker {
  using StreamWorker::StreamWorker;
  ~BackgroundReader() { Stop(); }
  int64_t offset = 0;
  size_t got = 0;            // bytes read into the block; fewer than its size at the end of the file

  void Work() override { got = ReadFully(fd, block.data(), block.size(), offset, error); }

  // Starts reading the block at `from` (the thread is idle).
  void StartAt(int64_t from) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      offset = from;
    }
    Start();
  }
};

TFileStream::~TFileStream() {
  try {
    FlushWrites();
  } catch (...) {
    // Nothing to tell it to: writers that must know flush first.
  }
  background_.reset();
  reader_.reset();
  CloseQuietly(lockFd_);
  CloseQuietly(fd_);
}

void TFileStream::SetWriteBehind(size_t bytes, bool background) {
  FlushWrites();
  pending_ = TStreamBlock(bytes);
  if (background && bytes && !background_) background_ = std::make_unique<BackgroundWriter>(fd_);
}

void TFileStream::WaitForBackground() {
  if (!background_ || !background_->Running()) return;
  std::unique_lock<std::mutex> lock(background_->mutex);
  background_->WaitIdle(lock);
  if (const int failed = std::exchange(background_->error, 0)) {
    pendingUsed_ = 0;   // what was gathered after the failure is dropped with it
    throw EWriteError(Format("Stream write error. %s", {std::strerror(failed)}));
  }
}

void TFileStream::HandOff() {
  BackgroundWriter& w = *background_;
  if (!w.Running()) w.block = TStreamBlock(pending_.size());
  WaitForBackground();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.block.swap(pending_);
    w.used = std::exchange(pendingUsed_, 0);
  }
  w.Start();
}

bool TFileStream::WriteUngathered(const void* buffer, int64_t count) {
  if (typeid(*this) != typeid(TFileStream) || pending_.size() == 0) return false;
  if (count <= 0) return true;
  DropReadAhead();
  WaitForBackground();
  const off_t at = pending_.size() >= kPageBytes ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  if (at < 0) {
    FlushWrites();
    if (WriteThrough(buffer, count) != count) throw EWriteError("Stream write error");
    return true;
  }
  // What is gathered goes first, in the same call, and the write ends at a page of the file: the
  // system caches a run of whole pages for less than one that ends inside a page (and starts the
  // next write inside it). The rest, less than a page, stays gathered for what comes next.
  const auto* in = static_cast<const char*>(buffer);
  const int64_t end = at + static_cast<int64_t>(pendingUsed_) + count;
  const int64_t tail = std::min<int64_t>(end % static_cast<int64_t>(kPageBytes), count);
  const auto gathered = static_cast<int64_t>(std::exchange(pendingUsed_, 0));   // not tried again on failure
  int64_t done = 0;
  if (const int failed = WriteAllTwo(fd_, pending_.data(), gathered, in, count - tail, done))
    throw EWriteError(Format("Stream write error. %s", {std::strerror(failed)}));
  if (done != gathered + count - tail) throw EWriteError("Stream write error");
  std::memcpy(pending_.data(), in + (count - tail), static_cast<size_t>(tail));
  pendingUsed_ = static_cast<size_t>(tail);
  return true;
}

void TFileStream::FlushWrites() {
  WaitForBackground();
  if (pendingUsed_ == 0) return;
  const size_t n = pendingUsed_;
  pendingUsed_ = 0;   // a failed write is not tried again by the next operation
  if (WriteThrough(pending_.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n))
    throw EWriteError("Stream write error");
}

void TFileStream::SetReadAhead(size_t bytes) {
  DropReadAhead();
  reader_.reset();
  ahead_ = TStreamBlock();
  if (bytes == 0) return;
  ahead_ = TStreamBlock(bytes);
  reader_ = std::make_unique<BackgroundReader>(fd_);
  reader_->block = TStreamBlock(bytes);
}

bool TFileStream::NextReadAhead() {
  BackgroundReader& r = *reader_;
  if (!aheadActive_) {
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) throw EReadError(Format("Stream read error. %s", {std::strerror(errno)}));
    aheadStart_ = pos;
    aheadUsed_ = aheadEnd_ = 0;
    aheadActive_ = true;
    r.StartAt(pos);
  }
  const int64_t next = aheadStart_ + static_cast<int64_t>(aheadEnd_);
  std::unique_lock<std::mutex> lock(r.mutex);
  r.WaitIdle(lock);
  if (r.offset != next) {
    // The block at hand ended short of a full one (the end of the file then): read on from there.
    lock.unlock();
    r.StartAt(next);
    lock.lock();
    r.WaitIdle(lock);
  }
  if (const int failed = std::exchange(r.error, 0)) {
    // The position stays before the bytes that could not be read.
    aheadStart_ = next;
    aheadUsed_ = aheadEnd_ = 0;
    r.offset = -1;
    throw EReadError(Format("Stream read error. %s", {std::strerror(failed)}));
  }
  r.block.swap(ahead_);
  aheadStart_ = next;
  aheadUsed_ = 0;
  aheadEnd_ = r.got;
  const bool full = r.got == ahead_.size();
  if (!full) r.offset = -1;   // nothing on the way: the next call reads from the end again
  lock.unlock();
  if (full) r.StartAt(next + static_cast<int64_t>(aheadEnd_));
  return aheadEnd_ > 0;
}

void TFileStream::DropReadAhead() {
  if (!aheadActive_) return;
  {
    std::unique_lock<std::mutex> lock(reader_->mutex);
    reader_->WaitIdle(lock);
    reader_->error = 0;
    reader_->offset = -1;
  }
  aheadActive_ = false;
  const int64_t pos = aheadStart_ + static_cast<int64_t>(aheadUsed_);
  aheadUsed_ = aheadEnd_ = 0;
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0)
    throw EStreamError(Format("Invalid stream position. %s", {std::strerror(errno)}));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  FlushWrites();
  int64_t done = 0;
  auto* out = static_cast<char*>(buffer);
  if (reader_) {
    while (done < count) {
      if (aheadUsed_ == aheadEnd_ && !NextReadAhead()) break;
      const size_t n = std::min(static_cast<size_t>(count - done), aheadEnd_ - aheadUsed_);
      std::memcpy(out + done, ahead_.data() + aheadUsed_, n);
      aheadUsed_ += n;
      done += static_cast<int64_t>(n);
    }
    return done;
  }
  while (done < count) {
    const ssize_t n = ::read(fd_, out + done, static_cast<size_t>(std::min(count - done, kMaxTransfer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError(Format("Stream read error. %s", {std::strerror(errno)}));
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  DropReadAhead();
  const auto n = static_cast<size_t>(count);
  if (n >= pending_.size()) {
    FlushWrites();
    return WriteThrough(buffer, count);
  }
  if (pending_.size() - pendingUsed_ < n) {
    if (background_) HandOff();
    else FlushWrites();
  }
  std::memcpy(pending_.data() + pendingUsed_, buffer, n);
  pendingUsed_ += n;
  return count;
}

int64_t TFileStream::WriteThrough(const void* buffer, int64_t count) {
  int64_t done = 0;
  if (const int failed = WriteAll(fd_, static_cast<const char*>(buffer), count, done))
    throw EWriteError(Format("Stream write error. %s", {std::strerror(failed)}));
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  FlushWrites();
  if (aheadActive_) {
    const int64_t pos = aheadStart_ + static_cast<int64_t>(aheadUsed_);
    if (origin == TSeekOrigin::soCurrent && offset == 0) return pos;
    const int64_t target = origin == TSeekOrigin::soCurrent ? pos + offset : offset;
    if (origin != TSeekOrigin::soEnd && target >= aheadStart_ && target <= aheadStart_ + static_cast<int64_t>(aheadEnd_)) {
      aheadUsed_ = static_cast<size_t>(target - aheadStart_);
      return target;
    }
    DropReadAhead();
  }
  int whence = SEEK_SET;
  if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
  if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
  const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos < 0) throw EStreamError(Format("Invalid stream position. %s", {std::strerror(errno)}));
  return pos;
}

bool TFileStream::PrepareReadAt() {
  if (typeid(*this) != typeid(TFileStream)) return false;
  FlushWrites();
  return true;
}

int64_t TFileStream::ReadAt(int64_t position, void* buffer, int64_t count) const {
  if (count <= 0 || position < 0) return 0;
  int error = 0;
  const size_t got = ReadFully(fd_, static_cast<char*>(buffer), static_cast<size_t>(count), position, error);
  if (error) throw EReadError(Format("Stream read error. %s", {std::strerror(error)}));
  return static_cast<int64_t>(got);
}

int64_t TFileStream::Size() {
  FlushWrites();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EStreamError(Format("Cannot get stream size. %s", {std::strerror(errno)}));
  return st.st_size;
}

void TFileStream::SetSize(int64_t newSize) {
  FlushWrites();
  DropReadAhead();
  const int64_t pos = Position();
  if (newSize < 0 || ::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
    throw EStreamError(Format("Cannot set stream size. %s", {std::strerror(newSize < 0 ? EINVAL : errno)}));
  if (pos > newSize) SetPosition(newSize);
}

// ---- Stream blocks -----------------------------------------------------------------------------

namespace {

// Freed stream blocks kept for reuse: enough for a save (the file stream's two, the split save's
// four) and a load running at once.
constexpr size_t kKeptBlocks = 8;
constexpr size_t kLargestKeptBlock = size_t{4} << 20;

struct BlockCache {
  std::mutex mutex;
  std::pair<char*, size_t> kept[kKeptBlocks] = {};
};

BlockCache& blockCache() {
  static BlockCache* c = new BlockCache;   // outlives every stream, also those destroyed at exit
  return *c;
}

}  // namespace

TStreamBlock::TStreamBlock(size_t size) {
  if (size == 0) return;
  BlockCache& c = blockCache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    for (auto& [data, bytes] : c.kept)
      if (data && bytes == size) {
        data_ = std::exchange(data, nullptr);
        size_ = size;
        return;
      }
  }
  data_ = new (std::nothrow) char[size];
  if (!data_) OutOfMemoryError();
  size_ = size;
}

TStreamBlock::~TStreamBlock() {
  if (!data_) return;
  if (size_ <= kLargestKeptBlock) {
    BlockCache& c = blockCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (auto& [data, bytes] : c.kept)
      if (!data) {
        data = data_;
        bytes = size_;
        return;
      }
  }
  delete[] data_;
}

}  // namespace rtl
