// Pages of the database's telemetry endpoint, by the HTTP client every job
// shares (net/http_client.h). The token goes in the Authorization header
// only: never in an address, a message or a log.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/http_client.h"

namespace korvel {

struct PageAnswer {
  // kFatal: no try can succeed until someone mends the settings (a
  // certificate not trusted, a CA file that does not load, an answer over
  // the size cap): the fetch ends at once. A 3xx is answered, as any status.
  enum class Kind { kAnswered, kNoAnswer, kStopped, kFatal };
  Kind kind = Kind::kNoAnswer;
  long status = 0;         // the HTTP status of an answer
  std::string body;        // 2xx: up to kLargestPage bytes; any other status: its first kLargestErrorBody
  std::string link;        // the Link header; empty without one
  std::string location;    // the Location header of a 3xx; empty without one
  int retry_after_s = -1;  // a Retry-After header's seconds (clamped to a day), else -1
  std::string reason;      // no answer, fatal: why ("Connection refused", ...)
};

struct PageClientOptions {
  std::string token;       // the secret; "Authorization: Token <token>"
  std::string ca_file;     // empty: the system's certificates
  std::string user_agent;  // "korvel-batch 0.1"
};

class PageClient {
 public:
  static constexpr long kConnectTimeoutMs = 10'000;
  static constexpr long kRequestTimeoutMs = 120'000;
  // A page of 25 frames is some 20 KB; an answer far larger is no page.
  static constexpr std::size_t kLargestPage = std::size_t{8} << 20;
  // An error's body serves a one-line message only.
  static constexpr std::size_t kLargestErrorBody = 4096;

  // `stop` set, with a byte written to `stop_fd`'s pipe, ends a request in
  // flight (as kStopped) at once.
  PageClient(PageClientOptions options, const std::atomic<bool>& stop, int stop_fd);
  PageAnswer Get(const std::string& url);

 private:
  PageClientOptions options_;
  HttpClient client_;
};

// The first page's address: `endpoint` asked for the satellite's frames
// from `start` to `end` (ISO 8601; either empty for no bound). Empty, with
// `error` set, when `endpoint` is no address.
std::string FirstPageUrl(const std::string& endpoint, std::uint64_t norad_id, const std::string& start,
                         const std::string& end, std::string& error);

// A next link as the server gave it, made absolute against `current`. The
// token goes to the server of `endpoint` only: a link to any other server
// (scheme, host or port) gives empty, with `error` saying so.
std::string NextPageUrl(const std::string& endpoint, const std::string& current, const std::string& next,
                        std::string& error);

}  // namespace korvel
