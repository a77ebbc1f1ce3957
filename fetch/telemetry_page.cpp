#include "fetch/telemetry_page.h"

#include <nlohmann/json.hpp>

#include <cctype>

#include "fetch/page_client.h"

namespace korvel {

namespace {

using Json = nlohmann::json;

// A page's values lie at most this deep (the object, its results, a frame,
// a field); anything deeper is dropped while parsing, so that a hostile
// answer cannot build a deep tree.
constexpr int kDeepestKept = 4;
constexpr std::size_t kShownLength = 40;

// A text from the page inside a message: short, on one line.
std::string Quoted(std::string_view text) {
  std::string shown;
  for (const char c : text.substr(0, kShownLength)) {
    shown += static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) >= 0x7F ? '?' : c;
  }
  return "\"" + shown + (text.size() > kShownLength ? "...\"" : "\"");
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A field that may be missing or null, as the export's text.
std::string OptionalText(const Json& frame, const char* key) {
  const auto found = frame.find(key);
  if (found == frame.end() || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  return found->dump();
}

std::string ParseFrame(const Json& item, FetchedFrame& frame) {
  if (!item.is_object()) return "is no object";
  const auto hex = item.find("frame");
  if (hex == item.end() || !hex->is_string()) return "has no \"frame\" text";
  const auto& digits = hex->get_ref<const std::string&>();
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (!IsHexDigit(digits[i])) {
      return "has a \"frame\" that is not hex: " + Quoted(digits.substr(i, 1)) + " at character " +
             std::to_string(i + 1);
    }
  }
  if (digits.empty()) return "has an empty \"frame\"";
  if (digits.size() % 2 != 0) {
    return "has a \"frame\" that is not hex: " + Quoted(digits) + " has " + std::to_string(digits.size()) +
           " digits, not whole bytes";
  }
  const auto timestamp = item.find("timestamp");
  if (timestamp == item.end() || !timestamp->is_string()) return "has no \"timestamp\" text";
  const std::optional<std::string> time = ExportTimeOfIso(timestamp->get_ref<const std::string&>());
  if (!time) {
    return "has a \"timestamp\" that is no ISO 8601 time: " + Quoted(timestamp->get_ref<const std::string&>());
  }
  frame.time = *time;
  frame.hex = digits;
  for (char& c : frame.hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  frame.observation = OptionalText(item, "observation_id");
  frame.observer = OptionalText(item, "observer");
  return {};
}

// The "detail" text of a JSON object, or its first text anywhere: read as
// events, so that nothing is built and a cut body still gives what came
// before the cut.
class DetailReader : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool string(string_t& text) override {
    if (detail_key_) {
      detail_ = text;
      return false;  // found: the rest is not read
    }
    if (first_text_.empty()) first_text_ = text;
    return true;
  }
  bool start_object(std::size_t) override { return Open(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    detail_key_ = depth_ == 1 && name == "detail";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The detail, else the first text; empty without either.
  const std::string& Found() const { return detail_.empty() ? first_text_ : detail_; }

 private:
  bool Value() {
    detail_key_ = false;
    return true;
  }
  bool Open() {
    detail_key_ = false;
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool detail_key_ = false;
  std::string detail_, first_text_;
};

constexpr std::size_t kDetailLength = 200;

}  // namespace

std::string ErrorDetail(std::string_view body) {
  body = body.substr(0, PageClient::kLargestErrorBody);
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  std::string detail;
  if (first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) {
    DetailReader reader;
    Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json, false);
    detail = reader.Found();
  } else {
    detail = body.substr(0, body.find('\n'));
  }
  detail.resize(std::min(detail.size(), kDetailLength));
  for (char& c : detail) {
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
  }
  while (!detail.empty() && detail.back() == ' ') detail.pop_back();
  return detail;
}

std::string NextLink(std::string_view header) {
  std::size_t at = 0;
  while (at < header.size()) {
    const std::size_t open = header.find('<', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = header.find('>', open);
    if (close == std::string_view::npos) break;
    const std::string_view url = header.substr(open + 1, close - open - 1);
    // The parameters run to the next comma outside quotes.
    std::size_t end = close + 1;
    bool quoted = false;
    while (end < header.size() && (quoted || header[end] != ',')) {
      if (header[end] == '"') quoted = !quoted;
      ++end;
    }
    std::string params(header.substr(close + 1, end - close - 1));
    for (char& c : params) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t rel = params.find("rel=");
    if (rel != std::string::npos) {
      std::string_view value = std::string_view(params).substr(rel + 4);
      if (value.starts_with('"')) {
        value.remove_prefix(1);
        value = value.substr(0, value.find('"'));
      } else {
        value = value.substr(0, value.find(';'));
      }
      // rel may name several relations: "next last".
      std::size_t word = 0;
      while (word < value.size()) {
        const std::size_t space = std::min(value.find(' ', word), value.size());
        if (value.substr(word, space - word) == "next") return std::string(url);
        word = space + 1;
      }
    }
    at = end + 1;
  }
  return {};
}

std::string ParseTelemetryPage(std::string_view body, std::string_view link_header, TelemetryPage& page) {
  page = TelemetryPage{};
  Json json;
  try {
    json = Json::parse(body.begin(), body.end(), [](int depth, nlohmann::json::parse_event_t, Json&) {
      return depth <= kDeepestKept;
    });
  } catch (const Json::parse_error& error) {
    // "[json.exception.parse_error.101] parse error at line 1, ...": the
    // reader needs the place and the reason, not the library's number.
    std::string what = error.what();
    if (const std::size_t bracket = what.find("] "); what.starts_with("[json.") && bracket != std::string::npos) {
      what.erase(0, bracket + 2);
    }
    return "the page is no JSON: " + what;
  }
  const Json* results = &json;
  if (json.is_object()) {
    const auto found = json.find("results");
    if (found == json.end() || !found->is_array()) return "the page has no \"results\" list";
    results = &*found;
    const auto next = json.find("next");
    if (next != json.end() && !next->is_null()) {
      if (!next->is_string()) return "the page's \"next\" is no address";
      page.next = next->get<std::string>();
    }
  } else if (json.is_array()) {
    page.next = NextLink(link_header);
  } else {
    return "the page is neither a page of results nor a list of frames";
  }
  page.frames.resize(results->size());
  for (std::size_t i = 0; i < results->size(); ++i) {
    if (std::string wrong = ParseFrame((*results)[i], page.frames[i]); !wrong.empty()) {
      page.frames.clear();
      return "frame " + std::to_string(i + 1) + " of the page " + wrong;
    }
    // Newest first, as every page is: a frame newer than the one before
    // would be taken for a repeat and lost without a word.
    if (i > 0 && page.frames[i].time > page.frames[i - 1].time) {
      const std::string wrong = "frame " + std::to_string(i + 1) + " of the page is newer than the one before it (" +
                                page.frames[i].time + " after " + page.frames[i - 1].time +
                                "): the pages are not newest first";
      page.frames.clear();
      return wrong;
    }
  }
  return {};
}

}  // namespace korvel
