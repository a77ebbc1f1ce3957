/*
 * Sends one HTTP or HTTPS request at a time for an HttpClient, through libcurl's multi interface
 * so that a set stop flag or a readable stop descriptor can end the wait. Perform checks the
 * address first (http or https only, no user or password, a token only over https or to this
 * machine), sets every option afresh on the reused easy handle, lets Collect gather the body under
 * size limits, then turns the result into a stopped, fatal or answered HttpAnswer. The free
 * functions beside it check a database address and a CA file before use, and make library and
 * server text fit on one line.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>

namespace korvel {

namespace {

// curl_global_init must run before any other libcurl call; Split and the constructor both call
// this, so either may come first.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by Perform and the write callback for a single transfer; curl and request are borrowed
// and must outlive it.
struct Received {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  std::string body;
  bool too_large = false;  // a 2xx body past largest_body
  bool cut = false;        // another status's body, ended at largest_error_body
};

// The status is read on every chunk: a 2xx body is kept whole up to largest_body, and a chunk that
// would pass it ends the transfer without keeping any of it. Any other status keeps only its first
// largest_error_body bytes. Returning less than size*count makes libcurl stop with
// CURLE_WRITE_ERROR, which Perform tells apart by too_large and cut.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(received.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) {
    if (received.body.size() + n > received.request->largest_body) {
      received.too_large = true;
      return 0;  // ends the transfer
    }
    received.body.append(data, n);
    return n;
  }
  // The room left under the error limit, never negative: with a limit of 100 and 80 bytes held, a
  // 50-byte chunk adds 20 bytes, sets cut and stops the transfer.
  const std::size_t room = received.request->largest_error_body - std::min(received.body.size(), received.request->largest_error_body);
  received.body.append(data, std::min(n, room));
  if (n <= room) return n;
  received.cut = true;
  return 0;
}

// The first instance of the named header in the response to the last request (-1); empty when the
// header is absent or the lookup fails.
std::string Header(CURL* curl, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  return header->value;
}

// The part is copied so that libcurl's buffer can be freed at once; empty when the URL lacks that
// part.
std::string Part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

// ASCII only, independent of the locale.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct UrlParts {
  bool parsed = false;
  std::string scheme, host, user, password;
};

// Scheme and host are lowercased so that the comparisons with "http" and "localhost" ignore case;
// user and password are kept as written, since only their presence matters. parsed stays false
// when libcurl cannot read the text as a URL.
UrlParts Split(const std::string& url) {
  InitCurlOnce();
  UrlParts parts;
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return parts;
  parts.parsed = true;
  parts.scheme = Lower(Part(handle.get(), CURLUPART_SCHEME));
  parts.host = Lower(Part(handle.get(), CURLUPART_HOST));
  parts.user = Part(handle.get(), CURLUPART_USER);
  parts.password = Part(handle.get(), CURLUPART_PASSWORD);
  return parts;
}

// Errors of the TLS layer that another try cannot mend: the peer is not who
// it says, or our own certificates cannot be used.
bool CertificateError(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

// Whole mebibytes, rounded down: 1.5 MiB reads "1 MiB".
std::string Mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The library's words without the figures that differ from try to try
// ("after 1 ms", "with 0 bytes received"): a failure that stays the same
// reads the same, and is said once.
std::string WithoutTimings(const std::string& text) {
  static const std::regex timings(R"( after [0-9]+ (ms|milliseconds)| with [0-9]+ (out of [0-9]+ )?bytes received)");
  return std::regex_replace(text, timings, "");
}

}  // namespace

// Each control byte and DEL becomes a space, so text from the library, a server or a setting
// cannot break a log line; bytes from 0x80 up are left as they are.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
  }
  return text;
}

// -1 when the header is absent, blank, or a date libcurl cannot read; otherwise the seconds
// counted from `now`, 0 for a date already past, never more than kLongestRetryAfter.
int RetryAfterSeconds(std::string_view value, std::time_t now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return -1;
  // Only digits means a count of seconds; any other text is tried as an HTTP date.
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // However many digits: a server that asks for ages gets the longest wait.
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc{} || seconds > static_cast<std::uint64_t>(HttpClient::kLongestRetryAfter)) {
      return HttpClient::kLongestRetryAfter;
    }
    return static_cast<int>(seconds);
  }
  const std::string date(value);
  const time_t when = curl_getdate(date.c_str(), nullptr);
  if (when < 0) return -1;
  if (when <= now) return 0;
  // The subtraction is done in 64 bits before the cap, so a date far ahead cannot overflow the
  // int.
  return static_cast<int>(std::min<std::int64_t>(std::int64_t{when} - now, HttpClient::kLongestRetryAfter));
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // A full dotted quad, 127 first.
  int parts = 0;
  int first = -1;
  const char* p = host.data();
  const char* const end = p + host.size();
  while (p != end) {
    unsigned value = 0;
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc{} || next == p || next - p > 3 || value > 255) return false;
    if (first < 0) first = static_cast<int>(value);
    ++parts;
    p = next;
    if (p == end) break;
    // A dot must follow each part but the last, and a part must follow each dot, so an empty or
    // trailing part makes the check false.
    if (*p++ != '.' || p == end) return false;
  }
  return parts == 4 && first == 127;
}

// The complaint about a database address, empty when it is fine. Credentials are checked before
// the address is quoted into any message, so they never appear in one.
std::string DbUrlProblem(const std::string& url, bool carries_token) {
  const UrlParts parts = Split(url);
  if (!parts.user.empty() || !parts.password.empty()) {
    return "SATNOGS_DB_URL holds a user name or password; they would be shown and stored: leave them out of the "
           "address";
  }
  const std::string quoted = "SATNOGS_DB_URL=\"" + url + "\"";
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return quoted + " holds a blank or a control character";
  }
  if (!parts.parsed || (parts.scheme != "http" && parts.scheme != "https")) {
    return quoted + " is no http:// or https:// address";
  }
  // Perform applies the same rule to each request; this catches a bad setting before any request
  // is made.
  if (carries_token && parts.scheme == "http" && !IsLoopbackHost(parts.host)) {
    return quoted + " would send the token in the clear: https:// only (http:// to this machine alone)";
  }
  return {};
}

// Empty when `path` is a regular file whose first 4 MiB hold a PEM certificate header; otherwise
// the reason. O_NONBLOCK keeps open from blocking on a FIFO, which the fstat check then refuses.
std::string CaFileProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return "no regular file";
  }
  // A bundle of every public CA is some 200 KB; the first certificate is
  // all there is to look for.
  constexpr std::size_t kLookAt = std::size_t{4} << 20;
  std::string text(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kLookAt), '\0');
  std::size_t got = 0;
  // Reads until the buffer is full, the file ends or a read fails; a short read is judged on the
  // bytes that arrived.
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return "no PEM certificate in it (\"-----BEGIN CERTIFICATE-----\")";
  }
  return {};
}

// Either handle may be null when libcurl cannot start, and Perform then fails at once. The same
// easy and multi handles are used by every call to Perform.
HttpClient::HttpClient(const std::atomic<bool>& stop, int stop_fd) : stop_(stop), stop_fd_(stop_fd) {
  InitCurlOnce();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
}

HttpClient::~HttpClient() {
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_easy_cleanup(static_cast<CURL*>(easy_));
}

HttpAnswer HttpClient::Perform(const HttpRequest& request) {
  auto* curl = static_cast<CURL*>(easy_);
  auto* multi = static_cast<CURLM*>(multi_);
  HttpAnswer answer;
  const auto fatal = [&](std::string reason) {
    answer.kind = HttpAnswer::Kind::kFatal;
    answer.reason = std::move(reason);
    return answer;
  };
  if (curl == nullptr || multi == nullptr) return fatal("the HTTP library could not start");
  const UrlParts parts = Split(request.url);
  if (!parts.parsed || (parts.scheme != "http" && parts.scheme != "https")) {
    return fatal("\"" + OneLine(request.url) + "\" is no http:// or https:// address");
  }
  if (!parts.user.empty() || !parts.password.empty()) return fatal("an address with a user name or password");
  const bool loopback = IsLoopbackHost(parts.host);
  if (!request.token.empty() && parts.scheme == "http" && !loopback) {
    return fatal("the token would cross the network in the clear: https:// only (http:// to this machine alone)");
  }
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      request.token.empty() ? nullptr : curl_slist_append(nullptr, ("Authorization: Token " + request.token).c_str()),
      &curl_slist_free_all);
  if (!request.token.empty() && !headers) return fatal("the HTTP library could not start");

  // Clears every option left by the previous request, so that no form, CA file or NOPROXY setting
  // carries over to this one.
  curl_easy_reset(curl);
  Received received{curl, &request, {}, false, false};
  // The library's own words name the host and the cause ("Failed to
  // connect to ... Connection refused"), where its error's name says less.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.form != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.form->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form->size()));
  }
  // This machine is reached directly: a proxy would read plain http, the
  // token in it too.
  if (loopback) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (request.compressed) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.request_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return fatal("the HTTP library could not start");

  int running = 1;
  bool stopped = false;
  // The stop flag is checked between steps; curl_multi_poll waits at most 1 s when a stop
  // descriptor can wake it, otherwise 100 ms, so a stop is noticed within that time.
  while (running > 0) {
    if (stop_.load(std::memory_order_relaxed)) {
      stopped = true;
      break;
    }
    if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
    curl_waitfd stop_wait{stop_fd_, CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi, &stop_wait, stop_fd_ >= 0 ? 1 : 0, stop_fd_ >= 0 ? 1000 : 100, nullptr);
  }
  CURLcode result = CURLE_FAILED_INIT;
  int left = 0;
  // Drains every message; only the DONE message for this handle gives the result, which stays
  // CURLE_FAILED_INIT when the loop broke on a multi error before any arrived.
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
  }
  curl_multi_remove_handle(multi, curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
  if (stopped) {
    answer.kind = HttpAnswer::Kind::kStopped;
    return answer;
  }
  if (received.too_large) {
    return fatal("an answer larger than " + Mebibytes(request.largest_body) + ": no answer of the database's is that large");
  }
  // A write error that came from cutting an error body is no failure: the status and the shortened
  // body are still answered. Other failures that are not certificate errors return with only a
  // reason, so the caller can try again.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && received.cut)) {
    answer.reason =
        WithoutTimings(OneLine(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result))));
    if (CertificateError(result)) {
      return fatal(answer.reason + (request.ca_file.empty()
                                        ? "; the server's certificate is not trusted by this system's certificates"
                                        : "; the server's certificate is not trusted by SATNOGS_CA_FILE"));
    }
    return answer;
  }
  answer.kind = HttpAnswer::Kind::kAnswered;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(received.body);
  answer.link = Header(curl, "Link");
  // -1 when the server sent no usable Retry-After.
  answer.retry_after_s = RetryAfterSeconds(Header(curl, "Retry-After"), std::time(nullptr));
  // For a 3xx status, the target libcurl resolved from the Location header is preferred, and the
  // raw header is the fallback.
  if (answer.status >= 300 && answer.status < 400) {
    char* target = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
      answer.location = OneLine(target);
    } else {
      answer.location = OneLine(Header(curl, "Location"));
    }
  }
  return answer;
}

}  // namespace korvel
