/*
 * Splits an in-memory SatNOGS export into lines and hands them to a FrameDispatcher in the order
 * the file reader uses. The constructor splits the text, keeps the raw line count, drops
 * consecutive repeats and sets the position just past the last kept line. HandCounts reports both
 * counts, then each HandNext hands over the line at the position and steps back one, so lines go
 * from the last kept to the first. ReadSatnogsText runs that sequence, counts first, then HandNext
 * until Position() reaches 0.
 */
#include "support/satnogs_text.h"

#include <algorithm>

#include "input/satnogs_reader.h"

namespace korvel {

namespace {

// Lines end at `end_char`; with LF, a CR before it belongs to the line end.
std::vector<std::string_view> SplitAt(std::string_view text, char end_char) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Stopping at start == size means a trailing line end adds no empty line: "a\n" gives one line,
  // "" gives none.
  while (start < text.size()) {
    std::size_t end = text.find(end_char, start);
    // The next start is taken before end is trimmed, so a dropped CR is still skipped: "a\r\nb"
    // gives end 1, next 3, lines "a" and "b".
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    else if (end_char == '\n' && end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) { return SplitAt(text, '\n'); }

std::vector<std::string_view> ExportLines(std::string_view text) {
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  // A text with any LF is split at LF, and its CRs are trimmed only right before an LF.
  const bool cr_only = text.find('\n') == std::string_view::npos &&
                       text.find('\r') != std::string_view::npos;
  return SplitAt(text, cr_only ? '\r' : '\n');
}

std::vector<std::string_view> RemoveDuplicates(std::vector<std::string_view> lines) {
  // std::unique compares neighbours only, so "a", "b", "a" keeps all three.
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

SatnogsSource::SatnogsSource(std::string_view text) {
  std::vector<std::string_view> lines = ExportLines(text);
  // Counted before duplicates go, so HandCounts can report both totals.
  line_count_ = lines.size();
  kept_ = RemoveDuplicates(std::move(lines));
  position_ = kept_.size();
  // An export's first line passes at once; only a text in another form or
  // encoding is walked to its end.
  looks_like_export_ = kept_.empty() || std::any_of(kept_.begin(), kept_.end(), LooksLikeExportLine);
}

void SatnogsSource::HandCounts(FrameDispatcher& sink) const { sink.SatnogsCounts(line_count_, kept_.size()); }

void SatnogsSource::HandNext(FrameDispatcher& sink) {
  // position_ counts from 1, hence the index position_ - 1; Position() must be above 0.
  const std::string_view line = kept_[position_ - 1];
  --position_;
  HandLine(line, sink);
}

bool ReadSatnogsText(std::string_view text, FrameDispatcher& sink) {
  SatnogsSource source(text);
  source.HandCounts(sink);
  while (source.Position() > 0) source.HandNext(sink);
  return source.LooksLikeExport();
}

}  // namespace korvel
