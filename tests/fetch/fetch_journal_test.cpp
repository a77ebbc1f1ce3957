#include "fetch/fetch_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Taken up after a crash, the journal keeps its whole lines and asks for
// nothing it has: the frames of the oldest second it holds come again
// (the range asked for reaches a second past it) and are left out, as is
// anything newer.
TEST(FetchJournal, ATakenUpJournalKeepsWhatItHadAndAddsOnlyTheRest) {
  const fs::path path = testing::FreshTestFolder("journal_") / "h.csv.fetching";
  const JournalKey key{99999, "2021-01-05 22:00:00", "https://db/api/telemetry/"};
  std::string discarded;
  {
    FetchJournal journal;
    ASSERT_TRUE(journal.Open(path.string(), key, discarded).ok);
    std::uint64_t added = 0;
    ASSERT_TRUE(journal.Append({{"2021-01-05 22:28:10", "A0", "1", "X"},
                                {"2021-01-05 22:28:09", "A1", "2", "X"},
                                {"2021-01-05 22:28:09", "A1", "3", "Y"}},
                               added)
                    .ok);
    EXPECT_EQ(added, 2u);
  }
  std::ofstream(path, std::ios::app) << "2021-01-05 22:28:09|A2|4|";  // cut off by a crash
  FetchJournal journal;
  ASSERT_TRUE(journal.Open(path.string(), key, discarded).ok);
  EXPECT_EQ(discarded, "");
  EXPECT_TRUE(journal.Resumed());
  EXPECT_EQ(journal.Frames(), 2u);
  EXPECT_EQ(journal.Newest(), "2021-01-05 22:28:10");
  EXPECT_EQ(journal.Oldest(), "2021-01-05 22:28:09");
  std::uint64_t added = 0;
  ASSERT_TRUE(journal.Append({{"2021-01-05 22:28:10", "B0", "", ""},
                              {"2021-01-05 22:28:09", "A1", "2", "X"},
                              {"2021-01-05 22:28:09", "A2", "4", "Z"},
                              {"2021-01-05 22:28:08", "A3", "5", "Z"}},
                             added)
                  .ok);
  EXPECT_EQ(added, 2u);
  EXPECT_EQ(testing::ReadWholeFile(path),
            "#korvel-fetch 1|99999|2021-01-05 22:00:00|https://db/api/telemetry/\r\n"
            "2021-01-05 22:28:10|A0|1|X\r\n"
            "2021-01-05 22:28:09|A1|2|X\r\n"
            "2021-01-05 22:28:09|A2|4|Z\r\n"
            "2021-01-05 22:28:08|A3|5|Z\r\n");
  journal.Remove();
  EXPECT_FALSE(fs::exists(path));
}

// A journal of another fetch, or none at all, is started anew and says so.
TEST(FetchJournal, AJournalOfAnotherKindIsStartedAnew) {
  const fs::path path = testing::FreshTestFolder("journal_") / "h.csv.fetching";
  const JournalKey key{99999, "", "https://db/api/telemetry/"};
  const struct {
    std::string text;
    const char* discarded;
  } cases[] = {
      {"#korvel-fetch 1|99998||https://db/api/telemetry/\r\n2021-01-05 22:28:10|A0||\r\n",
       "was for another satellite, server or state of the history"},
      {"#korvel-fetch 1|99999|2021-01-01 00:00:00|https://db/api/telemetry/\r\n",
       "was for another satellite, server or state of the history"},
      {"#korvel-fetch 1|99999||https://db/api/telemetry/\r\nnot a frame\r\n", "holds a line that is no frame"},
      {"2021-01-05 22:28:10|A0||\r\n", "is no journal of a fetch"},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    FetchJournal journal;
    std::string discarded;
    ASSERT_TRUE(journal.Open(path.string(), key, discarded).ok);
    EXPECT_EQ(discarded, c.discarded) << c.text;
    EXPECT_EQ(journal.Frames(), 0u);
    EXPECT_EQ(testing::ReadWholeFile(path), "#korvel-fetch 1|99999||https://db/api/telemetry/\r\n");
  }
}

// A journal whose lines break the order (left by an older version that
// kept repeated pages) is taken up as far as its lines are newest first and
// each once; the rest is asked for again, not merged.
TEST(FetchJournal, ATakenUpJournalKeepsItsOrderedLinesOnly) {
  const fs::path path = testing::FreshTestFolder("journal_") / "h.csv.fetching";
  const JournalKey key{99999, "", "https://db/api/telemetry/"};
  const std::string header = "#korvel-fetch 1|99999||https://db/api/telemetry/\r\n";
  const std::string ordered =
      "2021-01-05 22:28:10|A0||\r\n"
      "2021-01-05 22:28:09|A1||\r\n"
      "2021-01-05 22:28:09|A2||\r\n";
  const struct {
    std::string after;  // what follows the ordered lines
  } cases[] = {
      {"2021-01-05 22:28:10|A0||\r\n2021-01-05 22:28:08|A3||\r\n"},  // a page again
      {"2021-01-05 22:28:09|A1||\r\n"},                                // a repeat of the oldest second
      {"2021-01-05 22:28:11|A9||\r\n"},                                // newer than the newest
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << header << ordered << c.after;
    FetchJournal journal;
    std::string discarded;
    ASSERT_TRUE(journal.Open(path.string(), key, discarded).ok);
    EXPECT_EQ(discarded, "") << c.after;
    EXPECT_EQ(journal.Frames(), 3u) << c.after;
    EXPECT_EQ(journal.Oldest(), "2021-01-05 22:28:09");
    EXPECT_EQ(testing::ReadWholeFile(path), header + ordered) << c.after;
  }
}

}  // namespace
}  // namespace korvel
