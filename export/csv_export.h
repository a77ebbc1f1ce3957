// The semicolon CSV of all records: "time;" and the 21 channel captions,
// then per record its reception time and the 21 values as plain numbers,
// every field followed by ";", every line by CR LF. A ";", a '"' and every
// control character (below 0x20, and 0x7F) inside a reception time is
// written as a blank, so every record keeps its line and its 22 fields; a
// reception time starting with "=", "+", "-" or "@" gets a "'" before it, so
// that a spreadsheet shows it as text instead of running it as a formula.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "decode/record_store.h"
#include "decode/text_format.h"

namespace korvel {

std::string CsvHeader();
void AppendCsvLine(const TelemetryRecord& record, const TextLocale& locale, std::string& out);

// Writes CSV lines, the bytes AppendCsvLine writes, without allocating per
// record and without a general number formatter: every channel's value is
// an exact decimal of its raw reading (raw / 1000, raw * -0.07669 +
// 195.6037, ...), written from integers. Where the plain text of the value
// in double precision would show other digits (a difference near zero, a
// tiny value in exponent form), that text is written instead.
class CsvLineFormatter {
 public:
  // The longest line: a quote, 19 time bytes and 21 numbers, each with its ";".
  static constexpr std::size_t kMaxLineBytes = 1 + 19 + 1 + kChannelCount * (kMaxNumberTextLength + 1) + 2;

  explicit CsvLineFormatter(const TextLocale& locale);
  ~CsvLineFormatter();
  CsvLineFormatter(const CsvLineFormatter&) = delete;
  CsvLineFormatter& operator=(const CsvLineFormatter&) = delete;

  // Writes the record's line at `out`, which has room for kMaxLineBytes;
  // returns its end.
  char* Line(const TelemetryRecord& record, char* out);

 private:
  struct Recent;

  char separator_;
  std::unique_ptr<Recent> recent_;  // 170 kB: not on the stack
};

// The CSV, header first, handed to `write` in pieces of about a megabyte as
// records are added: memory stays small for any number of records.
class CsvWriter {
 public:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  // Writes nothing yet; the header goes with the first piece.
  CsvWriter(const TextLocale& locale, std::function<bool(std::string_view)> write);
  // False once `write` has refused a piece; nothing is handed over after it.
  bool Add(const TelemetryRecord& record) {
    if (used_ + CsvLineFormatter::kMaxLineBytes > kPiece && !Flush()) return false;
    used_ = static_cast<std::size_t>(formatter_.Line(record, buffer_.get() + used_) - buffer_.get());
    return ok_;
  }
  // Hands over what is buffered; false when any piece was refused.
  bool Flush();
  // Starts another CSV, header first, to `write`, as a new writer would;
  // the buffer stays.
  void Restart(std::function<bool(std::string_view)> write);

 private:
  CsvLineFormatter formatter_;
  std::function<bool(std::string_view)> write_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

// Hands the CSV of the store to `write` in pieces of about a megabyte;
// stops at the first false.
bool WriteCsv(const RecordStore& records, const TextLocale& locale,
              const std::function<bool(std::string_view)>& write);
// The same through a writer of the caller's, new or restarted.
bool WriteCsv(const RecordStore& records, CsvWriter& writer);

}  // namespace korvel
