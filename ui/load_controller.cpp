#include "ui/load_controller.h"

#include "history/history_index.h"
#include "ui/engine_bridge.h"

namespace korvel {

LoadController::LoadController(Engine& engine, EngineBridge& bridge, HistoryIndex& history, QObject* parent)
    : QObject(parent), engine_(engine), bridge_(bridge), history_(history) {
  connect(&bridge_, &EngineBridge::fileStarting, this, &LoadController::OnFileStarting);
  connect(&bridge_, &EngineBridge::loadProgress, this, [this](int records, std::size_t lines_to_go) {
    if (running_) emit progress(records, lines_to_go);
  });
  connect(&bridge_, &EngineBridge::fileDone, this, [this](InputKind kind, int) {
    if (running_) emit fileDone(kind);
  });
  connect(&bridge_, &EngineBridge::loadFinished, this, &LoadController::OnFinished);
}

void LoadController::Start(FileList files, bool clear_log) {
  Stop();
  files_ = std::move(files);
  LoadRequest request;
  request.files = files_.Entries();
  request.clear_log = clear_log;
  request.record_listeners.push_back(&history_);
  // The engine empties the store between stopping a job and starting the
  // worker; the index must be empty by then too, and no worker may append
  // while it is emptied.
  engine_.Stop();
  history_.Reset();
  running_ = true;
  engine_.StartLoad(std::move(request));
  emit started();
}

void LoadController::EmptyStore(bool clear_log) {
  // The result of the last real load stays.
  Stop();
  engine_.Clear(clear_log);
  history_.Reset();  // no worker since Clear
}

void LoadController::Stop() {
  if (!running_) return;
  engine_.Stop();
  bridge_.DeliverPending();
}

void LoadController::UseCapture(const std::string& capture) {
  files_.Clear();
  files_.Add(capture, InputKind::kKiss);
  current_file_ = capture;
  last_result_ = LoadResult{};
}

std::vector<std::string> LoadController::InputPaths() const {
  std::vector<std::string> paths;
  for (const FileEntry& entry : files_.Entries()) paths.push_back(entry.path);
  return paths;
}

void LoadController::OnFileStarting(const std::string& path, InputKind kind) {
  if (!running_) return;
  current_file_ = path;
  kind_ = kind;
  emit fileStarting(path, kind);
}

void LoadController::OnFinished(const LoadResult& result) {
  if (!running_) return;
  running_ = false;
  last_result_ = result;
  emit finished(result);
}

}  // namespace korvel

#include "moc_load_controller.cpp"
