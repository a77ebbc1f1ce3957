// korvel-batch: the window's load and exports, for scripts.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "app/system_locale.h"
#include "export/atomic_file.h"
#include "export/csv_export.h"
#include "export/tlm_report.h"
#include "input/load.h"

namespace {

using korvel::FileStatus;

constexpr const char* kProgram = "korvel-batch";

void Fail(const std::string& message) { std::cerr << kProgram << ": " << message << '\n'; }

// A progress line on a terminal for long loads.
class ProgressLine : public korvel::LoadObserver {
 public:
  ProgressLine(bool enabled, std::size_t files) : enabled_(enabled), files_(files) {}
  ~ProgressLine() override { Clear(); }

  void FileStarting(const std::string& path, korvel::InputKind) override {
    ++file_;
    Show("reading " + std::to_string(file_) + "/" + std::to_string(files_) + ": " + path);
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
};

bool WriteStdout(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

// "-" is standard output; anything else is replaced whole or not at all.
bool WriteOutput(const std::string& path,
                 const std::function<bool(const std::function<bool(std::string_view)>&)>& produce) {
  if (path == "-") {
    if (produce(WriteStdout) && std::fflush(stdout) == 0) return true;
    Fail("standard output could not be written");
    return false;
  }
  korvel::AtomicFile file(path);
  FileStatus status = file.Open();
  if (status.ok) {
    produce([&](std::string_view bytes) {
      status = file.Write(bytes);
      return status.ok;
    });
  }
  if (status.ok) status = file.Commit();
  if (!status.ok) Fail(path + " could not be written: " + status.reason);
  return status.ok;
}

// An output must never replace one of the inputs.
bool IsAnInput(const std::string& output, const std::vector<std::string>& inputs) {
  if (output.empty() || output == "-") return false;
  for (const std::string& input : inputs) {
    std::error_code error;
    if (std::filesystem::equivalent(output, input, error)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Decodes the KORVEL telemetry beacons of KISS captures and SatNOGS exports.\n"
               "Inputs are read by extension (\".csv\": SatNOGS, else KISS) unless --kiss or\n"
               "--satnogs says otherwise, in name order, into one set of records.",
               kProgram};
  bool as_kiss = false;
  bool as_satnogs = false;
  std::string csv_path;
  std::string log_path;
  std::string report_path;
  int record = 1;
  std::vector<std::string> inputs;
  auto* kiss = app.add_flag("--kiss", as_kiss, "read every input as a KISS capture");
  app.add_flag("--satnogs", as_satnogs, "read every input as a SatNOGS export")->excludes(kiss);
  app.add_option("--csv", csv_path, "write the CSV of all records to FILE (- for standard output)")
      ->option_text("FILE");
  app.add_option("--log", log_path, "write the raw packet log to FILE (- for standard output)")
      ->option_text("FILE");
  app.add_option("--report", report_path,
                 "write the telemetry report of one record to FILE (- for standard output)")
      ->option_text("FILE");
  app.add_option("--record", record, "the record the report shows, 1 for the first (default)")
      ->option_text("N")
      ->check(CLI::Range(1, std::numeric_limits<int>::max()));
  app.add_option("INPUT", inputs, "KISS captures and SatNOGS exports")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }
  if (csv_path.empty() && log_path.empty() && report_path.empty()) csv_path = "-";
  for (const std::string* output : {&csv_path, &log_path, &report_path}) {
    if (IsAnInput(*output, inputs)) {
      Fail(*output + " is one of the inputs; it is never overwritten");
      return 1;
    }
  }

  const korvel::TextLocale locale = korvel::SystemTextLocale();
  korvel::LoadSession session;
  session.keep_log = !log_path.empty() || !report_path.empty();
  for (const std::string& input : inputs) {
    const korvel::InputKind kind = as_kiss      ? korvel::InputKind::kKiss
                                   : as_satnogs ? korvel::InputKind::kSatnogs
                                                : korvel::KindFromExtension(input);
    session.files.Add(input, kind);
  }

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  korvel::DecodingState decoding;
  korvel::LoadResult result;
  {
    ProgressLine progress(terminal, inputs.size());
    result = korvel::LoadFiles(session, decoding, locale, &progress);
  }
  if (!result.ok) {
    Fail(result.Message());
    return 1;
  }

  // The report shows record N as the window does after browsing to it; a
  // load without records shows no record, as the window then does.
  const int count = decoding.records.RecordCount();
  if (!report_path.empty() && count > 0 && record > count) {
    Fail("there is no record " + std::to_string(record) + ": the inputs hold " +
         std::to_string(count));
    return 2;
  }

  if (!csv_path.empty() &&
      !WriteOutput(csv_path, [&](const auto& write) {
        return korvel::WriteCsv(decoding.records, locale, write);
      })) {
    return 1;
  }
  if (!log_path.empty() &&
      !WriteOutput(log_path, [&](const auto& write) { return write(session.log); })) {
    return 1;
  }

  if (!report_path.empty() &&
      !WriteOutput(report_path, [&](const auto& write) {
        const korvel::TelemetryRecord* shown = count > 0 ? &decoding.records.At(record) : nullptr;
        return write(korvel::FormatReport(korvel::ViewOfRecord(shown, locale), session.log));
      })) {
    return 1;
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
