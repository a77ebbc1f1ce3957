/*
 * Reads lines from a descriptor with pread, a block at a time, keeping only the unread tail
 * between calls and tracking each line's file offset.
 */
#include "fetch/text_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/satnogs_reader.h"

namespace korvel {

TextLines::TextLines(int fd, std::uint64_t offset, std::uint64_t longest, char separator)
    : fd_(fd), read_at_(offset), longest_(longest), separator_(separator), line_start_(offset) {}

bool TextLines::Next(std::string_view& line, bool& complete) {
  if (!status_.ok) return false;
  // Where the buffer's unread part starts in the file.
  const std::uint64_t unread_at = read_at_ - (buffer_.size() - begin_);
  std::size_t searched = begin_;
  for (;;) {
    const std::size_t found = buffer_.find(separator_, searched);
    if (found != std::string::npos) {
      std::size_t end = found;
      // The CR is dropped only when it lies inside this line, so a lone CR before the LF yields an
      // empty line.
      if (separator_ == '\n' && end > begin_ && buffer_[end - 1] == '\r') --end;
      line = std::string_view(buffer_).substr(begin_, end - begin_);
      line_start_ = unread_at;
      begin_ = found + 1;
      complete = true;
      return true;
    }
    // Checked only after the search fails: the unread part holds no separator yet already exceeds
    // the limit.
    if (buffer_.size() - begin_ > longest_) {
      status_ = FileStatus::Failed(LineTooLong(longest_));
      return false;
    }
    if (at_end_) {
      // Nothing left unread: the end, with the status still ok.
      if (begin_ == buffer_.size()) return false;
      line = std::string_view(buffer_).substr(begin_);
      line_start_ = unread_at;
      begin_ = buffer_.size();
      complete = false;
      return true;
    }
    // Keep the unread part, then read the next block after it.
    buffer_.erase(0, begin_);
    begin_ = 0;
    searched = buffer_.size();
    const std::size_t held = buffer_.size();
    buffer_.resize(held + kBlock);
    ssize_t got = 0;
    // pread leaves the descriptor's own position unchanged; a call interrupted by a signal is
    // retried.
    while ((got = ::pread(fd_, buffer_.data() + held, kBlock, static_cast<off_t>(read_at_))) < 0 && errno == EINTR) {
    }
    if (got < 0) {
      status_ = FileStatus::Failed(std::strerror(errno));
      buffer_.resize(held);
      return false;
    }
    buffer_.resize(held + static_cast<std::size_t>(got));
    read_at_ += static_cast<std::uint64_t>(got);
    // At the end, the next pass gives any remaining bytes as a last, incomplete line.
    if (got == 0) at_end_ = true;
  }
}

}  // namespace korvel
