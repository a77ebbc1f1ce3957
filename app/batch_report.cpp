#include "app/batch_report.h"

#include <cerrno>
#include <cstring>

#include "export/tlm_report.h"

namespace korvel {

namespace {

constexpr const char* kSpoolName = "the temporary file of the report's packet log";

}  // namespace

bool BatchReport::Fail(std::string message) {
  if (message_.empty()) message_ = std::move(message);
  return false;
}

bool BatchReport::Open() {
  const FileStatus status = spool_.Open();
  if (!status.ok) return Fail(std::string(kSpoolName) + " could not be written: " + status.reason);
  // Before the load: a FIFO's reader is waited for with the other outputs,
  // and an output that cannot be written wastes no load.
  sink_ = MakeSink(target_);
  return sink_->Open() || Fail(sink_->Message());
}

void BatchReport::Record(const TelemetryRecord& record) {
  ++count_;
  if (count_ == static_cast<std::uint64_t>(record_)) shown_ = record;
}

bool BatchReport::AddLog(std::string_view text) {
  if (Failed()) return false;
  return spool_.Write(text) || Fail(std::string(kSpoolName) + " could not be written: " + std::strerror(errno));
}

std::optional<int> BatchReport::CheckRecord() const {
  // A load without records shows no record, as the window then does.
  if (count_ == 0 || static_cast<std::uint64_t>(record_) <= count_) return std::nullopt;
  Complain("there is no record " + std::to_string(record_) + ": the inputs hold " + std::to_string(count_));
  return 2;
}

bool BatchReport::Write(const TextLocale& locale) {
  if (Failed()) return false;
  OutputSink* sink = sink_.get();
  FileStatus read;
  const auto log_text = [&](const TextWriter& to) {
    bool refused = false;
    read = spool_.CopyTo(to, refused);
    return read.ok && !refused;
  };
  const auto write = [&](std::string_view bytes) { return sink->Write(bytes); };
  WriteReport(ViewOfRecord(shown_ ? &*shown_ : nullptr, locale), log_text, write);
  // A report without its log is no report: the file stays as it was.
  if (!read.ok) return Fail(std::string(kSpoolName) + " could not be read: " + read.reason);
  if (!sink->Finish()) return Fail(sink->Message());
  return true;
}

}  // namespace korvel
