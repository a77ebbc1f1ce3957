// The settings parser on arbitrary text.
#include <cstdint>
#include <string_view>

#include "export/settings.h"
#include "fuzz_check.h"

// Feeds arbitrary bytes to ParseSettings and checks any image path it yields: one line, no space
// at either end, and found in the input exactly as written.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const korvel::Settings settings = korvel::ParseSettings(text);
  if (settings.image_path) {
    const std::string& path = *settings.image_path;
    FUZZ_CHECK(path.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(path.empty() || (path.front() != ' ' && path.back() != ' '));
    FUZZ_CHECK(text.find(path) != std::string_view::npos);  // as written
  }
  // A screenshot setting is only accepted when the text holds at least one '='.
  if (settings.screenshot) FUZZ_CHECK(text.find('=') != std::string_view::npos);
  return 0;
}
