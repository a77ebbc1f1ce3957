// The facade both programs drive: a load of files or a live reception from a
// TNC, run on a worker thread of the engine's own, reported as events. The
// engine owns what the window shows (the record store, the packet log); the
// owner adds listeners of its own (a CSV stream, a report's record) to a
// request. Qt-free: the window turns the events into queued signals.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decode/record_store.h"
#include "engine/link_status.h"
#include "fetch/fetcher.h"
#include "forward/forwarder.h"
#include "input/frame_dispatch.h"
#include "input/load.h"
#include "input/packet_log.h"
#include "input/tnc_client.h"
#include "input/tnc_reception.h"

namespace korvel {

// Told what the worker does. Every call comes on the worker thread, between
// two whole records; a receiver that shows them must hand them to its own
// thread. The store may be read up to the count an event gives.
class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  // A load: before each file, at most every kProgressMs while a file is
  // read (records: the store's count; lines_to_go: the SatNOGS walk's
  // position, else 0), after each file read whole, and once at the end.
  virtual void FileStarting(const std::string& /*path*/, InputKind /*kind*/) {}
  virtual void LoadProgress(int /*records*/, std::size_t /*lines_to_go*/) {}
  virtual void FileDone(InputKind /*kind*/, int /*records*/) {}
  virtual void LoadFinished(const LoadResult& /*result*/, const LoadCounters& /*counters*/) {}
  // A reception: the link's state whenever it changes (a full capture disk
  // pauses it: kDown with capture_failure, once a wait for room), the count
  // after every read that added records (a receiver coalesces them), and
  // once at the end with the last state (kEnded) and a failure that ended
  // it, if any ("<capture> could not be written: ..."). The beacons they
  // count are those the capture kept.
  virtual void LinkChanged(const LinkStatus& /*status*/) {}
  virtual void RecordsAppended(int /*records*/, const LinkStatus& /*status*/) {}
  virtual void ReceptionEnded(const LinkStatus& /*status*/, const std::string& /*failure*/,
                              const LoadCounters& /*counters*/, const ReceptionCounters& /*link*/) {}
  // Forwarding beside a reception, on a thread of its own: the counts at
  // most every second, a server that could not take a frame, a frame it
  // refused for good, and the end
  // (before ReceptionEnded) with why it could not go on, empty when stopped.
  virtual void ForwardCounted(const ForwardCounts& /*counts*/) {}
  virtual void ForwardUnreachable(const std::string& /*reason*/, int /*retry_seconds*/) {}
  virtual void ForwardRefused(std::int64_t /*unix_ms*/, long /*status*/, const std::string& /*reason*/) {}
  virtual void ForwardNotice(const std::string& /*text*/) {}
  virtual void ForwardEnded(const std::string& /*failure*/) {}
  // A fetch from the SatNOGS database: its progress after every page and
  // every second of a wait, a line worth saying (a wait the server asked
  // for, a try again), and the end.
  virtual void FetchProgressed(const FetchProgress& /*progress*/) {}
  virtual void FetchNotice(const std::string& /*text*/) {}
  virtual void FetchEnded(const FetchResult& /*result*/) {}
};

struct LoadRequest {
  std::vector<FileEntry> files;
  bool keep_records = true;  // into the engine's store
  bool keep_log = true;      // into the engine's packet log
  bool clear_log = false;    // the log starts anew (a SatNOGS load); else it goes on
  // More listeners of the owner's, told after the engine's own.
  std::vector<FrameListener*> frame_listeners;
  std::vector<RecordListener*> record_listeners;
};

struct ReceptionRequest {
  TncAddress address;
  std::string capture_path;  // empty: nothing is captured
  bool sync_capture = true;  // each frame flushed to the disk
  std::uint64_t beacon_limit = 0;  // 0: no limit
  bool keep_records = true;
  bool keep_log = true;
  std::vector<FrameListener*> frame_listeners;
  std::vector<RecordListener*> record_listeners;
  // After each read, on the worker: false ends the reception (an output of
  // the owner's failed).
  std::function<bool()> after_read;
  TncClientOptions link_options;
  // The capture's beacons forwarded as it grows (needs a capture); the
  // forwarder follows the file, which is its queue.
  std::optional<ForwardOptions> forward;
};

class Engine {
 public:
  static constexpr int kProgressMs = 50;

  explicit Engine(EngineEvents& events);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Each starts a job after stopping the one running. The store is emptied
  // here, on the caller's thread, before the worker appends.
  void StartLoad(LoadRequest request);
  // Opens the capture first: when it cannot be opened nothing starts and the
  // reason comes back.
  FileStatus StartReception(ReceptionRequest request);
  // Brings a history file up to date from the SatNOGS database; the store
  // and the log are left as they are.
  void StartFetch(FetchOptions options);

  // Asks the job to end and waits for the worker: a load ends at its next
  // piece (a mebibyte or a hundred lines), a reception after reading what
  // the TNC had sent by then. The job's last event has been sent when this
  // returns.
  void Stop();
  // Asks only (the forwarder too); safe in a signal handler.
  void RequestStop();
  // Waits for the job to end by itself or by a stop.
  void Wait();
  bool Running() const { return running_.load(std::memory_order_acquire); }

  // Readable at any time up to the count an event gave (or RecordCount()).
  const RecordStore& Records() const { return records_; }
  // The packet log, locked against a reception appending to it meanwhile.
  // Not during a load: its listener appends without the lock.
  template <typename F>
  auto WithLog(F&& use) {
    std::lock_guard lock(log_mutex_);
    return use(log_);
  }
  // Stops a job running, then empties the store, and with `clear_log` the
  // packet log.
  void Clear(bool clear_log);

 private:
  void Join();
  void RunLoad(LoadRequest request);
  void RunReception(ReceptionRequest request, std::unique_ptr<class CaptureFile> capture);
  void RunFetch(FetchOptions options);

  EngineEvents& events_;
  RecordStore records_;
  PacketLog log_;
  std::mutex log_mutex_;
  std::string rx_time_;  // nothing resets it between files or loads
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  int stop_pipe_[2] = {-1, -1};  // a byte in it: stop; poll watches it
  Forwarder forwarder_;
  Fetcher fetcher_;
};

}  // namespace korvel
