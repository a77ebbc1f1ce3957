// The limits parser on arbitrary text: an answer either way, a bad line
// named by a line that exists, and good limits that read back equal.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "history/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = korvel::ParseLimits(text);
  if (const auto* error = std::get_if<korvel::LimitsError>(&parsed)) {
    FUZZ_CHECK(error->line >= 1);
    FUZZ_CHECK(!error->reason.empty());
    FUZZ_CHECK(text.find(error->text) != std::string_view::npos);
    return 0;
  }
  const korvel::Limits& limits = std::get<korvel::Limits>(parsed);
  for (const korvel::ChannelLimits& channel : limits.channels) {
    for (const auto& bound : {channel.red_low, channel.yellow_low, channel.yellow_high, channel.red_high}) {
      if (bound) FUZZ_CHECK(std::isfinite(*bound));
    }
    // In order, so that the bands drawn nest.
    if (channel.red_low && channel.red_high) FUZZ_CHECK(*channel.red_low <= *channel.red_high);
  }
  const auto again = korvel::ParseLimits(korvel::LimitsText(limits));
  FUZZ_CHECK(std::holds_alternative<korvel::Limits>(again));
  FUZZ_CHECK(std::get<korvel::Limits>(again) == limits);
  return 0;
}
