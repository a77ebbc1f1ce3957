// Output files are replaced whole or not at all: written to a temporary file
// in the same folder, then renamed over the target. A symbolic link is
// followed, so the file it names is replaced and the link stays. A target
// that is no regular file (a device such as /dev/null, a pipe) cannot be
// replaced; it is written directly. A read-only file is never replaced.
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
  // Flushes to the disk and renames into place. After a failure the target
  // is as it was and no temporary file remains.
  FileStatus Commit();

 private:
  void Discard();

  std::string path_;
  std::string temp_path_;  // empty when writing directly
  int fd_ = -1;
};

// Writes the whole text to `path` through an AtomicFile.
FileStatus WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace korvel
