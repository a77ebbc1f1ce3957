// The HTTP client every job shares, against a peer on 127.0.0.1 that
// answers as told: bodies within bounds, redirects reported and not
// followed, Retry-After clamped, certificates, and the token kept from
// proxies.
#include "net/http_client.h"

#include <curl/curl.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/script_server.h"
#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "secret0123456789";

class Peer {
 public:
  explicit Peer(const fs::path& dir, bool tls = false)
      : log_(dir / (tls ? "tls.log" : "requests.log")),
        server_(Args(dir, tls), dir / (tls ? "tls.port" : "port")),
        base_(std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_.Port())) {}
  // "/path?query" on this peer.
  std::string Url(const std::string& path_and_query) const { return base_ + path_and_query; }
  int Port() const { return server_.Port(); }
  // Each request's "METHOD PATH AUTHORIZATION".
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::vector<std::string> Args(const fs::path& dir, bool tls) {
    fs::remove(log_);
    std::vector<std::string> args{std::string(KORVEL_TEST_SOURCE_DIR) + "/net/http_peer.py",
                                  (dir / (tls ? "tls.port" : "port")).string(), log_.string()};
    if (tls) {
      EXPECT_TRUE(testing::MakeLoopbackCertificate(dir)) << "openssl could not make a certificate";
      args.insert(args.end(), {(dir / "cert.pem").string(), (dir / "key.pem").string()});
    }
    return args;
  }

  fs::path log_;
  testing::ScriptServer server_;
  std::string base_;
};

HttpAnswer Get(const std::string& url, const std::string& token = {}, const std::string& ca_file = {}) {
  static const std::atomic<bool> never{false};
  HttpClient client(never);
  HttpRequest request;
  request.url = url;
  request.token = token;
  request.ca_file = ca_file;
  request.user_agent = "korvel-batch 0.1";
  request.largest_body = 64 * 1024;
  return client.Perform(request);
}

TEST(HttpClient, RetryAfterIsClampedAndNeverIgnored) {
  const std::time_t now = 1'700'000'000;
  char soon[64], past[64];
  for (auto [text, when] : {std::pair{soon, now + 5}, std::pair{past, now - 5}}) {
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    std::strftime(text, sizeof soon, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  }
  const struct {
    std::string value;
    int seconds;
  } cases[] = {
      {"0", 0}, {"120", 120}, {" 7 ", 7}, {"86400", 86'400}, {"99999", 86'400}, {"1000000000000", 86'400},
      {"99999999999999999999999999", 86'400}, {soon, 5}, {past, 0}, {"", -1}, {"soon", -1}, {"-5", -1}, {"1.5", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << c.value;
}

TEST(HttpClient, OnlyAFullDottedQuadOf127IsThisMachine) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "[::1]"}) EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (const char* host : {"127.1", "2130706433", "127.0.0.1.5", "127.0.0.256", "128.0.0.1", "0x7f.0.0.1", "127.0.0.",
                           "localhost.example.org", "[::2]", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(HttpClient, SettingsOfTheEndpointAndCertificatesAreCheckedBeforeUse) {
  EXPECT_EQ(DbUrlProblem("https://db.example.org/api/telemetry/", true), "");
  EXPECT_EQ(DbUrlProblem("http://127.0.0.1:8000/api/telemetry/", true), "");
  EXPECT_EQ(DbUrlProblem("http://db.example.org/api/telemetry/", false), "");
  EXPECT_EQ(DbUrlProblem("http://db.example.org/api/telemetry/", true).rfind("SATNOGS_DB_URL=\"http://db.example.org/api/telemetry/\" would send the token in the clear", 0), 0u);
  for (const char* url : {"https://me:hunter2@db.example.org/api/telemetry/", "https://me@db.example.org/"}) {
    const std::string problem = DbUrlProblem(url, false);
    EXPECT_EQ(problem.rfind("SATNOGS_DB_URL holds a user name or password", 0), 0u) << problem;
    EXPECT_EQ(problem.find("hunter2"), std::string::npos) << "a password is never repeated";
  }
  EXPECT_NE(DbUrlProblem("ftp://db.example.org/", false).find("is no http:// or https:// address"), std::string::npos);

  const fs::path dir = testing::FreshTestFolder("net_");
  std::ofstream(dir / "notes.txt") << "# a CA file for a private server; empty: the system's\n";
  std::ofstream(dir / "ca.pem") << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(CaFileProblem((dir / "ca.pem").string()), "");
  EXPECT_EQ(CaFileProblem((dir / "missing.pem").string()), "No such file or directory");
  EXPECT_EQ(CaFileProblem(dir.string()), "no regular file");
  EXPECT_NE(CaFileProblem((dir / "notes.txt").string()).find("no PEM certificate"), std::string::npos);
}

// What a broken or hostile peer answers stays within bounds and says what
// it is.
TEST(HttpClient, AnswersAreBoundedAndRedirectsReported) {
  const fs::path dir = testing::FreshTestFolder("net_");
  const Peer peer(dir);

  // 8 MB of "[" with an error: its first 4 KB serve the message.
  for (const char* stream : {"0", "1"}) {
    const HttpAnswer error = Get(peer.Url("/e?status=400&body=bracket:8000000&stream=") + stream);
    ASSERT_EQ(error.kind, HttpAnswer::Kind::kAnswered) << error.reason;
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.body, std::string(4096, '['));
  }
  const HttpAnswer large = Get(peer.Url("/big?body=x:200000"));
  EXPECT_EQ(large.kind, HttpAnswer::Kind::kFatal);
  EXPECT_NE(large.reason.find("an answer larger than"), std::string::npos) << large.reason;
  const HttpAnswer fits = Get(peer.Url("/fits?body=x:65536"));
  EXPECT_EQ(fits.kind, HttpAnswer::Kind::kAnswered);
  EXPECT_EQ(fits.body.size(), 65536u);

  const HttpAnswer moved = Get(peer.Url("/old?status=301&location=/api/telemetry/"));
  ASSERT_EQ(moved.kind, HttpAnswer::Kind::kAnswered);
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.location, peer.Url("/api/telemetry/"));
  EXPECT_EQ(peer.Requests().size(), 5u) << "the redirect is not followed";

  const HttpAnswer throttled = Get(peer.Url("/t?status=429&retry_after=1000000000000"));
  EXPECT_EQ(throttled.retry_after_s, HttpClient::kLongestRetryAfter);

  // A failure that stays the same reads the same at every try: no timings.
  const HttpAnswer closed = Get("http://127.0.0.1:1/api/telemetry/");
  ASSERT_EQ(closed.kind, HttpAnswer::Kind::kNoAnswer);
  EXPECT_EQ(closed.reason, "Failed to connect to 127.0.0.1 port 1: Couldn't connect to server");
}

// Plain http goes to this machine only, and never through a proxy, which
// would read the token.
TEST(HttpClient, TheTokenNeverPassesAProxyOrThePlainNetwork) {
  const fs::path dir = testing::FreshTestFolder("net_");
  const Peer server(dir);
  const fs::path proxy_dir = dir / "proxy";
  fs::create_directories(proxy_dir);
  const Peer proxy(proxy_dir);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
  for (const char* variable : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    ::setenv(variable, proxy_url.c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const HttpAnswer answer = Get("http://" + host + ":" + std::to_string(server.Port()) + "/api/telemetry/", kToken);
    EXPECT_EQ(answer.kind, HttpAnswer::Kind::kAnswered) << host << ": " << answer.reason;
  }
  const HttpAnswer far = Get("http://db.example.org/api/telemetry/", kToken);
  EXPECT_EQ(far.kind, HttpAnswer::Kind::kFatal);
  EXPECT_NE(far.reason.find("in the clear"), std::string::npos) << far.reason;
  for (const char* variable : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(variable);

  EXPECT_EQ(proxy.Requests(), std::vector<std::string>{}) << "the proxy saw a request";
  EXPECT_EQ(server.Requests(), std::vector<std::string>(2, std::string("GET\t/api/telemetry/\tToken ") + kToken));
}

// A certificate that is not trusted, or a CA file that does not load, ends
// a job at once: no retry can mend either.
TEST(HttpClient, CertificatesNotTrustedAreFatal) {
  const fs::path dir = testing::FreshTestFolder("net_");
  const Peer peer(dir, true);
  const std::string url = peer.Url("/api/telemetry/");
  std::ofstream(dir / "empty.pem") << "";

  const HttpAnswer untrusted = Get(url);
  EXPECT_EQ(untrusted.kind, HttpAnswer::Kind::kFatal);
  EXPECT_NE(untrusted.reason.find("not trusted by this system's certificates"), std::string::npos) << untrusted.reason;
  const HttpAnswer unloadable = Get(url, {}, (dir / "empty.pem").string());
  EXPECT_EQ(unloadable.kind, HttpAnswer::Kind::kFatal) << unloadable.reason;
  const HttpAnswer trusted = Get(url, kToken, (dir / "cert.pem").string());
  EXPECT_EQ(trusted.kind, HttpAnswer::Kind::kAnswered) << trusted.reason;
  EXPECT_EQ(trusted.status, 200);
}

}  // namespace
}  // namespace korvel
