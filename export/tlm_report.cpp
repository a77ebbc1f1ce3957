#include "export/tlm_report.h"

#include "decode/beacon.h"
#include "decode/channel_table.h"

namespace korvel {

namespace {

constexpr std::string_view kTitle = "KOR-VEL Telemetry Decoder";
constexpr std::string_view kCredit = "by the KORVEL ground team";
constexpr int kNameWidth = 20;
static_assert(kTitle.size() == 25 && kCredit.size() == 25);

}  // namespace

ReportView ViewOfRecord(const TelemetryRecord* record, const TextLocale& locale) {
  ReportView view;
  for (std::size_t i = 0; i < kChannelCount; ++i) {
    view.names[i] = ChannelTable[i].caption;
    view.units[i] = ChannelTable[i].unit;
    if (record != nullptr) view.values[i] = DisplayText(ChannelTable[i], record->Value[i], locale);
  }
  if (record != nullptr) {
    view.obc_time_caption = "OBC Time: " + record->ObcTime;
    view.path = record->Path;
    view.rx_time = record->RxTime;
  }
  return view;
}

std::string PadRight(std::string_view text, int width) {
  std::string padded(text);
  if (static_cast<int>(padded.size()) < width) padded.resize(static_cast<std::size_t>(width), ' ');
  return padded;
}

std::string FormatReport(const ReportView& view, std::string_view log) {
  constexpr std::string_view kEnd = "\r\n";
  std::string out;
  out.reserve(2048 + log.size());
  out.append(kTitle).append("   ").append(kCredit).append(kEnd);
  out.append(kTitle.size() + 3 + kCredit.size(), '=').append(kEnd);
  out.append(kEnd);
  out.append(view.obc_time_caption).append(kEnd);
  out.append(kEnd);
  for (std::size_t i = 0; i < kChannelCount; ++i) {
    out.append(PadRight(view.names[i], kNameWidth))
        .append(": ")
        .append(view.values[i])
        .append(" ")
        .append(view.units[i])
        .append(kEnd);
  }
  out.append(kEnd).append("Raw Packets:").append(kEnd).append(kEnd);
  out.append(log).append(kEnd);
  return out;
}

}  // namespace korvel
