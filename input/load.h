// The load shared by the window and the batch tool: a sorted list of input
// files, each read with the reader that chose it, into one emptied store.
#pragma once

#include <string>
#include <vector>

#include "input/read_context.h"

namespace korvel {

struct FileEntry {
  std::string path;
  InputKind kind;
};

// Kept in ascending order with letter case ignored; equal names keep the
// order in which they were added.
class FileList {
 public:
  void Clear() { entries_.clear(); }
  void Add(std::string path, InputKind kind);
  const std::vector<FileEntry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  std::vector<FileEntry> entries_;
};

// ".csv" in any case is a SatNOGS export; anything else a KISS capture.
InputKind KindFromExtension(const std::string& path);

// The state of the load that outlives a run: the file list, the file being
// (or last) loaded, the raw packet log and what the loads saw.
struct LoadSession {
  FileList files;
  std::string current_file;
  std::string log;           // lines end in CR LF
  bool keep_log = true;      // false: the log is not built at all
  LoadCounters counters;
};

struct LoadResult {
  bool ok = true;
  bool stopped = false;      // ended early because the observer asked
  std::string failed_path;   // the file at which the load stopped
  std::string reason;
  // What the user should know of a load that went through, one line each:
  // "no line of FILE looks like a SatNOGS export line".
  std::vector<std::string> warnings;
  // "<path> could not be read: <reason>"
  std::string Message() const;
};

// Empties the store, then reads every entry of the list in order. A file
// that cannot be read ends the load there, as does one that memory cannot
// hold (reason kNotEnoughMemory); the records read before it stay. A stop
// asked for before a file or during its read ends the load as stopped.
// The log is neither cleared nor reset here: the caller decides.
LoadResult LoadFiles(LoadSession& session, DecodingState& decoding,
                     const TextLocale& locale, LoadObserver* observer);

}  // namespace korvel
