// Replacing a file through a temporary file beside it and one rename.
#include "memtable/file_replace.h"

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
std::string uniqueSuffix() {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string s = ".tmp";
  for (int i = 0; i < 8; ++i) s += kDigits[random() % (sizeof kDigits - 1)];
  return s;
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
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp_ = path_ + uniqueSuffix();
      fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0 || errno != EEXIST) break;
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
  ::close(fd);
  if (exists) replaced_ = st;
  try {
    stream_ = std::make_unique<rtl::TFileStream>(temp_, rtl::fmCreate);
  } catch (...) {
    RemoveTemp();
    ::close(dirFd_);
    throw;
  }
}

TvrlFileReplacement::~TvrlFileReplacement() {
  if (!committed_) RemoveTemp();
  if (dirFd_ >= 0) ::close(dirFd_);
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
  if (durable) syncFolderOf(path_);
}

}  // namespace vrl
