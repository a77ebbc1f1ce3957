/*
 * Reads and writes the mark kept beside a capture: one text line with the offset, device and
 * inode, optionally followed by head and tail lengths and an FNV-1a hash of capture bytes. Writes
 * go to a ".new" sibling that is then renamed over the target. ContentBefore hashes the bytes
 * before an offset. MarkMisfit checks a mark against the open capture in this order: identity,
 * then size, then a rehash of its bytes.
 */
#include "forward/forward_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "input/write_all.h"

namespace korvel {

namespace {

// The longest mark, six 64-bit numbers with separators, is about 122 characters, so a single read
// of this size takes it whole.
constexpr std::size_t kMarkLimit = 256;

// Fails on overflow or when no digit is there, and advances `p` only on success; no sign or
// leading space is accepted.
bool ParseNumber(const char*& p, const char* end, std::uint64_t& value, int base = 10) {
  const auto [next, error] = std::from_chars(p, end, value, base);
  if (error != std::errc{} || next == p) return false;
  p = next;
  return true;
}

bool Expect(const char*& p, const char* end, char c) {
  if (p == end || *p != c) return false;
  ++p;
  return true;
}

// FNV-1a, 64 bits: fixed here so that marks stay readable across builds.
class Fnv {
 public:
  void Add(const std::uint8_t* p, std::size_t n) {
    // Xor first, then multiply; the product wraps modulo 2^64.
    for (std::size_t i = 0; i < n; ++i) hash_ = (hash_ ^ p[i]) * 0x100000001b3ull;
  }
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Loops over short reads and EINTR until `size` bytes are in. If the file ends first it returns
// false and leaves `error` untouched, so callers tell a short file (empty error) from a failed
// read.
bool ReadAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t at, std::string& error) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (n == 0) return false;  // the file ends first
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::string Hex16(std::uint64_t value) {
  char text[17];
  const auto [end, error] = std::to_chars(text, text + 16, value, 16);
  // Pads on the left to 16 lowercase digits: 0xab gives "00000000000000ab", which is the width
  // ReadForwardMark demands.
  return std::string(16 - static_cast<std::size_t>(end - text), '0') + std::string(text, end);
}

}  // namespace

std::string ForwardMarkPath(const std::string& capture_path) { return capture_path + ".forwarded"; }

// "OFFSET DEVICE INODE\n", or "OFFSET DEVICE INODE HEAD TAIL HASH\n" with
// the hash in 16 hex digits.
std::optional<ForwardMark> ReadForwardMark(const std::string& path, std::string& error) {
  error.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // A missing file gives none with `error` empty; any other failure fills `error`.
    if (errno != ENOENT) error = std::strerror(errno);
    return std::nullopt;
  }
  char text[kMarkLimit];
  ssize_t n = 0;
  do {
    n = ::read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  // errno is saved before close can overwrite it.
  const int read_error = errno;
  ::close(fd);
  if (n < 0) {
    error = std::strerror(read_error);
    return std::nullopt;
  }
  const char* p = text;
  const char* const end = text + n;
  std::uint64_t offset = 0, device = 0, inode = 0;
  bool parsed = ParseNumber(p, end, offset) && Expect(p, end, ' ') && ParseNumber(p, end, device) &&
                Expect(p, end, ' ') && ParseNumber(p, end, inode);
  std::optional<MarkContent> content;
  // The longer form is told apart only by a space after the inode.
  if (parsed && p != end && *p == ' ') {
    MarkContent c;
    // The 17 is exactly 16 hex digits plus the newline. Head and tail must not exceed the offset,
    // so a later read at offset minus tail cannot underflow.
    parsed = Expect(p, end, ' ') && ParseNumber(p, end, c.head) && Expect(p, end, ' ') &&
             ParseNumber(p, end, c.tail) && Expect(p, end, ' ') && end - p == 17 && ParseNumber(p, end, c.hash, 16) &&
             c.head <= offset && c.tail <= offset;
    content = c;
  }
  // Either form must end in exactly one newline with nothing after it.
  parsed = parsed && Expect(p, end, '\n') && p == end;
  if (!parsed) {
    error = kNotAMark;
    return std::nullopt;
  }
  return ForwardMark{offset, {static_cast<dev_t>(device), static_cast<ino_t>(inode)}, content};
}

FileStatus WriteForwardMark(const std::string& path, const ForwardMark& mark, bool sync) {
  std::string text = std::to_string(mark.offset) + " " + std::to_string(mark.capture.device) + " " +
                     std::to_string(mark.capture.inode);
  if (mark.content) {
    text += " " + std::to_string(mark.content->head) + " " + std::to_string(mark.content->tail) + " " +
            Hex16(mark.content->hash);
  }
  text += "\n";
  return ReplaceFileText(path, text, sync);
}

FileStatus ReplaceFileText(const std::string& path, const std::string& text, bool sync) {
  const std::string temporary = path + ".new";
  // O_TRUNC discards what an earlier failed attempt left; with O_NOFOLLOW, a symlink at the
  // temporary path makes the open fail.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
  if (fd < 0) return FileStatus::Failed(std::strerror(errno));
  bool ok = WriteAll(fd, text) && (!sync || ::fdatasync(fd) == 0);
  int error = errno;
  // The first error is kept: a close failure counts only when writing and syncing succeeded.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  // On any failure the temporary file is removed, and the file at `path` stays as it was.
  if (!ok) {
    ::unlink(temporary.c_str());
    return FileStatus::Failed(std::strerror(error));
  }
  return {};
}

namespace {

std::optional<MarkContent> HashedBefore(int fd, std::uint64_t offset, MarkContent content, std::string& error) {
  // Head bytes from the start and tail bytes ending at `offset` go into one buffer. The two ranges
  // overlap when the offset is small.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(content.head + content.tail));
  if (!ReadAt(fd, bytes.data(), static_cast<std::size_t>(content.head), 0, error) ||
      !ReadAt(fd, bytes.data() + content.head, static_cast<std::size_t>(content.tail), offset - content.tail, error)) {
    return std::nullopt;
  }
  Fnv fnv;
  fnv.Add(bytes.data(), bytes.size());
  content.hash = fnv.Value();
  return content;
}

}  // namespace

std::optional<MarkContent> ContentBefore(int fd, std::uint64_t offset, std::string& error) {
  error.clear();
  MarkContent content;
  // For example, offset 1000 gives head 1000 and tail 512, so bytes 0–999 and then 488–999 are
  // hashed.
  content.head = std::min(offset, MarkContent::kHeadBytes);
  content.tail = std::min(offset, MarkContent::kTailBytes);
  return HashedBefore(fd, offset, content, error);
}

std::string MarkMisfit(const ForwardMark& mark, int fd, const struct stat& info, const std::string& capture_path) {
  if (mark.capture != FileIdentity{info.st_dev, info.st_ino}) return " is for another file than " + capture_path;
  if (mark.offset > static_cast<std::uint64_t>(info.st_size)) return " points past the end of " + capture_path;
  if (!mark.content) return {};
  // The lengths the mark names are hashed again, whatever this build keeps.
  std::string error;
  // The lengths come from the mark itself, so a mark stays checkable if the constants change.
  const std::optional<MarkContent> now = HashedBefore(fd, mark.offset, *mark.content, error);
  // A capture that ends early yields none with an empty error, and then reads below as other
  // bytes.
  if (!error.empty()) return " could not be checked against " + capture_path + ": " + error;
  if (now != mark.content) return " is for other bytes than " + capture_path + " holds (it was replaced in place)";
  return {};
}

}  // namespace korvel
