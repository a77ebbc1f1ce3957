// A load of input files through the engine: what is being read, what the
// last load came to, and its events as signals on the window's thread. The
// exports depend on the input list and the last result.
#pragma once

#include <QObject>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "input/load.h"

namespace korvel {

class EngineBridge;
class HistoryIndex;

class LoadController : public QObject {
  Q_OBJECT
 public:
  // `history` is told every record the store gets, and emptied with it.
  LoadController(Engine& engine, EngineBridge& bridge, HistoryIndex& history, QObject* parent = nullptr);

  // Reads `files` on the engine's worker, the store emptied first; a job
  // running is stopped before. `clear_log`: the packet log starts anew.
  void Start(FileList files, bool clear_log);
  // The store emptied (and the log, with `clear_log`) without reading: what
  // an open command leaves when it reads nothing. The input list stays.
  void EmptyStore(bool clear_log);
  // Stops a load running; its last events have been handled on return.
  void Stop();
  // A reception's capture takes the place of the inputs: the exports are
  // named after it and the records count as complete.
  void UseCapture(const std::string& capture);

  bool Running() const { return running_; }
  const FileList& Files() const { return files_; }
  std::vector<std::string> InputPaths() const;
  // The file read last or being read; empty before any load.
  const std::string& CurrentFile() const { return current_file_; }
  const LoadResult& LastResult() const { return last_result_; }
  InputKind KindBeingRead() const { return kind_; }

 signals:
  void started();
  void fileStarting(const std::string& path, korvel::InputKind kind);
  // At most every Engine::kProgressMs: the records so far, and for an
  // export the walk's position (0 while it is read).
  void progress(int records, std::size_t lines_to_go);
  void fileDone(korvel::InputKind kind);
  void finished(const korvel::LoadResult& result);

 private:
  void OnFileStarting(const std::string& path, InputKind kind);
  void OnFinished(const LoadResult& result);

  Engine& engine_;
  EngineBridge& bridge_;
  HistoryIndex& history_;
  FileList files_;
  std::string current_file_;
  LoadResult last_result_;
  InputKind kind_ = InputKind::kKiss;
  bool running_ = false;
};

}  // namespace korvel
