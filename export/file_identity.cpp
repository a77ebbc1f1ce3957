#include "export/file_identity.h"

#include <sys/stat.h>

#include <filesystem>

namespace korvel {

namespace {

std::optional<FileIdentity> FromStat(int result, const struct stat& info) {
  if (result != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Where a name that reaches nothing yet would be created. Made absolute
// first: weakly_canonical leaves a relative name whose folders are all new
// (or that has none, "b.csv") relative, while "./b.csv" comes back absolute.
// A dangling link leads to the place it names.
std::filesystem::path PlaceOf(const std::string& name, std::error_code& error) {
  namespace fs = std::filesystem;
  fs::path path = fs::absolute(name, error);
  if (error) return {};
  for (int hops = 0; hops < 40; ++hops) {
    if (!fs::is_symlink(fs::symlink_status(path, error)) || error) break;
    const fs::path target = fs::read_symlink(path, error);
    if (error) return {};
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  error.clear();
  return fs::weakly_canonical(path, error);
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
  const auto place_a = PlaceOf(a, error);
  if (error) return a == b;
  const auto place_b = PlaceOf(b, error);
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
