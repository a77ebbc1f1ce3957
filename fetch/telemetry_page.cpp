#include "fetch/telemetry_page.h"

#include <nlohmann/json.hpp>

#include <cctype>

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

}  // namespace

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
  }
  return {};
}

}  // namespace korvel
