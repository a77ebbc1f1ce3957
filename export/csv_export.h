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

// Writes CSV lines, the same bytes as AppendCsvLine, without allocating per
// record. A channel read from one or two bytes has at most 65,536 values, so
// the number text of each is made once, when first met, and copied after.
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
  struct Text {
    std::uint8_t size;  // 0: not made yet (a number text is never empty)
    char bytes[kMaxNumberTextLength - 1];
  };
  static_assert(sizeof(Text) == kMaxNumberTextLength);
  struct TextFree {
    void operator()(Text* texts) const;
  };

  char separator_;
  // Per channel of a one- or two-byte field, a text per raw reading; empty
  // until the first record.
  std::array<std::unique_ptr<Text[], TextFree>, kChannelCount> texts_;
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
  // the number texts made and the buffer stay, so that many small CSVs
  // (tests, fuzzing) do not each pay for tables of a mebibyte or more.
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
