/*
 * Reads the --limits file and checks each decoded record against it, writing a line for every
 * channel out of its limits. LimitsCheck counts every record but formats only those with a
 * crossing, using the CSV's own formatter so the time and value read as in the CSV. Lines gather
 * in a buffer that goes to the sink once it holds 64 KiB and again whenever Flush is called.
 */
#include "app/batch_limits.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <string_view>

#include "app/batch_options.h"
#include "app/shown_text.h"
#include "decode/channel_table.h"

namespace korvel {

namespace {

// Lines go out in pieces of this size, and whole.
constexpr std::size_t kPiece = 64 * 1024;

std::string BoundText(const LimitCrossing& crossing) {
  char number[32];
  // to_chars with no format gives the shortest text that reads back as the same bound.
  const auto end = std::to_chars(number, number + sizeof number, crossing.bound).ptr;
  std::string text = crossing.low ? "below " : "above ";
  text += crossing.level == LimitLevel::kRed ? "red " : "yellow ";
  text += crossing.low ? "low " : "high ";
  text.append(number, end);
  // A crossed yellow high bound of 20 gives "above yellow high 20".
  return text;
}

}  // namespace

std::optional<int> ReadBatchLimits(const std::string& path, Limits& limits) {
  // A missing file is no limits to the window; named here, it is a mistake.
  if (::access(path.c_str(), F_OK) != 0) {
    Complain("--limits " + Shown(path) + ": no such file");
    return 2;
  }
  auto read = ReadLimitsFile(path);
  if (const auto* error = std::get_if<LimitsError>(&read)) {
    Complain(Shown(LimitsErrorMessage(path, *error)));
    return 2;
  }
  limits = std::get<Limits>(read);
  return std::nullopt;
}

LimitsCheck::LimitsCheck(const Limits& limits, OutputSink& sink, Engine& engine)
    : limits_(limits), sink_(sink), engine_(engine), formatter_(TextLocale()) {}

void LimitsCheck::Record(const TelemetryRecord& record) {
  // Counted before the check, so record numbers follow load order whether or not a record crosses
  // a limit.
  ++record_;
  std::array<LimitCrossing, kChannelCount> crossings;
  bool any = false;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    crossings[static_cast<std::size_t>(channel)] = limits_.channels[static_cast<std::size_t>(channel)].Cross(record.Value[channel]);
    any = any || crossings[static_cast<std::size_t>(channel)].level != LimitLevel::kNone;
  }
  // A record within every limit costs no formatting.
  if (!any) return;
  // The CSV's own fields: its time and its numbers, split at the ';' that
  // ends each (a time never holds one).
  char line[CsvLineFormatter::kMaxLineBytes];
  const std::string_view csv(line, static_cast<std::size_t>(formatter_.Line(record, line) - line));
  // Field 0 is the time and field c + 1 the value of channel c, matching the indices of the
  // crossings.
  std::array<std::string_view, kChannelCount + 1> fields;
  std::size_t start = 0;
  for (std::string_view& field : fields) {
    const std::size_t end = csv.find(';', start);
    field = csv.substr(start, end - start);
    start = end + 1;
  }
  for (std::size_t channel = 0; channel < crossings.size(); ++channel) {
    if (crossings[channel].level == LimitLevel::kNone) continue;
    ++violations_;
    buffer_ += std::to_string(record_);
    buffer_ += ';';
    buffer_ += fields[0];
    buffer_ += ';';
    buffer_ += ChannelTable[channel].caption;
    buffer_ += ';';
    buffer_ += fields[channel + 1];
    buffer_ += ';';
    buffer_ += BoundText(crossings[channel]);
    buffer_ += '\n';
  }
  // Once the sink fails, the engine is asked to stop, since no later line could reach it.
  if (buffer_.size() >= kPiece && !Flush()) engine_.RequestStop();
}

bool LimitsCheck::Flush() {
  // The buffer is cleared even after a failed write, so it does not keep growing once the sink has
  // failed.
  const bool ok = buffer_.empty() || sink_.Write(buffer_);
  buffer_.clear();
  return ok && !sink_.Failed();
}

}  // namespace korvel
