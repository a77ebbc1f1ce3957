/*
 * Carries the engine's calls, which may come from other threads, to signals emitted on the
 * bridge's own thread through queued calls. Load news (file started, progress, file done) waits in
 * a list holding at most one entry of each kind; it is delivered in a burst, then the bridge rests
 * kNewsRestMs before the next burst. Every other call is posted as a queued lambda that first
 * emits the news kept before it, so signals keep the order of the calls. Appended-record counts
 * are merged so that only one such event is on its way at a time.
 */
#include "ui/engine_bridge.h"

#include <QCoreApplication>

namespace korvel {

EngineBridge::EngineBridge(QObject* parent) : QObject(parent) {
  // Single-shot: each delivery that emitted news starts one rest, and its end delivers what has
  // come meanwhile.
  news_rest_.setSingleShot(true);
  news_rest_.setInterval(kNewsRestMs);
  connect(&news_rest_, &QTimer::timeout, this, &EngineBridge::DeliverNews);
}

void EngineBridge::Post(std::function<void()> call) {
  // The news kept now was sent before this event: it goes with it, and
  // news sent later stays for its own delivery.
  std::vector<LoadNews> before;
  {
    std::lock_guard lock(news_mutex_);
    before.swap(news_);
  }
  QMetaObject::invokeMethod(
      this,
      [this, before = std::move(before), call = std::move(call)] {
        Emit(before);
        call();
      },
      Qt::QueuedConnection);
}

void EngineBridge::DeliverPending() {
  // Runs the queued calls now, in the order posted, each with the news that went with it, then
  // emits the news posted after the last of them.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  FlushNews();
}

void EngineBridge::PostLoadNews(LoadNews news) {
  {
    std::lock_guard lock(news_mutex_);
    // Newer news of a kind replaces the older and moves to the end: two Progress calls before a
    // delivery emit only the second.
    std::erase_if(news_, [&](const LoadNews& n) { return n.index() == news.index(); });
    news_.push_back(std::move(news));
    if (news_on_its_way_) return;  // the delivery posted or the rest's end takes this too
    news_on_its_way_ = true;
  }
  QMetaObject::invokeMethod(this, &EngineBridge::DeliverNews, Qt::QueuedConnection);
}

void EngineBridge::DeliverNews() {
  // With nothing emitted the rest ends; news_on_its_way_ is cleared only if the list is still
  // empty under the lock, so news arriving in between is not stranded.
  if (!FlushNews()) {
    std::lock_guard lock(news_mutex_);
    // Nothing came meanwhile: the next news is posted. News that came since
    // the flush waits for the rest's end like any other.
    if (news_.empty()) {
      news_on_its_way_ = false;
      return;
    }
  }
  // news_on_its_way_ stays set, so news posted during the rest is only kept and goes out when the
  // timer fires.
  news_rest_.start();
}

bool EngineBridge::FlushNews() {
  std::vector<LoadNews> news;
  {
    std::lock_guard lock(news_mutex_);
    news.swap(news_);
  }
  Emit(news);
  // True when anything was emitted, which tells DeliverNews whether to rest again.
  return !news.empty();
}

void EngineBridge::Emit(const std::vector<LoadNews>& news) {
  for (const LoadNews& n : news) {
    if (const auto* started = std::get_if<Started>(&n)) {
      emit fileStarting(started->path, started->kind);
    } else if (const auto* progress = std::get_if<Progress>(&n)) {
      emit loadProgress(progress->records, progress->lines_to_go);
    } else if (const auto* done = std::get_if<Done>(&n)) {
      emit fileDone(done->kind, done->records);
    }
  }
}

void EngineBridge::FileStarting(const std::string& path, InputKind kind) { PostLoadNews(Started{path, kind}); }

void EngineBridge::LoadProgress(int records, std::size_t lines_to_go) {
  PostLoadNews(Progress{records, lines_to_go});
}

void EngineBridge::FileDone(InputKind kind, int records) { PostLoadNews(Done{kind, records}); }

void EngineBridge::LoadFinished(const LoadResult& result, const LoadCounters&) {
  // The counters are not passed on; only the result reaches loadFinished.
  Post([this, result] { emit loadFinished(result); });
}

void EngineBridge::LinkChanged(const LinkStatus& status) {
  Post([this, status] { emit linkChanged(status); });
}

void EngineBridge::RecordsAppended(int records, const LinkStatus& status) {
  {
    std::lock_guard lock(newest_mutex_);
    // Only the latest count and status are kept; earlier ones not yet emitted are overwritten.
    newest_records_ = records;
    newest_status_ = status;
  }
  if (records_pending_.exchange(true)) return;  // the event on its way reads the newest
  Post([this] {
    // Cleared before reading: a count stored meanwhile posts once more.
    records_pending_.store(false);
    int records_now = 0;
    LinkStatus status_now;
    {
      std::lock_guard lock(newest_mutex_);
      records_now = newest_records_;
      status_now = newest_status_;
    }
    emit recordsAppended(records_now, status_now);
  });
}

void EngineBridge::ReceptionEnded(const LinkStatus& status, const std::string& failure, const LoadCounters&,
                                  const ReceptionCounters&) {
  Post([this, status, failure] { emit receptionEnded(status, failure); });
}

void EngineBridge::ForwardCounted(const ForwardCounts& counts) {
  Post([this, counts] { emit forwardCounted(counts); });
}

void EngineBridge::ForwardUnreachable(const std::string& reason, int retry_seconds) {
  Post([this, reason, retry_seconds] { emit forwardUnreachable(reason, retry_seconds); });
}

void EngineBridge::ForwardEnded(const std::string& failure) {
  Post([this, failure] { emit forwardEnded(failure); });
}

void EngineBridge::FetchProgressed(const FetchProgress& progress) {
  Post([this, progress] { emit fetchProgressed(progress); });
}

void EngineBridge::FetchNotice(const std::string& text) {
  Post([this, text] { emit fetchNotice(text); });
}

void EngineBridge::FetchEnded(const FetchResult& result) {
  Post([this, result] { emit fetchEnded(result); });
}

}  // namespace korvel

#include "moc_engine_bridge.cpp"
