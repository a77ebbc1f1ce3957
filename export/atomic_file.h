// Output files are replaced whole or not at all: written to a temporary file
// in the target's folder, flushed to the disk, then put in the target's
// place. Where the file system allows, the temporary file has no name until
// that moment, so a program that dies at any point (SIGKILL, a power loss)
// leaves nothing behind. Elsewhere it is ".korvel-PID-XXXXXX", removed on
// SIGINT, SIGTERM and SIGHUP once the program has called
// InstallTemporaryFileCleanup() (export/temp_cleanup.h), and by a later write
// into the same folder once its process is gone and it is ten minutes old.
//
// A symbolic link is followed to the file it names, also when that file does
// not exist yet; the link stays a link. A replaced file keeps its mode bits
// and, when root writes it, its owner and group; a new file gets the mode
// the umask allows. A file with further hard links is overwritten in place,
// so that every name sees the new content: the new content is first written
// whole to the temporary file and the space it needs reserved in the target,
// so a failing producer or a full disk still leave the target as it was; but
// this one case is not all-or-nothing against a power loss or an error of the
// disk during the copy. A target that is no regular file (a device such as
// /dev/null, a pipe) is written directly. A read-only file and a folder are
// never replaced.
#pragma once

#include <string>
#include <string_view>

#include "input/file_status.h"

namespace korvel {

class AtomicFile {
 public:
  explicit AtomicFile(std::string path) : path_(std::move(path)) {}
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  FileStatus Open();
  FileStatus Write(std::string_view bytes);
  // Flushes to the disk and puts the file in place. After a failure no
  // temporary file remains and the target is as it was (for a hard-linked
  // target, see above).
  FileStatus Commit();

 private:
  enum class Way { kReplace, kInPlace, kDirect };

  FileStatus OpenTemporary(unsigned mode);
  FileStatus OpenNamedTemporary(unsigned mode);
  FileStatus Replace();
  FileStatus CopyIntoTarget();
  FileStatus Fail(int error);
  void Discard();

  std::string path_;
  Way way_ = Way::kReplace;
  int fd_ = -1;          // the temporary file, or the target written directly
  int dir_ = -1;         // the target's folder
  std::string name_;     // the target's name in dir_
  bool existed_ = false; // the target existed at Open
  std::string temp_name_;  // the temporary's name in dir_; empty while it has none
  int temp_slot_ = -1;     // its entry in the table the signal handlers clean
  int target_fd_ = -1;     // kInPlace: the target, opened at Open
};

// Why an existing regular file at `path` may not be written to, as an errno
// (EACCES for a file without a write bit, also for a user whom the system
// would let write anyway); 0 when it may, or when there is none.
int WriteRefusal(const std::string& path);

// Writes the whole text to `path` through an AtomicFile.
FileStatus WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace korvel
