// A SatNOGS export held in memory, walked as the file reader walks it: the
// oracle the file reader's tests and fuzz target hold it against, with the
// line splitting it is built on.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

}  // namespace korvel
