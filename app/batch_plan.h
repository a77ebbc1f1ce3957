// The outputs of a run as a plan: every output with its option, its path or
// the descriptor the path stands for, and its kind, checked once against
// each other, the inputs and the shell's descriptors before anything is
// read or written.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_options.h"
#include "app/output_sink.h"
#include "history/limits.h"
#include "input/load.h"
#include "input/tnc_client.h"

namespace korvel {

enum class OutputKind { kCsv, kLog, kReport, kCapture };

struct PlannedOutput {
  OutputKind kind;
  const char* option;     // "--csv"
  std::string path;       // as given
  std::optional<int> fd;  // the descriptor the path stands for ("-": 1)

  // "standard output" for "-", else the path as messages show it.
  std::string Name() const;
};

struct BatchPlan {
  bool live = false;
  // Files: the inputs as given, and in the order they load.
  std::vector<std::string> inputs;
  std::vector<FileEntry> files;
  int record = 1;
  // --limits: the limits every record is held against; its lines go to
  // standard output, which no other output may then take.
  std::optional<Limits> limits;
  // Live.
  TncAddress address;
  std::uint64_t stop_after = 0;
  // Forwarding to the SatNOGS database: live the capture, else the files.
  bool forward = false;
  bool forward_dry_run = false;
  bool forward_restart = false;
  // In the order they are finished: the CSV, the log, the report; live, the
  // capture too.
  std::vector<PlannedOutput> outputs;

  const PlannedOutput* Output(OutputKind kind) const;
};

// The plan of the options, or the exit status when they are refused (the
// message written): 2 for outputs that collide and a wrong address, 1 for a
// descriptor that is not open and an output that is an input.
std::optional<int> MakeBatchPlan(const BatchOptions& options, BatchPlan& plan);

// The sink a file-mode output is written through: a named file is replaced
// whole, a descriptor written as it is, or, when `held_behind` names an
// earlier output on a descriptor too, after that one.
std::unique_ptr<OutputSink> MakeSink(const PlannedOutput& output, const PlannedOutput* held_behind = nullptr);

}  // namespace korvel
