// The load: the window's open commands and the batch tool read a sorted list
// of input files, each with the source its kind calls for, into the frame
// dispatcher their owner set up. The load alone talks to the observer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/beacon.h"
#include "decode/text_format.h"
#include "input/file_status.h"
#include "input/frame_dispatch.h"

namespace korvel {

enum class InputKind { kKiss, kSatnogs };

// The window fills this in; the batch tool and tests pass a no-op or a
// recorder. Every call comes between two whole records.
class LoadObserver {
 public:
  virtual ~LoadObserver() = default;
  // Before a file is read.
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
  // where it asks (before a file, after FileStarting, at a progress point).
  virtual bool StopRequested() const { return false; }
};

struct FileEntry {
  std::string path;  // as given: messages name it so
  InputKind kind;
};

// Kept in ascending order of the absolute paths with letter case ignored
// ("./b.kss" after "a.kss"); equal names keep the order in which they were
// added.
class FileList {
 public:
  void Clear() {
    entries_.clear();
    keys_.clear();
    working_folder_.clear();
    sorted_ = true;
  }
  void Add(std::string path, InputKind kind);
  const std::vector<FileEntry>& Entries() const;
  bool Empty() const { return entries_.empty(); }

 private:
  // Sorted once when asked for: ten thousand names put in place one by
  // one would move half the list each time.
  mutable std::vector<FileEntry> entries_;
  mutable std::vector<std::string> keys_;  // the absolute paths in lower case, beside their entries
  mutable bool sorted_ = true;
  std::string working_folder_;  // asked of the system once per list
};

// ".csv" in any case is a SatNOGS export; anything else a KISS capture.
InputKind KindFromExtension(const std::string& path);

// The outcome of a load, one of three: complete (ok), stopped because the
// observer asked (stopped), or failed at a file (failed_path, reason).
struct LoadResult {
  bool ok = true;
  bool stopped = false;
  std::string failed_path;
  std::string reason;
  // What the user should know of the files that were read all the same, one
  // line each: "no line of FILE looks like a SatNOGS export line".
  std::vector<std::string> warnings;
  // "<path> could not be read: <reason>"
  std::string Message() const;
};

// Reads every entry in order into the dispatcher: a KISS capture in pieces
// of a mebibyte, an export in blocks of a mebibyte, counted from its start,
// then walked from its end. A file that cannot be read ends the load there,
// as does one that memory cannot hold (reason kNotEnoughMemory: an export's
// line longer than the memory there is); what was read before it stays with
// the listeners. A stop asked for before a file or during its read (even of
// the last file) ends the load as stopped. The listeners' state (store, log)
// is the caller's to reset.
LoadResult LoadFiles(const std::vector<FileEntry>& entries, FrameDispatcher& dispatcher, LoadObserver* observer);

}  // namespace korvel
