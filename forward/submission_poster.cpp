/*
 * Sends one submission body to the station's URL with fixed timeouts and sorts the client's answer
 * into a PostAnswer kind. Transport results map straight across. Only a real HTTP answer is
 * classed by its status, and then the reason is rewritten for a redirect, taken from the body for
 * a refusal, or set to the status for a retry.
 */
#include "forward/submission_poster.h"

namespace korvel {

SubmissionPoster::SubmissionPoster(const Station& station, std::string user_agent, const std::atomic<bool>& stop)
    : station_(station), user_agent_(std::move(user_agent)), client_(stop) {}

PostAnswer SubmissionPoster::Post(const std::string& body) {
  HttpRequest request;
  request.url = station_.url;
  request.form = &body;
  request.ca_file = station_.ca_file;
  request.user_agent = user_agent_;
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.request_timeout_ms = kRequestTimeoutMs;
  request.largest_error_body = kReasonLength;
  const HttpAnswer answer = client_.Perform(request);
  PostAnswer post;
  post.status = answer.status;
  post.retry_after_s = answer.retry_after_s;
  // The status, Retry-After and reason are copied first, so the transport cases below return them
  // unchanged.
  post.reason = answer.reason;
  switch (answer.kind) {
    case HttpAnswer::Kind::kStopped:
      post.kind = PostAnswer::Kind::kStopped;
      return post;
    case HttpAnswer::Kind::kFatal:
      post.kind = PostAnswer::Kind::kFatal;
      return post;
    case HttpAnswer::Kind::kNoAnswer:
      post.kind = PostAnswer::Kind::kRetry;
      return post;
    case HttpAnswer::Kind::kAnswered:
      break;
  }
  const long status = answer.status;
  if (status >= 200 && status < 300) {
    post.kind = PostAnswer::Kind::kSent;
  } else if (status >= 300 && status < 400) {
    // Redirects are not followed: a POST would not survive one, and the
    // frames would go where the settings do not say.
    post.kind = PostAnswer::Kind::kFatal;
    post.reason = "answered " + std::to_string(status) +
                  (answer.location.empty() ? ", pointing nowhere" : ", pointing to " + answer.location) +
                  ": SATNOGS_DB_URL must be the endpoint's own address";
  } else if (status >= 400 && status < 500 && status != 408 && status != 429) {
    post.kind = PostAnswer::Kind::kRefused;
    post.reason = OneLine(answer.body);
  } else {
    post.kind = PostAnswer::Kind::kRetry;
    post.reason = "answered " + std::to_string(status);
  }
  return post;
}

}  // namespace korvel
