// Invariant checks of the fuzz targets: a broken one aborts, which the
// fuzzer reports with the input that broke it.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "decode/record_store.h"

#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace korvel::fuzz {

inline void CheckRecords(const RecordStore& records) {
  for (int i = 1; i <= records.RecordCount(); ++i) {
    const TelemetryRecord& r = records.At(i);
    for (int ch = 0; ch < kChannelCount; ++ch) FUZZ_CHECK(std::isfinite(r.Value[ch]));
    FUZZ_CHECK(r.Path.size() == 15);
    FUZZ_CHECK(r.RxTime.size() <= 19);
  }
}

}  // namespace korvel::fuzz
