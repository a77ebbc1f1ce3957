#include "app/batch_files.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "app/batch_limits.h"
#include "app/batch_report.h"
#include "app/shown_text.h"
#include "engine/engine.h"
#include "export/csv_export.h"
#include "input/packet_log.h"

namespace korvel {

namespace {

// A progress line on a terminal for long loads; the load's outcome.
class LoadWatch : public EngineEvents {
 public:
  LoadWatch(bool terminal, std::size_t files) : terminal_(terminal), files_(files) {}
  ~LoadWatch() override { Clear(); }

  void FileStarting(const std::string& path, InputKind) override {
    ++file_;
    if (!terminal_) return;
    pending_ = Reading(Shown(path));
    ShowPendingWhenDue();
  }
  void LoadProgress(int, std::size_t lines_to_go) override {
    if (!terminal_) return;
    if (lines_to_go > 0) {
      pending_ = Reading(std::to_string(lines_to_go) + " lines to go");
    }
    // A capture's progress tells no lines, but the file it reads may be one
    // whose name was held back.
    ShowPendingWhenDue();
  }
  void LoadFinished(const LoadResult& result, const LoadCounters& counters) override {
    result_ = result;
    counters_ = counters;
  }
  void Clear() {
    if (terminal_ && shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
  }
  const LoadResult& Result() const { return result_; }
  const LoadCounters& Counters() const { return counters_; }

 private:
  // "reading i/n: what"
  std::string Reading(const std::string& what) const {
    return "reading " + std::to_string(file_) + "/" + std::to_string(files_) + ": " + what;
  }
  // A line at most every kShowMs: ten thousand small files would
  // otherwise cost a terminal write each. A line held back is shown at the
  // next call once the time has come.
  static constexpr auto kShowMs = std::chrono::milliseconds(100);
  void ShowPendingWhenDue() {
    if (pending_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_shown_ < kShowMs) return;
    last_shown_ = now;
    Show(pending_);
    pending_.clear();
  }
  void Show(const std::string& text) {
    if (!terminal_) return;
    std::cerr << "\r\033[K" << text << std::flush;
    shown_ = true;
  }
  bool terminal_;
  std::size_t files_;
  std::size_t file_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_shown_;
  std::string pending_;  // the line to show next
  LoadResult result_;
  LoadCounters counters_;
};

// The records as CSV lines into the CSV's sink, as they are decoded.
class CsvStream : public RecordListener {
 public:
  CsvStream(OutputSink& sink, const TextLocale& locale, Engine& engine)
      : engine_(engine), writer_(locale, [&sink](std::string_view piece) { return sink.Write(piece); }) {}
  // A failed output ends the load: nothing more can reach it.
  void Record(const TelemetryRecord& record) override {
    if (!writer_.Add(record)) engine_.RequestStop();
  }
  void Flush() { writer_.Flush(); }

 private:
  Engine& engine_;
  CsvWriter writer_;
};

// The outputs of a run, opened before the load.
struct FileOutputs {
  std::unique_ptr<OutputSink> csv;
  std::unique_ptr<OutputSink> log;
  std::unique_ptr<BatchReport> report;
  std::unique_ptr<OutputSink> limits;  // the out-of-limit lines

  // The first output that failed, in its own words; empty when none did.
  std::string Failure() const {
    for (const OutputSink* sink : {csv.get(), log.get(), limits.get()}) {
      if (sink != nullptr && sink->Failed()) return sink->Message();
    }
    return report && report->Failed() ? report->Message() : std::string();
  }
};

bool OpenOutputs(const BatchPlan& plan, FileOutputs& out) {
  const PlannedOutput* csv = plan.Output(OutputKind::kCsv);
  if (csv != nullptr) out.csv = MakeSink(*csv);
  if (const PlannedOutput* log = plan.Output(OutputKind::kLog)) out.log = MakeSink(*log, csv);
  if (const PlannedOutput* report = plan.Output(OutputKind::kReport)) {
    out.report = std::make_unique<BatchReport>(*report, plan.record);
  }
  if (plan.limits) out.limits = std::make_unique<DescriptorSink>(1, "standard output");
  for (OutputSink* sink : {out.csv.get(), out.log.get(), out.limits.get()}) {
    if (sink != nullptr && !sink->Open()) return false;
  }
  return !out.report || out.report->Open();
}

// Every output completed in order: the CSV, the log, the report.
bool FinishOutputs(FileOutputs& out, const TextLocale& locale) {
  if (!out.Failure().empty()) return false;
  for (OutputSink* sink : {out.csv.get(), out.log.get()}) {
    if (sink != nullptr && !sink->Finish()) return false;
  }
  return !out.report || out.report->Write(locale);
}

void ShowSummary(const LoadCounters& c) {
  std::cerr << c.files << " files, " << c.frames << " frames, " << c.beacons << " beacons, " << c.lines
            << " lines, " << c.repeats << " repeats";
  if (c.bad_escapes > 0) std::cerr << ", " << c.bad_escapes << " bad escapes";
  std::cerr << '\n';
}

}  // namespace

int RunFiles(const BatchPlan& plan, const TextLocale& locale) {
  FileOutputs out;
  if (!OpenOutputs(plan, out)) {
    Complain(out.Failure());
    return 1;
  }
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  LoadWatch watch(terminal, plan.files.size());
  Engine engine(watch);
  // The outputs are written while the inputs are read: memory stays the
  // same whatever their size. Nothing is kept whole, not even the log.
  std::optional<CsvStream> csv;
  PacketLog log;
  const LogStream log_stream = [&](std::string_view text) {
    const bool ok = (!out.log || out.log->Write(text)) && (!out.report || out.report->AddLog(text));
    if (!ok) engine.RequestStop();
    return ok;
  };
  PacketLogListener log_listener(log, log_stream);
  LoadRequest request;
  request.files = plan.files;
  request.keep_records = false;
  request.keep_log = false;
  if (out.csv) request.record_listeners.push_back(&csv.emplace(*out.csv, locale, engine));
  if (out.report) request.record_listeners.push_back(out.report.get());
  std::optional<LimitsCheck> limits;
  if (out.limits) request.record_listeners.push_back(&limits.emplace(*plan.limits, *out.limits, engine));
  if (out.log || out.report) request.frame_listeners.push_back(&log_listener);
  engine.StartLoad(std::move(request));
  engine.Wait();
  watch.Clear();

  const LoadResult& result = watch.Result();
  if (const std::string failure = out.Failure(); !failure.empty()) {
    Complain(failure);
    return 1;
  }
  if (!result.ok) {
    Complain(Shown(result.Message()));
    return 1;
  }
  // Whole lines escaped: a warning names a file.
  for (const std::string& warning : result.warnings) Complain(Shown(warning));
  if (out.report) {
    if (const auto status = out.report->CheckRecord()) return *status;
  }
  // What is left of the CSV and the log, then every output in order.
  if (csv) csv->Flush();
  if (limits) limits->Flush();
  if (out.log || out.report) log.Drain(log_stream);
  if (!FinishOutputs(out, locale)) {
    Complain(out.Failure());
    return 1;
  }
  if (terminal) ShowSummary(watch.Counters());
  // Values out of their limits are what a scheduled job watches for.
  return limits && limits->Violations() > 0 ? 3 : 0;
}

}  // namespace korvel
