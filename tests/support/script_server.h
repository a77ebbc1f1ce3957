// A test's server process (a Python script on 127.0.0.1) that writes the
// port it listens on to a file: started, waited for, and ended with the
// test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testing {

class ScriptServer {
 public:
  // Runs `python3 ARGS...`, ARGS holding `port_file`; waits up to 20 s for
  // the port.
  ScriptServer(std::vector<std::string> args, const std::filesystem::path& port_file) {
    std::filesystem::remove(port_file);
    args.insert(args.begin(), "python3");
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 800 && !std::filesystem::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::ifstream(port_file) >> port_;
    EXPECT_GT(port_, 0) << "the test server did not start";
  }
  ~ScriptServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A certificate for 127.0.0.1 and its key in `dir`, by openssl: cert.pem,
// key.pem. False when openssl could not make them.
inline bool MakeLoopbackCertificate(const std::filesystem::path& dir) {
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1 "
      "-keyout " + (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null";
  return std::system(make.c_str()) == 0;
}

}  // namespace korvel::testing
