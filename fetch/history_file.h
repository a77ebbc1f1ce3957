// The history a fetch brings up to date: a SatNOGS export, newest first,
// read by the export reader as any export. It is read, never changed,
// until the fetch is complete; then, if it brought anything new, it is
// replaced whole by the frames fetched followed by its own lines.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "input/file_status.h"

namespace korvel {

class FetchJournal;

struct HistoryScan {
  bool exists = false;
  std::uint64_t frames = 0;  // export lines
  std::uint64_t others = 0;  // lines that are none, empty ones left out
  std::string newest;        // the newest time; empty without frames
  std::unordered_set<std::string> hex_at_newest;  // the frames of that time
  // Frames dated more than a day after this machine's clock (a station's
  // clock set wrong): not taken for the newest, or the fetch would ask for
  // nothing before their date ever again.
  std::uint64_t ahead = 0;
  std::string far;  // the time past which a frame is ahead
  char separator = '\n';     // '\r' for a text with CRs and no LF
};

// What the history at `path` holds; a missing one holds nothing. A line
// longer than any export's fails the scan, as it fails a load.
FileStatus ScanHistory(const std::string& path, HistoryScan& scan);

// The history replaced, atomically, by the journal's frames followed by the
// history's lines as `scan` found them: one line per distinct time and
// frame, CR LF after each, a byte-order mark and empty lines left out.
// `total` counts the lines written.
FileStatus MergeHistory(const std::string& path, const HistoryScan& scan, const FetchJournal& journal,
                        std::uint64_t& total);

}  // namespace korvel
