// The flood benchmark's programs tell each other what happened through an
// events file: one line a event, its name first.
#pragma once

#include <fstream>
#include <string>

// Whether the events file has a line starting with `name `.
inline bool EventSeen(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + " ") == 0) return true;
  }
  return false;
}
