// The records of a load and the reception time its inputs set, as the
// engine keeps them: for tests, fuzz targets and benchmarks that decode
// without an engine.
#pragma once

#include <string>

#include "decode/beacon.h"
#include "decode/record_store.h"

namespace korvel {

struct DecodingState {
  RecordStore records;
  std::string rx_time_text;  // nothing resets it between files or loads
};

}  // namespace korvel
