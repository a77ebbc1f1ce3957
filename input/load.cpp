#include "input/load.h"

#include <algorithm>
#include <new>

#include "input/kiss_reader.h"
#include "input/satnogs_reader.h"

namespace korvel {

namespace {

unsigned char Lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

}  // namespace

void FileList::Add(std::string path, InputKind kind) {
  const auto at = std::upper_bound(
      entries_.begin(), entries_.end(), path,
      [](const std::string& p, const FileEntry& e) { return LessIgnoringCase(p, e.path); });
  entries_.insert(at, FileEntry{std::move(path), kind});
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

LoadResult Stopped() {
  LoadResult result;
  result.ok = false;
  result.stopped = true;
  return result;
}

LoadResult Failed(const std::string& path, std::string reason) {
  return LoadResult{false, false, path, std::move(reason), {}};
}

LoadResult LoadEntries(const std::vector<FileEntry>& entries, LoadSession& session,
                       ReadContext& context, LoadObserver* observer) {
  for (const FileEntry& entry : entries) {
    if (observer != nullptr && observer->StopRequested()) return Stopped();
    session.current_file = entry.path;
    if (observer != nullptr) observer->FileStarting(entry.path, entry.kind);
    FileStatus status;
    try {
      status = entry.kind == InputKind::kKiss ? ReadKissFile(entry.path, context)
                                              : ReadSatnogsCsv(entry.path, context);
    } catch (const std::bad_alloc&) {
      // A file too large for the memory left, whichever allocation found
      // out (AllocateLarge throws this too): the records before it stay.
      return Failed(entry.path, kNotEnoughMemory);
    }
    if (!status.ok) return Failed(entry.path, status.reason);
    if (context.stopped) return Stopped();
  }
  return {};
}

}  // namespace

LoadResult LoadFiles(LoadSession& session, DecodingState& decoding,
                     const TextLocale& locale, LoadObserver* observer) {
  decoding.records.Reset();
  ReadContext context{decoding, locale, session.counters,
                      session.keep_log ? &session.log : nullptr, observer};
  // A copy: an observer may let the window change the list meanwhile.
  const std::vector<FileEntry> entries = session.files.Entries();
  LoadResult result = LoadEntries(entries, session, context, observer);
  result.warnings = std::move(context.warnings);
  return result;
}

}  // namespace korvel
