#include "export/csv_export.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "decode/beacon.h"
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

constexpr std::size_t kReadings = std::size_t{1} << 16;

// Where each channel's field lies among a record's reading bytes.
constexpr std::array<std::uint8_t, kChannelCount> kFieldOffsets = [] {
  std::array<std::uint8_t, kChannelCount> offsets{};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    offsets[i] = static_cast<std::uint8_t>(ChannelTable[i].position - kFirstReadingPosition);
  }
  return offsets;
}();

}  // namespace

void AppendCsvLine(const TelemetryRecord& record, const TextLocale& locale, std::string& out) {
  const std::string_view time = record.RxTime.view();
  if (!time.empty() && StartsAFormula(time.front())) out.push_back('\'');
  for (char c : time) out.push_back(TimeCharacter(c));
  out.push_back(';');
  for (int channel = 0; channel < kChannelCount; ++channel) {
    AppendNumberText(record.Value[channel], locale, out);
    out.push_back(';');
  }
  out.append("\r\n");
}

void CsvLineFormatter::TextFree::operator()(Text* texts) const { std::free(texts); }

CsvLineFormatter::CsvLineFormatter(const TextLocale& locale) : separator_(locale.DecimalSeparator()) {}

CsvLineFormatter::~CsvLineFormatter() = default;

char* CsvLineFormatter::Line(const TelemetryRecord& record, char* out) {
  const std::string_view time = record.RxTime.view();
  if (!time.empty() && StartsAFormula(time.front())) *out++ = '\'';
  for (char c : time) *out++ = TimeCharacter(c);
  *out++ = ';';
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
    const std::int64_t reading =
        ReadField(c.reader, record.Value.bytes.data() + kFieldOffsets[static_cast<std::size_t>(channel)]);
    if (FieldWidth(c.reader) > 2) {
      out = WriteNumberText(Convert(c, static_cast<double>(reading)), separator_, out);
    } else {
      auto& texts = texts_[static_cast<std::size_t>(channel)];
      if (!texts) {
        // calloc: pages of readings never met are never touched.
        texts.reset(static_cast<Text*>(std::calloc(kReadings, sizeof(Text))));
        if (!texts) throw std::bad_alloc();
      }
      // A field of 16 bits or fewer: its 16 low bits tell its readings apart.
      Text& text = texts[static_cast<std::uint16_t>(reading)];
      if (text.size == 0) {
        char made[kMaxNumberTextLength];
        const char* end = WriteNumberText(Convert(c, static_cast<double>(reading)), separator_, made);
        text.size = static_cast<std::uint8_t>(end - made);
        std::memcpy(text.bytes, made, text.size);
      }
      // The whole slot at once: a fixed-size copy is faster than one of
      // the text's length, and the line has room for it.
      std::memcpy(out, text.bytes, sizeof text.bytes);
      out += text.size;
    }
    *out++ = ';';
  }
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

CsvWriter::CsvWriter(const TextLocale& locale, std::function<bool(std::string_view)> write)
    : formatter_(locale), buffer_(std::make_unique_for_overwrite<char[]>(kPiece)) {
  Restart(std::move(write));
}

void CsvWriter::Restart(std::function<bool(std::string_view)> write) {
  write_ = std::move(write);
  const std::string header = CsvHeader();
  std::memcpy(buffer_.get(), header.data(), header.size());
  used_ = header.size();
  ok_ = true;
}

bool CsvWriter::Flush() {
  if (ok_ && used_ > 0) ok_ = write_(std::string_view(buffer_.get(), used_));
  used_ = 0;
  return ok_;
}

bool WriteCsv(const RecordStore& records, const TextLocale& locale,
              const std::function<bool(std::string_view)>& write) {
  CsvWriter writer(locale, write);
  return WriteCsv(records, writer);
}

bool WriteCsv(const RecordStore& records, CsvWriter& writer) {
  // The records there when the export starts: a reception may append more
  // meanwhile, and the file shows the moment the user chose.
  const int count = records.RecordCount();
  for (int position = 1; position <= count; ++position) {
    if (!writer.Add(records.At(position))) return false;
  }
  return writer.Flush();
}

}  // namespace korvel
