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

namespace {

// A reception time taken from a frame's bytes may hold anything. No field is
// quoted, so a separator, a line end or a quote (which a CSV reader takes as
// the start of a quoted field running over the following lines) would shift
// every field after it; other control characters have no place in a text
// field either.
char TimeCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || c == ';' || c == '"' ? ' ' : c;
}

// A spreadsheet takes a field starting with one of these for a formula.
bool StartsAFormula(char c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

}  // namespace

void AppendCsvLine(const TelemetryRecord& record, const TextLocale& locale, std::string& out) {
  const std::string_view time = record.RxTime.view();
  if (!time.empty() && StartsAFormula(time.front())) out.push_back('\'');
  for (char c : time) out.push_back(TimeCharacter(c));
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
