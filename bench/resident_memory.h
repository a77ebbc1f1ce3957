// The process's resident memory now, for benchmarks that print what a
// window or a structure adds beside the records' own bytes.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace korvel {

inline double ResidentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace korvel
