// Where the batch tool's outputs go: a file replaced whole, a descriptor
// written as the shell opened it, a descriptor whose text waits behind
// another output's, a file appended to as lines come. Each gives its first
// failure in its own words and takes nothing after it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "export/atomic_file.h"
#include "input/file_status.h"

namespace korvel {

// Text kept in an unnamed temporary file until it can go where it belongs.
class Spool {
 public:
  Spool() = default;
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  FileStatus Open();
  // False with errno set when the write failed.
  bool Write(std::string_view bytes);
  // The text from its start, piece by piece, handed to `write` until it
  // returns false (then `refused` is set). Not ok when a read failed.
  FileStatus CopyTo(const std::function<bool(std::string_view)>& write, bool& refused) const;

 private:
  int fd_ = -1;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Before anything is read: an output that cannot be written ends the run
  // before a long load is wasted on it.
  virtual bool Open() = 0;
  virtual bool Write(std::string_view bytes) = 0;
  // The file put in place, or the waiting text handed on.
  virtual bool Finish() = 0;

  bool Failed() const { return failed_; }
  // "<name> could not be written: <reason>" or the like.
  const std::string& Message() const { return message_; }

 protected:
  // Keeps the first failure's message; returns false.
  bool Fail(std::string message);

 private:
  bool failed_ = false;
  std::string message_;
};

// Opens `path` for writing with `flags`. A FIFO that nobody reads would hold
// open() until a reader comes, before any message and beyond the reach of
// a signal handler's work: the open is tried without blocking, and while a
// FIFO has no reader `waiting` is called once and the open tried again
// every 50 ms (a signal ends the program meanwhile). The descriptor blocks
// as usual; -1 with errno set on failure.
int OpenOutput(const std::string& path, int flags, const std::function<void()>& waiting);

// True when `path` reaches a FIFO (named pipe).
bool IsFifo(const std::string& path);

// "waiting for a reader of NAME" on standard error.
void SayWaitingForReader(const std::string& name);

// A named file, replaced whole at Finish or left as it was.
class FileSink : public OutputSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  bool Open() override;
  bool Write(std::string_view bytes) override;
  bool Finish() override;

 private:
  bool Check(const FileStatus& status);
  std::string path_;
  std::optional<AtomicFile> file_;
};

// A descriptor, written as the text comes. `name`: how messages call it.
class DescriptorSink : public OutputSink {
 public:
  DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  bool Open() override { return true; }
  bool Write(std::string_view bytes) override;
  bool Finish() override { return !Failed(); }

 private:
  int fd_;
  std::string name_;
};

// A FIFO, written as the text comes: it holds nothing to replace.
class FifoSink : public OutputSink {
 public:
  explicit FifoSink(std::string path) : path_(std::move(path)) {}
  ~FifoSink() override;
  bool Open() override;
  bool Write(std::string_view bytes) override;
  bool Finish() override { return !Failed(); }

 private:
  std::string path_;
  int fd_ = -1;
};

// A descriptor that an earlier output writes to as well: the text waits in
// a spool and follows that output's end, so that two outputs on one
// terminal or pipe never mix. `option` and `behind` name both outputs for
// the message when the text cannot wait.
class HeldBackSink : public OutputSink {
 public:
  HeldBackSink(int fd, std::string name, std::string option, std::string behind)
      : fd_(fd), name_(std::move(name)), option_(std::move(option)), behind_(std::move(behind)) {}
  bool Open() override;
  bool Write(std::string_view bytes) override;
  bool Finish() override;

 private:
  // "--log standard output could not be held back until --csv is written: R"
  bool HoldingFailed(const std::string& reason);
  int fd_;
  std::string name_;
  std::string option_;
  std::string behind_;
  Spool spool_;
};

// A file appended to as lines come, created when missing; "" or "-":
// standard output. For a live reception, which never ends by itself.
class AppendSink : public OutputSink {
 public:
  explicit AppendSink(std::string path) : path_(std::move(path)) {}
  ~AppendSink() override;
  bool Open() override;
  bool Write(std::string_view bytes) override;
  bool Finish() override { return !Failed(); }

  int Descriptor() const { return fd_; }
  bool IsStandardOutput() const { return path_.empty() || path_ == "-"; }
  bool IsFifo() const;
  std::string Name() const;
  // A regular file that holds something already: it has its header.
  bool HoldsText() const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace korvel
