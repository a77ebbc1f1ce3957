// The semicolon CSV of all records: "time;" and the 21 channel captions,
// then per record its reception time and the 21 values as plain numbers,
// every field followed by ";", every line by CR LF. A ";", a '"' and every
// control character (below 0x20, and 0x7F) inside a reception time is
// written as a blank, so every record keeps its line and its 22 fields; a
// reception time starting with "=", "+", "-" or "@" gets a "'" before it, so
// that a spreadsheet shows it as text instead of running it as a formula.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "decode/record_store.h"
#include "decode/text_format.h"

namespace korvel {

std::string CsvHeader();
void AppendCsvLine(const TelemetryRecord& record, const TextLocale& locale, std::string& out);

// Hands the CSV to `write` in pieces of about a megabyte, so that memory
// stays small for any number of records; stops at the first false.
bool WriteCsv(const RecordStore& records, const TextLocale& locale,
              const std::function<bool(std::string_view)>& write);

}  // namespace korvel
