// The telemetry endpoint's stand-in (telemetry_server.py) on 127.0.0.1 for
// the fetcher's tests: a made-up satellite's frames in pages, every request
// logged, faults by a script.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace korvel::testing {

inline constexpr const char* kServerToken = "0123456789abcdef0123456789abcdef01234567";
inline constexpr std::uint64_t kSatellite = 99999;

// One frame the server holds.
struct HeldFrame {
  std::string iso;  // "2021-01-05T22:28:09Z"
  std::string hex;
  std::string observation;  // empty: null
  std::string observer;
  std::uint64_t norad = kSatellite;
};

struct LoggedRequest {
  std::string answer;  // "200:3" (page 3), "429", "502:2", "cut:5", "refused", ...
  std::string path;    // as asked, query included
  std::string authorization;
  std::string next;  // the next link's path and query the answer gave; "-" without one
  // The query's parameters, decoded.
  std::map<std::string, std::string> Query() const {
    std::map<std::string, std::string> params;
    const std::size_t mark = path.find('?');
    if (mark == std::string::npos) return params;
    std::stringstream split(path.substr(mark + 1));
    for (std::string pair; std::getline(split, pair, '&');) {
      const std::size_t equals = pair.find('=');
      int length = 0;
      char* value = curl_easy_unescape(nullptr, pair.c_str() + equals + 1, 0, &length);
      params[pair.substr(0, equals)] = std::string(value, static_cast<std::size_t>(length));
      curl_free(value);
    }
    return params;
  }
};

class TelemetryServer {
 public:
  TelemetryServer(const std::filesystem::path& dir, const std::vector<HeldFrame>& holdings,
                  const std::string& script, bool tls = false)
      : dir_(dir), port_file_(dir / "port"), log_(dir / "requests.tsv") {
    std::filesystem::remove(port_file_);
    std::filesystem::remove(log_);
    const std::string held = (dir / "holdings.tsv").string();
    {
      std::ofstream out(held);
      for (const HeldFrame& f : holdings) {
        out << f.norad << '\t' << f.iso << '\t' << f.hex << '\t' << f.observation << '\t' << f.observer << '\n';
      }
    }
    std::vector<std::string> args{"python3", std::string(KORVEL_TEST_SOURCE_DIR) + "/fetch/telemetry_server.py",
                                  port_file_.string(), log_.string(), held,
                                  "token=" + std::string(kServerToken) + "," + script};
    if (tls) {
      cert_ = (dir / "cert.pem").string();
      const std::string key = (dir / "key.pem").string();
      const std::string make =
          "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
          "-days 1 -keyout " + key + " -out " + cert_ + " 2>/dev/null";
      EXPECT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
      args.insert(args.end(), {cert_, key});
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 400 && !std::filesystem::exists(port_file_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::ifstream(port_file_) >> port_;
    EXPECT_GT(port_, 0) << "the test server did not start";
  }
  ~TelemetryServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  TelemetryServer(const TelemetryServer&) = delete;
  TelemetryServer& operator=(const TelemetryServer&) = delete;

  std::string Url() const {
    return std::string(cert_.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + "/api/telemetry/";
  }
  const std::string& Certificate() const { return cert_; }
  std::vector<LoggedRequest> Requests() const {
    std::vector<LoggedRequest> requests;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      LoggedRequest request;
      std::stringstream split(line);
      std::getline(split, request.answer, '\t');
      std::getline(split, request.path, '\t');
      std::getline(split, request.authorization, '\t');
      std::getline(split, request.next, '\t');
      requests.push_back(request);
    }
    return requests;
  }

 private:
  std::filesystem::path dir_, port_file_, log_;
  std::string cert_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace korvel::testing
