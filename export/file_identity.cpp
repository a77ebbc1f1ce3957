#include "export/file_identity.h"

#include <sys/stat.h>

#include <filesystem>

namespace korvel {

namespace {

std::optional<FileIdentity> FromStat(int result, const struct stat& info) {
  if (result != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  return FromStat(::stat(path.c_str(), &info), info);
}

std::optional<FileIdentity> IdentityOfDescriptor(int fd) {
  struct stat info {};
  return FromStat(::fstat(fd, &info), info);
}

bool SameFile(const std::string& a, const std::string& b) {
  const auto first = IdentityOf(a);
  const auto second = IdentityOf(b);
  if (first || second) return first == second;
  std::error_code error;
  const auto place_a = std::filesystem::weakly_canonical(a, error);
  if (error) return a == b;
  const auto place_b = std::filesystem::weakly_canonical(b, error);
  if (error) return a == b;
  return place_a == place_b;
}

bool IsOneOf(const std::string& path, const std::vector<std::string>& inputs) {
  const auto target = IdentityOf(path);
  if (!target) return false;  // an input exists; a name that reaches nothing is none
  for (const std::string& input : inputs) {
    if (IdentityOf(input) == target) return true;
  }
  return false;
}

}  // namespace korvel
