// TFileStream on POSIX descriptors, with share modes emulated by advisory locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>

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

  if (create && ::ftruncate(fd_, 0) != 0) {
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

}  // namespace

// The thread of a stream writing in the background and the block it is writing. The stream's
// thread gives it a block only while it is idle and reads its failure only then; `busy` under
// the mutex is the hand-over.
struct TFileStream::BackgroundWriter {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> block;   // the thread's while busy
  size_t used = 0;
  bool busy = false;
  bool quit = false;
  int error = 0;             // of the first failed write; later blocks are dropped
  std::thread thread;

  void run(int fd) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return busy || quit; });
      if (!busy) return;
      lock.unlock();
      int failed = 0;
      if (!error) {
        int64_t done = 0;
        failed = WriteAll(fd, block.data(), static_cast<int64_t>(used), done);
        if (!failed && done < static_cast<int64_t>(used)) failed = ENOSPC;
      }
      lock.lock();
      if (failed) error = failed;
      busy = false;
      changed.notify_all();
    }
  }
};

TFileStream::~TFileStream() {
  try {
    FlushWrites();
  } catch (...) {
    // Nothing to tell it to: writers that must know flush first.
  }
  if (background_ && background_->thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(background_->mutex);
      background_->quit = true;
    }
    background_->changed.notify_all();
    background_->thread.join();
  }
  CloseQuietly(lockFd_);
  CloseQuietly(fd_);
}

void TFileStream::SetWriteBehind(size_t bytes, bool background) {
  FlushWrites();
  pending_.assign(bytes, 0);
  pending_.shrink_to_fit();
  if (background && bytes && !background_) background_ = std::make_unique<BackgroundWriter>();
}

void TFileStream::WaitForBackground() {
  if (!background_ || !background_->thread.joinable()) return;
  std::unique_lock<std::mutex> lock(background_->mutex);
  background_->changed.wait(lock, [this] { return !background_->busy; });
  if (const int failed = std::exchange(background_->error, 0)) {
    pendingUsed_ = 0;   // what was gathered after the failure is dropped with it
    throw EWriteError(Format("Stream write error. %s", {std::strerror(failed)}));
  }
}

void TFileStream::HandOff() {
  BackgroundWriter& w = *background_;
  if (!w.thread.joinable()) {
    w.block.assign(pending_.size(), 0);
    w.thread = std::thread([&w, fd = fd_] { w.run(fd); });
  }
  WaitForBackground();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.block.swap(pending_);
    w.used = std::exchange(pendingUsed_, 0);
    w.busy = true;
  }
  w.changed.notify_all();
}

void TFileStream::FlushWrites() {
  WaitForBackground();
  if (pendingUsed_ == 0) return;
  const size_t n = pendingUsed_;
  pendingUsed_ = 0;   // a failed write is not tried again by the next operation
  if (WriteThrough(pending_.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n))
    throw EWriteError("Stream write error");
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  FlushWrites();
  int64_t done = 0;
  auto* out = static_cast<char*>(buffer);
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
  int whence = SEEK_SET;
  if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
  if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
  const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos < 0) throw EStreamError(Format("Invalid stream position. %s", {std::strerror(errno)}));
  return pos;
}

int64_t TFileStream::Size() {
  FlushWrites();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EStreamError(Format("Cannot get stream size. %s", {std::strerror(errno)}));
  return st.st_size;
}

void TFileStream::SetSize(int64_t newSize) {
  FlushWrites();
  const int64_t pos = Position();
  if (newSize < 0 || ::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
    throw EStreamError(Format("Cannot set stream size. %s", {std::strerror(newSize < 0 ? EINVAL : errno)}));
  if (pos > newSize) SetPosition(newSize);
}

}  // namespace rtl
