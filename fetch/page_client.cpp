/*
 * Fetches pages of the telemetry endpoint and builds their addresses. Get copies the options into
 * an HttpRequest with fixed timeouts and size caps, hands it to the shared HttpClient, and copies
 * the answer into a PageAnswer. FirstPageUrl and NextPageUrl use libcurl's URL API, and each calls
 * InitCurlOnce before making a handle. NextPageUrl returns an address only when its scheme, host
 * and port match the endpoint's.
 */
#include "fetch/page_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <memory>
#include <mutex>

namespace korvel {

namespace {

// curl_global_init runs once per process, on the first call from any thread; std::call_once makes
// concurrent first callers wait until it has finished.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The handle is null when curl_url cannot allocate, and curl_url_cleanup frees it when it goes out
// of scope.
UrlHandle NewUrl() { return UrlHandle(curl_url(), &curl_url_cleanup); }

// A missing part or a failed get gives empty, so callers cannot tell an absent part from an empty
// one.
std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Scheme, host and port: where a request goes.
std::string Origin(CURLU* url) {
  return Lower(Part(url, CURLUPART_SCHEME)) + "://" + Lower(Part(url, CURLUPART_HOST)) + ":" +
         Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

}  // namespace

PageClient::PageClient(PageClientOptions options, const std::atomic<bool>& stop, int stop_fd)
    : options_(std::move(options)), client_(stop, stop_fd) {}

PageAnswer PageClient::Get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.token = options_.token;
  request.ca_file = options_.ca_file;
  request.user_agent = options_.user_agent;
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.request_timeout_ms = kRequestTimeoutMs;
  request.largest_body = kLargestPage;
  request.largest_error_body = kLargestErrorBody;
  request.compressed = true;
  HttpAnswer answer = client_.Perform(request);
  PageAnswer page;
  // Each HttpAnswer kind maps to the PageAnswer kind of the same name.
  switch (answer.kind) {
    case HttpAnswer::Kind::kAnswered: page.kind = PageAnswer::Kind::kAnswered; break;
    case HttpAnswer::Kind::kNoAnswer: page.kind = PageAnswer::Kind::kNoAnswer; break;
    case HttpAnswer::Kind::kStopped: page.kind = PageAnswer::Kind::kStopped; break;
    case HttpAnswer::Kind::kFatal: page.kind = PageAnswer::Kind::kFatal; break;
  }
  page.status = answer.status;
  page.body = std::move(answer.body);
  page.link = std::move(answer.link);
  page.location = std::move(answer.location);
  page.retry_after_s = answer.retry_after_s;
  page.reason = std::move(answer.reason);
  return page;
}
std::string FirstPageUrl(const std::string& endpoint, std::uint64_t norad_id, const std::string& start,
                         const std::string& end, std::string& error) {
  InitCurlOnce();
  const UrlHandle url = NewUrl();
  if (!url || curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) {
    error = "\"" + endpoint + "\" is no address";
    return {};
  }
  // Each parameter is URL-encoded and appended to the query, with '&' between parameters; a failed
  // append is ignored.
  const auto add = [&](const std::string& parameter) {
    curl_url_set(url.get(), CURLUPART_QUERY, parameter.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
  };
  add("satellite=" + std::to_string(norad_id));
  // An empty bound leaves its parameter out entirely.
  if (!start.empty()) add("start=" + start);
  if (!end.empty()) add("end=" + end);
  return Part(url.get(), CURLUPART_URL);
}

std::string NextPageUrl(const std::string& endpoint, const std::string& current, const std::string& next,
                        std::string& error) {
  InitCurlOnce();
  const UrlHandle base = NewUrl();
  const UrlHandle target = NewUrl();
  // Setting `next` on a handle that already holds `current` resolves it against `current`, so a
  // relative link such as "?cursor=x" keeps current's scheme, host and path.
  if (!base || !target || curl_url_set(base.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_URL, next.c_str(), 0) != CURLUE_OK) {
    error = "the next page's address is none";
    return {};
  }
  // A link carrying a user part is refused even on the same origin.
  if (Origin(base.get()) != Origin(target.get()) || !Part(target.get(), CURLUPART_USER).empty()) {
    error = "the next page is on another server than SATNOGS_DB_URL's; the token goes to that one only";
    return {};
  }
  // An absolute link is followed as given, byte for byte.
  const UrlHandle alone = NewUrl();
  // Parsing `next` alone succeeds only when it is absolute; only a relative link takes curl's
  // resolved form.
  if (alone && curl_url_set(alone.get(), CURLUPART_URL, next.c_str(), 0) == CURLUE_OK) return next;
  return Part(target.get(), CURLUPART_URL);
}

}  // namespace korvel
