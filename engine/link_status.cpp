#include "engine/link_status.h"

namespace korvel {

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
      return "connection to " + address + (was_connected ? " lost: " : " failed: ") + reason + "; retrying in " +
             std::to_string(retry_seconds) + " s";
    case LinkState::kEnded: return "disconnected from " + address + count();
  }
  return {};
}

}  // namespace korvel
