// The engine's events reach the window's thread in order, and a flood of
// appended records reaches it as a few events carrying the newest count.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>
#include <vector>

#include "ui/engine_bridge.h"

namespace korvel::testing {
namespace {

TEST(EngineBridge, EventsFromAWorkerArriveInOrderAndFloodsCoalesce) {
  EngineBridge bridge;
  std::vector<std::string> seen;
  std::vector<int> appended;
  QObject::connect(&bridge, &EngineBridge::fileStarting,
                   [&](const std::string& path, InputKind) { seen.push_back("start " + path); });
  QObject::connect(&bridge, &EngineBridge::loadProgress,
                   [&](int records, std::size_t) { seen.push_back("progress " + std::to_string(records)); });
  QObject::connect(&bridge, &EngineBridge::recordsAppended,
                   [&](int records, const LinkStatus& status) {
                     appended.push_back(records);
                     EXPECT_EQ(status.beacons, static_cast<std::uint64_t>(records));
                   });
  QObject::connect(&bridge, &EngineBridge::receptionEnded,
                   [&](const LinkStatus&, const std::string& failure) { seen.push_back("ended " + failure); });
  constexpr int kFlood = 100000;
  std::thread worker([&] {
    bridge.FileStarting("a.kss", InputKind::kKiss);
    bridge.LoadProgress(7, 0);
    LinkStatus status;
    for (int i = 1; i <= kFlood; ++i) {
      status.beacons = static_cast<std::uint64_t>(i);
      bridge.RecordsAppended(i, status);
    }
    bridge.ReceptionEnded(status, "why", {}, {});
  });
  worker.join();
  bridge.DeliverPending();
  EXPECT_EQ(seen, (std::vector<std::string>{"start a.kss", "progress 7", "ended why"}));
  ASSERT_FALSE(appended.empty());
  EXPECT_LE(appended.size(), 2u) << "one posted event at a time";
  EXPECT_EQ(appended.back(), kFlood);
}

// Ten thousand small files: what reaches the window is the newest of each
// kind of news, in the order sent, and few events carry it; the outcome
// comes after them.
TEST(EngineBridge, ALoadsFileNewsCoalesceKeepingTheNewestInOrder) {
  EngineBridge bridge;
  std::vector<std::string> seen;
  QObject::connect(&bridge, &EngineBridge::fileStarting,
                   [&](const std::string& path, InputKind) { seen.push_back("start " + path); });
  QObject::connect(&bridge, &EngineBridge::loadProgress,
                   [&](int records, std::size_t) { seen.push_back("progress " + std::to_string(records)); });
  QObject::connect(&bridge, &EngineBridge::fileDone, [&](InputKind kind, int records) {
    seen.push_back(std::string(kind == InputKind::kKiss ? "done kiss " : "done export ") + std::to_string(records));
  });
  QObject::connect(&bridge, &EngineBridge::loadFinished,
                   [&](const LoadResult& result) { seen.push_back("finished " + result.failed_path); });
  constexpr int kFiles = 10000;
  std::thread worker([&] {
    for (int i = 1; i <= kFiles; ++i) {
      bridge.FileStarting(std::to_string(i) + ".kss", InputKind::kKiss);
      bridge.LoadProgress(i * 20, 0);
      bridge.FileDone(InputKind::kKiss, i * 20);
    }
    // An export that fails after its progress: started is the newest news.
    bridge.FileDone(InputKind::kSatnogs, 1);
    bridge.LoadProgress(kFiles * 20 + 1, 5);
    bridge.FileStarting("last.csv", InputKind::kSatnogs);
    LoadResult result;
    result.failed_path = "last.csv";
    bridge.LoadFinished(result, {});
  });
  worker.join();
  bridge.DeliverPending();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen, (std::vector<std::string>{"done export 1", "progress 200001", "start last.csv", "finished last.csv"}));

  // News sent while the window handles the one before comes in its own
  // delivery, still before the outcome.
  seen.clear();
  bridge.FileStarting("a.kss", InputKind::kKiss);
  bridge.DeliverPending();
  bridge.FileDone(InputKind::kKiss, 3);
  bridge.LoadFinished({}, {});
  bridge.DeliverPending();
  EXPECT_EQ(seen, (std::vector<std::string>{"start a.kss", "done kiss 3", "finished "}));
}

// After a delivery of news the window rests: news sent meanwhile waits for
// the rest's end, and a rest that ends with nothing new lets the next news
// through at once. Other events do not overtake news that waits.
TEST(EngineBridge, NewsAfterADeliveryWaitsForTheRestsEnd) {
  EngineBridge bridge;
  std::vector<std::string> seen;
  QObject::connect(&bridge, &EngineBridge::fileStarting,
                   [&](const std::string& path, InputKind) { seen.push_back("start " + path); });
  QObject::connect(&bridge, &EngineBridge::linkChanged, [&](const LinkStatus&) { seen.push_back("link"); });
  const auto deliver_posted = [&] { QCoreApplication::sendPostedEvents(&bridge, QEvent::MetaCall); };
  const auto run_events = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  bridge.FileStarting("a.kss", InputKind::kKiss);
  deliver_posted();
  EXPECT_EQ(seen, (std::vector<std::string>{"start a.kss"}));
  bridge.FileStarting("b.kss", InputKind::kKiss);
  deliver_posted();
  EXPECT_EQ(seen.size(), 1u) << "resting";
  run_events(4 * EngineBridge::kNewsRestMs);
  EXPECT_EQ(seen, (std::vector<std::string>{"start a.kss", "start b.kss"}));
  run_events(4 * EngineBridge::kNewsRestMs);  // a rest with nothing new
  bridge.FileStarting("c.kss", InputKind::kKiss);
  deliver_posted();
  EXPECT_EQ(seen.back(), "start c.kss") << "delivered at once";
  bridge.FileStarting("d.kss", InputKind::kKiss);
  bridge.LinkChanged({});
  deliver_posted();
  EXPECT_EQ(seen, (std::vector<std::string>{"start a.kss", "start b.kss", "start c.kss", "start d.kss", "link"}));
}

// An event is not overtaken by news sent after it, whether or not the
// window rests.
TEST(EngineBridge, NewsSentAfterAnEventComesAfterIt) {
  EngineBridge bridge;
  std::vector<std::string> seen;
  QObject::connect(&bridge, &EngineBridge::fileStarting,
                   [&](const std::string& path, InputKind) { seen.push_back("start " + path); });
  QObject::connect(&bridge, &EngineBridge::linkChanged, [&](const LinkStatus&) { seen.push_back("link"); });
  QObject::connect(&bridge, &EngineBridge::loadFinished,
                   [&](const LoadResult&) { seen.push_back("finished"); });
  const auto deliver_posted = [&] { QCoreApplication::sendPostedEvents(&bridge, QEvent::MetaCall); };
  // No rest running: the event, then news.
  bridge.LinkChanged({});
  bridge.FileStarting("x.kss", InputKind::kKiss);
  deliver_posted();
  EXPECT_EQ(seen, (std::vector<std::string>{"link", "start x.kss"}));
  // While the window rests: an outcome, then the next load's news.
  seen.clear();
  bridge.LoadFinished({}, {});
  bridge.FileStarting("next.kss", InputKind::kKiss);
  bridge.DeliverPending();
  EXPECT_EQ(seen, (std::vector<std::string>{"finished", "start next.kss"}));
}

}  // namespace
}  // namespace korvel::testing
