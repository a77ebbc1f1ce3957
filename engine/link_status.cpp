#include "engine/link_status.h"

namespace korvel {

namespace {

bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Lower(char c) { return c >= 'a' && c <= 'z'; }

// The system's reasons start with a capital ("Connection refused"), as a
// sentence of their own would; in the middle of ours an ordinary first
// word is lower-cased. A first word of one letter or with another capital
// ("I/O", "TNC", "IPv6") stays as it is.
std::string MidSentence(std::string reason) {
  std::size_t end = 1;
  while (end < reason.size() && Lower(reason[end])) ++end;
  const bool word_ends = end == reason.size() || !Upper(reason[end]);
  if (!reason.empty() && Upper(reason[0]) && end >= 2 && word_ends) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

}  // namespace

std::string LinkStatus::Text() const {
  const auto count = [&] {
    std::string text = ", " + std::to_string(beacons) + " beacons";
    if (!capture_path.empty()) text += ", capture " + capture_path;
    return text;
  };
  switch (state) {
    case LinkState::kConnecting: return "connecting to " + address;
    case LinkState::kConnected: return "connected to " + address + count();
    case LinkState::kDown:
      if (!capture_failure.empty()) {
        return capture_failure + (retry_seconds > 0 ? "; reception paused, retrying in " + std::to_string(retry_seconds) + " s"
                                                    : "; reception paused, retrying now");
      }
      return "connection to " + address + (was_connected ? " lost: " : " failed: ") + MidSentence(reason) +
             (retry_seconds > 0 ? "; retrying in " + std::to_string(retry_seconds) + " s" : "; retrying now");
    case LinkState::kEnded: return "disconnected from " + address + count();
  }
  return {};
}

}  // namespace korvel
