// The SatNOGS database's stand-in for the tests (db_server.py) on
// 127.0.0.1: every request recorded, answered from a script.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testing {

class DbServer {
 public:
  DbServer(const std::filesystem::path& dir, const std::string& answers, const std::string& cert = {}, const std::string& key = {})
      : port_file_(dir / "port"), log_(dir / "requests.tsv") {
    std::filesystem::remove(port_file_);
    std::filesystem::remove(log_);
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string script = std::string(KORVEL_TEST_SOURCE_DIR) + "/forward/db_server.py";
      std::vector<const char*> args{"python3", script.c_str(), port_file_.c_str(), log_.c_str(), answers.c_str()};
      if (!cert.empty()) args.insert(args.end(), {cert.c_str(), key.c_str()});
      args.push_back(nullptr);
      ::execvp("python3", const_cast<char* const*>(args.data()));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(port_file_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(port_file_) >> port_;
    EXPECT_GT(port_, 0) << "the test server did not start";
  }
  ~DbServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string Url(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/api/telemetry/";
  }
  // Each request: answer, path, content type, user agent, body.
  std::vector<std::vector<std::string>> Requests() const {
    std::vector<std::vector<std::string>> requests;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      requests.push_back(fields);
    }
    return requests;
  }

 private:
  std::filesystem::path port_file_, log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace korvel::testing
