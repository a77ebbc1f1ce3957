/*
 * Reads and writes the limits file. Reading gathers the file in pieces, capped at 1 MiB, and
 * parses the text with ParseLimits. Writing renders the limits as text and replaces the file
 * atomically. A missing file reads as empty limits.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "export/atomic_file.h"
#include "history/limits.h"
#include "input/file_read.h"

namespace korvel {

namespace {

// A limits file has a line per channel; anything far larger is not one.
constexpr std::size_t kMaxLimitsFileBytes = std::size_t{1} << 20;

}  // namespace

std::variant<Limits, LimitsError> ReadLimitsFile(const std::string& path) {
  struct stat status {};
  // Only a missing file counts as no limits; any other stat failure falls through, so that the
  // read reports its own reason.
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) return Limits{};
  std::string text;
  std::vector<std::uint8_t> buffer(64 * 1024);
  bool too_large = false;
  const FileStatus read = ReadFileInPieces(path, buffer, [&](std::span<const std::uint8_t> piece) {
    if (text.size() + piece.size() > kMaxLimitsFileBytes) {
      too_large = true;
      return false;
    }
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  // Stopping the read by returning false still leaves read.ok set, so this flag is the only sign
  // that the cap was hit, and it is checked first.
  if (too_large) return LimitsError{0, path, "cannot read " + path + ": larger than a limits file can be (1 MiB)"};
  if (!read.ok) return LimitsError{0, path, "cannot read " + path + ": " + read.reason};
  return ParseLimits(text);
}

std::string WriteLimitsFile(const std::string& path, const Limits& limits) {
  const FileStatus written = WriteFileAtomically(path, LimitsText(limits));
  if (!written.ok) return "cannot write " + path + ": " + written.reason;
  return {};
}

}  // namespace korvel
