/*
 * Builds the telemetry report from a ReportView. ViewOfRecord fills each channel's name and unit
 * from the channel table, and its display value from a record when there is one. WriteReport then
 * emits a fixed head (title, underline, OBC time caption, one line per channel), the packet log's
 * text and a closing line end. Everything goes through a writer callback, piece by piece, and
 * stops at the first false; FormatReport collects the pieces into one string.
 */
#include "export/tlm_report.h"

#include "decode/beacon.h"
#include "decode/channel_table.h"

namespace korvel {

namespace {

constexpr std::string_view kTitle = "KOR-VEL Telemetry Decoder";
constexpr std::string_view kCredit = "by the KORVEL ground team";
constexpr int kNameWidth = 20;
// The underline spans both texts and the three blanks between them: 25 + 3 + 25 = 53 equal signs.
static_assert(kTitle.size() == 25 && kCredit.size() == 25);

}  // namespace

ReportView ViewOfRecord(const TelemetryRecord* record, const TextLocale& locale) {
  ReportView view;
  for (std::size_t i = 0; i < kChannelCount; ++i) {
    view.names[i] = ChannelTable[i].caption;
    view.units[i] = ChannelTable[i].unit;
    // Without a record the values stay empty, so the report shows names and units only.
    if (record != nullptr) view.values[i] = DisplayText(ChannelTable[i], record->Value[static_cast<int>(i)], locale);
  }
  if (record != nullptr) {
    view.obc_time_caption = "OBC Time: " + ObcTimeText(*record, locale);
    view.path = record->Path.view();
    view.rx_time = record->RxTime.view();
  }
  return view;
}

std::string PadRight(std::string_view text, int width) {
  std::string padded(text);
  // Longer text is kept whole; a 7-character name gets 13 blanks to reach 20.
  if (static_cast<int>(padded.size()) < width) padded.resize(static_cast<std::size_t>(width), ' ');
  return padded;
}

bool WriteReport(const ReportView& view, const PacketLog& log,
                 const std::function<bool(std::string_view)>& write) {
  // Adapts the packet log to the other overload: the log writes itself to whatever writer it is
  // handed.
  return WriteReport(view, [&](const TextWriter& to) { return log.Write(to); }, write);
}

bool WriteReport(const ReportView& view, const std::function<bool(const TextWriter&)>& log_text,
                 const TextWriter& write) {
  constexpr std::string_view kEnd = "\r\n";
  std::string head;
  head.reserve(2048);
  head.append(kTitle).append("   ").append(kCredit).append(kEnd);
  head.append(kTitle.size() + 3 + kCredit.size(), '=').append(kEnd);
  head.append(kEnd);
  head.append(view.obc_time_caption).append(kEnd);
  head.append(kEnd);
  for (std::size_t i = 0; i < kChannelCount; ++i) {
    head.append(PadRight(view.names[i], kNameWidth))
        .append(": ")
        .append(view.values[i])
        .append(" ")
        .append(view.units[i])
        .append(kEnd);
  }
  head.append(kEnd).append("Raw Packets:").append(kEnd).append(kEnd);
  // The head goes out as one piece; && stops at the first failed write, so nothing follows a
  // failure and the result is false.
  return write(head) && log_text(write) && write(kEnd);
}

std::string FormatReport(const ReportView& view, const PacketLog& log) {
  std::string out;
  // This writer never fails, so the result is not needed.
  WriteReport(view, log, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

}  // namespace korvel
