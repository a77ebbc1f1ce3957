// SatNOGS telemetry exports: one frame a line, newest first, as
// "YYYY-MM-DD HH:MM:SS|HEX", possibly followed by "|observation|observer".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "input/file_read.h"
#include "input/frame_dispatch.h"

namespace korvel {

// "YYYY-MM-DD HH:MM:SS|" with digits where the form has letters: the start
// of every line of an export, whichever satellite's frame follows.
bool LooksLikeExportLine(std::string_view line);

// One export line to the dispatcher: its first 19 characters as the time,
// the payload from character 21 to the next "|" or the end of the line.
void HandLine(std::string_view line, FrameDispatcher& sink);

// "a line longer than 16777216 bytes: no SatNOGS export line is that long"
std::string LineTooLong(std::uint64_t longest_line);

// An export read from a file in blocks, walked from its last kept line to its
// first, since exports are written newest first. A line equal to the line
// before it is dropped; a line that comes back after a different one stays.
// A text with CRs and no LF at all has its lines end at every CR (old Mac
// line ends); a leading UTF-8 byte-order mark is skipped. A first pass from
// the start counts the lines and the repeats (the count lines come before
// the lines), then the walk reads the file backwards, block by block.
// Memory holds at most twice a block and the two longest neighbouring lines
// together, whatever the export's size; a pipe is copied into an unnamed
// temporary file by the first pass.
class SatnogsFileSource {
 public:
  static constexpr std::size_t kDefaultBlock = std::size_t{1} << 20;
  explicit SatnogsFileSource(std::size_t block = kDefaultBlock) : block_(block) {}

  // A line is held whole while it is read. An export's line is a few
  // hundred bytes; a file whose line is far longer is no export, and
  // holding it would make memory grow with the input.
  static constexpr std::uint64_t kLongestLine = std::uint64_t{16} << 20;

  // Opens the file and makes the first pass; `progress` hears the bytes
  // read after each block, its false ends the pass (Stopped() then). A line
  // longer than `longest_line` fails with LineTooLong(longest_line).
  FileStatus Open(const std::string& path, const ReadProgress& progress = {},
                  std::uint64_t longest_line = kLongestLine);
  bool Stopped() const { return stopped_; }

  // The count lines; the first thing to hand over.
  void HandCounts(FrameDispatcher& sink) const { sink.SatnogsCounts(line_count_, kept_count_); }
  // The position of the line HandNext hands over, counting kept lines from
  // the first (newest) as 1; 0 once all are handed over.
  std::size_t Position() const { return position_; }
  // Hands over the line at Position() (> 0): its time and its payload.
  FileStatus HandNext(FrameDispatcher& sink);
  // False when the text has lines but none looks like an export line: most
  // likely another format or encoding (UTF-16).
  bool LooksLikeExport() const { return looks_like_export_; }

 private:
  // A line: where it starts in the file and its length, a CR before its LF
  // left out.
  struct Line {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
  };
  FileStatus Count(const ReadProgress& progress, std::uint64_t longest_line);
  // The line that ends at `end` (its separator, or the end of the text):
  // the buffer then holds it and everything up to `keep_until`.
  FileStatus LineEndingAt(std::uint64_t end, std::uint64_t keep_until, Line& line);
  // Room for `added` bytes before the `held` bytes from buffer_start_ on.
  void MakeRoomBefore(std::size_t held, std::size_t added);
  char* Held() const { return buffer_.get() + front_; }
  std::string_view View(const Line& line) const {
    return {Held() + (line.start - buffer_start_), static_cast<std::size_t>(line.size)};
  }

  std::size_t block_;
  BlockFile file_;
  char separator_ = '\n';
  std::uint64_t text_start_ = 0;  // after a byte-order mark
  std::uint64_t line_count_ = 0;
  std::uint64_t kept_count_ = 0;
  bool looks_like_export_ = true;
  bool stopped_ = false;

  std::size_t position_ = 0;
  Line current_;                 // the line the walk hands over next
  // The file from buffer_start_ on sits at buffer_[front_]; the room before
  // it takes the blocks read backwards without moving what is held.
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_ = 0;
  std::size_t front_ = 0;
  std::uint64_t buffer_start_ = 0;
};

}  // namespace korvel
