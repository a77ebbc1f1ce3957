// korvel-batch: the window's load and exports, for scripts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch_live.h"
#include "app/shown_text.h"
#include "app/system_locale.h"
#include "export/temp_cleanup.h"
#include "export/atomic_file.h"
#include "export/csv_export.h"
#include "export/file_identity.h"
#include "export/tlm_report.h"
#include "input/file_read.h"
#include "input/load.h"
#include "korvel_version.h"

namespace {

using korvel::FileStatus;
using korvel::Shown;

constexpr const char* kProgram = "korvel-batch";

void Fail(const std::string& message) { std::cerr << kProgram << ": " << message << '\n'; }

// A progress line on a terminal for long loads.
class ProgressLine : public korvel::LoadObserver {
 public:
  ProgressLine(bool enabled, std::size_t files) : enabled_(enabled), files_(files) {}
  ~ProgressLine() override { Clear(); }

  void FileStarting(const std::string& path, korvel::InputKind) override {
    ++file_;
    Show("reading " + std::to_string(file_) + "/" + std::to_string(files_) + ": " + Shown(path));
  }
  void WalkProgress(std::size_t position) override {
    if (position % 50000 == 0) {
      Show("reading " + std::to_string(file_) + "/" + std::to_string(files_) + ": " +
           std::to_string(position) + " lines to go");
    }
  }
  void Clear() {
    if (enabled_ && shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
  }
  // An output that failed ends the load: nothing more can reach it.
  void StopWhen(const bool* failed) { failed_ = failed; }
  bool StopRequested() const override { return failed_ != nullptr && *failed_; }

 private:
  void Show(const std::string& text) {
    if (!enabled_) return;
    std::cerr << "\r\033[K" << text << std::flush;
    shown_ = true;
  }
  bool enabled_;
  std::size_t files_;
  std::size_t file_ = 0;
  bool shown_ = false;
  const bool* failed_ = nullptr;
};

// A standard descriptor that came closed is held by /dev/null opened for
// reading: no input or temporary file can take its number (and receive what
// was meant for the terminal), and a write to it fails as on a closed one.
void HoldClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = ::open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) ::close(held);
    }
  }
}

// The descriptor a name stands for: "-" and /dev/stdout are 1, /dev/fd/N and
// /proc/self/fd/N are N. Opening such a name would reach the file behind the
// descriptor, and replacing that file would undo an append (">>") or cut
// the file under the shell's feet; the descriptor is written as it is.
std::optional<int> DescriptorNamed(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stderr") return 2;
  for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) continue;
    const char* first = path.data() + folder.size();
    const char* last = path.data() + path.size();
    int fd = -1;
    const auto [end, error] = std::from_chars(first, last, fd);
    if (error == std::errc{} && end == last && *first >= '0' && *first <= '9') return fd;
  }
  return std::nullopt;
}

// Only a file that keeps what is written to it (a regular file, a disk) can
// be overwritten; a terminal, /dev/null or a pipe cannot.
bool HoldsContent(const struct stat& info) {
  return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}
bool HoldsContent(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && HoldsContent(info);
}
bool HoldsContent(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && HoldsContent(info);
}

struct Output {
  const char* option;  // "--csv"
  std::string path;    // as given; empty: not written
  std::optional<int> fd;

  bool Wanted() const { return !path.empty(); }
  std::string Name() const { return path == "-" ? "standard output" : Shown(path); }
};

using korvel::WriteAll;

using Writer = std::function<bool(std::string_view)>;

// A descriptor is written as it stands (appending where it appends); a file
// is replaced whole or not at all.
bool WriteOutput(const Output& output, const std::function<bool(const Writer&)>& produce) {
  if (output.fd) {
    int error = 0;
    const bool written = produce([&](std::string_view bytes) {
      if (WriteAll(*output.fd, bytes)) return true;
      error = errno;
      return false;
    });
    if (written) return true;
    Fail(output.Name() + " could not be written: " + std::strerror(error));
    return false;
  }
  korvel::AtomicFile file(output.path);
  FileStatus status = file.Open();
  if (status.ok) {
    produce([&](std::string_view bytes) {
      status = file.Write(bytes);
      return status.ok;
    });
  }
  if (status.ok) status = file.Commit();
  if (!status.ok) Fail(Shown(output.path) + " could not be written: " + status.reason);
  return status.ok;
}

// Two outputs that would end in one file: the later would replace the
// earlier, or write into a file the earlier has replaced. Descriptors are
// written one after the other and never collide with each other.
bool Collide(const Output& a, const Output& b) {
  if (a.fd && b.fd) return false;
  if (a.fd || b.fd) {
    const Output& named = a.fd ? b : a;
    const int fd = a.fd ? *a.fd : *b.fd;
    const auto identity = korvel::IdentityOf(named.path);
    return identity && identity == korvel::IdentityOfDescriptor(fd) && HoldsContent(fd);
  }
  if (!korvel::SameFile(a.path, b.path)) return false;
  struct stat info {};
  return ::stat(a.path.c_str(), &info) != 0 || HoldsContent(info);
}

// The input an output would overwrite, if any.
const std::string* InputWritten(const Output& output, const std::vector<std::string>& inputs) {
  if (output.fd) {
    if (!HoldsContent(*output.fd)) return nullptr;
    const auto identity = korvel::IdentityOfDescriptor(*output.fd);
    for (const std::string& input : inputs) {
      if (identity && korvel::IdentityOf(input) == identity) return &input;
    }
    return nullptr;
  }
  if (!HoldsContent(output.path)) return nullptr;
  for (const std::string& input : inputs) {
    if (korvel::IsOneOf(output.path, {input})) return &input;
  }
  return nullptr;
}

// One output written while the load runs. A named file goes to its
// temporary file and is put in place at the end; a descriptor receives the
// text as it comes, unless an earlier output writes to a descriptor too:
// then the text waits in an unnamed temporary file and follows that
// output's end, so that two outputs on one terminal or pipe never mix.
// `behind` names that earlier output's option, for the message when the
// text cannot wait.
class StreamedOutput {
 public:
  StreamedOutput(const Output& output, bool after_another, const char* behind = nullptr)
      : output_(output), waits_(after_another), behind_(behind) {}
  StreamedOutput(const StreamedOutput&) = delete;
  StreamedOutput& operator=(const StreamedOutput&) = delete;
  ~StreamedOutput() {
    if (spool_ >= 0) ::close(spool_);
  }

  bool Open() {
    if (output_.fd) {
      if (!waits_) return true;
      const FileStatus status = korvel::OpenUnnamedTemporary(spool_);
      if (!status.ok) return Failed(status.reason, true);
      return true;
    }
    file_.emplace(output_.path);
    const FileStatus status = file_->Open();
    return status.ok || Failed(status.reason);
  }

  bool Write(std::string_view bytes) {
    if (failed_) return false;
    if (file_) {
      const FileStatus status = file_->Write(bytes);
      return status.ok || Failed(status.reason);
    }
    if (!WriteAll(spool_ >= 0 ? spool_ : *output_.fd, bytes)) return Failed(std::strerror(errno), spool_ >= 0);
    return true;
  }

  // The file put in place, or the waiting text handed to the descriptor.
  bool Finish() {
    if (failed_) return false;
    if (file_) {
      const FileStatus status = file_->Commit();
      return status.ok || Failed(status.reason);
    }
    if (spool_ < 0) return true;
    bool written = true;
    const FileStatus status = CopyFile(spool_, [&](std::string_view piece) {
      written = WriteAll(*output_.fd, piece);
      return written;
    });
    if (!written) return Failed(std::strerror(errno));
    return status.ok || Failed(status.reason, true);
  }

  bool HasFailed() const { return failed_; }
  // The text waiting in the temporary file, handed to `write`.
  FileStatus CopySpool(const std::function<bool(std::string_view)>& write) const {
    return CopyFile(spool_, write);
  }
  // "<name> could not be written: <reason>", or when the temporary file
  // that holds the text back failed: "--log standard output could not be
  // held back until --csv is written: <reason>".
  std::string Message() const {
    if (holding_failed_ && behind_ != nullptr) {
      return std::string(output_.option) + " " + output_.Name() + " could not be held back until " + behind_ +
             " is written: " + reason_;
    }
    return (output_.fd ? output_.Name() : Shown(output_.path)) + " could not be written: " + reason_;
  }

  // The text of an unnamed temporary file from its start, piece by piece.
  static FileStatus CopyFile(int fd, const std::function<bool(std::string_view)>& write) {
    std::vector<char> piece(std::size_t{1} << 20);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, piece.data(), piece.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FileStatus::Failed(std::strerror(errno));
      if (n == 0) return {};
      if (!write(std::string_view(piece.data(), static_cast<std::size_t>(n)))) return {};
      at += n;
    }
  }

 private:
  // `holding`: the temporary file that holds the text back failed, not the
  // output itself.
  bool Failed(std::string reason, bool holding = false) {
    if (!failed_) {
      reason_ = std::move(reason);
      holding_failed_ = holding;
    }
    failed_ = true;
    return false;
  }

  const Output& output_;
  bool waits_;
  const char* behind_;
  std::optional<korvel::AtomicFile> file_;
  int spool_ = -1;
  bool failed_ = false;
  bool holding_failed_ = false;
  std::string reason_;
};

// What the batch tool keeps of a streamed load: the records pass through to
// the CSV as they are decoded, the log's text to --log and, for the report,
// to an unnamed temporary file; of the records only the one the report
// shows stays.
class StreamedRecords : public korvel::RecordOutput {
 public:
  StreamedRecords(StreamedOutput* csv, const korvel::TextLocale& locale, int shown, bool* failed)
      : shown_position_(shown) {
    if (csv != nullptr) {
      csv_.emplace(locale, [csv, failed](std::string_view piece) {
        if (csv->Write(piece)) return true;
        *failed = true;
        return false;
      });
    }
  }
  void Record(const korvel::TelemetryRecord& record) override {
    ++count_;
    if (count_ == static_cast<std::uint64_t>(shown_position_)) shown_ = record;
    if (csv_) csv_->Add(record);
  }
  // The last piece of the CSV.
  void Flush() {
    if (csv_) csv_->Flush();
  }
  std::uint64_t Count() const { return count_; }
  const korvel::TelemetryRecord* Shown() const { return shown_ ? &*shown_ : nullptr; }

 private:
  int shown_position_;
  std::optional<korvel::CsvWriter> csv_;
  std::uint64_t count_ = 0;
  std::optional<korvel::TelemetryRecord> shown_;
};

// --record N: decimal only, leading zeros or not (010 is ten, where a
// C-style conversion reads octal). Returns the complaint, empty when fine.
std::string ParseRecord(const std::string& text, int& record) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return "not a whole number: " + Shown(text);
  }
  const std::string_view significant =
      digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  int value = 0;
  const auto [end, error] =
      std::from_chars(significant.data(), significant.data() + significant.size(), value);
  if (negative || error != std::errc{} || value < 1) {
    return "Value " + Shown(text) + " not in range 1 to " +
           std::to_string(std::numeric_limits<int>::max());
  }
  record = value;
  return {};
}

// The first argument before "--" that looks like an option and is none: most
// likely a file name starting with "-".
std::optional<std::string> UnknownDashArgument(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    if (std::isdigit(static_cast<unsigned char>(arg[1])) != 0) continue;  // a negative number
    const std::string name = arg[1] == '-' ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
    if (app.get_option_no_throw(name) == nullptr) return arg;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // An output interrupted by Ctrl+C, a kill or a hang-up leaves no temporary file.
  korvel::InstallTemporaryFileCleanup();
  HoldClosedStandardDescriptors();
  CLI::App app{"Decodes the KORVEL telemetry beacons of KISS captures and SatNOGS exports.\n"
               "Inputs are read by extension (\".csv\": SatNOGS, else KISS) unless --kiss or\n"
               "--satnogs says otherwise, in name order, into one set of records.\n"
               "A file name starting with \"-\" follows \"--\": korvel-batch -- -x.kss",
               kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " + korvel::kVersionNumber,
                       "show the version and exit");
  app.failure_message([](const CLI::App* parser, const CLI::Error& error) {
    const std::string text = CLI::FailureMessage::simple(parser, error);
    const std::size_t what = std::strlen(error.what());
    return Shown(text.substr(0, what)) + text.substr(what);
  });
  bool as_kiss = false;
  bool as_satnogs = false;
  Output csv{"--csv", {}, {}};
  Output log{"--log", {}, {}};
  Output report{"--report", {}, {}};
  int record = 1;
  std::vector<std::string> inputs;
  auto* kiss = app.add_flag("--kiss", as_kiss, "read every input as a KISS capture");
  app.add_flag("--satnogs", as_satnogs, "read every input as a SatNOGS export")->excludes(kiss);
  app.add_option("--csv", csv.path, "write the CSV of all records to FILE (- for standard output)")
      ->option_text("FILE");
  app.add_option("--log", log.path, "write the raw packet log to FILE (- for standard output)")
      ->option_text("FILE");
  app.add_option("--report", report.path,
                 "write the telemetry report of one record to FILE (- for standard output)")
      ->option_text("FILE");
  app.add_option("--record", "the record the report shows, 1 for the first (default)")
      ->option_text("N")
      ->check(CLI::Validator(
          [&record](std::string& text) { return ParseRecord(text, record); }, ""));
  std::string tnc;
  std::string capture;
  std::uint64_t stop_after = 0;
  auto* tnc_option =
      app.add_option("--tnc", tnc, "receive live from a TNC's KISS TCP port instead of reading inputs")
          ->option_text("HOST:PORT");
  app.add_option("--capture", capture,
                 "with --tnc: append every frame received, with its time, to the KISS capture FILE")
      ->option_text("FILE")
      ->needs(tnc_option);
  app.add_option("--stop-after", stop_after, "with --tnc: end after N beacons")
      ->option_text("N")
      ->check(CLI::PositiveNumber)
      ->needs(tnc_option);
  app.add_option("INPUT", inputs, "KISS captures and SatNOGS exports");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // A file name that looks like an option gets one clear line, not the
    // parser's complaint about a missing INPUT first.
    if (error.get_exit_code() != 0) {
      if (const auto dash = UnknownDashArgument(app, argc, argv)) {
        Fail(Shown(*dash) + " is no option; a file name starting with \"-\" follows \"--\" (" +
             kProgram + " -- " + Shown(*dash) + ") or starts with \"./\" (./" + Shown(*dash) +
             ")");
        return 2;
      }
    }
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }
  if (tnc.empty() && inputs.empty()) {
    const int code = app.exit(CLI::RequiredError("INPUT"));
    return code == 0 ? 0 : 2;
  }
  if (!tnc.empty()) {
    if (!inputs.empty()) {
      Fail("--tnc and input files together: live reception reads no files (" + Shown(inputs[0]) + ")");
      return 2;
    }
    for (const char* name : {"--kiss", "--satnogs", "--report", "--record"}) {
      if (app.count(name) > 0) {
        Fail(std::string(name) + " is for input files; it does not go with --tnc");
        return 2;
      }
    }
  }
  // "--csv --log out.log in.kss" would take "--log" as the CSV's name and
  // out.log as an input.
  for (const Output* output : {&csv, &log, &report}) {
    if (output->path.size() > 1 && output->path.front() == '-') {
      Fail(std::string(output->option) + " is followed by " + Shown(output->path) +
           ", not a file name; a file name starting with \"-\" is written ./" + Shown(output->path));
      return 2;
    }
  }
  if (!capture.empty() && capture.size() > 1 && capture.front() == '-') {
    Fail("--capture is followed by " + Shown(capture) +
         ", not a file name; a file name starting with \"-\" is written ./" + Shown(capture));
    return 2;
  }
  if (!tnc.empty()) {
    return korvel::RunLive({tnc, capture, csv.path, log.path, stop_after}, korvel::SystemTextLocale(),
                           kProgram);
  }
  if (!csv.Wanted() && !log.Wanted() && !report.Wanted()) csv.path = "-";

  std::vector<Output*> outputs;
  for (Output* output : {&csv, &log, &report}) {
    if (!output->Wanted()) continue;
    output->fd = DescriptorNamed(output->path);
    outputs.push_back(output);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (Collide(*outputs[i], *outputs[j])) {
        Fail(std::string(outputs[i]->option) + " " + Shown(outputs[i]->path) + " and " +
             outputs[j]->option + " " + Shown(outputs[j]->path) +
             " name the same file; each output needs its own");
        return 2;
      }
    }
  }
  // Refused before anything is read: a long load would be wasted.
  for (const Output* output : outputs) {
    if (output->fd && ::fcntl(*output->fd, F_GETFD) == -1) {
      const int error = errno;
      Fail(output->Name() + " could not be written: " + std::strerror(error));
      return 1;
    }
    if (const std::string* input = InputWritten(*output, inputs)) {
      if (output->fd) {
        Fail(output->Name() + " is the input " + Shown(*input) + "; it is never overwritten");
      } else {
        Fail(output->Name() + " is one of the inputs; it is never overwritten");
      }
      return 1;
    }
  }

  const korvel::TextLocale locale = korvel::SystemTextLocale();
  korvel::LoadSession session;
  session.keep_log = log.Wanted() || report.Wanted();
  for (const std::string& input : inputs) {
    const korvel::InputKind kind = as_kiss      ? korvel::InputKind::kKiss
                                   : as_satnogs ? korvel::InputKind::kSatnogs
                                                : korvel::KindFromExtension(input);
    session.files.Add(input, kind);
  }

  // The outputs are written while the inputs are read; memory stays the
  // same whatever their size.
  std::optional<StreamedOutput> csv_out;
  std::optional<StreamedOutput> log_out;
  std::optional<StreamedOutput> report_log;  // the log's text, kept for the report
  if (csv.Wanted()) csv_out.emplace(csv, false);
  if (log.Wanted()) log_out.emplace(log, log.fd && csv.Wanted() && csv.fd, csv.option);
  // Written like a descriptor that waits: into a temporary file only.
  const Output spooled_log{"--report", "the temporary file of the report's packet log", 1};
  if (report.Wanted()) report_log.emplace(spooled_log, true);
  bool output_failed = false;
  for (auto* out : {&csv_out, &log_out, &report_log}) {
    if (*out && !(*out)->Open()) {
      Fail((*out)->Message());
      return 1;
    }
  }
  StreamedRecords records(csv_out ? &*csv_out : nullptr, locale, record, &output_failed);
  session.record_output = &records;
  if (session.keep_log) {
    session.log_stream = [&](std::string_view text) {
      if (log_out && !log_out->Write(text)) output_failed = true;
      if (report_log && !report_log->Write(text)) output_failed = true;
      return !output_failed;
    };
  }
  // The first output that failed, with its own words.
  const auto output_failure = [&]() -> std::string {
    for (auto* out : {&csv_out, &log_out, &report_log}) {
      if (*out && (*out)->HasFailed()) return (*out)->Message();
    }
    return {};
  };

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  korvel::DecodingState decoding;
  korvel::LoadResult result;
  {
    ProgressLine progress(terminal, inputs.size());
    progress.StopWhen(&output_failed);
    result = korvel::LoadFiles(session, decoding, &progress);
  }
  if (output_failed) {
    Fail(output_failure());
    return 1;
  }
  if (!result.ok) {
    Fail(Shown(result.Message()));
    return 1;
  }
  // Whole lines escaped: a warning names a file.
  for (const std::string& warning : result.warnings) Fail(Shown(warning));

  // The report shows record N as the window does after browsing to it; a
  // load without records shows no record, as the window then does.
  const std::uint64_t count = records.Count();
  if (report.Wanted() && count > 0 && static_cast<std::uint64_t>(record) > count) {
    Fail("there is no record " + std::to_string(record) + ": the inputs hold " +
         std::to_string(count));
    return 2;
  }

  // What is left of the log, then every output completed in order.
  records.Flush();
  if (session.keep_log) session.log.Write(session.log_stream);
  for (auto* out : {&csv_out, &log_out, &report_log}) {
    if (*out && (*out)->HasFailed()) {
      Fail((*out)->Message());
      return 1;
    }
  }
  if (csv_out && !csv_out->Finish()) {
    Fail(csv_out->Message());
    return 1;
  }
  if (log_out && !log_out->Finish()) {
    Fail(log_out->Message());
    return 1;
  }
  if (report.Wanted()) {
    FileStatus copied;
    const bool written = WriteOutput(report, [&](const Writer& write) {
      return korvel::WriteReport(
          korvel::ViewOfRecord(records.Shown(), locale),
          [&](const korvel::TextWriter& to) {
            copied = report_log->CopySpool(to);
            return copied.ok;
          },
          write);
    });
    if (!written) return 1;
  }

  if (terminal) {
    const korvel::LoadCounters& c = session.counters;
    std::cerr << c.files << " files, " << c.frames << " frames, " << c.beacons << " beacons, "
              << c.lines << " lines, " << c.repeats << " repeats";
    if (c.bad_escapes > 0) std::cerr << ", " << c.bad_escapes << " bad escapes";
    std::cerr << '\n';
  }
  return 0;
}
