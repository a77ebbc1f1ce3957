// Forwarding a backlog: a capture of N timed beacons (default 100,000)
// forwarded with no rate limit to a server on 127.0.0.1 that answers 201
// at once, side by side with the yardstick of the same number of bare
// libcurl POSTs of one body on one connection to the same server. Prints
// frames a second for both, how often the mark was replaced (counted by
// inotify on its folder), and the process's peak memory.
//
//   forward_bench [N]
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "forward/forwarder.h"
#include "input/capture_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// HTTP/1.1 with keep-alive, one connection at a time: every request read
// whole (headers, then Content-Length bytes) and answered 201.
class FastServer {
 public:
  FastServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down and closing the listener makes a waiting accept4 fail, so Serve returns and the
  // join can finish; a connection still open keeps Serve in recv until its peer closes.
  ~FastServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/telemetry/"; }
  // An atomic read, since Serve counts on its own thread.
  std::uint64_t Requests() const { return requests_; }

 private:
  // Keeps whatever bytes have arrived in `in` and answers each complete request before reading
  // more, so requests that arrive together are each answered in order.
  void Serve() {
    for (;;) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string in;
      char buffer[65536];
      for (;;) {
        // A request is complete once the blank line has arrived plus Content-Length body bytes:
        // with the blank line at index 100 and Content-Length: 10, it needs 114 bytes, and those
        // are erased so any bytes after them start the next request.
        const std::size_t head_end = in.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          std::size_t length = 0;
          const std::size_t at = in.find("Content-Length: ");
          // The header is matched case-sensitively, and its 16 characters are skipped; stoul stops
          // at the CR after the digits. Without the header, the body counts as empty.
          if (at != std::string::npos && at < head_end) length = std::stoul(in.substr(at + 16));
          if (in.size() >= head_end + 4 + length) {
            in.erase(0, head_end + 4 + length);
            ++requests_;
            static constexpr char kAnswer[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
            if (::send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0) break;
            continue;
          }
        }
        // A closed or failed connection drops any partial request, and the loop goes back to
        // accept the next connection.
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(c);
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> requests_{0};
  std::thread thread_;
};

// VmHWM is the process's peak resident memory in kB; stol skips the spaces and stops before " kB".
// Without that line the result is -1.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Only the last counts reported are kept; main checks their forwarded figure against N.
struct Silent : korvel::ForwardEvents {
  void Unreachable(const std::string& reason, int) override { std::fprintf(stderr, "unreachable: %s\n", reason.c_str()); }
  korvel::ForwardCounts last;
  void Counts(const korvel::ForwardCounts& counts) override { last = counts; }
};

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number gives 0 beacons.
  const int n = argc > 1 ? std::atoi(argv[1]) : 100'000;
  // The process id keeps runs at the same time in separate folders.
  const auto dir = std::filesystem::temp_directory_path() / ("korvel-forward-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string capture = (dir / "cap.kss").string();
  {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < n; ++i) {
      // Each beacon comes after a timestamp frame, 500 ms later than the previous one: beacon 2
      // gets the base plus 1000 ms.
      korvel::AppendKissFrame(korvel::TimestampFrame(1'765'621'293'560ull + 500ull * static_cast<unsigned>(i)), bytes);
      std::vector<std::uint8_t> beacon(75);
      // Byte 0 stays zero; the others vary with beacon and position, e.g. beacon 1, byte 1 is 32,
      // so beacons differ.
      for (std::size_t b = 1; b < beacon.size(); ++b) beacon[b] = static_cast<std::uint8_t>(i * 31 + b);
      korvel::AppendKissFrame(beacon, bytes);
    }
    std::ofstream(capture, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  }
  FastServer server;
  korvel::ForwardOptions options;
  // FORWARD_RATE=0 is the unlimited rate the results line names; the URL points the forwarder at
  // the local server.
  const std::string settings = "CALLSIGN=DL0ABC\nLATITUDE=49.7\nLONGITUDE=8.9\nNORAD_ID=99999\nFORWARD_RATE=0\n"
                               "SATNOGS_DB_URL=" + server.Url() + "\n";
  if (const std::string error = korvel::StationFromSettings(korvel::ParseSettings(settings), options.station);
      !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  options.version = "korvel-batch bench";

  // The yardstick: the same number of bare POSTs of one body.
  const std::string body = korvel::SubmissionBody(options.station, std::vector<std::uint8_t>(74, 0x41), 0, options.version);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, server.Url().c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The callback takes the 201's body and reports it all handled; the unary + turns the lambda
  // into the plain function pointer the variadic setopt needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t c, void*) { return s * c; });
  auto start = Clock::now();
  // One easy handle for every request lets libcurl keep the same connection open.
  for (int i = 0; i < n; ++i) curl_easy_perform(curl);
  const double bare_s = std::chrono::duration<double>(Clock::now() - start).count();
  curl_easy_cleanup(curl);
  // Taken before the forwarder runs, so the last line can set the forwarder's peak beside it.
  const long bare_peak = PeakKb();

  // Every replacement of the mark is a rename onto cap.kss.forwarded.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO);
  std::uint64_t mark_writes = 0;
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    // Aligned so the buffer can be read as inotify_event records.
    alignas(inotify_event) char buffer[1 << 16];
    while (watching) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      // Each record is a header followed by `len` bytes of name, so the next one starts after
      // both.
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len > 0 && std::strcmp(event->name, "cap.kss.forwarded") == 0) ++mark_writes;
        p += sizeof(inotify_event) + event->len;
      }
    }
  });

  korvel::Forwarder forwarder;
  Silent events;
  start = Clock::now();
  const std::string failure = forwarder.Run(capture, options, events);
  const double forward_s = std::chrono::duration<double>(Clock::now() - start).count();
  // Gives the watcher, which sleeps 20 ms whenever nothing is read, time to read the last renames;
  // mark_writes is read only after the join.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  watching = false;
  watcher.join();
  ::close(watch);
  // Removed before the check, so a failed run leaves no folder behind either.
  std::filesystem::remove_all(dir);
  if (!failure.empty() || events.last.forwarded != static_cast<std::uint64_t>(n)) {
    std::fprintf(stderr, "forwarding failed: %s (%llu forwarded)\n", failure.c_str(),
                 static_cast<unsigned long long>(events.last.forwarded));
    return 1;
  }
  std::printf("%-44s | %12s | %10s | %s\n", ("backlog of " + std::to_string(n) + " beacons").c_str(),
              "frames/s", "seconds", "target");
  std::printf("%-44s | %12.0f | %10.2f | %s\n", "bare libcurl POSTs, one body (yardstick)", n / bare_s, bare_s, "-");
  // N = 100,000 in 40 s gives 2,500 frames a second, a pass.
  std::printf("%-44s | %12.0f | %10.2f | %s\n", "forwarder, FORWARD_RATE=0", n / forward_s, forward_s,
              n / forward_s >= 2000 ? ">= 2000: pass" : ">= 2000: FAIL");
  // 150 renames in 40 s give 3.75 a second, a pass.
  std::printf("%-44s | %12.1f | %10llu | %s\n", "mark replaced: a second | in all", mark_writes / forward_s,
              static_cast<unsigned long long>(mark_writes), mark_writes / forward_s <= 5 ? "<= 5/s: pass" : "<= 5/s: FAIL");
  std::printf("%-44s | %9.1f MB | %10s | %s\n", "peak memory of the process (VmHWM)", PeakKb() / 1024.0, "",
              PeakKb() < 30 * 1024 ? "< 30 MB: pass" : "< 30 MB: FAIL");
  std::printf("(peak before the forwarder ran: %.1f MB)\n", bare_peak / 1024.0);
  return 0;
}
