#include "input/files_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

namespace korvel {

namespace {

// The whole of a small regular file, or none. The path is looked at before
// it is opened: opening a pipe would wake the writer waiting on it.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > FilesAhead::kMaxBytes) {
    return std::nullopt;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) <= FilesAhead::kMaxBytes) {
    // One byte more than the size: a file that grew since is left to the
    // loader, which reads it to its end.
    std::vector<std::uint8_t> read(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
      const ssize_t n = ::read(fd, read.data() + done, read.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The loader reads it again and reports what the system says.
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
      if (done == read.size()) break;
    }
    if (done < read.size()) {
      read.resize(done);
      bytes = std::move(read);
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

FilesAhead::FilesAhead(const std::vector<FileEntry>& entries) : entries_(entries), slots_(entries.size()) {
  if (std::count_if(entries.begin(), entries.end(), [](const FileEntry& e) { return e.kind == InputKind::kKiss; }) < 2) {
    return;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the loader reads every file itself.
  }
}

FilesAhead::~FilesAhead() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FilesAhead::Run() {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    {
      std::unique_lock lock(mutex_);
      if (!stop_ && i >= taken_ + kAhead) {
        reader_waits_for_ = i - kAhead / 2 + 1;
        changed_.wait(lock, [&] { return stop_ || taken_ >= reader_waits_for_; });
        reader_waits_for_ = 0;
      }
      if (stop_) return;
      if (!Wanted(i)) {
        slots_[i].state = State::kLeft;
        continue;
      }
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
      bytes = ReadSmallFile(entries_[i].path);
    } catch (const std::bad_alloc&) {
      // The loader meets the shortage itself, and says so at this file.
    }
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      slots_[i].state = bytes ? State::kRead : State::kLeft;
      if (bytes) slots_[i].bytes = std::move(*bytes);
      wake = loader_waits_for_ == i + 1;
    }
    if (wake) changed_.notify_all();
  }
}

std::optional<std::vector<std::uint8_t>> FilesAhead::Take(std::size_t i) {
  if (!thread_.joinable() || i >= slots_.size() || !Wanted(i)) return std::nullopt;
  std::unique_lock lock(mutex_);
  taken_ = std::max(taken_, i + 1);
  if (reader_waits_for_ != 0 && taken_ >= reader_waits_for_) changed_.notify_all();
  if (slots_[i].state == State::kPending) {
    loader_waits_for_ = i + 1;
    changed_.wait(lock, [&] { return slots_[i].state != State::kPending; });
    loader_waits_for_ = 0;
  }
  if (slots_[i].state != State::kRead) return std::nullopt;
  slots_[i].state = State::kLeft;
  return std::move(slots_[i].bytes);
}

}  // namespace korvel
