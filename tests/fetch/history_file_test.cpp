#include "fetch/history_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fetch/fetch_journal.h"
#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A history as a user may hold it: LF line ends, a byte-order mark, an
// empty line, a frame twice, a line that is none, no line end at the end.
TEST(HistoryFile, TheMergePutsTheFetchedFramesFirstAndKeepsTheHistorysLines) {
  const fs::path dir = testing::FreshTestFolder("history_");
  const fs::path history = dir / "h.csv";
  std::ofstream(history, std::ios::binary) << "\xEF\xBB\xBF"
                                              "2021-01-05 22:28:09|C0|1|A\n"
                                              "2021-01-05 22:28:09|C1|2|B\n"
                                              "\n"
                                              "2021-01-05 22:28:09|C0|3|C\n"
                                              "# kept as it is\n"
                                              "2021-01-04 10:00:00|C2||";
  HistoryScan scan;
  ASSERT_TRUE(ScanHistory(history.string(), scan).ok);
  EXPECT_TRUE(scan.exists);
  EXPECT_EQ(scan.frames, 4u);
  EXPECT_EQ(scan.others, 1u);
  EXPECT_EQ(scan.newest, "2021-01-05 22:28:09");
  EXPECT_EQ(scan.hex_at_newest, (std::unordered_set<std::string>{"C0", "C1"}));

  FetchJournal journal;
  std::string discarded;
  ASSERT_TRUE(journal.Open(JournalPath(history.string()), {1, scan.newest, "https://db/"}, discarded).ok);
  journal.SetHeld(scan.hex_at_newest);
  std::uint64_t added = 0;
  // Frames the history holds at its newest time, or older, are no news.
  ASSERT_TRUE(journal.Append({{"2021-01-06 00:00:00", "D0", "9", "N"},
                              {"2021-01-05 22:28:09", "C1", "2", "B"},
                              {"2021-01-05 22:28:09", "D1", "", ""},
                              {"2021-01-05 22:28:08", "C9", "", ""}},
                             added)
                  .ok);
  EXPECT_EQ(added, 2u);
  std::uint64_t total = 0;
  ASSERT_TRUE(MergeHistory(history.string(), scan, journal, total).ok);
  EXPECT_EQ(testing::ReadWholeFile(history),
            "2021-01-06 00:00:00|D0|9|N\r\n"
            "2021-01-05 22:28:09|D1||\r\n"
            "2021-01-05 22:28:09|C0|1|A\r\n"
            "2021-01-05 22:28:09|C1|2|B\r\n"
            "# kept as it is\r\n"
            "2021-01-04 10:00:00|C2||\r\n");
  EXPECT_EQ(total, 6u);
}

// Old Mac line ends, as the reader takes them; and no regular file, no
// history.
TEST(HistoryFile, TheScanReadsWhatTheReaderReads) {
  const fs::path dir = testing::FreshTestFolder("history_");
  const fs::path history = dir / "mac.csv";
  std::ofstream(history, std::ios::binary) << "2021-01-05 22:28:09|C0|1|A\r2021-01-05 22:28:10|C1|2|B\r";
  HistoryScan scan;
  ASSERT_TRUE(ScanHistory(history.string(), scan).ok);
  EXPECT_EQ(scan.separator, '\r');
  EXPECT_EQ(scan.frames, 2u);
  EXPECT_EQ(scan.newest, "2021-01-05 22:28:10");

  ASSERT_TRUE(ScanHistory((dir / "none.csv").string(), scan).ok);
  EXPECT_FALSE(scan.exists);
  EXPECT_EQ(ScanHistory(dir.string(), scan).reason, "it is no regular file");
}

}  // namespace
}  // namespace korvel
