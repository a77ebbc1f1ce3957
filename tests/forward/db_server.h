// The SatNOGS database's stand-in for the tests (db_server.py) on
// 127.0.0.1: every request recorded, answered from a script.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/script_server.h"

namespace korvel::testing {

class DbServer {
 public:
  // log_ is declared before server_, so it is set by the time Args receives it.
  DbServer(const std::filesystem::path& dir, const std::string& answers, const std::string& cert = {}, const std::string& key = {})
      : log_(dir / "requests.tsv"), server_(Args(log_, dir / "port", answers, cert, key), dir / "port") {}
  // The scheme is not worked out from the certificate: a TLS server needs "https" passed in.
  std::string Url(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server_.Port()) + "/api/telemetry/";
  }
  // Each request: answer, path, content type, user agent, body.
  std::vector<std::vector<std::string>> Requests() const {
    std::vector<std::vector<std::string>> requests;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      // getline on '\t' drops an empty last field, so a request with an empty body gives four
      // fields, not five.
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      requests.push_back(fields);
    }
    return requests;
  }

 private:
  static std::vector<std::string> Args(const std::filesystem::path& log, const std::filesystem::path& port_file,
                                       const std::string& answers, const std::string& cert, const std::string& key) {
    // The old log is removed so that earlier runs in the same folder are not counted.
    std::filesystem::remove(log);
    std::vector<std::string> args{std::string(KORVEL_TEST_SOURCE_DIR) + "/forward/db_server.py", port_file.string(),
                                  log.string(), answers};
    // The key goes along only with a certificate, and both are passed as given.
    if (!cert.empty()) args.insert(args.end(), {cert, key});
    return args;
  }

  std::filesystem::path log_;
  ScriptServer server_;
};

}  // namespace korvel::testing
