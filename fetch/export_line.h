// The SatNOGS export's line as the fetcher writes it, and the times it is
// made of: "YYYY-MM-DD HH:MM:SS|HEX|observation_id|observer", ended by
// CR LF, as the database's own exports are (input/satnogs_reader.h reads
// them).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace korvel {

inline constexpr std::string_view kExportLineEnd = "\r\n";
inline constexpr std::size_t kExportTimeLength = 19;  // "YYYY-MM-DD HH:MM:SS"

// One frame of the database: its reception time in the export's form, the
// frame as upper-case hex, and the two fields after it as the export line
// holds them (blanks for control characters and "|").
struct FetchedFrame {
  std::string time;
  std::string hex;
  std::string observation;
  std::string observer;
};

// The line without its line end.
std::string ExportLine(const FetchedFrame& frame);

// An ISO 8601 time as the database writes it ("2021-01-05T22:28:09Z", with
// a fraction of a second or an offset such as "+02:00", which is applied)
// in the export's form, UTC, to the second; none for anything else.
std::optional<std::string> ExportTimeOfIso(std::string_view iso);

// "YYYY-MM-DD HH:MM:SS" as a time; none when it is not one.
std::optional<std::chrono::sys_seconds> ParseExportTime(std::string_view text);
std::string ExportTime(std::chrono::sys_seconds time);
// "2021-01-05T22:28:09Z", as the database takes start and end.
std::string IsoTime(std::chrono::sys_seconds time);

// An export line's time and frame; false for a line that is none.
bool SplitExportLine(std::string_view line, std::string_view& time, std::string_view& hex);

// One line per distinct time and frame: told the lines newest first, it
// says which were seen already. Only the lines of one time are held, so
// memory stays small whatever the count; the lines of a time must follow
// each other, as they do in an export.
class DistinctLines {
 public:
  // True the first time a (time, frame) comes.
  bool Take(std::string_view time, std::string_view hex);

 private:
  std::string time_;
  std::unordered_set<std::string> held_;  // the frames of time_
};

}  // namespace korvel
