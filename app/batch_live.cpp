#include "app/batch_live.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/shown_text.h"
#include "export/csv_export.h"
#include "export/file_identity.h"
#include "input/capture_file.h"
#include "input/frame_sink.h"
#include "input/packet_log.h"
#include "input/tnc_client.h"
#include "input/tnc_reception.h"

namespace korvel {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

int stop_pipe_write = -1;

extern "C" void AskToStop(int) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe_write, &byte, 1);
  errno = saved;
}

// SIGINT and SIGTERM make the read end of the returned pipe readable: the
// client's poll sees it, reads what the TNC has sent, and ends.
int StopOnSignals() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  stop_pipe_write = fds[1];
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM}) ::sigaction(signal_number, &action, nullptr);
  return fds[0];
}

// An output appended to as lines come: standard output, or a named file
// opened for appending (created when missing).
struct Appended {
  const char* option;
  std::string path;  // empty or "-": standard output
  int fd = -1;
  bool owned = false;

  ~Appended() {
    if (owned) ::close(fd);
  }
  std::string Name() const { return path.empty() || path == "-" ? "standard output" : Shown(path); }
  bool Open() {
    if (path.empty() || path == "-") {
      fd = STDOUT_FILENO;
      return true;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    owned = fd >= 0;
    return owned;
  }
  // A regular file that holds something already: it has its header.
  bool HoldsText() const {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  }
};

bool SameRegularFile(int a, int b) {
  struct stat info {};
  if (::fstat(a, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto identity = IdentityOfDescriptor(a);
  return identity && identity == IdentityOfDescriptor(b);
}

class BatchObserver : public TncClientObserver {
 public:
  BatchObserver(const TncAddress& address, DecodingState& decoding, PacketLog& chunk_log,
                TncReception& reception, const TextLocale& locale, Appended& csv,
                Appended* log, const char* program)
      : address_(address.Text()), decoding_(decoding), chunk_log_(chunk_log),
        reception_(reception), locale_(locale), csv_(csv), log_(log), program_(program) {}

  void Connected() override { std::cerr << "connected to " << Shown(address_) << std::endl; }
  void Down(const std::string& reason, bool was_connected, int retry_seconds) override {
    std::cerr << "connection to " << Shown(address_) << (was_connected ? " lost: " : " failed: ")
              << reason << "; retrying in " << retry_seconds << " s" << std::endl;
  }
  // The records and log lines of the read, written at once; the records
  // are not kept, so memory stays flat however long the reception runs.
  bool AfterRead() override {
    lines_.clear();
    const RecordStore& records = decoding_.records;
    for (int position = 1; position <= records.RecordCount(); ++position) {
      AppendCsvLine(records.At(position), locale_, lines_);
    }
    decoding_.records.Reset();
    if (!lines_.empty() && !WriteAll(csv_.fd, lines_)) return Failed(csv_.Name());
    if (log_ != nullptr && !chunk_log_.Empty()) {
      const bool written = chunk_log_.Write([&](std::string_view piece) { return WriteAll(log_->fd, piece); });
      chunk_log_.Clear();
      if (!written) return Failed(log_->Name());
    }
    if (!reception_.CaptureStatus().ok) {
      failed_ = true;
      std::cerr << program_ << ": " << capture_name_ << " could not be written: "
                << reception_.CaptureStatus().reason << std::endl;
      return false;
    }
    return true;
  }
  void SetCaptureName(std::string name) { capture_name_ = std::move(name); }
  bool Failed() const { return failed_; }

 private:
  bool Failed(const std::string& name) {
    const int error = errno;
    failed_ = true;
    std::cerr << program_ << ": " << name << " could not be written: " << std::strerror(error)
              << std::endl;
    return false;
  }

  std::string address_;
  DecodingState& decoding_;
  PacketLog& chunk_log_;
  TncReception& reception_;
  const TextLocale& locale_;
  Appended& csv_;
  Appended* log_;
  const char* program_;
  std::string capture_name_;
  std::string lines_;
  bool failed_ = false;
};

}  // namespace

int RunLive(const LiveOptions& options, const TextLocale& locale, const char* program) {
  const auto fail = [&](const std::string& message, int status) {
    std::cerr << program << ": " << message << std::endl;
    return status;
  };
  TncAddress address;
  if (const std::string complaint = ParseTncAddress(options.tnc, address); !complaint.empty()) {
    return fail("--tnc " + Shown(options.tnc) + ": " + Shown(complaint), 2);
  }
  if (const auto unknown = UnknownHost(address)) return fail("--tnc: " + Shown(*unknown), 2);

  // Two outputs in one file would interleave frames and lines.
  struct Named {
    const char* option;
    const std::string& path;
  };
  const Named named[] = {{"--capture", options.capture}, {"--csv", options.csv}, {"--log", options.log}};
  for (std::size_t i = 0; i < std::size(named); ++i) {
    for (std::size_t j = i + 1; j < std::size(named); ++j) {
      const std::string& a = named[i].path;
      const std::string& b = named[j].path;
      if (a.empty() || b.empty() || a == "-" || b == "-" || !SameFile(a, b)) continue;
      return fail(std::string(named[i].option) + " " + Shown(a) + " and " + named[j].option + " " +
                      Shown(b) + " name the same file; each output needs its own",
                  2);
    }
  }

  if (options.capture == "-") {
    return fail("--capture names a file; standard output carries the CSV", 2);
  }
  Appended csv{"--csv", options.csv};
  if (!csv.Open()) return fail(csv.Name() + " could not be written: " + std::strerror(errno), 1);
  std::optional<Appended> log;
  if (!options.log.empty()) {
    log.emplace(Appended{"--log", options.log});
    if (!log->Open()) return fail(log->Name() + " could not be written: " + std::strerror(errno), 1);
  }
  // Opened last: an output that cannot be written leaves no empty capture.
  std::optional<CaptureFile> capture;
  if (!options.capture.empty()) {
    capture.emplace(options.capture);
    if (const FileStatus status = capture->Open(); !status.ok) {
      return fail(Shown(options.capture) + " could not be written: " + status.reason, 1);
    }
  }
  // Standard output may have been sent into one of the named files.
  if (capture && SameRegularFile(capture->Descriptor(), csv.fd)) {
    return fail("--capture " + Shown(options.capture) + " and the CSV on " + csv.Name() +
                    " are the same file; each output needs its own",
                2);
  }
  if (log && log->fd != csv.fd && SameRegularFile(log->fd, csv.fd)) {
    return fail("--log " + log->Name() + " and the CSV on " + csv.Name() +
                    " are the same file; each output needs its own",
                2);
  }

  if (!csv.HoldsText() && !WriteAll(csv.fd, CsvHeader())) {
    return fail(csv.Name() + " could not be written: " + std::strerror(errno), 1);
  }

  const int stop_fd = StopOnSignals();
  if (stop_fd < 0) return fail(std::string("cannot wait for signals: ") + std::strerror(errno), 1);

  DecodingState decoding;
  LoadCounters counters;
  PacketLog chunk_log;
  FrameSink sink(decoding, counters, log ? &chunk_log : nullptr);
  TncReception reception(sink, capture ? &*capture : nullptr);
  reception.SetBeaconLimit(options.stop_after);
  BatchObserver observer(address, decoding, chunk_log, reception, locale, csv, log ? &*log : nullptr,
                         program);
  observer.SetCaptureName(Shown(options.capture));
  RunTncClient(address, reception, observer, stop_fd);

  const ReceptionCounters& c = reception.Counters();
  std::cerr << c.connections << " connections, " << c.frames << " frames, " << c.beacons
            << " beacons, " << c.cut_frames << " cut off by a lost connection, "
            << counters.too_long_frames << " over " << kMaxKissFrame << " bytes, "
            << counters.other_commands << " not data" << std::endl;
  return observer.Failed() ? 1 : 0;
}

}  // namespace korvel
