#include "app/batch_live.h"

#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "app/batch_forward.h"
#include "app/shown_text.h"
#include "app/stream_writer.h"
#include "engine/engine.h"
#include "export/atomic_file.h"
#include "export/csv_export.h"
#include "export/temp_cleanup.h"
#include "input/capture_file.h"
#include "input/kiss_reader.h"
#include "input/packet_log.h"
#include "input/tnc_client.h"

namespace korvel {

namespace {

// What SIGINT, SIGTERM and SIGHUP do, by how far the run has come. A
// SIGHUP is a stop as SIGTERM is: a closed terminal or a service manager's
// stop must leave the summary too, not end the program without a word.
enum Stage : int {
  kOpening,    // outputs are opened, maybe waiting for a FIFO's reader: end at once
  kReceiving,  // the first ends the reception; what came still goes out
  kStopping,   // one came: the next ends at once
  kFinishing,  // the reception ended by itself and what came goes out: end at once
};
std::atomic<int> stage{kOpening};
std::atomic<Engine*> stopped_engine{nullptr};
volatile std::sig_atomic_t ending_status = 1;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Engine*>::is_always_lock_free);

extern "C" void EndAfterAlarm(int) { ::_exit(ending_status); }

// The capture keeps whole writes only; then the signal ends the program as
// it would have by default, so that the parent sees how (status 130, 143).
[[noreturn]] void EndAtOnce(int signal_number) {
  // A capture write that a stalled reader of a FIFO holds would hold the
  // end for ever: it waits two seconds at most.
  ending_status = 128 + signal_number;
  struct sigaction alarm_action {};
  alarm_action.sa_handler = EndAfterAlarm;
  sigemptyset(&alarm_action.sa_mask);
  ::sigaction(SIGALRM, &alarm_action, nullptr);
  ::alarm(2);
  HoldCaptureWritesForExit();
  DieOfSignal(signal_number);
}

extern "C" void OnStopSignal(int signal_number) {
  const int saved = errno;
  int receiving = kReceiving;
  if (!stage.compare_exchange_strong(receiving, kStopping)) EndAtOnce(signal_number);
  if (Engine* engine = stopped_engine.load()) engine->RequestStop();
  errno = saved;
}

// Installed before any output is opened: a wait for a FIFO's reader ends
// on a signal too. The threads of the engine and of the writers start with
// the stop signals blocked (StopSignals), so the handler runs on this
// thread only, never on one that the engine ends.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal_number : kStopSignals) sigaddset(&stops, signal_number);
  return stops;
}

void HandleStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_mask = StopSignals();
  for (const int signal_number : kStopSignals) {
    // SIGHUP ignored from the start (under nohup) stays ignored. (SIGINT
    // is ignored in every background job of a shell script: handled all
    // the same, as before.)
    struct sigaction before {};
    if (signal_number == SIGHUP && ::sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

// The records as CSV lines, gathered during a read and handed on after it.
class CsvLines : public RecordListener {
 public:
  explicit CsvLines(TextLocale locale) : locale_(std::move(locale)) {}
  void Record(const TelemetryRecord& record) override { AppendCsvLine(record, locale_, lines_); }
  void WriteTo(StreamWriter& writer) {
    if (!lines_.empty()) writer.Write(lines_);
    lines_.clear();
  }

 private:
  const TextLocale locale_;
  std::string lines_;
};

// TNC timestamps far from the host's clock: a TNC whose clock is a year
// off stamps every beacon with the wrong date, which only a person can
// judge. The first is said at once, all are counted for the summary.
class ClockCheck : public FrameListener {
 public:
  static constexpr std::int64_t kDayMs = 86'400'000;
  void Frame(const ReceivedFrame& frame) override {
    if (frame.kind != FrameKind::kTimestamp || frame.rx_unix_ms < 0) return;
    const std::int64_t off = frame.rx_unix_ms - static_cast<std::int64_t>(HostClockMs());
    if (off <= kDayMs && off >= -kDayMs) return;
    if (count_++ == 0) {
      const std::int64_t days = ((off < 0 ? -off : off) + kDayMs / 2) / kDayMs;
      Complain("a timestamp of the TNC is " + std::to_string(days) + " days " + (off < 0 ? "behind" : "ahead of") +
               " the host's clock; the records keep the TNC's times (is its clock set?)");
    }
  }
  std::uint64_t Count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// Everything the worker tells: the link's state on standard error, and
// after every read and every change of the link what came, to the writers
// of the outputs, which never make it wait. The writers come after the
// stream and the engine and go before them: a writer's thread may tell
// the stream of its failure until it ends.
class LiveStream : public EngineEvents {
 public:
  explicit LiveStream(TextLocale locale) : lines_(std::move(locale)) {}
  // Before the reception starts. `csv_header`: the CSV is new or empty.
  void WritesTo(StreamWriter& csv, bool csv_header, StreamWriter* log) {
    csv_ = &csv;
    csv_header_ = csv_header;
    log_ = log;
  }
  // Forwarding's messages, when the capture is forwarded.
  void ForwardsWith(ForwardMessages& messages) { forward_ = &messages; }
  // The engine this stream stops when an output fails. With a capture an
  // output's failure stops nothing: the capture is the record, from which
  // a CSV or log can be made again; the output is dropped.
  void StopsWith(Engine& engine, bool captured) {
    engine_ = &engine;
    captured_ = captured;
  }

  void LinkChanged(const LinkStatus& status) override {
    if (!started_) Start();
    if (status.state == LinkState::kConnected) Say("connected to " + Shown(status.address));
    if (status.state == LinkState::kDown) Say(Shown(status.Text()));
    // A frame cut off by the lost connection has its log line by now.
    Flush();
  }
  void ReceptionEnded(const LinkStatus&, const std::string& failure, const LoadCounters& counters,
                      const ReceptionCounters& link) override {
    if (!failure.empty()) Fail(Shown(failure));
    counters_ = counters;
    link_ = link;
  }
  // Forwarding has a thread of its own; its messages go straight to
  // standard error, one line a write. A failure ends forwarding, not the
  // reception: the frames wait in the capture.
  void ForwardCounted(const ForwardCounts& counts) override { forward_->Counts(counts); }
  void ForwardUnreachable(const std::string& reason, int retry_seconds) override {
    forward_->Unreachable(reason, retry_seconds);
  }
  void ForwardRefused(std::int64_t unix_ms, long status, const std::string& reason) override {
    forward_->Refused(unix_ms, status, reason);
  }
  void ForwardNotice(const std::string& text) override { forward_->Notice(text); }
  void ForwardEnded(const std::string& failure) override {
    if (failure.empty()) return;
    forward_failed_ = true;
    Complain(Shown(failure));
  }
  bool ForwardFailed() const { return forward_failed_; }

  // What came since the last call, to the writers; false ends the reception.
  bool Flush() {
    // An output that failed takes nothing more; the other still gets what came.
    lines_.WriteTo(*csv_);
    log_text_.Drain([&](std::string_view text) { return log_ == nullptr || log_->Write(text); });
    return !Failed();
  }
  // From any thread: said at once (the first only), and the reception ends.
  void Fail(const std::string& message) {
    if (!failed_.exchange(true)) Complain(message);
    if (Engine* engine = engine_.load()) engine->RequestStop();
  }
  // An output could not be written (from its writer's thread): dropped
  // while the capture goes on, else as Fail.
  void OutputFailed(const std::string& message) {
    if (!captured_) return Fail(message);
    output_failed_ = true;
    Complain(message + "; the reception goes on without it and the capture keeps every frame");
  }
  bool OutputDropped() const { return output_failed_.load(); }

  RecordListener& Records() { return lines_; }
  PacketLog& Log() { return log_text_; }
  bool Failed() const { return failed_.load(); }
  const LoadCounters& Counters() const { return counters_; }
  const ReceptionCounters& Link() const { return link_; }

 private:
  // A new or empty CSV gets the header before anything else; one that
  // holds lines has it.
  void Start() {
    started_ = true;
    if (csv_header_) csv_->Write(CsvHeader());
  }
  static void Say(const std::string& line) { std::cerr << line + "\n" << std::flush; }

  std::atomic<Engine*> engine_{nullptr};
  bool captured_ = false;
  std::atomic<bool> output_failed_{false};
  ForwardMessages* forward_ = nullptr;
  std::atomic<bool> forward_failed_{false};
  StreamWriter* csv_ = nullptr;
  bool csv_header_ = false;
  StreamWriter* log_ = nullptr;
  CsvLines lines_;
  PacketLog log_text_;
  bool started_ = false;
  std::atomic<bool> failed_{false};
  LoadCounters counters_;
  ReceptionCounters link_;
};

// The decimal sign of the values in `text` (whole CSV lines, the time
// first): ',' or '.', 0 when no value has a fraction.
char DecimalSignOf(std::string_view text) {
  for (std::size_t line_start = 0; line_start < text.size();) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // The time may hold anything but ';': the values start after it.
    const std::size_t values = line.find(';');
    if (values == std::string_view::npos) continue;
    for (std::size_t i = values + 2; i + 1 < line.size(); ++i) {
      const char c = line[i];
      if ((c == '.' || c == ',') && std::isdigit(static_cast<unsigned char>(line[i - 1])) &&
          std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
        return c;
      }
    }
  }
  return 0;
}

// What a CSV that holds lines already is checked for before anything is
// received: its first line must be our header, or the records would land in
// someone else's file; a last line without its line end (cut off) gets one,
// so that the first record does not join it. Its records keep the decimal
// sign of those before them (`sign`, else 0), whatever the locale says now:
// one file of two signs reads as neither. Returns the complaint, empty when
// the CSV takes records.
std::string CheckExistingCsv(const AppendSink& csv, bool& needs_line_end, char& sign) {
  needs_line_end = false;
  sign = 0;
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
  int error = errno;
  // The last lines are the newest and tell the sign; a file whose values
  // are all whole numbers there has no sign to keep.
  std::string tail(static_cast<std::size_t>(std::min<off_t>(read ? info.st_size : 0, 64 * 1024)), '\0');
  if (read && !tail.empty()) {
    const ssize_t n = ::pread(fd, tail.data(), tail.size(), info.st_size - static_cast<off_t>(tail.size()));
    error = errno;
    tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // The piece's first line is the header or a line cut by the piece: left out.
    const std::size_t first_end = tail.find('\n');
    sign = DecimalSignOf(std::string_view(tail).substr(first_end == std::string::npos ? tail.size() : first_end));
  }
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

// A log on a disk whose last line was cut (a full disk, a crash) gets its
// line end before this run's lines, which would join it otherwise.
bool EndCutLine(AppendSink& log) {
  if (!log.HoldsText()) return true;
  struct stat info {};
  char last = '\n';
  const int fd = ::open(("/proc/self/fd/" + std::to_string(log.Descriptor())).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) != 1) last = '\n';
    ::close(fd);
  }
  return last == '\n' || log.Write("\r\n");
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

// The outputs opened before anything is received. FIFOs first: waiting for
// their readers, which a signal ends, must leave no new file behind. The
// capture is opened by the engine; a FIFO there gets its reader here, held
// until the engine has opened it too.
struct LiveOutputs {
  AppendSink csv;
  std::optional<AppendSink> log;
  int capture_fifo = -1;

  explicit LiveOutputs(const BatchPlan& plan) : csv(plan.Output(OutputKind::kCsv)->path) {
    if (const PlannedOutput* planned = plan.Output(OutputKind::kLog)) log.emplace(planned->path);
  }
  ~LiveOutputs() { CloseCaptureFifo(); }
  void CloseCaptureFifo() {
    if (capture_fifo >= 0) ::close(capture_fifo);
    capture_fifo = -1;
  }
  // The message of the first that could not be opened; empty when all were.
  std::string Open(const PlannedOutput* capture) {
    if (capture != nullptr && IsFifo(capture->path)) {
      capture_fifo = OpenOutput(capture->path, O_APPEND | O_CLOEXEC | O_NOCTTY,
                                [&] { SayWaitingForReader(capture->Name()); });
      if (capture_fifo < 0) return capture->Name() + " could not be written: " + std::strerror(errno);
    }
    for (const bool fifos : {true, false}) {
      for (AppendSink* sink : {&csv, log ? &*log : nullptr}) {
        if (sink != nullptr && sink->IsFifo() == fifos && !sink->Open()) return sink->Message();
      }
    }
    return {};
  }
};

// Until every writer has written all it holds or failed. A reader that
// takes nothing for a second is said once, with the way out. After a stop
// signal the readers get a second in all: whoever sent it (a service
// manager) expects an end, not a wait for a stalled pipe; what was not
// taken is said. Returns false when something was left.
bool WaitForWriters(const std::vector<StreamWriter*>& writers) {
  if (stage.load() == kStopping) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool whole = true;
    for (StreamWriter* writer : writers) {
      if (writer->WaitWrittenUntil(deadline)) continue;
      whole = false;
      Complain(writer->Name() + ": its reader did not take the last " + std::to_string(writer->Waiting()) +
               " bytes within a second of the stop; they are dropped");
    }
    return whole;
  }
  bool said = false;
  for (StreamWriter* writer : writers) {
    while (!writer->WaitWritten(std::chrono::seconds(1))) {
      if (said) continue;
      said = true;
      Complain("waiting for the reader of " + writer->Name() + " to take the last " +
               std::to_string(writer->Waiting()) + " bytes; " +
               "Ctrl+C ends at once without them");
    }
  }
  return true;
}

// "1 beacon", "2 beacons".
std::string Counted(std::uint64_t n, const std::string& one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

void ShowSummary(const ReceptionCounters& c, const LoadCounters& counters, std::uint64_t far_stamps) {
  std::cerr << Counted(c.connections, "connection") + ", " + Counted(c.frames, "frame") + ", " +
                   Counted(c.beacons, "beacon") + ", " + std::to_string(c.cut_frames) +
                   " cut off by a lost connection, " + std::to_string(counters.too_long_frames) + " over " +
                   std::to_string(kMaxKissFrame) + " bytes, " + std::to_string(counters.other_commands) +
                   " not data, " + Counted(c.bad_timestamps, "timestamp") + " unusable" +
                   // A stop reads what the TNC had sent for a moment only.
                   (c.unread_at_stop > 0 ? ", " + Counted(c.unread_at_stop, "byte") + " left unread by the stop"
                                         : std::string()) +
                   (c.left_out > 0 ? ", " + std::to_string(c.left_out) + " left out (cannot be beacons, over " +
                                         std::to_string(kOddFramesPerSecond) + " a second)"
                                     : std::string()) +
                   (far_stamps > 0 ? ", " + Counted(far_stamps, "timestamp") + " more than a day from the host's clock"
                                   : std::string()) +
                   "\n"
            << std::flush;
}

}  // namespace

int RunLive(const BatchPlan& plan, const TextLocale& locale) {
  HandleStopSignals();
  if (const auto status = RefuseReadOnly(plan)) return *status;
  std::optional<ForwardOptions> forward;
  if (plan.forward) {
    forward.emplace();
    if (const auto status = ForwardSetup(plan, *forward)) return *status;
  }
  const PlannedOutput* capture = plan.Output(OutputKind::kCapture);
  LiveOutputs outputs(plan);
  if (const std::string failure = outputs.Open(capture); !failure.empty()) {
    Complain(failure);
    return 1;
  }
  AppendSink& csv = outputs.csv;
  bool needs_line_end = false;
  char sign = 0;
  if (const std::string complaint = CheckExistingCsv(csv, needs_line_end, sign); !complaint.empty()) {
    Complain(complaint);
    return 1;
  }
  if (needs_line_end && !csv.Write("\r\n")) {
    Complain(csv.Message());
    return 1;
  }
  if (outputs.log && !EndCutLine(*outputs.log)) {
    Complain(outputs.log->Message());
    return 1;
  }

  LiveStream stream(sign != 0 && sign != locale.DecimalSeparator() ? TextLocale(sign, locale.DateTimePattern())
                                                                   : locale);
  ForwardMessages forward_messages;
  stream.ForwardsWith(forward_messages);
  Engine engine(stream);
  stream.StopsWith(engine, capture != nullptr);
  ClockCheck clock_check;
  PacketLogListener log_listener(stream.Log());
  StreamWriter csv_writer(csv.Descriptor(), csv.Name());
  std::optional<StreamWriter> log_writer;
  if (outputs.log) log_writer.emplace(outputs.log->Descriptor(), outputs.log->Name());
  stream.WritesTo(csv_writer, !csv.HoldsText(), log_writer ? &*log_writer : nullptr);

  ReceptionRequest request;
  request.address = plan.address;
  request.capture_path = capture != nullptr ? capture->path : std::string();
  request.beacon_limit = plan.stop_after;
  request.keep_records = false;
  request.keep_log = false;
  request.record_listeners.push_back(&stream.Records());
  if (outputs.log) request.frame_listeners.push_back(&log_listener);
  request.frame_listeners.push_back(&clock_check);
  request.after_read = [&] { return stream.Flush(); };
  request.forward = forward;
  if (forward) forward_messages.Starting(*forward);

  // The threads started here inherit the blocked stop signals.
  const sigset_t stops = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::vector<StreamWriter*> writers{&csv_writer};
  if (log_writer) writers.push_back(&*log_writer);
  for (StreamWriter* writer : writers) {
    if (const FileStatus started = writer->Start([&stream, writer] { stream.OutputFailed(writer->Message()); });
        !started.ok) {
      ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
      Complain(writer->Name() + " could not be written: " + started.reason);
      return 1;
    }
  }
  stopped_engine = &engine;
  stage = kReceiving;
  const FileStatus opened = engine.StartReception(std::move(request));
  ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  outputs.CloseCaptureFifo();
  if (!opened.ok) {
    stage = kFinishing;
    stopped_engine = nullptr;
    Complain(Shown(capture->path) + " could not be written: " + opened.reason);
    return 1;
  }
  engine.Wait();
  // From here a signal ends the program at once: the reception is over.
  int receiving = kReceiving;
  stage.compare_exchange_strong(receiving, kFinishing);
  stopped_engine = nullptr;
  // What came after the last read: a frame cut off by the stop.
  stream.Flush();
  for (StreamWriter* writer : writers) writer->Close();
  const bool whole = WaitForWriters(writers);
  ShowSummary(stream.Link(), stream.Counters(), clock_check.Count());
  if (forward) forward_messages.LiveSummary(capture->path);
  return stream.Failed() || stream.OutputDropped() || !whole || stream.ForwardFailed() ? 1 : 0;
}

}  // namespace korvel
