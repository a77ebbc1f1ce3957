// The semicolon CSV of all records: "time;" and the 21 channel captions,
// then per record its reception time and the 21 values as plain numbers,
// every field followed by ";", every line by CR LF. A ";", CR or LF inside
// a reception time is written as a blank, so every record keeps its line.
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
