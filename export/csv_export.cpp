#include "export/csv_export.h"

#include "decode/channel_table.h"

namespace korvel {

std::string CsvHeader() {
  std::string header = "time;";
  for (const Channel& channel : ChannelTable) {
    header.append(channel.caption);
    header.push_back(';');
  }
  header.append("\r\n");
  return header;
}

void AppendCsvLine(const TelemetryRecord& record, const TextLocale& locale, std::string& out) {
  // No field is quoted: a reception time taken from a frame's bytes could
  // hold a separator or a line end and shift every field after it.
  for (char c : record.RxTime) out.push_back(c == ';' || c == '\r' || c == '\n' ? ' ' : c);
  out.push_back(';');
  for (double value : record.Value) {
    AppendNumberText(value, locale, out);
    out.push_back(';');
  }
  out.append("\r\n");
}

bool WriteCsv(const RecordStore& records, const TextLocale& locale,
              const std::function<bool(std::string_view)>& write) {
  constexpr std::size_t kPiece = 1 << 20;
  std::string buffer = CsvHeader();
  buffer.reserve(kPiece + 1024);
  for (int position = 1; position <= records.RecordCount(); ++position) {
    AppendCsvLine(records.At(position), locale, buffer);
    if (buffer.size() >= kPiece) {
      if (!write(buffer)) return false;
      buffer.clear();
    }
  }
  return write(buffer);
}

}  // namespace korvel
