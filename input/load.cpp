#include "input/load.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>

#include "input/file_read.h"
#include "input/files_ahead.h"
#include "input/kiss_reader.h"
#include "input/satnogs_reader.h"

namespace korvel {

namespace {

unsigned char Lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// No empty, "." or ".." component: the path is its own lexically normal
// form (bar a trailing slash, which counts as an empty component here).
bool LexicallyNormal(std::string_view path) {
  std::size_t start = !path.empty() && path.front() == '/' ? 1 : 0;
  if (start == path.size()) return start == 1;  // "/" alone
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace

void FileList::Add(std::string path, InputKind kind) {
  // The absolute path as the system would resolve it from here; a path the
  // working folder cannot make absolute keeps its own text.
  std::error_code error;
  if (working_folder_.empty() && (path.empty() || path.front() != '/')) {
    working_folder_ = std::filesystem::current_path(error).string();
  }
  std::string key = path;
  const bool absolute = !path.empty() && path.front() == '/';
  if (absolute) {
    if (!LexicallyNormal(path)) key = std::filesystem::path(path).lexically_normal().string();
  } else if (!working_folder_.empty()) {
    // Most names need no normalising: joined as text they are what the
    // general form would give, at a fraction of its cost.
    if (LexicallyNormal(path) && LexicallyNormal(working_folder_)) {
      key.reserve(working_folder_.size() + 1 + path.size());
      key.assign(working_folder_);
      if (key.back() != '/') key += '/';
      key += path;
    } else {
      key = (std::filesystem::path(working_folder_) / path).lexically_normal().string();
    }
  }
  // Lowered once here: the sort then compares bytes, as memcmp does.
  for (char& c : key) c = static_cast<char>(Lower(c));
  sorted_ = sorted_ && (keys_.empty() || !(key < keys_.back()));
  keys_.push_back(std::move(key));
  entries_.push_back(FileEntry{std::move(path), kind});
}

const std::vector<FileEntry>& FileList::Entries() const {
  if (sorted_) return entries_;
  std::vector<std::size_t> order(entries_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
  std::vector<FileEntry> entries;
  std::vector<std::string> keys;
  entries.reserve(order.size());
  keys.reserve(order.size());
  for (const std::size_t i : order) {
    entries.push_back(std::move(entries_[i]));
    keys.push_back(std::move(keys_[i]));
  }
  entries_ = std::move(entries);
  keys_ = std::move(keys);
  sorted_ = true;
  return entries_;
}

InputKind KindFromExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return InputKind::kKiss;
  }
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(Lower(c));
  return ext == ".csv" ? InputKind::kSatnogs : InputKind::kKiss;
}

std::string LoadResult::Message() const {
  return failed_path + " could not be read: " + reason;
}

namespace {

// How one file ended.
struct FileOutcome {
  FileStatus status;
  bool stopped = false;
};

// Reads the files of one load and asks the observer at its points.
class Loader {
 public:
  Loader(FrameDispatcher& sink, LoadObserver* observer) : sink_(sink), observer_(observer) {}

  LoadResult Run(const std::vector<FileEntry>& entries) {
    LoadResult result;
    FilesAhead ahead(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const FileEntry& entry = entries[i];
      if (StopAsked()) return Stopped(std::move(result));
      if (observer_ != nullptr) observer_->FileStarting(entry.path, entry.kind);
      // The observer may have let the user ask just now.
      if (StopAsked()) return Stopped(std::move(result));
      FileOutcome outcome;
      try {
        outcome = entry.kind == InputKind::kKiss ? LoadKiss(entry.path, ahead.Take(i))
                                                 : LoadSatnogs(entry.path, result.warnings);
      } catch (const std::bad_alloc&) {
        // A file too large for the memory left, whichever allocation found
        // out (AllocateLarge throws this too): the records before it stay.
        outcome.status = FileStatus::Failed(kNotEnoughMemory);
      }
      if (!outcome.status.ok) {
        result.ok = false;
        result.failed_path = entry.path;
        result.reason = std::move(outcome.status.reason);
        return result;
      }
      if (outcome.stopped) return Stopped(std::move(result));
    }
    return result;
  }

 private:
  bool StopAsked() const { return observer_ != nullptr && observer_->StopRequested(); }

  static LoadResult Stopped(LoadResult result) {
    result.ok = false;
    result.stopped = true;
    return result;
  }

  // After each read: tells the observer and asks it; false ends the read.
  bool Progress(std::uint64_t bytes) {
    if (observer_ == nullptr) return true;
    observer_->BytesRead(bytes);
    return !observer_->StopRequested();
  }

  void FileDone(InputKind kind) {
    sink_.CountFile();
    if (observer_ != nullptr) observer_->FileDone(kind);
  }

  // `read`: the whole file, read ahead; else it is read here.
  FileOutcome LoadKiss(const std::string& path, std::optional<std::vector<std::uint8_t>> read) {
    if (read) {
      FileOutcome outcome;
      KissSource source(sink_);
      source.Feed(*read);
      // As a read in turn: an empty file has no progress to tell.
      outcome.stopped = !read->empty() && !Progress(read->size());
      if (outcome.stopped) return outcome;
      source.Finish();
      FileDone(InputKind::kKiss);
      return outcome;
    }
    constexpr std::size_t kPiece = 1 << 20;
    // One buffer for every file of the load, its pages touched once: a
    // load of ten thousand small files would otherwise pay for a fresh
    // mebibyte each.
    if (!piece_) piece_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    FileOutcome outcome;
    KissSource source(sink_);
    std::uint64_t bytes = 0;
    outcome.status = ReadFileInPieces(path, std::span(piece_.get(), kPiece), [&](std::span<const std::uint8_t> piece) {
      source.Feed(piece);
      bytes += piece.size();
      outcome.stopped = !Progress(bytes);
      return !outcome.stopped;
    });
    if (!outcome.status.ok || outcome.stopped) return outcome;
    source.Finish();
    FileDone(InputKind::kKiss);
    return outcome;
  }

  FileOutcome LoadSatnogs(const std::string& path, std::vector<std::string>& warnings) {
    FileOutcome outcome;
    SatnogsFileSource source;
    outcome.status = source.Open(path, [&](std::uint64_t bytes) {
      outcome.stopped = !Progress(bytes);
      return !outcome.stopped;
    });
    if (!outcome.status.ok || outcome.stopped) return outcome;
    source.HandCounts(sink_);
    while (source.Position() > 0) {
      if (source.Position() % 100 == 0 && observer_ != nullptr) {
        observer_->WalkProgress(source.Position());
        if (observer_->StopRequested()) {
          outcome.stopped = true;
          return outcome;
        }
      }
      outcome.status = source.HandNext(sink_);
      if (!outcome.status.ok) return outcome;
    }
    FileDone(InputKind::kSatnogs);
    if (!source.LooksLikeExport()) {
      warnings.push_back("no line of " + path + " looks like a SatNOGS export line");
    }
    return outcome;
  }

  FrameDispatcher& sink_;
  LoadObserver* observer_;
  std::unique_ptr<std::uint8_t[]> piece_;
};

}  // namespace

LoadResult LoadFiles(const std::vector<FileEntry>& entries, FrameDispatcher& dispatcher, LoadObserver* observer) {
  return Loader(dispatcher, observer).Run(entries);
}

}  // namespace korvel
