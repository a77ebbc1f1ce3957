// The engine's events at the window's edge: the engine calls them on its
// worker thread, the bridge posts each to the window's thread and emits it
// there as a signal. Records appended during a reception are coalesced: one
// posted event at a time carries the newest count, so a flood of reads
// cannot fill the event queue. So are a load's file and progress events:
// the window shows the newest of each, and ten thousand small files would
// otherwise post thirty thousand events. After a delivery of them the
// window rests for kNewsRestMs before the next: a load of many small files
// would otherwise wake it for every file.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine.h"

namespace korvel {

class EngineBridge : public QObject, public EngineEvents {
  Q_OBJECT
 public:
  explicit EngineBridge(QObject* parent = nullptr);

  static constexpr int kNewsRestMs = 16;

  // Delivers at once what the worker has posted so far, and nothing else of
  // the event queue: after Engine::Stop() the job's last events are then
  // handled before the caller goes on.
  void DeliverPending();

  // EngineEvents, on the worker thread.
  void FileStarting(const std::string& path, InputKind kind) override;
  void LoadProgress(int records, std::size_t lines_to_go) override;
  void FileDone(InputKind kind, int records) override;
  void LoadFinished(const LoadResult& result, const LoadCounters& counters) override;
  void LinkChanged(const LinkStatus& status) override;
  void RecordsAppended(int records, const LinkStatus& status) override;
  void ReceptionEnded(const LinkStatus& status, const std::string& failure, const LoadCounters& counters,
                      const ReceptionCounters& link) override;
  void ForwardCounted(const ForwardCounts& counts) override;
  void ForwardUnreachable(const std::string& reason, int retry_seconds) override;
  void ForwardEnded(const std::string& failure) override;
  void FetchProgressed(const FetchProgress& progress) override;
  void FetchNotice(const std::string& text) override;
  void FetchEnded(const FetchResult& result) override;

 signals:
  // On the window's thread, in the order the worker sent them. Of the
  // file and progress events that came while none was delivered, the
  // newest of each kind, in the order of their sending.
  void fileStarting(const std::string& path, korvel::InputKind kind);
  void loadProgress(int records, std::size_t lines_to_go);
  void fileDone(korvel::InputKind kind, int records);
  void loadFinished(const korvel::LoadResult& result);
  void linkChanged(const korvel::LinkStatus& status);
  void recordsAppended(int records, const korvel::LinkStatus& status);
  void receptionEnded(const korvel::LinkStatus& status, const std::string& failure);
  // Forwarding beside the reception.
  void forwardCounted(const korvel::ForwardCounts& counts);
  void forwardUnreachable(const std::string& reason, int retry_seconds);
  void forwardEnded(const std::string& failure);
  // An update from the SatNOGS database.
  void fetchProgressed(const korvel::FetchProgress& progress);
  void fetchNotice(const std::string& text);
  void fetchEnded(const korvel::FetchResult& result);

 private:
  void Post(std::function<void()> call);

  struct Started {
    std::string path;
    InputKind kind;
  };
  struct Progress {
    int records;
    std::size_t lines_to_go;
  };
  struct Done {
    InputKind kind;
    int records;
  };
  using LoadNews = std::variant<Started, Progress, Done>;
  // Keeps `news` as the newest of its kind; posts one delivery when none
  // is on its way.
  void PostLoadNews(LoadNews news);
  // On the window's thread: emits the news kept, if any, and rests; none
  // kept: the next news is posted at once.
  void DeliverNews();
  // Emits the news kept, if any; true when there was some.
  bool FlushNews();
  void Emit(const std::vector<LoadNews>& news);

  std::mutex news_mutex_;
  std::vector<LoadNews> news_;  // at most one of each kind
  // A delivery is posted or the rest timer runs: it takes the news kept.
  bool news_on_its_way_ = false;
  QTimer news_rest_;

  std::mutex newest_mutex_;
  int newest_records_ = 0;
  LinkStatus newest_status_;
  std::atomic<bool> records_pending_{false};
};

}  // namespace korvel
