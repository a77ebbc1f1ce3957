// One submission to the SatNOGS database over HTTP(S), by libcurl: the
// answer sorted into sent, refused for good, or to be tried again.
#pragma once

#include <atomic>
#include <string>

#include "forward/station.h"
#include "net/http_client.h"

namespace korvel {

struct PostAnswer {
  // kFatal: no try can succeed until someone mends the settings (a
  // certificate not trusted, a CA file that does not load, a redirect, an
  // answer over the size cap): forwarding stops, the frames are kept.
  enum class Kind { kSent, kRefused, kRetry, kStopped, kFatal };
  Kind kind = Kind::kRetry;
  long status = 0;          // the HTTP status; 0 when no answer came
  int retry_after_s = -1;   // a Retry-After header's seconds (clamped to a day), else -1
  std::string reason;       // refused: the answer's body, cut to 200 bytes; retry, fatal: why
};

class SubmissionPoster {
 public:
  static constexpr long kConnectTimeoutMs = 10'000;
  static constexpr long kRequestTimeoutMs = 30'000;
  static constexpr std::size_t kReasonLength = 200;

  // `stop` set ends a request in flight (as kStopped) within a moment.
  SubmissionPoster(const Station& station, std::string user_agent, const std::atomic<bool>& stop);

  // 2xx: sent. 408, 429, 5xx, no answer (refused, reset, timed out, name not
  // resolved): to be tried again. A 3xx, a certificate not trusted or a CA
  // file that does not load: fatal. Any other 4xx: refused for good.
  PostAnswer Post(const std::string& body);

 private:
  const Station& station_;
  std::string user_agent_;
  HttpClient client_;
};

}  // namespace korvel
