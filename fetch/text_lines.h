// The lines of a file, read a block at a time: memory holds a block and the
// longest line, whatever the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "input/file_status.h"

namespace korvel {

class TextLines {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  // From `offset` of the open `fd` (not closed here). A line ends at
  // `separator`; with "\n", a CR before it is left out. A line longer than
  // `longest` fails the read.
  TextLines(int fd, std::uint64_t offset, std::uint64_t longest, char separator = '\n');

  // The next line, valid until the next call; false at the end or on an
  // error (Status()). `complete`: it ended with its separator, which only
  // the file's last line may lack.
  bool Next(std::string_view& line, bool& complete);
  const FileStatus& Status() const { return status_; }
  // Where the line Next gave starts in the file.
  std::uint64_t LineStart() const { return line_start_; }

 private:
  int fd_;
  std::uint64_t read_at_;     // the file's offset of the next read
  std::uint64_t longest_;
  char separator_;
  std::string buffer_;
  std::size_t begin_ = 0;     // the unread part of buffer_
  std::uint64_t line_start_ = 0;
  bool at_end_ = false;
  FileStatus status_;
};

}  // namespace korvel
