/*
 * Keeps the journal file of a fetch. Open locks it, then either writes a fresh header through
 * Start, when the file is empty or unusable, or takes it up through TakeUp, which keeps the
 * complete, ordered, distinct frame lines after a matching header and cuts off the rest. Append
 * writes each page's accepted frames at end_, and Count tracks the newest and oldest times. Sync
 * flushes the data, and Remove unlinks and closes the file. The lock lasts while the descriptor is
 * open.
 */
#include "fetch/fetch_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fetch/text_lines.h"
#include "input/satnogs_reader.h"
#include "input/write_all.h"

namespace korvel {

namespace {

constexpr std::string_view kMagic = "#korvel-fetch 1|";

// With norad_id 25544 and an empty start, the line is the magic, "25544", an empty field and the
// URL, so a change of satellite, start or endpoint gives a different header.
std::string HeaderLine(const JournalKey& key) {
  return std::string(kMagic) + std::to_string(key.norad_id) + "|" + key.start + "|" + key.url;
}

// Reads errno when called, so it must come straight after the failing call, before a close or
// anything else can change it.
FileStatus Errno() { return FileStatus::Failed(std::strerror(errno)); }

}  // namespace

std::string JournalPath(const std::string& history_path) { return history_path + ".fetching"; }

FetchJournal::~FetchJournal() {
  if (fd_ >= 0) ::close(fd_);
}

FileStatus FetchJournal::Open(const std::string& path, const JournalKey& key, std::string& discarded) {
  path_ = path;
  start_ = key.start;
  discarded.clear();
  // Not through a symbolic link: the journal is ours, beside the history.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return Errno();
  struct stat info {};
  FileStatus status;
  if (::fstat(fd, &info) != 0) {
    status = Errno();
  } else if (!S_ISREG(info.st_mode)) {
    status = FileStatus::Failed("it is no regular file");
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // With LOCK_NB, a lock held through another open of the file fails at once with EWOULDBLOCK
    // instead of waiting.
    status = FileStatus::Failed(errno == EWOULDBLOCK ? "another fetch of the same history is running"
                                                     : std::strerror(errno));
  }
  // On a failure the descriptor is closed here, so fd_ is not set and no lock is left behind.
  if (!status.ok) {
    ::close(fd);
    return status;
  }
  fd_ = fd;
  return info.st_size == 0 ? Start(key) : TakeUp(key, discarded);
}

FileStatus FetchJournal::Start(const JournalKey& key) {
  // Counts, times and the distinct set are reset, since TakeUp can call Start after it has already
  // counted some frames of a journal it then discards.
  frames_ = resumed_frames_ = 0;
  newest_.clear();
  oldest_.clear();
  distinct_ = DistinctLines();
  const std::string header = HeaderLine(key) + std::string(kExportLineEnd);
  // The truncation drops an old journal's frames. A 40-byte header plus CR LF puts the first
  // frame, and end_, at offset 42.
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    return Errno();
  }
  frames_offset_ = end_ = header.size();
  return {};
}

FileStatus FetchJournal::TakeUp(const JournalKey& key, std::string& discarded) {
  TextLines lines(fd_, 0, SatnogsFileSource::kLongestLine);
  std::string_view line;
  bool complete = false;
  if (!lines.Next(line, complete) || !complete || !line.starts_with(kMagic)) {
    // A read failure is returned as it is, so the file is not restarted, and so wiped, on an I/O
    // error.
    if (!lines.Status().ok) return lines.Status();
    discarded = "is no journal of a fetch";
    return Start(key);
  }
  if (line != HeaderLine(key)) {
    discarded = "was for another satellite, server or state of the history";
    return Start(key);
  }
  frames_offset_ = end_ = lines.LineStart() + line.size() + kExportLineEnd.size();
  std::uint64_t scanned = 0;
  while (lines.Next(line, complete)) {
    // A line cut off by a crash: the frames before it stand.
    if (!complete) break;
    std::string_view time, hex;
    if (!SplitExportLine(line, time, hex)) {
      discarded = "holds a line that is no frame";
      return Start(key);
    }
    // Out of order or a repeat (a journal of an older version): the
    // frames from here on are asked for again.
    if ((!oldest_.empty() && time > oldest_) || !distinct_.Take(time, hex)) break;
    Count(std::string(time));
    ++scanned;
    // end_ moves only past accepted lines, so the truncation below removes the first rejected or
    // cut-off line and everything after it.
    end_ = lines.LineStart() + line.size() + kExportLineEnd.size();
  }
  if (!lines.Status().ok) return lines.Status();
  if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) return Errno();
  // Resumed() is true only when at least one frame was kept.
  resumed_frames_ = frames_ = scanned;
  return {};
}

void FetchJournal::Count(const std::string& time) {
  // The fixed-width times compare as strings in date order. An empty newest_ or oldest_ means no
  // frame yet.
  if (newest_.empty() || time > newest_) newest_ = time;
  if (oldest_.empty() || time < oldest_) oldest_ = time;
}

FileStatus FetchJournal::Append(const std::vector<FetchedFrame>& frames, std::uint64_t& added) {
  added = 0;
  std::string text;
  for (const FetchedFrame& frame : frames) {
    // Outside what was asked for: older than the history's newest; or
    // newer than the oldest held, and so had already (or late: see above).
    if (!start_.empty() && frame.time < start_) continue;
    if (!oldest_.empty() && frame.time > oldest_) continue;
    // SetHeld must come before the first Append, or frames the history already holds at its newest
    // second are written again.
    if (frame.time == start_ && held_at_start_.contains(frame.hex)) continue;
    if (!distinct_.Take(frame.time, frame.hex)) continue;
    text += ExportLine(frame);
    text += kExportLineEnd;
    Count(frame.time);
    ++added;
  }
  if (text.empty()) return {};
  // The seek places the text at end_ whatever position the shared descriptor was left at by
  // readers.
  if (::lseek(fd_, static_cast<off_t>(end_), SEEK_SET) < 0 || !WriteAll(fd_, text)) return Errno();
  end_ += text.size();
  frames_ += added;
  return {};
}

FileStatus FetchJournal::Sync(bool now) {
  const auto time = std::chrono::steady_clock::now();
  // With now false, a call within a second of the last sync returns at once.
  if (!now && time - last_sync_ < std::chrono::seconds(1)) return {};
  last_sync_ = time;
  if (::fdatasync(fd_) != 0) return Errno();
  return {};
}

// Unlinking before closing keeps the lock until the name is gone. fd_ at -1 afterwards makes the
// destructor skip the close.
void FetchJournal::Remove() {
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace korvel
