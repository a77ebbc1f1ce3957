// The telemetry report: what the window shows of one record, then the raw
// packet log.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "decode/record_store.h"
#include "decode/text_format.h"
#include "input/packet_log.h"

namespace korvel {

// What the window shows of the record on show. The window draws its texts
// from this view and writes the report from it, so the report is always
// what the user sees; the batch tool builds the same view from a record.
struct ReportView {
  std::string obc_time_caption;  // "OBC Time: " and the time, or empty
  std::array<std::string, kChannelCount> names;
  std::array<std::string, kChannelCount> values;  // in their display forms
  std::array<std::string, kChannelCount> units;   // empty where none
  std::string path;     // shown, not reported
  std::string rx_time;  // shown, not reported
};

// The texts the window shows for `record`; for no record, the window's
// texts before any record was shown (names and units only).
ReportView ViewOfRecord(const TelemetryRecord* record, const TextLocale& locale);

// The text followed by blanks up to `width` characters; never cut.
std::string PadRight(std::string_view text, int width);

// The report, every line ending in CR LF, handed to `write` piece by piece
// (the log in pieces of about a mebibyte) until it returns false; false
// then.
bool WriteReport(const ReportView& view, const PacketLog& log,
                 const std::function<bool(std::string_view)>& write);

// The same with the log's text from elsewhere (a file it was spooled to):
// `log_text` hands it to the writer it is given, false when a write failed.
using TextWriter = std::function<bool(std::string_view)>;
bool WriteReport(const ReportView& view, const std::function<bool(const TextWriter&)>& log_text,
                 const TextWriter& write);

// The whole report as one string.
std::string FormatReport(const ReportView& view, const PacketLog& log);

}  // namespace korvel
