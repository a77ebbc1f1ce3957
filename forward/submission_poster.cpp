#include "forward/submission_poster.h"

#include <curl/curl.h>

#include <charconv>
#include <ctime>
#include <mutex>

namespace korvel {

namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Collected {
  std::string body;
  std::size_t limit;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto& collected = *static_cast<Collected*>(user);
  const std::size_t n = size * count;
  if (collected.body.size() < collected.limit) {
    collected.body.append(data, std::min(n, collected.limit - collected.body.size()));
  }
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 1 : 0;
}

// Seconds, or an HTTP date; -1 for anything else.
int RetryAfterSeconds(CURL* curl) {
  curl_header* header = nullptr;
  if (curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return -1;
  const std::string_view value(header->value);
  unsigned seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error == std::errc{} && end == value.data() + value.size()) return static_cast<int>(std::min(seconds, 86'400u));
  const time_t when = curl_getdate(header->value, nullptr);
  if (when < 0) return -1;
  const time_t now = std::time(nullptr);
  return when <= now ? 0 : static_cast<int>(std::min<time_t>(when - now, 86'400));
}

// A body as one line for a message: control characters as blanks.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
  }
  return text;
}

}  // namespace

SubmissionPoster::SubmissionPoster(const Station& station, std::string user_agent, const std::atomic<bool>& stop)
    : station_(station), user_agent_(std::move(user_agent)), stop_(stop) {
  InitCurlOnce();
  handle_ = curl_easy_init();
}

SubmissionPoster::~SubmissionPoster() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

PostAnswer SubmissionPoster::Post(const std::string& body) {
  auto* curl = static_cast<CURL*>(handle_);
  PostAnswer answer;
  if (curl == nullptr) {
    answer.reason = "the HTTP library could not start";
    return answer;
  }
  curl_easy_reset(curl);
  Collected collected{{}, kReasonLength};
  // The library's own words name the host and the cause ("Failed to
  // connect to ... Connection refused"), where its error's name says less.
  char error_text[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_URL, station_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!station_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, station_.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop_));
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    answer.kind = PostAnswer::Kind::kStopped;
    return answer;
  }
  if (result != CURLE_OK) {
    answer.reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    return answer;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.retry_after_s = RetryAfterSeconds(curl);
  const long status = answer.status;
  if (status >= 200 && status < 300) {
    answer.kind = PostAnswer::Kind::kSent;
  } else if (status >= 400 && status < 500 && status != 408 && status != 429) {
    answer.kind = PostAnswer::Kind::kRefused;
    answer.reason = OneLine(collected.body);
  } else {
    answer.reason = "answered " + std::to_string(status);
  }
  return answer;
}

}  // namespace korvel
