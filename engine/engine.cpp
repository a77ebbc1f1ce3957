#include "engine/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

#include "input/capture_file.h"
#include "input/capture_writer.h"
#include "input/tnc_reception.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

// Tells a listener under a lock: the packet log that the window may render
// while a reception appends to it.
class LockedListener : public FrameListener {
 public:
  LockedListener(FrameListener& inner, std::mutex& mutex) : inner_(inner), mutex_(mutex) {}
  void Frame(const ReceivedFrame& frame) override {
    std::lock_guard lock(mutex_);
    inner_.Frame(frame);
  }
  void FrameTooLong(std::uint64_t length) override {
    std::lock_guard lock(mutex_);
    inner_.FrameTooLong(length);
  }
  void FramesLeftOut(std::uint64_t n) override {
    std::lock_guard lock(mutex_);
    inner_.FramesLeftOut(n);
  }
  void EndOfInput() override {
    std::lock_guard lock(mutex_);
    inner_.EndOfInput();
  }

 private:
  FrameListener& inner_;
  std::mutex& mutex_;
};

// The load's progress points turned into events, and the engine's stop.
class LoadEvents : public LoadObserver {
 public:
  LoadEvents(EngineEvents& events, const RecordStore& records, const std::atomic<bool>& stop)
      : events_(events), records_(records), stop_(stop) {}

  void FileStarting(const std::string& path, InputKind kind) override { events_.FileStarting(path, kind); }
  void WalkProgress(std::size_t position) override { Progress(position); }
  void BytesRead(std::uint64_t) override { Progress(0); }
  void FileDone(InputKind kind) override { events_.FileDone(kind, records_.RecordCount()); }
  bool StopRequested() const override { return stop_.load(std::memory_order_relaxed); }

 private:
  void Progress(std::size_t lines_to_go) {
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(Engine::kProgressMs)) return;
    last_ = now;
    events_.LoadProgress(records_.RecordCount(), lines_to_go);
  }
  EngineEvents& events_;
  const RecordStore& records_;
  const std::atomic<bool>& stop_;
  Clock::time_point last_{};
};

// The beacons that reached the listeners, which is to say the capture: a
// read whose capture write failed is counted by the reception, not kept.
class KeptBeacons : public RecordListener {
 public:
  void Record(const TelemetryRecord&) override { ++count_; }
  std::uint64_t Count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// A failed write to a capture on a disk that room mends: the reception
// waits for it instead of ending. A device or FIFO never gets room.
bool WantsRoom(const CaptureFile& file, const FileStatus& status) {
  struct stat info {};
  return !status.ok && (status.reason == std::strerror(ENOSPC) || status.reason == std::strerror(EDQUOT)) &&
         ::fstat(file.Descriptor(), &info) == 0 && S_ISREG(info.st_mode);
}

// What the capture's file system has free is worth a try: a mebibyte, a
// few reads of a flood. Root may use the blocks kept for it.
bool HasRoom(const std::string& capture_path) {
  constexpr std::uint64_t kRoom = std::uint64_t{1} << 20;
  struct statvfs info {};
  if (::statvfs(capture_path.c_str(), &info) != 0) return true;  // the write will tell
  const std::uint64_t blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
  return blocks * info.f_frsize >= kRoom;
}

// The link's progress turned into events.
class LinkEvents : public TncClientObserver {
 public:
  LinkEvents(EngineEvents& events, const RecordStore& records, const KeptBeacons& kept,
             const CaptureWriter* capture, const std::function<bool()>& after_read, LinkStatus& status)
      : events_(events), records_(records), kept_(kept), capture_(capture),
        after_read_(after_read), status_(status) {}

  void Connected() override {
    Update(LinkState::kConnected);
    events_.LinkChanged(status_);
  }
  void Down(const std::string& reason, bool was_connected, int retry_seconds) override {
    Update(LinkState::kDown);
    status_.reason = reason;
    status_.was_connected = was_connected;
    status_.retry_seconds = retry_seconds;
    events_.LinkChanged(status_);
  }
  bool AfterRead() override {
    status_.beacons = kept_.Count();
    const int count = records_.RecordCount();
    if (count != reported_) {
      reported_ = count;
      events_.RecordsAppended(count, status_);
    }
    if (capture_ != nullptr && !capture_->Status().ok) {
      failure_ = status_.capture_path + " could not be written: " + capture_->Status().reason;
      return false;
    }
    return !after_read_ || after_read_();
  }
  const std::string& Failure() const { return failure_; }
  // The capture takes frames again.
  void Resume() { failure_.clear(); }

 private:
  void Update(LinkState state) {
    status_.state = state;
    status_.beacons = kept_.Count();
    status_.capture_failure.clear();
  }
  EngineEvents& events_;
  const RecordStore& records_;
  const KeptBeacons& kept_;
  const CaptureWriter* capture_;
  const std::function<bool()>& after_read_;
  LinkStatus& status_;
  int reported_ = -1;
  std::string failure_;
};

// The forwarder's events as the engine's.
class ForwardRelay : public ForwardEvents {
 public:
  explicit ForwardRelay(EngineEvents& events) : events_(events) {}
  void Counts(const ForwardCounts& counts) override { events_.ForwardCounted(counts); }
  void Unreachable(const std::string& reason, int retry_seconds) override {
    events_.ForwardUnreachable(reason, retry_seconds);
  }
  void Refused(std::int64_t unix_ms, long status, const std::string& reason) override {
    events_.ForwardRefused(unix_ms, status, reason);
  }
  void Notice(const std::string& text) override { events_.ForwardNotice(text); }
  void Ended(const std::string& failure) { events_.ForwardEnded(failure); }

 private:
  EngineEvents& events_;
};

}  // namespace

Engine::Engine(EngineEvents& events) : events_(events) {
  // Without the pipe a reception could not be stopped: better to fail here.
  if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category());
}

Engine::~Engine() {
  Stop();
  for (const int fd : stop_pipe_) ::close(fd);
}

void Engine::RequestStop() {
  forwarder_.RequestStop();
  fetcher_.RequestStop();
  stop_.store(true, std::memory_order_relaxed);
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &byte, 1);
}

void Engine::Stop() {
  if (!worker_.joinable()) return;
  RequestStop();
  Join();
}

void Engine::Wait() { Join(); }

void Engine::Join() {
  if (worker_.joinable()) worker_.join();
  // The next job starts unasked to stop.
  char bytes[64];
  while (::read(stop_pipe_[0], bytes, sizeof bytes) > 0) {
  }
  stop_.store(false, std::memory_order_relaxed);
  forwarder_.Rearm();
  fetcher_.Rearm();
}

void Engine::Clear(bool clear_log) {
  Stop();
  records_.Reset();
  if (!clear_log) return;
  std::lock_guard lock(log_mutex_);
  log_.Clear();
}

void Engine::StartLoad(LoadRequest request) {
  Stop();
  records_.Reset();
  if (request.clear_log) {
    std::lock_guard lock(log_mutex_);
    log_.Clear();
  }
  running_.store(true, std::memory_order_release);
  worker_ = std::thread(&Engine::RunLoad, this, std::move(request));
}

void Engine::RunLoad(LoadRequest request) {
  LoadCounters counters;
  FrameDispatcher dispatcher(counters, rx_time_);
  PacketLogListener log(log_);
  BeaconDecoder decoder;
  StoreListener store(records_);
  if (request.keep_log) dispatcher.AddListener(log);
  dispatcher.AddListener(decoder);
  for (FrameListener* listener : request.frame_listeners) dispatcher.AddListener(*listener);
  if (request.keep_records) decoder.AddListener(store);
  for (RecordListener* listener : request.record_listeners) decoder.AddListener(*listener);
  LoadEvents observer(events_, records_, stop_);
  const LoadResult result = LoadFiles(request.files, dispatcher, &observer);
  running_.store(false, std::memory_order_release);
  events_.LoadFinished(result, counters);
}

FileStatus Engine::StartReception(ReceptionRequest request) {
  Stop();
  std::unique_ptr<CaptureFile> capture;
  if (!request.capture_path.empty()) {
    capture = std::make_unique<CaptureFile>(request.capture_path, request.sync_capture);
    if (FileStatus opened = capture->Open(); !opened.ok) return opened;
  }
  records_.Reset();
  running_.store(true, std::memory_order_release);
  worker_ = std::thread(&Engine::RunReception, this, std::move(request), std::move(capture));
  return {};
}

void Engine::RunReception(ReceptionRequest request, std::unique_ptr<CaptureFile> capture) {
  LoadCounters counters;
  FrameDispatcher dispatcher(counters, rx_time_);
  std::optional<CaptureWriter> captured;
  if (capture) captured.emplace(*capture);
  PacketLogListener log(log_);
  LockedListener locked_log(log, log_mutex_);
  BeaconDecoder decoder;
  StoreListener store(records_);
  KeptBeacons kept;
  if (request.keep_log) dispatcher.AddListener(locked_log);
  dispatcher.AddListener(decoder);
  for (FrameListener* listener : request.frame_listeners) dispatcher.AddListener(*listener);
  decoder.AddListener(kept);
  if (request.keep_records) decoder.AddListener(store);
  for (RecordListener* listener : request.record_listeners) decoder.AddListener(*listener);

  // The capture first: what reaches any listener is on the disk.
  TncReception reception(dispatcher, captured ? &*captured : nullptr);
  reception.SetBeaconLimit(request.beacon_limit);
  LinkStatus status;
  status.address = request.address.Text();
  status.capture_path = request.capture_path;
  events_.LinkChanged(status);
  LinkEvents observer(events_, records_, kept, captured ? &*captured : nullptr, request.after_read, status);
  ForwardRelay relay(events_);
  std::thread forwarding;
  if (request.forward && capture) {
    ForwardOptions options = *request.forward;
    options.follow = true;
    forwarding = std::thread([this, &relay, options = std::move(options), path = request.capture_path] {
      relay.Ended(forwarder_.Run(path, options, relay));
    });
  }
  // The capture is the record that must outlive the program: a full disk
  // pauses the reception (the TNC is let go, as when it is unreachable)
  // until the file system has room again, then it connects anew.
  ReconnectDelay room_waits;
  std::uint64_t kept_at_pause = 0;
  for (;;) {
    RunTncClient(request.address, reception, observer, stop_pipe_[0], request.link_options);
    if (!captured || !WantsRoom(*capture, captured->Status()) || stop_.load(std::memory_order_relaxed)) break;
    // Frames kept since the last pause: that disk had room for a while.
    if (kept.Count() != kept_at_pause) room_waits.Reset();
    kept_at_pause = kept.Count();
    const std::string failure = request.capture_path + " could not be written: " + captured->Status().reason;
    bool room = false;
    while (!room) {
      status.state = LinkState::kDown;
      status.beacons = kept.Count();
      status.capture_failure = failure;
      status.reason = captured->Status().reason;
      status.was_connected = false;
      status.retry_seconds = room_waits.Next();
      events_.LinkChanged(status);
      pollfd stop{stop_pipe_[0], POLLIN, 0};
      int ready = 0;
      while ((ready = ::poll(&stop, 1, status.retry_seconds * request.link_options.ms_per_retry_second)) < 0 &&
             errno == EINTR) {
      }
      if (ready > 0) break;
      room = HasRoom(request.capture_path);
    }
    if (!room) break;
    // Same place, new writer: the reception's pointer to it stays good.
    captured.emplace(*capture);
    observer.Resume();
  }
  if (forwarding.joinable()) {
    // The frames that wait get the options' time to go out.
    forwarder_.FinishFollowing();
    forwarding.join();
  }
  std::string failure = observer.Failure();
  if (captured) {
    if (failure.empty() && !captured->Status().ok) {
      failure = request.capture_path + " could not be written: " + captured->Status().reason;
    }
  }
  status.state = LinkState::kEnded;
  status.beacons = kept.Count();
  status.capture_failure.clear();
  ReceptionCounters link = reception.Counters();
  link.beacons = kept.Count();
  running_.store(false, std::memory_order_release);
  events_.ReceptionEnded(status, failure, counters, link);
}

namespace {

// The fetcher's events as the engine's.
class FetchRelay : public FetchEvents {
 public:
  explicit FetchRelay(EngineEvents& events) : events_(events) {}
  void Progress(const FetchProgress& progress) override { events_.FetchProgressed(progress); }
  void Notice(const std::string& text) override { events_.FetchNotice(text); }

 private:
  EngineEvents& events_;
};

}  // namespace

void Engine::StartFetch(FetchOptions options) {
  Stop();
  running_.store(true, std::memory_order_release);
  worker_ = std::thread(&Engine::RunFetch, this, std::move(options));
}

void Engine::RunFetch(FetchOptions options) {
  FetchRelay relay(events_);
  const FetchResult result = fetcher_.Run(options, relay);
  running_.store(false, std::memory_order_release);
  events_.FetchEnded(result);
}

}  // namespace korvel
