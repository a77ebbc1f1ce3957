#include "app/output_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/shown_text.h"
#include "input/write_all.h"
#include "input/file_read.h"

namespace korvel {

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

FileStatus Spool::Open() { return OpenUnnamedTemporary(fd_); }

bool Spool::Write(std::string_view bytes) { return WriteAll(fd_, bytes); }

FileStatus Spool::CopyTo(const std::function<bool(std::string_view)>& write, bool& refused) const {
  refused = false;
  std::vector<char> piece(std::size_t{1} << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, piece.data(), piece.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileStatus::Failed(std::strerror(errno));
    if (n == 0) return {};
    if (!write(std::string_view(piece.data(), static_cast<std::size_t>(n)))) {
      refused = true;
      return {};
    }
    at += n;
  }
}

bool OutputSink::Fail(std::string message) {
  if (!failed_) message_ = std::move(message);
  failed_ = true;
  return false;
}

bool FileSink::Check(const FileStatus& status) {
  return status.ok || Fail(Shown(path_) + " could not be written: " + status.reason);
}

bool FileSink::Open() {
  file_.emplace(path_);
  return Check(file_->Open());
}

bool FileSink::Write(std::string_view bytes) { return !Failed() && Check(file_->Write(bytes)); }

bool FileSink::Finish() { return !Failed() && Check(file_->Commit()); }

bool DescriptorSink::Write(std::string_view bytes) {
  if (Failed()) return false;
  return WriteAll(fd_, bytes) || Fail(name_ + " could not be written: " + std::strerror(errno));
}

bool HeldBackSink::HoldingFailed(const std::string& reason) {
  return Fail(option_ + " " + name_ + " could not be held back until " + behind_ + " is written: " + reason);
}

bool HeldBackSink::Open() {
  const FileStatus status = spool_.Open();
  return status.ok || HoldingFailed(status.reason);
}

bool HeldBackSink::Write(std::string_view bytes) {
  if (Failed()) return false;
  return spool_.Write(bytes) || HoldingFailed(std::strerror(errno));
}

bool HeldBackSink::Finish() {
  if (Failed()) return false;
  bool refused = false;
  const FileStatus status = spool_.CopyTo([&](std::string_view piece) { return WriteAll(fd_, piece); }, refused);
  if (refused) return Fail(name_ + " could not be written: " + std::strerror(errno));
  return status.ok || HoldingFailed(status.reason);
}

AppendSink::~AppendSink() {
  if (fd_ >= 0 && !IsStandardOutput()) ::close(fd_);
}

std::string AppendSink::Name() const { return IsStandardOutput() ? "standard output" : Shown(path_); }

bool AppendSink::Open() {
  if (IsStandardOutput()) {
    fd_ = STDOUT_FILENO;
    return true;
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  return fd_ >= 0 || Fail(Name() + " could not be written: " + std::strerror(errno));
}

bool AppendSink::Write(std::string_view bytes) {
  if (Failed()) return false;
  return WriteAll(fd_, bytes) || Fail(Name() + " could not be written: " + std::strerror(errno));
}

bool AppendSink::HoldsText() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace korvel
