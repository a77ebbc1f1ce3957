#include "input/satnogs_reader.h"

#include <algorithm>
#include <charconv>

#include "input/file_read.h"

namespace korvel {

namespace {

constexpr std::size_t kTimeLength = 19;
constexpr std::size_t kPayloadStart = 20;  // 0-based: character 21

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of a one- or two-character hex group: its leading hex digits,
// 0 when there are none (as HexToLong reads it, only faster).
std::uint8_t GroupValue(std::string_view group) {
  const int high = HexDigit(group[0]);
  if (high < 0) return 0;
  if (group.size() < 2) return static_cast<std::uint8_t>(high);
  const int low = HexDigit(group[1]);
  if (low < 0) return static_cast<std::uint8_t>(high);
  return static_cast<std::uint8_t>(high * 16 + low);
}

// The payload runs from character 21 to the next "|" or the end of line.
std::string_view Payload(std::string_view line) {
  if (line.size() <= kPayloadStart) return {};
  std::string_view payload = line.substr(kPayloadStart);
  return payload.substr(0, payload.find('|'));
}

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void ReadLine(std::string_view line, ReadContext& context) {
  DecodingState& decoding = context.decoding;
  decoding.rx_time_text.assign(line.substr(0, kTimeLength));
  const std::string_view payload = Payload(line);
  // Half the length, a half rounded to the even neighbour.
  std::size_t n = payload.size() / 2;
  if (payload.size() % 2 == 1 && n % 2 == 1) ++n;
  const std::size_t stored = std::min<std::size_t>(n, FrameBytes::kLast);
  for (std::size_t i = 0; i < stored; ++i) {
    decoding.frame.Set(static_cast<int>(i + 1), GroupValue(payload.substr(2 * i, 2)));
  }
  if (context.log != nullptr) {
    std::string& log = *context.log;
    log.append(decoding.rx_time_text);
    log.append(" | ");
    AppendNumber(log, n);
    log.append("\r\n");
  }
  if (n == static_cast<std::size_t>(kBeaconLength)) {
    DecodeBeacon(decoding, context.locale);
    ++context.counters.beacons;
  }
}

}  // namespace

namespace {

// Lines end at `end_char`; with LF, a CR before it belongs to the line end.
std::vector<std::string_view> SplitAt(std::string_view text, char end_char) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(end_char, start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    else if (end_char == '\n' && end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) { return SplitAt(text, '\n'); }

std::vector<std::string_view> ExportLines(std::string_view text) {
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  const bool cr_only = text.find('\n') == std::string_view::npos &&
                       text.find('\r') != std::string_view::npos;
  return SplitAt(text, cr_only ? '\r' : '\n');
}

bool LooksLikeExportLine(std::string_view line) {
  constexpr std::string_view kForm = "0000-00-00 00:00:00|";
  if (line.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == '0' ? !IsDigit(line[i]) : line[i] != kForm[i]) return false;
  }
  return true;
}

std::vector<std::string_view> RemoveDuplicates(std::vector<std::string_view> lines) {
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

bool ReadSatnogsText(std::string_view text, ReadContext& context) {
  std::vector<std::string_view> lines = ExportLines(text);
  const std::size_t line_count = lines.size();
  const std::vector<std::string_view> kept = RemoveDuplicates(std::move(lines));
  // An export's first line passes at once; only a text in another form or
  // encoding is walked to its end.
  const bool looks_right = kept.empty() || std::any_of(kept.begin(), kept.end(), LooksLikeExportLine);
  context.counters.lines += line_count;
  context.counters.repeats += line_count - kept.size();
  if (context.log != nullptr) {
    std::string& log = *context.log;
    log.reserve(log.size() + 64 + kept.size() * 32);
    log.append("records from SatNOGS: ");
    AppendNumber(log, line_count);
    log.append("\r\nafter removing duplicates: ");
    AppendNumber(log, kept.size());
    log.append("\r\n");
  }
  // Exports are written newest first: walk back to decode oldest first.
  for (std::size_t position = kept.size(); position >= 1; --position) {
    if (position % 100 == 0 && context.observer != nullptr) {
      context.observer->WalkProgress(position);
      if (context.observer->StopRequested()) {
        context.stopped = true;
        return looks_right;
      }
    }
    ReadLine(kept[position - 1], context);
  }
  ++context.counters.files;
  if (context.observer != nullptr) context.observer->FileDone(InputKind::kSatnogs);
  return looks_right;
}

FileStatus ReadSatnogsCsv(const std::string& path, ReadContext& context) {
  FileContent content;
  const FileStatus status = ReadWholeFile(path, content, &context);
  if (!status.ok || context.stopped) return status;
  if (!ReadSatnogsText(content.View(), context) && !context.stopped) {
    context.warnings.push_back("no line of " + path + " looks like a SatNOGS export line");
  }
  return status;
}

}  // namespace korvel
