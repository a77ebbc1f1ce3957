/*
 * Writes a CSV of the chosen channels over one row range of one order through an AtomicFile: the
 * header line, then a line per row holding the record's UTC time and its values. The text is
 * handed to the file in pieces of about a mebibyte, and Commit is reached only after every piece
 * was written.
 */
#include "ui/history_export.h"

#include "decode/channel_table.h"
#include "export/atomic_file.h"

namespace korvel {

namespace {

// The text goes to the file a mebibyte at a time: any range fits in memory.
constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

FileStatus WriteHistoryCsv(const std::string& path, const RecordStore& records, const HistoryIndex& index,
                           const HistoryRange& range, const std::vector<int>& channels, const TextLocale& locale) {
  AtomicFile file(path);
  if (FileStatus opened = file.Open(); !opened.ok) return opened;
  std::string text = "time;";
  for (const int channel : channels) {
    text.append(ChannelTable[static_cast<std::size_t>(channel)].caption);
    text.push_back(';');
  }
  text.append("\r\n");
  // The range is clipped to the rows the order holds: a last past the end stops at the final row,
  // and a first below zero starts at row 0.
  const int last = std::min(range.last, index.RowCount(range.order) - 1);
  for (int row = std::max(range.first, 0); row <= last; ++row) {
    const int record = index.RecordOfRow(range.order, row);
    if (const std::optional<std::int64_t> seconds = index.Seconds(record)) text.append(IsoUtc(*seconds));
    text.push_back(';');
    const TelemetryRecord& r = records.At(record);
    for (const int channel : channels) {
      AppendNumberText(r.Value[channel], locale, text);
      text.push_back(';');
    }
    text.append("\r\n");
    // A piece is written once it reaches kPiece, so the text held stays near a mebibyte whatever
    // the range; a failed write returns before Commit.
    if (text.size() >= kPiece) {
      if (FileStatus written = file.Write(text); !written.ok) return written;
      text.clear();
    }
  }
  if (FileStatus written = file.Write(text); !written.ok) return written;
  return file.Commit();
}

}  // namespace korvel
