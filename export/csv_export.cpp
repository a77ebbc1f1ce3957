#include "export/csv_export.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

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
constexpr char TimeCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || c == ';' || c == '"' ? ' ' : c;
}

// TimeCharacter(c) != c, by byte.
constexpr std::array<bool, 256> kReplacedInTime = [] {
  std::array<bool, 256> replaced{};
  for (int c = 0; c < 256; ++c) replaced[c] = TimeCharacter(static_cast<char>(c)) != static_cast<char>(c);
  return replaced;
}();

// The time's bytes at out: copied whole, and gone over again only when one
// of them must be replaced (a time from the frames is nearly always plain).
inline char* WriteTime(const FixedText<19>& time, char* out) {
  const std::string_view text = time.view();
  bool replaced = false;
  for (char c : text) replaced |= kReplacedInTime[static_cast<unsigned char>(c)];
  if (replaced) {
    for (char c : text) *out++ = TimeCharacter(c);
    return out;
  }
  std::memcpy(out, text.data(), 19);  // a copy of fixed size: all the text's room
  return out + text.size();
}

// A spreadsheet takes a field starting with one of these for a formula.
bool StartsAFormula(char c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

// Where each channel's field lies among a record's reading bytes.
constexpr std::array<std::uint8_t, kChannelCount> kFieldOffsets = [] {
  std::array<std::uint8_t, kChannelCount> offsets{};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    offsets[i] = static_cast<std::uint8_t>(ChannelTable[i].position - kFirstReadingPosition);
  }
  return offsets;
}();

constexpr int kMaxScale = 9;
constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// A product with these is within an ulp of the quotient: the guard below
// leaves room for it.
constexpr double kInversePowers[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
constexpr std::int64_t kIntPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

constexpr double Abs(double x) { return x < 0 ? -x : x; }
constexpr double Nearest(double x) {
  return x < 0 ? -static_cast<double>(static_cast<std::int64_t>(-x + 0.5)) : static_cast<double>(static_cast<std::int64_t>(x + 0.5));
}

// A number as an integer and a count of decimals: factors and offsets of the
// channel table are such decimals (0.07669 is 7669 and 5).
struct Decimal {
  std::int64_t digits = 0;
  int scale = 0;
  bool exact = false;
};
constexpr Decimal DecimalOf(double x) {
  for (int scale = 0; scale <= kMaxScale; ++scale) {
    const double scaled = x * kPowers[scale];
    if (Abs(scaled) >= 1e15) break;
    const double whole = Nearest(scaled);
    if (Abs(scaled - whole) <= 1e-9 * (Abs(whole) > 1 ? Abs(whole) : 1)) {
      return {static_cast<std::int64_t>(whole), scale, true};
    }
  }
  return {};
}

// How a channel's value is N / 10^scale of its raw reading: N = raw,
// raw * factor + offset, or raw * raw * factor.
struct FixedForm {
  enum Kind { kPlainOnly, kReading, kScaledReading, kLinear, kSquare };
  Kind kind = kPlainOnly;
  std::int64_t factor = 1;
  std::int64_t offset = 0;
  int scale = 0;
};

constexpr FixedForm FixedFormOf(const Channel& c) {
  switch (c.conversion) {
    case Conversion::kRaw:
      return {FixedForm::kReading};
    case Conversion::kDivide:
      for (int k = 0; k <= kMaxScale; ++k) {
        if (c.factor == kPowers[k]) return {FixedForm::kScaledReading, 1, 0, k};
      }
      return {};
    case Conversion::kLinear:
    case Conversion::kSquareScaled: {
      const Decimal f = DecimalOf(c.factor);
      const Decimal o = DecimalOf(c.offset);
      if (!f.exact || !o.exact) return {};
      const int scale = f.scale > o.scale ? f.scale : o.scale;
      const double factor = static_cast<double>(f.digits * kIntPowers[scale - f.scale]);
      const double offset = static_cast<double>(o.digits * kIntPowers[scale - o.scale]);
      // N must be exact in 64 bits and in a double: |N| < 2^53.
      const double reach = Abs(static_cast<double>(LowestReading(c.reader))) > Abs(static_cast<double>(HighestReading(c.reader)))
                               ? Abs(static_cast<double>(LowestReading(c.reader)))
                               : Abs(static_cast<double>(HighestReading(c.reader)));
      constexpr double kExact = 9007199254740992.0;
      if (c.conversion == Conversion::kSquareScaled) {
        if (reach * reach * Abs(factor) >= kExact) return {};
        return {FixedForm::kSquare, static_cast<std::int64_t>(factor), 0, scale};
      }
      if (reach * Abs(factor) + Abs(offset) >= kExact) return {};
      return {FixedForm::kLinear, static_cast<std::int64_t>(factor), static_cast<std::int64_t>(offset), scale};
    }
  }
  return {};
}

constexpr std::array<FixedForm, kChannelCount> kFixedForms = [] {
  std::array<FixedForm, kChannelCount> forms{};
  for (std::size_t i = 0; i < forms.size(); ++i) forms[i] = FixedFormOf(ChannelTable[i]);
  return forms;
}();

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr std::uint64_t kAsciiZeros = 0x3030303030303030;

// The 8 decimal digits of n < 10^8, zeros in front kept, as digit values
// one a byte, the first in the lowest byte: all at once in the lanes of one
// integer, with no division loop and no branch on the digits' count.
inline std::uint64_t EightDigits(std::uint32_t n) {
  const std::uint64_t halves = (n / 10000) | (static_cast<std::uint64_t>(n % 10000) << 32);
  const std::uint64_t high_pairs = ((halves * 10486) >> 20) & ((std::uint64_t{0x7F} << 32) | 0x7F);
  const std::uint64_t pairs = ((halves - 100 * high_pairs) << 16) + high_pairs;
  std::uint64_t digits = ((pairs * 103) >> 10) & 0x000F000F000F000F;
  digits += (pairs - 10 * digits) << 8;
  return digits;
}

// The digits of v < 10^8 at out, which has room for 8 bytes; on a
// little-endian machine only.
inline char* WriteBelow1e8(std::uint32_t v, char* out) {
  const std::uint64_t digits = EightDigits(v);
  // The zeros in front are the lowest zero bytes; 0 keeps one.
  const int zeros = digits == 0 ? 7 : std::countr_zero(digits) / 8;
  const std::uint64_t text = (digits + kAsciiZeros) >> (8 * zeros);
  std::memcpy(out, &text, 8);
  return out + 8 - zeros;
}

// The digits of v at out, which has room for 20 bytes; returns their end.
inline char* WriteUnsigned(std::uint64_t v, char* out) {
  if constexpr (kLittleEndian) {
    if (v < 100000000) return WriteBelow1e8(static_cast<std::uint32_t>(v), out);
    if (v < 10000000000000000) {
      out = WriteBelow1e8(static_cast<std::uint32_t>(v / 100000000), out);
      const std::uint64_t text = EightDigits(static_cast<std::uint32_t>(v % 100000000)) + kAsciiZeros;
      std::memcpy(out, &text, 8);
      return out + 8;
    }
  }
  // Made from the middle backwards, then copied as 20 bytes at once: a copy
  // of fixed size costs less than one of the digits' count. The bytes past
  // the digits are written over by the caller next.
  char digits[40];
  char* p = digits + 20;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  std::memcpy(out, p, 20);
  return out + (digits + 20 - p);
}

// N / 10^kScale with no trailing zeros after the separator, and no
// separator for a whole number. `out` has room for 20 bytes past the
// integer part's digits.
template <int kScale>
char* WriteDecimal(std::int64_t n, char separator, char* out) {
  if (n < 0) *out++ = '-';
  const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if constexpr (kScale == 0) {
    return WriteUnsigned(magnitude, out);
  } else {
    constexpr auto kUnit = static_cast<std::uint64_t>(kIntPowers[kScale]);
    out = WriteUnsigned(magnitude / kUnit, out);
    std::uint64_t fraction = magnitude % kUnit;
    if (fraction == 0) return out;
    *out++ = separator;
    if constexpr (kLittleEndian && kScale <= 8) {
      // The kScale digits, zeros in front kept; the zeros at the end are
      // the highest zero bytes.
      const std::uint64_t digits = EightDigits(static_cast<std::uint32_t>(fraction)) >> (8 * (8 - kScale));
      const std::uint64_t text = digits + kAsciiZeros;
      std::memcpy(out, &text, 8);
      return out + (64 - std::countl_zero(digits) + 7) / 8;
    } else {
      // All kScale digits, zeros in front kept, two at a time; then the
      // zeros at the end go.
      int i = kScale;
      for (; i >= 2; i -= 2) {
        std::memcpy(out + i - 2, kDigitPairs + 2 * (fraction % 100), 2);
        fraction /= 100;
      }
      if (i == 1) out[0] = static_cast<char>('0' + fraction);
      out += kScale;
      while (out[-1] == '0') --out;
      return out;
    }
  }
}

// A quarter of a unit of the 15th significant digit of n / 10^scale: a
// double this close to the decimal rounds to its 15 digits. From the digits
// of |n| (n != 0): a power of ten counts one digit less, since a double a
// hair below it has its 15th digit ten times finer.
inline double DigitTolerance(std::uint64_t magnitude, int scale) {
  static constexpr std::uint64_t kTens[] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000,
                                            100000000000000000};
  // 0.25 * 10^(e - 14) for e from -10 to 17: with the product's ulp
  // (below 0.22 of that unit) still under half of it.
  static constexpr double kTolerances[] = {2.5e-25, 2.5e-24, 2.5e-23, 2.5e-22, 2.5e-21, 2.5e-20, 2.5e-19, 2.5e-18, 2.5e-17, 2.5e-16, 2.5e-15, 2.5e-14, 2.5e-13, 2.5e-12, 2.5e-11, 2.5e-10, 2.5e-9, 2.5e-8, 2.5e-7, 2.5e-6, 2.5e-5, 2.5e-4, 2.5e-3, 2.5e-2, 2.5e-1, 2.5e0, 2.5e1, 2.5e2};
  // The digits of magnitude, from its bit length: at most one too many.
  const int bits = 64 - __builtin_clzll(magnitude);
  int digits = (bits * 1233) >> 12;  // floor(bits * log10(2)), close enough
  if (digits < 17 && magnitude >= kTens[digits]) ++digits;
  if (digits < 17 && magnitude >= kTens[digits]) ++digits;
  if (magnitude == kTens[digits - 1]) --digits;
  // |n / 10^scale| has its first digit at 10^(digits - 1 - scale).
  return kTolerances[digits - 1 - scale + 10];
}

// The value's text, as WriteNumberText writes it (15 significant digits,
// the shortest form) for the double the channel's conversion gives.
template <std::size_t kChannel>
char* WriteChannelValue(std::int64_t raw, char separator, char* out) {
  constexpr Channel kC = ChannelTable[kChannel];
  constexpr FixedForm kForm = kFixedForms[kChannel];
  if constexpr (kForm.kind == FixedForm::kReading) {
    return WriteDecimal<0>(raw, separator, out);  // the reading itself: exact
  } else if constexpr (kForm.kind == FixedForm::kScaledReading) {
    // raw / 10^k is the double nearest that decimal, whose 15 digits are
    // the decimal's; below 1e-4 (only 0 here) the plain text is used.
    if (raw == 0) return WriteNumberText(0, separator, out);
    if constexpr (kForm.scale > 4) {
      if (Abs(static_cast<double>(raw)) < 1e-4 * kPowers[kForm.scale]) {
        return WriteNumberText(Convert(kC, static_cast<double>(raw)), separator, out);
      }
    }
    return WriteDecimal<kForm.scale>(raw, separator, out);
  } else if constexpr (kForm.kind == FixedForm::kPlainOnly) {
    return WriteNumberText(Convert(kC, static_cast<double>(raw)), separator, out);
  } else {
    const double value = Convert(kC, static_cast<double>(raw));
    const std::int64_t n = kForm.kind == FixedForm::kSquare ? raw * raw * kForm.factor : raw * kForm.factor + kForm.offset;
    const double magnitude = Abs(value);
    // The decimal is the text when the value rounded to 15 significant
    // digits is that decimal: when it lies well within half a unit of the
    // 15th digit of it. Below 1e-4 the plain text has an exponent.
    if (n == 0 || magnitude < 1e-4 || magnitude >= 1e15 ||
        Abs(value - static_cast<double>(n) * kInversePowers[kForm.scale]) >=
            DigitTolerance(n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n), kForm.scale)) {
      return WriteNumberText(value, separator, out);
    }
    return WriteDecimal<kForm.scale>(n, separator, out);
  }
}

// The channels' fields of a record, each followed by ";".
template <std::size_t... kChannels>
char* WriteValues(const TelemetryRecord& record, char separator, char* out, std::index_sequence<kChannels...>) {
  ((out = WriteChannelValue<kChannels>(
        ReadField(ChannelTable[kChannels].reader, record.Value.bytes.data() + kFieldOffsets[kChannels]), separator, out),
    *out++ = ';'),
   ...);
  return out;
}

}  // namespace

// The texts last made, per channel, in a slot by the reading's low bits: a
// slowly varying channel meets few readings, and copying a text costs less
// than making it again. Noisy data misses at the price of one store.
struct CsvLineFormatter::Recent {
  static constexpr std::size_t kSlots = 256;
  // Each channel's slots are tried for kTrial values; when fewer than one
  // in eight hit, the channel's values are made directly for the next
  // kRest values (noisy data gains nothing from the slots, and filling
  // them costs), then tried again.
  static constexpr std::uint32_t kTrial = 1024;
  static constexpr std::uint32_t kRest = 65536;
  struct Text {
    std::int64_t reading = std::numeric_limits<std::int64_t>::min();  // below every field's least: empty
    std::uint8_t size = 0;
    char bytes[kMaxNumberTextLength - 1];
  };
  struct Use {
    std::uint32_t left = kTrial;  // values before the next decision
    std::uint32_t hits = 0;
    bool resting = false;
  };
  std::array<std::array<Text, kSlots>, kChannelCount> texts;
  std::array<Use, kChannelCount> uses;

  template <std::size_t... kChannels>
  char* WriteValues(const TelemetryRecord& record, char separator, char* out, std::index_sequence<kChannels...>) {
    ((out = WriteValue<kChannels>(record, separator, out), *out++ = ';'), ...);
    return out;
  }
  template <std::size_t kChannel>
  char* WriteValue(const TelemetryRecord& record, char separator, char* out) {
    const std::int64_t reading =
        ReadField(ChannelTable[kChannel].reader, record.Value.bytes.data() + kFieldOffsets[kChannel]);
    Use& use = uses[kChannel];
    if (--use.left == 0) {
      use.resting = !use.resting && use.hits < kTrial / 8;
      use.left = use.resting ? kRest : kTrial;
      use.hits = 0;
    }
    if (use.resting) return WriteChannelValue<kChannel>(reading, separator, out);
    Text& text = texts[kChannel][static_cast<std::size_t>(reading) % kSlots];
    if (text.reading == reading) {
      ++use.hits;
      // The whole slot at once: a copy of fixed size costs less than one
      // of the text's length, and the line has room for it.
      std::memcpy(out, text.bytes, sizeof text.bytes);
      return out + text.size;
    }
    char* const end = WriteChannelValue<kChannel>(reading, separator, out);
    text.size = static_cast<std::uint8_t>(end - out);
    std::memcpy(text.bytes, out, sizeof text.bytes);
    text.reading = reading;
    return end;
  }
};

void AppendCsvLine(const TelemetryRecord& record, const TextLocale& locale, std::string& out) {
  char line[CsvLineFormatter::kMaxLineBytes];
  char* end = line;
  const std::string_view time = record.RxTime.view();
  if (!time.empty() && StartsAFormula(time.front())) *end++ = '\'';
  end = WriteTime(record.RxTime, end);
  *end++ = ';';
  end = WriteValues(record, locale.DecimalSeparator(), end, std::make_index_sequence<kChannelCount>());
  *end++ = '\r';
  *end++ = '\n';
  out.append(line, end);
}

CsvLineFormatter::CsvLineFormatter(const TextLocale& locale)
    : separator_(locale.DecimalSeparator()), recent_(std::make_unique<Recent>()) {}

CsvLineFormatter::~CsvLineFormatter() = default;

char* CsvLineFormatter::Line(const TelemetryRecord& record, char* out) {
  const std::string_view time = record.RxTime.view();
  if (!time.empty() && StartsAFormula(time.front())) *out++ = '\'';
  out = WriteTime(record.RxTime, out);
  *out++ = ';';
  out = recent_->WriteValues(record, separator_, out, std::make_index_sequence<kChannelCount>());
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
