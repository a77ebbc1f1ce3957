// A fresh temporary folder for the running test: one per test and process,
// since ctest runs test programs side by side.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace korvel::testing {

inline std::filesystem::path FreshTestFolder(const std::string& prefix) {
  const auto path = std::filesystem::temp_directory_path() /
                    (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                     std::to_string(::getpid()));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace korvel::testing
