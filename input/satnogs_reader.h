// SatNOGS telemetry exports: one frame a line, newest first, as
// "YYYY-MM-DD HH:MM:SS|HEX", possibly followed by "|observation|observer".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "input/read_context.h"

namespace korvel {

// The lines of a text: each ends at LF, a CR before the LF removed. A last
// line without a line end is a line too; an empty text has none.
std::vector<std::string_view> SplitLines(std::string_view text);

// Drops lines equal to the line kept before them; a line that comes back
// after a different one stays.
std::vector<std::string_view> RemoveDuplicates(std::vector<std::string_view> lines);

// Reads one export held in memory: every line from the last to the first,
// then the end-of-file steps; a stop at a progress point ends the walk and
// sets context.stopped.
void ReadSatnogsText(std::string_view text, ReadContext& context);

// Reads one export file; a file that cannot be read is reported and nothing
// of it is logged.
FileStatus ReadSatnogsCsv(const std::string& path, ReadContext& context);

}  // namespace korvel
