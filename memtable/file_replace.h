#pragma once
// TvrlFileReplacement: writing a whole file so that a failure never costs the file it replaces.
//
// The new content goes to a temporary file beside the target; Commit puts it in place by one
// rename once it is complete, so the target is at every moment either the previous file, whole,
// or the new one, whole. A link is followed: the file it names is replaced and the link stays.
// The temporary file takes the mode (and, where the system allows, the owner) of the file it
// replaces.
//
// Two kinds of target are written in place instead, because nothing can stand beside them: an
// existing device or pipe (there is no file to swap; renaming over a device would replace it),
// and, when asked for, an existing writable file in a folder this process may not create files
// in (as a plain overwrite would; a failure there can cost the previous content).
//
// Ownership: the object owns the temporary file and its stream from construction until Commit;
// destroying it uncommitted closes the stream and removes the temporary file, through the folder
// it was made in, so also when that folder was moved or removed meanwhile. One thread; no lock.
//
// A uniquely named temporary file is locked (flock) by its writer until it is renamed or
// removed, so a save that was killed leaves a temporary that nobody holds: the next save to the
// same target removes such files (regular files of this user, of the target's temporary names,
// in its folder) before it makes its own, and leaves those that another live save holds. So
// killed saves leave at most one temporary per target between saves, not one each.
//
// Errors (all name the target):
//  - construction: rtl::EFCreateError `Cannot create file "<target>". <reason>`, nothing left
//    behind (a directory gives "Is a directory"); with holdTarget also rtl::EFOpenError;
//  - Commit: rtl::EStreamError `Cannot flush "<temp>". <reason>`, `Cannot delete "<backup>". ...`,
//    `Cannot keep a backup of "<target>" to "<backup>". ...`, `Cannot rename "<temp>" to
//    "<target>". <reason>` (the folder's path vanished, say); the target is untouched by a
//    failed Commit.
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "rtl/streams.h"

namespace vrl {

class TvrlFileReplacement {
public:
  struct Options {
    // The temporary file's extension, replacing the target's (with its dot; a fixed name that a
    // save reuses); empty: a fresh unique name beside the target.
    std::string tempExt;
    // Whether a writable target in a folder that refuses new files is written in place.
    bool inPlaceWhenFolderLocked = false;
    // Whether an existing target is held open for writing, other streams denied, until the
    // rename: the save then fails where overwriting the file would (it is read-only, or another
    // stream denies writers: rtl::EFOpenError), and no stream opens it meanwhile.
    bool holdTarget = false;
  };

  TvrlFileReplacement(const std::string& target, const Options& options);
  ~TvrlFileReplacement();
  TvrlFileReplacement(const TvrlFileReplacement&) = delete;
  TvrlFileReplacement& operator=(const TvrlFileReplacement&) = delete;

  // The stream to write the new content to (the temporary file, or the target in place).
  rtl::TFileStream& Stream() { return *stream_; }
  bool InPlace() const { return inPlace_; }

  // Closes the stream and puts the new file in place. `durable`: the content is flushed to disk
  // before the rename and the rename after it. `backup` (not empty, not the target): the current
  // target is kept under that name first, as a second link, so the target itself never goes
  // missing. Written in place, only the flush applies.
  void Commit(bool durable, const std::string& backup = {});

private:
  void RemoveTemp() noexcept;
  void releaseLock() noexcept;

  std::string target_;   // as the caller named it, for messages
  std::string path_;     // the file replaced: the target, or the file its link names
  std::string temp_;
  int dirFd_ = -1;       // the folder of temp_, kept to remove it wherever the folder went
  int lockFd_ = -1;      // holds the unique temp_'s lock from its creation until after the rename
  bool inPlace_ = false;
  bool committed_ = false;
  std::unique_ptr<rtl::TFileStream> stream_;
  std::unique_ptr<rtl::TFileStream> held_;   // the target, while holdTarget asks for it
  std::optional<struct stat> replaced_;      // the file replaced: its mode and owner go to the new one
};

// `path` with its extension (from the last dot of the file name) replaced by `ext`, which
// carries its dot; an empty `ext` removes the extension.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

}  // namespace vrl
