#include "fetch/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "export/atomic_file.h"
#include "fetch/export_line.h"
#include "fetch/fetch_journal.h"
#include "fetch/text_lines.h"
#include "input/satnogs_reader.h"

namespace korvel {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

// The history opened for reading: a regular file or none.
class HistoryReader {
 public:
  explicit HistoryReader(const std::string& path) {
    // Non-blocking: a FIFO in its place must not wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
      if (errno != ENOENT) status_ = FileStatus::Failed(std::strerror(errno));
      return;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      status_ = FileStatus::Failed(std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
      status_ = FileStatus::Failed("it is no regular file");
    }
  }
  ~HistoryReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  bool Exists() const { return fd_ >= 0; }
  const FileStatus& Status() const { return status_; }

  // Each line, a byte-order mark before the first left out, to `take`
  // (with whether its separator ended it) until it returns false.
  template <typename Take>
  FileStatus ForEachLine(char separator, Take take) const {
    TextLines lines(fd_, 0, SatnogsFileSource::kLongestLine, separator);
    std::string_view line;
    bool complete = false;
    for (bool first = true; lines.Next(line, complete); first = false) {
      if (first && line.starts_with(kUtf8Bom)) line.remove_prefix(kUtf8Bom.size());
      if (!take(line, complete)) break;
    }
    return lines.Status();
  }

 private:
  int fd_ = -1;
  FileStatus status_;
};

// Writes in blocks of a mebibyte.
class BlockWriter {
 public:
  explicit BlockWriter(AtomicFile& file) : file_(file) {}
  bool Line(std::string_view line) {
    text_ += line;
    text_ += kExportLineEnd;
    return text_.size() < kWriteBlock || Flush();
  }
  bool Flush() {
    if (text_.empty() || !status_.ok) return status_.ok;
    status_ = file_.Write(text_);
    text_.clear();
    return status_.ok;
  }
  const FileStatus& Status() const { return status_; }

 private:
  AtomicFile& file_;
  std::string text_;
  FileStatus status_;
};

}  // namespace

FileStatus ScanHistory(const std::string& path, HistoryScan& scan) {
  scan = HistoryScan{};
  const HistoryReader reader(path);
  if (!reader.Status().ok || !reader.Exists()) return reader.Status();
  scan.exists = true;
  const std::string far = ExportTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                                     std::chrono::hours(24));
  scan.far = far;
  bool saw_lf = false;
  bool saw_cr = false;
  for (const char separator : {'\n', '\r'}) {
    const FileStatus status = reader.ForEachLine(separator, [&](std::string_view line, bool complete) {
      if (separator == '\n' && complete) saw_lf = true;
      if (!saw_cr && line.find('\r') != std::string_view::npos) saw_cr = true;
      std::string_view time, hex;
      if (!SplitExportLine(line, time, hex)) {
        if (!line.empty()) ++scan.others;
        return true;
      }
      ++scan.frames;
      if (time > far) {
        ++scan.ahead;
        return true;
      }
      if (time > scan.newest) {
        scan.newest.assign(time);
        scan.hex_at_newest.clear();
      }
      if (time == scan.newest) scan.hex_at_newest.emplace(hex);
      return true;
    });
    if (!status.ok) return status;
    // A text with CRs and no LF has old Mac line ends, as the reader says.
    if (separator == '\r' || saw_lf || !saw_cr) break;
    scan = HistoryScan{};
    scan.exists = true;
    scan.far = far;
    scan.separator = '\r';
  }
  return {};
}

FileStatus MergeHistory(const std::string& path, const HistoryScan& scan, const FetchJournal& journal,
                        std::uint64_t& total) {
  total = 0;
  AtomicFile out(path);
  if (FileStatus opened = out.Open(); !opened.ok) return opened;
  BlockWriter writer(out);
  // The journal's frames are distinct and newest first already.
  TextLines fetched(journal.Descriptor(), journal.FramesOffset(), SatnogsFileSource::kLongestLine);
  std::string_view line;
  bool complete = false;
  // Frames ahead of the clock are fetched again, past the newest the fetch
  // asked from: their lines in the history are repeats.
  DistinctLines distinct;
  while (fetched.Next(line, complete) && writer.Line(line)) {
    ++total;
    std::string_view time, hex;
    if (scan.ahead > 0 && SplitExportLine(line, time, hex) && time > scan.far) distinct.Take(time, hex);
  }
  if (!fetched.Status().ok) return FileStatus::Failed(journal.Path() + " could not be read: " + fetched.Status().reason);
  if (scan.exists) {
    const HistoryReader reader(path);
    if (!reader.Status().ok) return reader.Status();
    const FileStatus read = reader.ForEachLine(scan.separator, [&](std::string_view text, bool) {
      std::string_view time, hex;
      if (text.empty() || (SplitExportLine(text, time, hex) && !distinct.Take(time, hex))) return true;
      ++total;
      return writer.Line(text);
    });
    if (!read.ok) return read;
  }
  if (!writer.Flush()) return writer.Status();
  return out.Commit();
}

}  // namespace korvel
