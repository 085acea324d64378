// Replacing a file through a temporary file beside it and one rename.
#include "memtable/file_replace.h"

#include <dirent.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/exceptions.h"

namespace vrl {

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void createError(const std::string& target, int err) {
  throw rtl::EFCreateError("Cannot create file \"" + target + "\". " + std::strerror(err));
}

[[noreturn]] void stepError(const std::string& what, const std::string& a, const std::string& b, int err) {
  std::string m = "Cannot " + what + " \"" + a + "\"";
  if (!b.empty()) m += " to \"" + b + "\"";
  throw rtl::EStreamError(m + ". " + std::strerror(err));
}

// Makes a rename in the folder of `path` durable; a failure here only weakens durability.
void syncFolderOf(const std::string& path) {
  const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

// A suffix that no other writer picks: the name is created exclusively, and a taken one retried.
constexpr char kSuffixDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kSuffixHead[] = ".tmp";
constexpr size_t kSuffixDigitCount = 8;

std::string uniqueSuffix() {
  std::random_device random;
  std::string s = kSuffixHead;
  for (size_t i = 0; i < kSuffixDigitCount; ++i) s += kSuffixDigits[random() % (sizeof kSuffixDigits - 1)];
  return s;
}

// Whether `entry` is a name uniqueSuffix gives beside the file named `base`.
bool isTemporaryOf(std::string_view entry, std::string_view base) {
  const size_t head = base.size() + sizeof kSuffixHead - 1;
  if (entry.size() != head + kSuffixDigitCount || !entry.starts_with(base) ||
      entry.substr(base.size(), sizeof kSuffixHead - 1) != kSuffixHead)
    return false;
  return entry.substr(head).find_first_not_of(kSuffixDigits) == std::string_view::npos;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Every temporary file is locked (flock, exclusive) by its writer from the moment it is made
// until it is renamed or removed; the system drops the lock when the writer dies. A temporary
// whose lock can be taken was left by a save that never finished (the process was killed), and
// is removed: only regular files of ours, of this target's temporary names, in its folder.
// Both sides look again after the lock: a writer whose new file was swept before it locked it
// finds its name gone and makes another; a sweeper that locked a file just renamed into place
// finds another file (or none) under the name and leaves it.
void removeStaleTemporaries(int dirFd, const std::string& base) noexcept {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;   // a folder we may not list keeps what it holds
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  const int folderFd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (!isTemporaryOf(e->d_name, base)) continue;
    const int fd = ::openat(folderFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(folderFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(held, named))
      (void)::unlinkat(folderFd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? path.substr(0, dot) : path) + ext;
}

TvrlFileReplacement::TvrlFileReplacement(const std::string& target, const Options& options)
    : target_(target), path_(target) {
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) createError(target, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    inPlace_ = true;
    stream_ = std::make_unique<rtl::TFileStream>(target, rtl::fmOpenWrite | rtl::fmShareDenyNone);
    return;
  }
  struct stat link {};
  if (exists && ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      path_ = real;
      std::free(real);
    }
  }

  if (exists && options.holdTarget)
    held_ = std::make_unique<rtl::TFileStream>(path_, rtl::fmOpenReadWrite | rtl::fmShareExclusive);
  dirFd_ = ::open(folderOf(path_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) createError(target, errno);
  int fd = -1;
  if (!options.tempExt.empty() && ChangeFileExt(path_, options.tempExt) != path_) {
    temp_ = ChangeFileExt(path_, options.tempExt);
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } else {
    removeStaleTemporaries(dirFd_, nameOf(path_));
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp_ = path_ + uniqueSuffix();
      fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno != EEXIST) break;
        continue;
      }
      // Ours once locked while it still has its name (see removeStaleTemporaries).
      struct stat made {}, named {};
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &made) == 0 &&
          ::fstatat(dirFd_, nameOf(temp_).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(made, named)) {
        lockFd_ = fd;
        break;
      }
      ::close(fd);
      fd = -1;
      errno = EEXIST;
    }
  }
  if (fd < 0) {
    const int err = errno;
    temp_.clear();
    ::close(dirFd_);
    dirFd_ = -1;
    if (options.inPlaceWhenFolderLocked && exists && (err == EACCES || err == EPERM) &&
        ::access(path_.c_str(), W_OK) == 0) {
      inPlace_ = true;
      held_.reset();
      stream_ = std::make_unique<rtl::TFileStream>(path_, rtl::fmCreate);
      return;
    }
    createError(target, err);
  }
  if (fd != lockFd_) ::close(fd);
  if (exists) replaced_ = st;
  try {
    stream_ = std::make_unique<rtl::TFileStream>(temp_, rtl::fmCreate);
  } catch (...) {
    RemoveTemp();
    releaseLock();
    ::close(dirFd_);
    throw;
  }
}

TvrlFileReplacement::~TvrlFileReplacement() {
  if (!committed_) RemoveTemp();
  releaseLock();
  if (dirFd_ >= 0) ::close(dirFd_);
}

void TvrlFileReplacement::releaseLock() noexcept {
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

void TvrlFileReplacement::RemoveTemp() noexcept {
  stream_.reset();
  if (!temp_.empty() && dirFd_ >= 0) (void)::unlinkat(dirFd_, nameOf(temp_).c_str(), 0);
}

void TvrlFileReplacement::Commit(bool durable, const std::string& backup) {
  if (replaced_) {
    // Only now: a read-only mode given earlier would have refused the writes. Owner first, since
    // changing it may clear set-id bits that the mode then puts back.
    (void)!::fchown(stream_->Handle(), replaced_->st_uid, replaced_->st_gid);
    (void)::fchmod(stream_->Handle(), replaced_->st_mode & 07777);
  }
  // A device may not flush (EINVAL); that is no failure of the content written.
  if (durable && ::fsync(stream_->Handle()) != 0 && !(inPlace_ && errno == EINVAL))
    stepError("flush", inPlace_ ? target_ : temp_, "", errno);
  stream_.reset();
  held_.reset();
  if (inPlace_) {
    committed_ = true;
    return;
  }
  struct stat st {};
  if (!backup.empty() && backup != target_ && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The backup is a second name of the current file: the current file stays in place until the
    // rename below replaces it in one step.
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) stepError("delete", backup, "", errno);
    if (::link(path_.c_str(), backup.c_str()) != 0) stepError("keep a backup of", target_, backup, errno);
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) stepError("rename", temp_, target_, errno);
  committed_ = true;
  releaseLock();
  if (durable) syncFolderOf(path_);
}

}  // namespace vrl
