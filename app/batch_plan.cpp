#include "app/batch_plan.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "app/batch_limits.h"
#include "app/shown_text.h"
#include "export/file_identity.h"

namespace korvel {

namespace {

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
bool HoldsContent(const struct stat& info) { return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode); }
bool HoldsContent(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && HoldsContent(info);
}
bool HoldsContent(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && HoldsContent(info);
}

// Two outputs that would end in one file: the later would replace the
// earlier, or write into a file the earlier has replaced. Descriptors are
// written one after the other and never collide with each other. A FIFO
// named is written as the text comes, so two outputs would mix in it.
bool Collide(const PlannedOutput& a, const PlannedOutput& b) {
  if (a.fd && b.fd) return false;
  if (a.fd || b.fd) {
    const PlannedOutput& named = a.fd ? b : a;
    const int fd = a.fd ? *a.fd : *b.fd;
    const auto identity = IdentityOf(named.path);
    struct stat info {};
    return identity && identity == IdentityOfDescriptor(fd) && ::fstat(fd, &info) == 0 &&
           (HoldsContent(info) || S_ISFIFO(info.st_mode));
  }
  if (!SameFile(a.path, b.path)) return false;
  struct stat info {};
  return ::stat(a.path.c_str(), &info) != 0 || HoldsContent(info) || S_ISFIFO(info.st_mode);
}

// The input an output would overwrite, if any.
const std::string* InputWritten(const PlannedOutput& output, const std::vector<std::string>& inputs) {
  if (output.fd) {
    if (!HoldsContent(*output.fd)) return nullptr;
    const auto identity = IdentityOfDescriptor(*output.fd);
    for (const std::string& input : inputs) {
      if (identity && IdentityOf(input) == identity) return &input;
    }
    return nullptr;
  }
  if (!HoldsContent(output.path)) return nullptr;
  for (const std::string& input : inputs) {
    if (IsOneOf(output.path, {input})) return &input;
  }
  return nullptr;
}

std::optional<int> RefuseCollisions(const std::vector<PlannedOutput>& outputs,
                                    bool (*collide)(const PlannedOutput&, const PlannedOutput&)) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (!collide(outputs[i], outputs[j])) continue;
      Complain(std::string(outputs[i].option) + " " + Shown(outputs[i].path) + " and " + outputs[j].option + " " +
               Shown(outputs[j].path) + " name the same file; each output needs its own");
      return 2;
    }
  }
  return std::nullopt;
}

// Refused before anything is read: a long load would be wasted.
std::optional<int> RefuseUnwritable(const BatchPlan& plan) {
  for (const PlannedOutput& output : plan.outputs) {
    if (output.fd && ::fcntl(*output.fd, F_GETFD) == -1) {
      Complain(output.Name() + " could not be written: " + std::strerror(errno));
      return 1;
    }
    if (const std::string* input = InputWritten(output, plan.inputs)) {
      Complain(output.fd ? output.Name() + " is the input " + Shown(*input) + "; it is never overwritten"
                         : output.Name() + " is one of the inputs; it is never overwritten");
      return 1;
    }
  }
  return std::nullopt;
}

// The limits file is read now: a bad line ends the run before a long load.
// It is an input too, never overwritten by an output.
std::optional<int> PlanLimits(const std::string& path, BatchPlan& plan) {
  for (const PlannedOutput& output : plan.outputs) {
    if (output.fd == 1) {
      Complain(std::string(output.option) + " " + output.Name() +
               " would mix with the out-of-limit lines --limits writes there; name a file");
      return 2;
    }
  }
  Limits limits;
  if (const auto status = ReadBatchLimits(path, limits)) return status;
  plan.limits = limits;
  plan.inputs.push_back(path);
  return std::nullopt;
}

std::optional<int> PlanFiles(const BatchOptions& options, BatchPlan& plan) {
  plan.inputs = options.inputs;
  plan.record = options.record;
  FileList files;
  for (const std::string& input : options.inputs) {
    files.Add(input, options.as_kiss      ? InputKind::kKiss
                     : options.as_satnogs ? InputKind::kSatnogs
                                          : KindFromExtension(input));
  }
  plan.files = files.Entries();
  if (plan.forward) {
    // An export's frames came from the database: sent back they would be
    // counted twice, under this station's name.
    for (const FileEntry& file : plan.files) {
      if (file.kind != InputKind::kSatnogs) continue;
      Complain(Shown(file.path) + " is read as a SatNOGS export, whose frames came from the SatNOGS DB; only KISS "
               "captures are forwarded (--kiss reads every input as one)");
      return 2;
    }
    return std::nullopt;
  }
  // With --limits, standard output carries the out-of-limit lines and no
  // CSV unless one is asked for.
  const bool none = options.csv.empty() && options.log.empty() && options.report.empty() && options.limits.empty();
  const std::pair<OutputKind, std::string> wanted[] = {
      {OutputKind::kCsv, none ? "-" : options.csv}, {OutputKind::kLog, options.log}, {OutputKind::kReport, options.report}};
  for (const auto& [kind, path] : wanted) {
    if (path.empty()) continue;
    const char* option = kind == OutputKind::kCsv ? "--csv" : kind == OutputKind::kLog ? "--log" : "--report";
    plan.outputs.push_back({kind, option, path, DescriptorNamed(path)});
  }
  if (auto status = RefuseCollisions(plan.outputs, Collide)) return status;
  if (!options.limits.empty()) {
    if (const auto status = PlanLimits(options.limits, plan)) return status;
  }
  return RefuseUnwritable(plan);
}

// Live outputs are files appended to; "-" and no --csv are standard output.
bool NamedCollide(const PlannedOutput& a, const PlannedOutput& b) {
  if (a.path.empty() || b.path.empty() || a.path == "-" || b.path == "-") return false;
  return SameFile(a.path, b.path);
}

// Where a live output or the messages end up, for telling whether two of
// them share a file, pipe, socket or terminal.
struct Reach {
  std::string label;       // "--log pass.log", "standard error"
  bool text;               // lines of text, not the capture's frames
  std::optional<int> fd;   // written to as inherited: "-", /dev/stdout, ...
  std::string path;        // else opened by this name
};

// What two outputs cannot share, as messages name it, and which one it is;
// none for a device that keeps nothing (/dev/null) or a name not there yet.
struct Shared {
  std::string kind;  // "file", "pipe", "terminal", ...
  std::pair<dev_t, ino_t> which;
};
std::optional<Shared> SharedBy(const Reach& reach) {
  struct stat info {};
  const bool found = reach.fd ? ::fstat(*reach.fd, &info) == 0 : ::stat(reach.path.c_str(), &info) == 0;
  if (!found) return std::nullopt;
  const std::pair which{info.st_dev, info.st_ino};
  if (S_ISREG(info.st_mode)) return Shared{"file", which};
  if (S_ISBLK(info.st_mode)) return Shared{"disk", which};
  if (S_ISFIFO(info.st_mode)) return Shared{"pipe", which};
  if (S_ISSOCK(info.st_mode)) return Shared{"socket", which};
  if (!S_ISCHR(info.st_mode)) return std::nullopt;
  // A terminal by the device it is: /dev/tty and /dev/pts/3 may be one.
  const int fd = reach.fd ? *reach.fd : ::open(reach.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  std::optional<Shared> terminal;
  unsigned int device = 0;
  if (fd >= 0 && ::isatty(fd) == 1) {
    terminal = Shared{"terminal", {::ioctl(fd, TIOCGDEV, &device) == 0 ? dev_t{device} : info.st_rdev, 0}};
  }
  if (!reach.fd && fd >= 0) ::close(fd);
  return terminal;
}

// Live, every output is written as it comes, from threads of its own, and
// the messages go to standard error meanwhile: two of them in one file,
// pipe or terminal would mix their lines, and the capture's frames among
// text would be lost to both. Only the CSV or the log on standard output
// may share a terminal with the messages, as a person watching expects:
// each line goes out whole.
std::optional<int> RefuseSharedReach(const std::vector<PlannedOutput>& outputs) {
  std::vector<Reach> reaches;
  for (const PlannedOutput& output : outputs) {
    const bool standard = output.path.empty() || output.path == "-";
    reaches.push_back({output.path.empty() ? "the CSV on standard output" : std::string(output.option) + " " + Shown(output.path),
                       output.kind != OutputKind::kCapture, standard ? std::optional<int>(1) : DescriptorNamed(output.path),
                       output.path});
  }
  reaches.push_back({"standard error", true, 2, {}});
  for (std::size_t i = 0; i < reaches.size(); ++i) {
    for (std::size_t j = i + 1; j < reaches.size(); ++j) {
      const auto a = SharedBy(reaches[i]);
      const auto b = SharedBy(reaches[j]);
      if (!a || !b || a->kind != b->kind || a->which != b->which) continue;
      const bool watched = a->kind == "terminal" && reaches[i].text && reaches[i].fd == 1 && reaches[j].fd == 2;
      if (watched) continue;
      Complain(reaches[i].label + " and " + reaches[j].label + " reach the same " + a->kind +
               "; live, each output needs one of its own, apart from the messages on standard error");
      return 2;
    }
  }
  return std::nullopt;
}

std::optional<int> PlanLive(const BatchOptions& options, BatchPlan& plan) {
  if (const std::string complaint = ParseTncAddress(options.tnc, plan.address); !complaint.empty()) {
    Complain("--tnc " + Shown(options.tnc) + ": " + Shown(complaint));
    return 2;
  }
  if (const auto unknown = UnknownHost(plan.address)) {
    Complain("--tnc: " + Shown(*unknown));
    return 2;
  }
  plan.stop_after = options.stop_after;
  // The CSV always: without --csv (or with "-") on standard output.
  if (!options.capture.empty()) plan.outputs.push_back({OutputKind::kCapture, "--capture", options.capture, {}});
  plan.outputs.push_back({OutputKind::kCsv, "--csv", options.csv, {}});
  if (!options.log.empty()) plan.outputs.push_back({OutputKind::kLog, "--log", options.log, {}});
  // Two outputs in one file would interleave frames and lines.
  if (auto status = RefuseCollisions(plan.outputs, NamedCollide)) return status;
  if (options.capture == "-") {
    Complain("--capture names a file; standard output carries the CSV");
    return 2;
  }
  // The forwarder reads the capture back from its mark: a FIFO's frames
  // would go to it or to the FIFO's reader, not to both.
  if (options.forward && IsFifo(options.capture)) {
    Complain("--forward needs --capture on a disk: " + Shown(options.capture) +
             " is a FIFO, and forwarding reads the capture back");
    return 2;
  }
  return RefuseSharedReach(plan.outputs);
}

}  // namespace

std::string PlannedOutput::Name() const { return path == "-" ? "standard output" : Shown(path); }

const PlannedOutput* BatchPlan::Output(OutputKind kind) const {
  for (const PlannedOutput& output : outputs) {
    if (output.kind == kind) return &output;
  }
  return nullptr;
}

std::optional<int> MakeBatchPlan(const BatchOptions& options, BatchPlan& plan) {
  plan.live = options.Live();
  plan.forward = options.Forwarding();
  plan.forward_dry_run = options.forward_dry_run;
  plan.forward_restart = options.forward_restart;
  return plan.live ? PlanLive(options, plan) : PlanFiles(options, plan);
}

std::unique_ptr<OutputSink> MakeSink(const PlannedOutput& output, const PlannedOutput* held_behind) {
  // A FIFO is written as the text comes; replacing it would end the pipe.
  if (!output.fd && IsFifo(output.path)) return std::make_unique<FifoSink>(output.path);
  if (!output.fd) return std::make_unique<FileSink>(output.path);
  if (held_behind != nullptr && held_behind->fd) {
    return std::make_unique<HeldBackSink>(*output.fd, output.Name(), output.option, held_behind->option);
  }
  return std::make_unique<DescriptorSink>(*output.fd, output.Name());
}

}  // namespace korvel
