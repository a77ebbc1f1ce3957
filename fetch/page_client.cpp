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

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Received {
  std::string body;
  bool too_large = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  const std::size_t n = size * count;
  if (received.body.size() + n > PageClient::kLargestPage) {
    received.too_large = true;
    return 0;  // ends the transfer
  }
  received.body.append(data, n);
  return n;
}

std::string Header(CURL* curl, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  return header->value;
}

// Seconds, or an HTTP date; -1 for anything else.
int RetryAfterSeconds(const std::string& value) {
  if (value.empty()) return -1;
  unsigned seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error == std::errc{} && end == value.data() + value.size()) return static_cast<int>(std::min(seconds, 86'400u));
  const time_t when = curl_getdate(value.c_str(), nullptr);
  if (when < 0) return -1;
  const time_t now = std::time(nullptr);
  return when <= now ? 0 : static_cast<int>(std::min<time_t>(when - now, 86'400));
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle NewUrl() { return UrlHandle(curl_url(), &curl_url_cleanup); }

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
    : options_(std::move(options)), stop_(stop), stop_fd_(stop_fd) {
  InitCurlOnce();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  headers_ = curl_slist_append(nullptr, ("Authorization: Token " + options_.token).c_str());
}

PageClient::~PageClient() {
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_easy_cleanup(static_cast<CURL*>(easy_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

PageAnswer PageClient::Get(const std::string& url) {
  auto* curl = static_cast<CURL*>(easy_);
  auto* multi = static_cast<CURLM*>(multi_);
  PageAnswer answer;
  if (curl == nullptr || multi == nullptr || headers_ == nullptr) {
    answer.reason = "the HTTP library could not start";
    return answer;
  }
  curl_easy_reset(curl);
  Received received;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    answer.reason = "the HTTP library could not start";
    return answer;
  }
  const auto stopped = [&] {
    curl_multi_remove_handle(multi, curl);
    answer.kind = PageAnswer::Kind::kStopped;
    return answer;
  };
  int running = 1;
  while (running > 0) {
    if (stop_.load(std::memory_order_relaxed)) return stopped();
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) break;
    curl_waitfd stop_wait{stop_fd_, CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi, &stop_wait, 1, 1000, nullptr);
  }
  CURLcode result = CURLE_FAILED_INIT;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
  }
  curl_multi_remove_handle(multi, curl);
  if (result != CURLE_OK) {
    answer.reason = received.too_large ? "an answer larger than " + std::to_string(kLargestPage >> 20) +
                                             " MiB: no page of frames is that large"
                    : error_text[0] != '\0' ? std::string(error_text)
                                            : std::string(curl_easy_strerror(result));
    return answer;
  }
  answer.kind = PageAnswer::Kind::kAnswered;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(received.body);
  answer.link = Header(curl, "Link");
  answer.retry_after_s = RetryAfterSeconds(Header(curl, "Retry-After"));
  return answer;
}

std::string FirstPageUrl(const std::string& endpoint, std::uint64_t norad_id, const std::string& start,
                         const std::string& end, std::string& error) {
  InitCurlOnce();
  const UrlHandle url = NewUrl();
  if (!url || curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) {
    error = "\"" + endpoint + "\" is no address";
    return {};
  }
  const auto add = [&](const std::string& parameter) {
    curl_url_set(url.get(), CURLUPART_QUERY, parameter.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
  };
  add("satellite=" + std::to_string(norad_id));
  if (!start.empty()) add("start=" + start);
  if (!end.empty()) add("end=" + end);
  return Part(url.get(), CURLUPART_URL);
}

std::string NextPageUrl(const std::string& endpoint, const std::string& current, const std::string& next,
                        std::string& error) {
  InitCurlOnce();
  const UrlHandle base = NewUrl();
  const UrlHandle target = NewUrl();
  if (!base || !target || curl_url_set(base.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_URL, next.c_str(), 0) != CURLUE_OK) {
    error = "the next page's address is none";
    return {};
  }
  if (Origin(base.get()) != Origin(target.get()) || !Part(target.get(), CURLUPART_USER).empty()) {
    error = "the next page is on another server than SATNOGS_DB_URL's; the token goes to that one only";
    return {};
  }
  // An absolute link is followed as given, byte for byte.
  const UrlHandle alone = NewUrl();
  if (alone && curl_url_set(alone.get(), CURLUPART_URL, next.c_str(), 0) == CURLUE_OK) return next;
  return Part(target.get(), CURLUPART_URL);
}

}  // namespace korvel
