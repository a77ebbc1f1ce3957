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

// The lines of an export as the reader takes them: a leading UTF-8
// byte-order mark skipped (it would shift the fixed columns of the first
// line), then SplitLines, except that a text with CRs and no LF at all is
// split at every CR (old Mac line ends).
std::vector<std::string_view> ExportLines(std::string_view text);

// "YYYY-MM-DD HH:MM:SS|" with digits where the form has letters: the start
// of every line of an export, whichever satellite's frame follows.
bool LooksLikeExportLine(std::string_view line);

// Drops lines equal to the line kept before them; a line that comes back
// after a different one stays.
std::vector<std::string_view> RemoveDuplicates(std::vector<std::string_view> lines);

// Reads one export held in memory: every line from the last to the first,
// then the end-of-file steps; a stop at a progress point ends the walk and
// sets context.stopped. False when the text has lines but none looks like
// an export line: most likely another format or encoding (UTF-16).
bool ReadSatnogsText(std::string_view text, ReadContext& context);

// Reads one export file; a file that cannot be read is reported and nothing
// of it is logged. A file of which no line looks like an export line adds
// the warning "no line of PATH looks like a SatNOGS export line".
FileStatus ReadSatnogsCsv(const std::string& path, ReadContext& context);

}  // namespace korvel
