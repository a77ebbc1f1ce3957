// SatNOGS telemetry exports: one frame a line, newest first, as
// "YYYY-MM-DD HH:MM:SS|HEX", possibly followed by "|observation|observer".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/file_read.h"
#include "input/frame_dispatch.h"

namespace korvel {

// The lines of a text: each ends at LF, a CR before the LF removed. A last
// line without a line end is a line too; an empty text has none.
std::vector<std::string_view> SplitLines(std::string_view text);

// The lines of an export as the reader takes them: a leading UTF-8
// byte-order mark skipped (it would shift the fixed columns of the first
// line), then SplitLines, except that a text with CRs and no LF at all is
// split at every CR (old Mac line ends).
std::vector<std::string_view> ExportLines(std::string_view text);

// "YYYY-MM-DD HH:MM:SS|" with digits where the form has letters: the start
// of every line of an export, whichever satellite's frame follows.
bool LooksLikeExportLine(std::string_view line);

// Drops lines equal to the line kept before them; a line that comes back
// after a different one stays.
std::vector<std::string_view> RemoveDuplicates(std::vector<std::string_view> lines);

// A source of SatNOGS lines for the sink: one export held in memory (the
// text must outlive the source), walked from its last kept line to its
// first, since exports are written newest first.
class SatnogsSource {
 public:
  explicit SatnogsSource(std::string_view text);

  // The count lines; the first thing to hand over.
  void HandCounts(FrameDispatcher& sink) const;
  // The position of the line HandNext hands over, counting kept lines from
  // the first (newest) as 1; 0 once all are handed over.
  std::size_t Position() const { return position_; }
  // Hands over the line at Position() (> 0): its time and its payload.
  void HandNext(FrameDispatcher& sink);
  // False when the text has lines but none looks like an export line: most
  // likely another format or encoding (UTF-16).
  bool LooksLikeExport() const { return looks_like_export_; }

 private:
  std::uint64_t line_count_ = 0;
  std::vector<std::string_view> kept_;
  std::size_t position_ = 0;
  bool looks_like_export_ = true;
};

// A whole export held in memory: the counts, then every kept line. Returns
// LooksLikeExport().
bool ReadSatnogsText(std::string_view text, FrameDispatcher& sink);

// The same walk over an export read from a file in blocks: a first pass
// from the start counts the lines and the repeats (the count lines come
// before the lines), then the walk reads the file backwards, block by block.
// Memory holds at most twice a block and the two longest neighbouring lines
// together, whatever the export's size; a pipe is copied into an unnamed
// temporary file by the first pass.
// "a line longer than 16777216 bytes: no SatNOGS export line is that long"
std::string LineTooLong(std::uint64_t longest_line);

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

  void HandCounts(FrameDispatcher& sink) const { sink.SatnogsCounts(line_count_, kept_count_); }
  // As SatnogsSource's.
  std::size_t Position() const { return position_; }
  FileStatus HandNext(FrameDispatcher& sink);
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
