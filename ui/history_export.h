// What the History window shows, written out: the charted channels over the
// rows in view as CSV, the time first as UTC in ISO 8601, then the values,
// with the separators the main CSV uses.
#pragma once

#include <string>
#include <vector>

#include "decode/record_store.h"
#include "decode/text_format.h"
#include "history/history_index.h"
#include "input/file_status.h"

namespace korvel {

struct HistoryRange {
  RowOrder order = RowOrder::kRecord;
  int first = 0;  // rows of `order`, inclusive; none when last < first
  int last = -1;
};

// "time;" and the channels' captions, each followed by ";", then a line per
// row: its time (empty for a record without one), then the values; every
// line ends in CR LF. Replaces `path` whole, or leaves it as it was.
FileStatus WriteHistoryCsv(const std::string& path, const RecordStore& records, const HistoryIndex& index,
                           const HistoryRange& range, const std::vector<int>& channels, const TextLocale& locale);

}  // namespace korvel
