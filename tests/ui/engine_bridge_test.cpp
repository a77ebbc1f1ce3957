// The engine's events reach the window's thread in order, and a flood of
// appended records reaches it as a few events carrying the newest count.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvel::testing
