// Whether two names lead to one file. Paths are compared by what they reach
// (device and inode, after links), never by their text: "./x/b.csv",
// "x/b.csv" and a link to it are one file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file `path` reaches, links followed; none when it does not exist.
std::optional<FileIdentity> IdentityOf(const std::string& path);
// The file an open descriptor refers to.
std::optional<FileIdentity> IdentityOfDescriptor(int fd);

// Both names reach one existing file, or, when neither exists yet, they name
// the same place (the same folder and name once links are resolved).
bool SameFile(const std::string& a, const std::string& b);

// True when `path` reaches one of `inputs`.
bool IsOneOf(const std::string& path, const std::vector<std::string>& inputs);

}  // namespace korvel
