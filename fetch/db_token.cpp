/*
 * Reads and writes the database token. ReadDbToken prefers the environment variable. Otherwise it
 * takes the token file, opened without blocking, and accepts it only when it is a regular file
 * owned by the effective user with no group or other permission bits; it reads at most 4096 bytes
 * and keeps the trimmed first line. WriteDbToken makes missing folders with mode 0700 and writes
 * the token and a newline to a mkstemp file beside the target. It syncs that file, renames it over
 * the target, then syncs the folder. Both return a message naming the file or variable, empty on
 * success.
 */
#include "fetch/db_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace korvel {

namespace {

constexpr std::size_t kLongestToken = 256;
constexpr std::size_t kReadLimit = 4096;

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // Trims blanks, tabs, CR and LF at both ends; a text of blanks only becomes empty.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Mode(mode_t mode) {
  char text[8];
  // Only the permission and special bits, as four octal digits: a mode of 0644 reads "0644".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool IsTokenText(std::string_view text) {
  if (text.empty() || text.size() > kLongestToken) return false;
  for (const char c : text) {
    // Rejects the blank, control characters, DEL and every byte from 0x80 up, whether char is
    // signed (caught by the first test) or unsigned (caught by the second).
    if (c <= ' ' || c >= 0x7F) return false;
  }
  return true;
}

std::string ReadDbToken(const std::string& token_file, DbToken& token) {
  token = DbToken{};
  // A variable that is set but empty counts as unset, so the file is tried.
  if (const char* variable = std::getenv(kTokenVariable); variable != nullptr && variable[0] != '\0') {
    const std::string_view text = Trimmed(variable);
    // A set variable that holds no token is an error, not a fall-back to the file.
    if (!IsTokenText(text)) return std::string(kTokenVariable) + " holds no token: one word of letters and digits";
    token = {std::string(text), kTokenVariable};
    return {};
  }
  if (token_file.empty()) return std::string("no token: neither ") + kTokenVariable + " nor a home folder is set";
  // Non-blocking: a FIFO in its place must not wait for a writer.
  const int fd = ::open(token_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      return "no token: " + token_file + " does not exist; put the SatNOGS DB token there (chmod 600) or in " +
             kTokenVariable;
    }
    return token_file + " could not be read: " + std::strerror(errno);
  }
  struct stat info {};
  std::string text(kReadLimit, '\0');
  ssize_t got = -1;
  std::string wrong;
  if (::fstat(fd, &info) != 0) {
    wrong = token_file + " could not be read: " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    wrong = token_file + " is no regular file";
  } else if (info.st_uid != ::geteuid()) {
    wrong = token_file + " belongs to another user; the token is a secret: its file is its owner's alone";
  } else if ((info.st_mode & 077) != 0) {
    wrong = token_file + " is open to others than its owner (mode " + Mode(info.st_mode) +
            "); the token is a secret: chmod 600 " + token_file;
  } else {
    // A single read, retried only when interrupted; got stays -1 on the refusal paths, which
    // return before it is used.
    while ((got = ::read(fd, text.data(), text.size())) < 0 && errno == EINTR) {
    }
    if (got < 0) wrong = token_file + " could not be read: " + std::strerror(errno);
  }
  ::close(fd);
  if (!wrong.empty()) return wrong;
  text.resize(static_cast<std::size_t>(got));
  // Without a newline, find gives npos and the whole text read is the first line.
  const std::string_view first_line = Trimmed(std::string_view(text).substr(0, text.find('\n')));
  if (!IsTokenText(first_line)) return token_file + " holds no token: one word of letters and digits";
  token = {std::string(first_line), token_file};
  return {};
}

std::string WriteDbToken(const std::string& token_file, std::string_view token) {
  if (!IsTokenText(token)) return "that is no token: one word of letters and digits, as the SatNOGS DB gives it";
  const std::filesystem::path path(token_file);
  // A bare file name lies in the current folder.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Folders that are missing are made for the owner alone.
  std::filesystem::path made;
  // The path yields each component in turn (the root first when absolute), so mkdir runs on every
  // prefix; folders that exist (EEXIST) are passed over.
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return made.string() + " could not be made: " + std::strerror(errno);
    }
  }
  // mkstemp makes the file for its owner alone.
  std::string temp = (folder / ".satnogs-token.XXXXXX").string();
  // mkstemp replaces the six X with a unique tail and opens the file with mode 0600, so the token
  // is never readable by others, even before the rename.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return token_file + " could not be written: " + std::strerror(errno);
  const std::string text = std::string(token) + "\n";
  std::size_t done = 0;
  int failure = 0;
  while (done < text.size() && failure == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it counts as EIO.
    if (n <= 0) failure = n < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  // rename replaces the target in one step: a reader sees the old token or the new one, whole.
  if (failure == 0 && ::rename(temp.c_str(), token_file.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    return token_file + " could not be written: " + std::strerror(failure);
  }
  // Syncing the folder makes the rename last; a failure here is not reported.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace korvel
