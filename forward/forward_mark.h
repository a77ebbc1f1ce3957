// Where forwarding a capture has got to: beside cap.kss, cap.kss.forwarded
// holds the byte offset of the next frame to send and the capture's
// identity, so that a crash or a restart resumes in order and never skips
// a frame (one sent just before a crash may be sent again).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "export/file_identity.h"
#include "input/file_status.h"

namespace korvel {

struct ForwardMark {
  std::uint64_t offset = 0;
  FileIdentity capture;
  bool operator==(const ForwardMark&) const = default;
};

// "cap.kss" gives "cap.kss.forwarded".
std::string ForwardMarkPath(const std::string& capture_path);

// The mark at `path`: none when there is no file; `error` says why a file
// that is there could not be read or is no mark.
std::optional<ForwardMark> ReadForwardMark(const std::string& path, std::string& error);

// Replaces the mark at `path` by renaming a new file over it: a crash leaves
// the old mark or the new, never a torn one. `sync`: flushed to the disk
// first (a power cut keeps it too); without, a power cut may bring back an
// older mark, which only sends some frames again.
FileStatus WriteForwardMark(const std::string& path, const ForwardMark& mark, bool sync);

}  // namespace korvel
