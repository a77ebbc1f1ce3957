// korvel-batch --limits FILE: a line on standard output for every value out
// of its limits, so that a scheduled job can raise an alarm (exit status 3).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/output_sink.h"
#include "engine/engine.h"
#include "export/csv_export.h"
#include "history/limits.h"
#include "input/frame_dispatch.h"

namespace korvel {

// The limits file named by --limits; the exit status 2 when it cannot be
// read or a line is not a limit (the message, naming the file and the line,
// written).
std::optional<int> ReadBatchLimits(const std::string& path, Limits& limits);

// One line per value out of its limits, as records are decoded:
//   RECORD;TIME;CHANNEL;VALUE;below|above red|yellow low|high BOUND
// the record numbered from 1 in load order, the time and the value as the
// CSV writes them with a '.' separator.
class LimitsCheck : public RecordListener {
 public:
  LimitsCheck(const Limits& limits, OutputSink& sink, Engine& engine);
  void Record(const TelemetryRecord& record) override;
  // Hands on what is buffered; false once the sink failed.
  bool Flush();
  std::uint64_t Violations() const { return violations_; }

 private:
  Limits limits_;
  OutputSink& sink_;
  Engine& engine_;
  CsvLineFormatter formatter_;
  std::string buffer_;
  std::uint64_t record_ = 0;
  std::uint64_t violations_ = 0;
};

}  // namespace korvel
