// Reading input files: opened read-only, never written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "input/file_status.h"

namespace korvel {

// An input opened read-only; the descriptor is closed on every path out.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opened, and not a folder: `size` is a regular file's size, else 0 (a
  // pipe or device that can be read).
  FileStatus Check(off_t* size) const;
  // Bytes read, 0 at the end, -1 on an error (errno set); EINTR retried.
  ssize_t Read(void* buffer, std::size_t size) const;

 private:
  int fd_;
};

// Told the bytes of the file read so far after each step of a read; false
// ends the read there.
using ReadProgress = std::function<bool(std::uint64_t bytes)>;

// The file in pieces read into `buffer`, each handed to `consume` until it
// returns false; memory stays small whatever the file's size, and a load
// of many files reads them all through one buffer.
FileStatus ReadFileInPieces(const std::string& path, std::span<std::uint8_t> buffer,
                            const std::function<bool(std::span<const std::uint8_t>)>& consume);

// An unnamed temporary file in $TMPDIR (or /tmp), open for reading and
// writing: it vanishes with its descriptor, whatever ends the program.
FileStatus OpenUnnamedTemporary(int& fd);

// An input read once from its start to its end, then in blocks at any
// position. A regular file or a disk is read where it is; anything else (a
// pipe, a terminal, a device) is copied into an unnamed temporary file as
// the first pass reads it.
class BlockFile {
 public:
  BlockFile() = default;
  ~BlockFile();
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  FileStatus Open(const std::string& path);
  // The first pass: up to `size` bytes at `buffer` (fewer only at the end);
  // `got` is 0 at the end.
  FileStatus ReadNext(char* buffer, std::size_t size, std::size_t& got);
  // After the first pass: exactly the bytes [offset, offset + size) of what it read.
  FileStatus ReadAt(std::uint64_t offset, char* buffer, std::size_t size) const;
  // The bytes the first pass has read.
  std::uint64_t Size() const { return size_; }
  // Reading starts again from the start (another first pass).
  void Rewind() { next_ = 0; }

 private:
  int fd_ = -1;     // the input
  int spool_ = -1;  // its copy, for an input that cannot be read at a position
  std::uint64_t size_ = 0;
  std::uint64_t next_ = 0;  // where the next ReadNext starts
  bool at_end_ = false;     // the input has given all it has
};

}  // namespace korvel
