// FILE.fetching: the frames a fetch has received so far, kept beside the
// history until they are merged into it, so that a fetch that is stopped,
// loses its connection or crashes goes on from there the next time.
//
// A text file: a first line "#korvel-fetch 1|NORAD|START|URL" saying what
// the fetch asked for (the frames from START, the history's newest time, or
// all without one), then the frames as export lines, newest first, appended
// page by page. The missing range is START up to the oldest frame held;
// every frame after that one has been received, since the database answers
// newest first. So the journal holds each (time, frame) once, newest
// first, whatever the pages repeat: a frame newer than the oldest held is
// one had already (pages that overlap, shift as the server's data grows,
// or loop), or one that reached the server late into a range passed, which
// a later fetch does not ask for either. A last line cut off by a crash,
// and any line from one that breaks that order, is dropped when the
// journal is taken up again (its frames are asked for again).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "fetch/export_line.h"
#include "input/file_status.h"

namespace korvel {

struct JournalKey {
  std::uint64_t norad_id = 0;
  std::string start;  // the history's newest time in the export's form; empty: all frames
  std::string url;    // the endpoint
  bool operator==(const JournalKey&) const = default;
};

std::string JournalPath(const std::string& history_path);

class FetchJournal {
 public:
  FetchJournal() = default;
  ~FetchJournal();  // closes it, which ends the lock
  FetchJournal(const FetchJournal&) = delete;
  FetchJournal& operator=(const FetchJournal&) = delete;

  // Opens the journal at `path`, made when missing, and locks it: a second
  // fetch of the same history is refused. A journal of the same key is taken
  // up; one of another key (another satellite or server, or a history
  // changed since) is started anew, and `discarded` says why.
  FileStatus Open(const std::string& path, const JournalKey& key, std::string& discarded);

  // Frames the history holds at the key's start time: a page's frame among
  // them is not appended again.
  void SetHeld(std::unordered_set<std::string> hex_at_start) { held_at_start_ = std::move(hex_at_start); }

  // The frames held so far, and the times of the newest and the oldest.
  std::uint64_t Frames() const { return frames_; }
  bool Resumed() const { return resumed_frames_ > 0; }
  std::uint64_t ResumedFrames() const { return resumed_frames_; }
  const std::string& Newest() const { return newest_; }
  const std::string& Oldest() const { return oldest_; }

  // Appends a page's frames. Left out: one older than the start, one newer
  // than the oldest held, one held already at the oldest time or (at the
  // start time) by the history. `added` counts the rest.
  FileStatus Append(const std::vector<FetchedFrame>& frames, std::uint64_t& added);
  // To the disk; at most once a second unless `now`.
  FileStatus Sync(bool now);

  // Where the frames start, for a reader of the journal.
  int Descriptor() const { return fd_; }
  std::uint64_t FramesOffset() const { return frames_offset_; }
  const std::string& Path() const { return path_; }

  // The journal's frames are merged, or it holds none: it goes.
  void Remove();

 private:
  FileStatus Start(const JournalKey& key);
  FileStatus TakeUp(const JournalKey& key, std::string& discarded);
  void Count(const std::string& time);

  std::string path_;
  int fd_ = -1;
  std::uint64_t end_ = 0;  // where the next frame goes
  std::uint64_t frames_offset_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t resumed_frames_ = 0;
  std::string newest_, oldest_;
  std::string start_;
  DistinctLines distinct_;
  std::unordered_set<std::string> held_at_start_;
  std::chrono::steady_clock::time_point last_sync_{};
};

}  // namespace korvel
