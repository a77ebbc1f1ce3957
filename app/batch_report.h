// korvel-batch --report: the report of one record, as the window writes it
// after browsing there. The records pass by; the report keeps the one it
// shows and counts the others. The packet log it ends with waits in a spool
// of the report's own until the load is over.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/batch_plan.h"
#include "app/output_sink.h"
#include "decode/text_format.h"
#include "input/frame_dispatch.h"

namespace korvel {

class BatchReport : public RecordListener {
 public:
  BatchReport(const PlannedOutput& target, int record) : target_(target), record_(record) {}

  // The spool and the report's output, before the load.
  bool Open();
  void Record(const TelemetryRecord& record) override;
  // Text of the packet log, in order.
  bool AddLog(std::string_view text);

  std::uint64_t Count() const { return count_; }
  // Record N as asked for, or none when the load found no record; the exit
  // status when N is beyond the last record (the message written).
  std::optional<int> CheckRecord() const;
  // The report through its sink; a named file is put in place only when
  // all of it, the log too, has been written.
  bool Write(const TextLocale& locale);

  bool Failed() const { return !message_.empty(); }
  const std::string& Message() const { return message_; }

 private:
  bool Fail(std::string message);

  const PlannedOutput& target_;
  int record_;
  Spool spool_;
  std::unique_ptr<OutputSink> sink_;
  std::uint64_t count_ = 0;
  std::optional<TelemetryRecord> shown_;
  std::string message_;
};

}  // namespace korvel
