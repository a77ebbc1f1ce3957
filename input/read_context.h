// What the capture readers write to besides the records, and how they tell
// the window about progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/beacon.h"
#include "decode/text_format.h"
#include "input/file_status.h"

namespace korvel {

enum class InputKind { kKiss, kSatnogs };

// What a load saw: cheap to keep, and they make a wrong input obvious.
struct LoadCounters {
  std::uint64_t files = 0;
  std::uint64_t frames = 0;        // KISS frames
  std::uint64_t beacons = 0;       // records decoded
  std::uint64_t other_frames = 0;  // KISS frames that are not beacons
  std::uint64_t bad_escapes = 0;   // FESC followed by neither TFEND nor TFESC
  std::uint64_t lines = 0;         // SatNOGS lines
  std::uint64_t repeats = 0;       // SatNOGS lines dropped as consecutive repeats
};

// The window fills this in; the batch tool and tests pass a no-op or a
// recorder. Every call comes between two whole records.
class LoadObserver {
 public:
  virtual ~LoadObserver() = default;
  // Before a file is read, after CurrentFile is set.
  virtual void FileStarting(const std::string& /*path*/, InputKind /*kind*/) {}
  // The SatNOGS walk at every hundredth kept line: show the position and let
  // the event loop run.
  virtual void WalkProgress(std::size_t /*position*/) {}
  // After each piece of a file read in pieces, and between the reads of a
  // file read whole: `bytes` read of it so far. The window lets its event
  // loop run here, so that Exit works during any read.
  virtual void BytesRead(std::uint64_t /*bytes*/) {}
  // The end of a file: select the reader's channel and refresh the browser.
  virtual void FileDone(InputKind /*kind*/) {}
  // True once the user has asked to quit: the load ends at the next point
  // where it asks (before a file, at a progress point, between pieces).
  virtual bool StopRequested() const { return false; }
};

struct ReadContext {
  DecodingState& decoding;
  const TextLocale& locale;
  LoadCounters& counters;
  std::string* log = nullptr;          // the raw packet log; null: not built
  LoadObserver* observer = nullptr;
  // Set by a reader that ended its file early because the observer asked.
  bool stopped = false;
  // What the user should know of files that were read all the same.
  std::vector<std::string> warnings{};
};

// Tells the observer how many bytes of the current file are read; true when
// the user has asked to stop, which the reader obeys at once.
inline bool ReportBytesRead(ReadContext& context, std::uint64_t bytes) {
  if (context.observer == nullptr) return false;
  context.observer->BytesRead(bytes);
  if (!context.observer->StopRequested()) return false;
  context.stopped = true;
  return true;
}

}  // namespace korvel
