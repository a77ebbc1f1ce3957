// Where forwarding a capture has got to: beside cap.kss, cap.kss.forwarded
// holds the byte offset of the next frame to send, the capture's identity
// and a hash of the bytes the offset covers, so that a crash or a restart
// resumes in order and never skips a frame (those answered since the mark
// was last kept are sent again), and a capture replaced in place is told
// from the one the mark was kept for.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "export/file_identity.h"
#include "input/file_status.h"

namespace korvel {

// What the bytes before a mark's offset were: a hash of the capture's first
// bytes and of the last ones before the offset (which hold the last frame
// sent). Two short reads when a mark is checked or kept, none per frame.
struct MarkContent {
  static constexpr std::uint64_t kHeadBytes = 4096;
  static constexpr std::uint64_t kTailBytes = 512;
  std::uint64_t head = 0;  // bytes hashed from the start
  std::uint64_t tail = 0;  // bytes hashed right before the offset
  std::uint64_t hash = 0;
  bool operator==(const MarkContent&) const = default;
};

struct ForwardMark {
  std::uint64_t offset = 0;
  FileIdentity capture;
  // None in a mark of the older "OFFSET DEVICE INODE" form, which is still
  // read: such a capture is known by its identity alone until the mark is
  // kept again.
  std::optional<MarkContent> content;
  bool operator==(const ForwardMark&) const = default;
};

// "cap.kss" gives "cap.kss.forwarded".
std::string ForwardMarkPath(const std::string& capture_path);

// ReadForwardMark's error for a file that holds no mark (a damaged one).
inline constexpr const char* kNotAMark = "not a mark of this program's";

// The mark at `path`: none when there is no file; `error` says why a file
// that is there could not be read or is no mark.
std::optional<ForwardMark> ReadForwardMark(const std::string& path, std::string& error);

// Replaces the mark at `path` by renaming a new file over it: a crash leaves
// the old mark or the new, never a torn one. `sync`: flushed to the disk
// first (a power cut keeps it too); without, a power cut may bring back an
// older mark, which only sends some frames again.
FileStatus WriteForwardMark(const std::string& path, const ForwardMark& mark, bool sync);

// Replaces the file at `path` by `text` through "PATH.new" renamed over it,
// flushed to the disk first when `sync`: a crash leaves the old or the new.
FileStatus ReplaceFileText(const std::string& path, const std::string& text, bool sync);

// What the bytes of the open capture `fd` before `offset` hash to; none
// when they could not be read (`error` says why) or the file ends first.
std::optional<MarkContent> ContentBefore(int fd, std::uint64_t offset, std::string& error);

// Why `mark` does not fit the capture open as `fd` (`info` its stat), as the
// end of a sentence that starts with the mark's name (" is for another file
// than cap.kss"); empty when forwarding may go on from it.
std::string MarkMisfit(const ForwardMark& mark, int fd, const struct stat& info, const std::string& capture_path);

}  // namespace korvel
