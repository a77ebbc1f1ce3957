#include "app/batch_live.h"

#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

#include "app/shown_text.h"
#include "engine/engine.h"
#include "export/atomic_file.h"
#include "export/csv_export.h"
#include "input/kiss_reader.h"
#include "input/packet_log.h"

namespace korvel {

namespace {

std::atomic<Engine*> stopped_engine{nullptr};
static_assert(std::atomic<Engine*>::is_always_lock_free);

extern "C" void AskToStop(int) {
  const int saved = errno;
  if (Engine* engine = stopped_engine.load()) engine->RequestStop();
  errno = saved;
}

// SIGINT and SIGTERM end the reception after what the TNC has sent by then.
// The engine's threads (the worker, its name lookups) start with both
// blocked, so the handler runs on this thread only, never on one that the
// engine ends.
void StopOnSignals(Engine& engine, sigset_t& stops) {
  stopped_engine = &engine;
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  sigemptyset(&stops);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    ::sigaction(signal_number, &action, nullptr);
    sigaddset(&stops, signal_number);
  }
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

// Once the engine is done a signal ends the program, as it would have
// before: the outputs are whole or written as far as they came.
void StopOnSignalsNoMore() {
  for (const int signal_number : {SIGINT, SIGTERM}) ::signal(signal_number, SIG_DFL);
  stopped_engine = nullptr;
}

// The records as CSV lines, gathered during a read and written after it.
class CsvLines : public RecordListener {
 public:
  explicit CsvLines(const TextLocale& locale) : locale_(locale) {}
  void Record(const TelemetryRecord& record) override { AppendCsvLine(record, locale_, lines_); }
  bool WriteTo(OutputSink& sink) {
    const bool written = lines_.empty() || sink.Write(lines_);
    lines_.clear();
    return written;
  }

 private:
  const TextLocale& locale_;
  std::string lines_;
};

// Everything the worker tells: the link's state on standard error, and
// after every read and every change of the link what came, to the outputs.
// All of it on the worker thread; the owner reads the outcome after Wait.
class LiveStream : public EngineEvents {
 public:
  LiveStream(AppendSink& csv, AppendSink* log, const TextLocale& locale) : csv_(csv), log_(log), lines_(locale) {}
  // The engine this stream stops when an output fails.
  void StopsWith(Engine& engine) { engine_ = &engine; }

  void LinkChanged(const LinkStatus& status) override {
    if (!started_) Start();
    // One write a line: the CSV may share the terminal.
    if (status.state == LinkState::kConnected) std::cerr << "connected to " + Shown(status.address) + "\n" << std::flush;
    if (status.state == LinkState::kDown) std::cerr << Shown(status.Text()) + "\n" << std::flush;
    // A frame cut off by the lost connection has its log line by now.
    Flush();
  }
  void ReceptionEnded(const LinkStatus&, const std::string& failure, const LoadCounters& counters,
                      const ReceptionCounters& link) override {
    if (!failure.empty()) Fail(Shown(failure));
    counters_ = counters;
    link_ = link;
  }
  // What came since the last call, to the outputs; false ends the reception.
  bool Flush() {
    // An output that failed takes nothing more; the other still gets what came.
    if (!csv_.Failed() && !lines_.WriteTo(csv_)) Fail(csv_.Message());
    if (log_ != nullptr && !log_->Failed() &&
        !log_text_.Drain([&](std::string_view text) { return log_->Write(text); })) {
      Fail(log_->Message());
    }
    return !failed_;
  }

  RecordListener& Records() { return lines_; }
  PacketLog& Log() { return log_text_; }
  bool Failed() const { return failed_; }
  const LoadCounters& Counters() const { return counters_; }
  const ReceptionCounters& Link() const { return link_; }

 private:
  // A new or empty CSV gets the header before anything else; one that
  // holds lines has it.
  void Start() {
    started_ = true;
    if (!csv_.HoldsText() && !csv_.Write(CsvHeader())) Fail(csv_.Message());
  }
  // Said at once, before the summary.
  bool Fail(const std::string& message) {
    if (!failed_) Complain(message);
    failed_ = true;
    if (engine_ != nullptr) engine_->RequestStop();
    return false;
  }
  Engine* engine_ = nullptr;
  AppendSink& csv_;
  AppendSink* log_;
  CsvLines lines_;
  PacketLog log_text_;
  bool started_ = false;
  bool failed_ = false;
  LoadCounters counters_;
  ReceptionCounters link_;
};

// What a CSV that holds lines already is checked for before anything is
// received: its first line must be our header, or the records would land in
// someone else's file; a last line without its line end (cut off) gets one,
// so that the first record does not join it. Returns the complaint, empty
// when the CSV takes records.
std::string CheckExistingCsv(const AppendSink& csv, bool& needs_line_end) {
  needs_line_end = false;
  if (!csv.HoldsText()) return {};
  // Through /proc: the sink's descriptor is for writing only.
  const int fd = ::open(("/proc/self/fd/" + std::to_string(csv.Descriptor())).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return csv.Name() + " could not be read to check its CSV header: " + std::strerror(errno);
  const std::string header = CsvHeader();
  std::string first(header.size(), '\0');
  ssize_t got = 0;
  while ((got = ::pread(fd, first.data(), first.size(), 0)) < 0 && errno == EINTR) {
  }
  struct stat info {};
  char last = '\n';
  const bool read = got >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0 &&
                    ::pread(fd, &last, 1, info.st_size - 1) == 1;
  const int error = errno;
  ::close(fd);
  if (!read) return csv.Name() + " could not be read to check its CSV header: " + std::strerror(error);
  first.resize(static_cast<std::size_t>(got));
  // The header's line end may be "\r\n" or "\n".
  const std::string bare = header.substr(0, header.size() - 2);
  if (first != header && first.substr(0, bare.size() + 1) != bare + "\n") {
    return csv.Name() + " holds lines whose first is not the CSV header; records go to a new file, an empty one or a CSV of " +
           kBatchProgram;
  }
  needs_line_end = last != '\n';
  return {};
}

// A read-only file stays as it is, also for a user whom the system would
// let write anyway (root), as in file mode.
std::optional<int> RefuseReadOnly(const BatchPlan& plan) {
  for (const PlannedOutput& output : plan.outputs) {
    if (output.path.empty() || output.path == "-") continue;
    if (const int refusal = WriteRefusal(output.path)) {
      Complain(output.Name() + " could not be written: " + std::strerror(refusal));
      return 1;
    }
  }
  return std::nullopt;
}

void ShowSummary(const ReceptionCounters& c, const LoadCounters& counters) {
  std::cerr << c.connections << " connections, " << c.frames << " frames, " << c.beacons << " beacons, "
            << c.cut_frames << " cut off by a lost connection, " << counters.too_long_frames << " over "
            << kMaxKissFrame << " bytes, " << counters.other_commands << " not data, " << c.bad_timestamps
            << " timestamps unusable" << std::endl;
}

}  // namespace

int RunLive(const BatchPlan& plan, const TextLocale& locale) {
  if (const auto status = RefuseReadOnly(plan)) return *status;
  const PlannedOutput* capture = plan.Output(OutputKind::kCapture);
  AppendSink csv(plan.Output(OutputKind::kCsv)->path);
  std::optional<AppendSink> log;
  if (const PlannedOutput* planned = plan.Output(OutputKind::kLog)) log.emplace(planned->path);
  for (AppendSink* sink : {&csv, log ? &*log : nullptr}) {
    if (sink != nullptr && !sink->Open()) {
      Complain(sink->Message());
      return 1;
    }
  }
  bool needs_line_end = false;
  if (const std::string complaint = CheckExistingCsv(csv, needs_line_end); !complaint.empty()) {
    Complain(complaint);
    return 1;
  }
  if (needs_line_end && !csv.Write("\r\n")) {
    Complain(csv.Message());
    return 1;
  }

  LiveStream stream(csv, log ? &*log : nullptr, locale);
  Engine engine(stream);
  stream.StopsWith(engine);
  PacketLogListener log_listener(stream.Log());

  ReceptionRequest request;
  request.address = plan.address;
  request.capture_path = capture != nullptr ? capture->path : std::string();
  request.beacon_limit = plan.stop_after;
  request.keep_records = false;
  request.keep_log = false;
  request.record_listeners.push_back(&stream.Records());
  if (log) request.frame_listeners.push_back(&log_listener);
  request.after_read = [&] { return stream.Flush(); };
  sigset_t stops;
  StopOnSignals(engine, stops);
  const FileStatus opened = engine.StartReception(std::move(request));
  ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  if (!opened.ok) {
    StopOnSignalsNoMore();
    Complain(Shown(capture->path) + " could not be written: " + opened.reason);
    return 1;
  }
  engine.Wait();
  StopOnSignalsNoMore();
  // What came after the last read: a frame cut off by the stop.
  stream.Flush();
  ShowSummary(stream.Link(), stream.Counters());
  return stream.Failed() ? 1 : 0;
}

}  // namespace korvel
