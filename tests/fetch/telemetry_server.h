// The telemetry endpoint's stand-in (telemetry_server.py) on 127.0.0.1 for
// the fetcher's tests: a made-up satellite's frames in pages, every request
// logged, faults by a script.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "support/script_server.h"

namespace korvel::testing {

// Put before the fault script as "token=<this>," in the server's last argument.
inline constexpr const char* kServerToken = "0123456789abcdef0123456789abcdef01234567";
// The default catalogue number of a HeldFrame, written as the first column of holdings.tsv.
inline constexpr std::uint64_t kSatellite = 99999;

// One frame the server holds.
struct HeldFrame {
  // Written to holdings.tsv as given, with no check or conversion here.
  std::string iso;  // "2021-01-05T22:28:09Z"
  std::string hex;
  std::string observation;  // empty: null
  std::string observer;
  std::uint64_t norad = kSatellite;
};

// One tab-separated line of the request log, split by Requests.
struct LoggedRequest {
  std::string answer;  // "200:3" (page 3), "429", "502:2", "cut:5", "refused", ...
  std::string path;    // as asked, query included
  std::string authorization;
  std::string next;  // the next link's path and query the answer gave; "-" without one
  // The query's parameters, decoded.
  std::map<std::string, std::string> Query() const {
    // A later pair with the same key replaces an earlier one.
    std::map<std::string, std::string> params;
    const std::size_t mark = path.find('?');
    if (mark == std::string::npos) return params;
    std::stringstream split(path.substr(mark + 1));
    for (std::string pair; std::getline(split, pair, '&');) {
      // A pair with no '=' makes equals npos. Then npos + 1 wraps to 0, and the whole pair is both
      // the key and the decoded value.
      const std::size_t equals = pair.find('=');
      int length = 0;
      // A length of 0 makes curl measure the text up to its end. curl_easy_unescape decodes %XX
      // but leaves '+' as it is.
      char* value = curl_easy_unescape(nullptr, pair.c_str() + equals + 1, 0, &length);
      params[pair.substr(0, equals)] = std::string(value, static_cast<std::size_t>(length));
      curl_free(value);
    }
    return params;
  }
};

class TelemetryServer {
 public:
  // Args runs inside server_'s initializer and reads dir_, log_ and cert_. It works only because
  // those members are declared before server_.
  TelemetryServer(const std::filesystem::path& dir, const std::vector<HeldFrame>& holdings,
                  const std::string& script, bool tls = false)
      : dir_(dir), log_(dir / "requests.tsv"), cert_(tls ? (dir / "cert.pem").string() : std::string()),
        server_(Args(holdings, script), dir / "port") {}
  TelemetryServer(const TelemetryServer&) = delete;
  TelemetryServer& operator=(const TelemetryServer&) = delete;

  std::string Url() const {
    // The scheme follows whether a certificate path was given, and the port is the one the script
    // reported.
    return std::string(cert_.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(server_.Port()) + "/api/telemetry/";
  }
  const std::string& Certificate() const { return cert_; }
  // The log is read again on every call, so the result includes requests made so far. A missing
  // log gives an empty list, and missing fields stay empty.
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
  std::vector<std::string> Args(const std::vector<HeldFrame>& holdings, const std::string& script) const {
    // Any log from an earlier server in this folder is removed, so Requests sees only this
    // server's requests.
    std::filesystem::remove(log_);
    const std::string held = (dir_ / "holdings.tsv").string();
    {
      std::ofstream out(held);
      for (const HeldFrame& f : holdings) {
        out << f.norad << '\t' << f.iso << '\t' << f.hex << '\t' << f.observation << '\t' << f.observer << '\n';
      }
    }
    // Argument order: script, port file, log, holdings, then token and script, then the
    // certificate and key for TLS.
    std::vector<std::string> args{std::string(KORVEL_TEST_SOURCE_DIR) + "/fetch/telemetry_server.py",
                                  (dir_ / "port").string(), log_.string(), held,
                                  "token=" + std::string(kServerToken) + "," + script};
    if (!cert_.empty()) {
      // A failed certificate is recorded as a test failure, but the paths are still passed on.
      EXPECT_TRUE(MakeLoopbackCertificate(dir_)) << "openssl could not make a certificate";
      args.insert(args.end(), {cert_, (dir_ / "key.pem").string()});
    }
    return args;
  }

  std::filesystem::path dir_, log_;
  std::string cert_;
  ScriptServer server_;
};

}  // namespace korvel::testing
