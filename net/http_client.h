// Requests to the SatNOGS database over HTTP(S), by libcurl, for every job
// that talks to it (forwarding, fetching): TLS always verified, no redirect
// followed, timeouts on the connection and the whole request, every body
// kept within a bound, the token never sent where it could be read, and a
// stop that ends a transfer at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace korvel {

struct HttpRequest {
  std::string url;
  const std::string* form = nullptr;  // set: a POST of this form-encoded body; else a GET
  // Set: "Authorization: Token <token>", sent over https, or over http to
  // this machine without any proxy; any other request carrying it is refused.
  std::string token;
  std::string ca_file;     // empty: the system's certificates
  std::string user_agent;  // "korvel-batch 0.1"
  long connect_timeout_ms = 10'000;
  long request_timeout_ms = 30'000;
  // A 2xx body larger than this ends the request as kFatal: no answer of
  // the database's is that large.
  std::size_t largest_body = std::size_t{1} << 20;
  // Any other status's body serves a message only: its first bytes are
  // kept and the transfer ends there.
  std::size_t largest_error_body = 4096;
  bool compressed = false;  // accept gzip and deflate
};

struct HttpAnswer {
  // kNoAnswer: worth trying again (refused, reset, timed out, a name not
  // resolved). kFatal: no try can succeed until the settings are mended (a
  // certificate not trusted, a CA file that does not load, an answer over
  // the size bound, a request that would show the token).
  enum class Kind { kAnswered, kNoAnswer, kStopped, kFatal };
  Kind kind = Kind::kNoAnswer;
  long status = 0;
  std::string body;
  std::string link;        // the Link header; empty without one
  std::string location;    // where a 3xx points, made absolute; empty without one
  int retry_after_s = -1;  // the Retry-After header's seconds, clamped to kLongestRetryAfter; -1 without
  std::string reason;      // kNoAnswer, kFatal: why, one line
};

class HttpClient {
 public:
  static constexpr int kLongestRetryAfter = 86'400;

  // `stop` set ends a request in flight (as kStopped): at once when a byte
  // is written to `stop_fd`'s pipe as well, else within a tenth of a second.
  explicit HttpClient(const std::atomic<bool>& stop, int stop_fd = -1);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpAnswer Perform(const HttpRequest& request);

 private:
  const std::atomic<bool>& stop_;
  int stop_fd_;
  void* easy_;   // CURL*, kept with the multi handle for the connection's reuse
  void* multi_;  // CURLM*
};

// A Retry-After value: seconds, or an HTTP date (`now` gives the seconds
// to it, 0 for one past); clamped to kLongestRetryAfter however large.
// -1 for anything else.
int RetryAfterSeconds(std::string_view value, std::time_t now);

// 127.0.0.1 (any 127.x.y.z), localhost or [::1]: a host this machine is.
bool IsLoopbackHost(std::string_view host);

// What is wrong with SATNOGS_DB_URL's value, naming the key; empty when it
// is an http:// or https:// address to be used. `carries_token`: plain
// http is taken for this machine only. A user name or password in it is
// refused without being repeated: it would be shown and stored.
std::string DbUrlProblem(const std::string& url, bool carries_token);

// What is wrong with a CA file for SATNOGS_CA_FILE: it cannot be read, or
// holds no PEM certificate. Empty when it can be used.
std::string CaFileProblem(const std::string& path);

// A text as one line for a message: control characters as blanks.
std::string OneLine(std::string text);

}  // namespace korvel
