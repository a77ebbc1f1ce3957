#include "fetch/fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/stat.h>

#include "fetch/fetch_journal.h"
#include "fetch/page_client.h"
#include "fetch/telemetry_server.h"
#include "input/live_fixture.h"
#include "input/load.h"
#include "support/window_listeners.h"
#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::HeldFrame;
using testing::LoggedRequest;
using testing::TelemetryServer;
using Outcome = FetchResult::Outcome;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const std::uint8_t b : bytes) hex += {kDigits[b >> 4], kDigits[b & 0x0F]};
  return hex;
}

std::string Iso(int seconds_after) {
  const auto time = std::chrono::sys_days(std::chrono::year(2021) / 1 / 5) + std::chrono::hours(3) +
                    std::chrono::seconds(seconds_after);
  return IsoTime(std::chrono::time_point_cast<std::chrono::seconds>(time));
}

// `count` beacons 17 s apart, oldest first, as the database holds them: every
// 50th with a second frame in the same second, every 100th received twice
// (the same frame and time from another station), some without an
// observation. The frames come lower case, as some clients upload them.
std::vector<HeldFrame> Holdings(int count) {
  std::vector<HeldFrame> held;
  for (int k = 0; k < count; ++k) {
    std::string hex = Hex(testing::MarkedBeacon(static_cast<std::uint8_t>(k % 251)));
    if (k % 3 == 0) std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
    held.push_back({Iso(17 * k), hex, k % 7 == 0 ? "" : std::to_string(4'000'000 + k), "DL0ABC-JN49"});
    if (k % 50 == 0) {
      held.push_back({Iso(17 * k), Hex(testing::MarkedBeacon(static_cast<std::uint8_t>(k / 50 % 251 + 1))),
                      std::to_string(5'000'000 + k), "OH2XYZ-KP20"});
    }
    if (k % 100 == 0) held.push_back({Iso(17 * k), hex, std::to_string(6'000'000 + k), "VK4ABC-QG62"});
  }
  return held;
}

// What the database's own export of `held` would say: newest first, the
// frames of one second in the order they came, one line per time and frame.
std::string ExpectedExport(const std::vector<HeldFrame>& held) {
  std::vector<std::size_t> order(held.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return held[a].iso > held[b].iso; });
  std::string text;
  std::vector<std::string> seen;
  for (const std::size_t i : order) {
    std::string time = held[i].iso.substr(0, 19);
    time[10] = ' ';
    std::string hex = held[i].hex;
    std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
    const std::string key = time + hex;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    text += time + "|" + hex + "|" + held[i].observation + "|" + held[i].observer + "\r\n";
  }
  return text;
}

// `held` less the newest `count` frames in the order the server holds them.
std::vector<HeldFrame> WithoutNewest(const std::vector<HeldFrame>& held, std::size_t count) {
  std::vector<std::size_t> order(held.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return held[a].iso > held[b].iso; });
  std::vector<bool> dropped(held.size(), false);
  for (std::size_t i = 0; i < count; ++i) dropped[order[i]] = true;
  std::vector<HeldFrame> kept;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (!dropped[i]) kept.push_back(held[i]);
  }
  return kept;
}

std::size_t LineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The records the export reader makes of a history, as a load does.
std::vector<std::string> LoadedRecords(const fs::path& path) {
  DecodingState decoding;
  LoadCounters counters;
  testing::WindowListeners listeners(decoding, counters, nullptr);
  const LoadResult result = LoadFiles({{path.string(), InputKind::kSatnogs}}, listeners.dispatcher, nullptr);
  EXPECT_TRUE(result.ok) << result.Message();
  std::vector<std::string> records;
  for (int i = 1; i <= decoding.records.RecordCount(); ++i) records.push_back(testing::Describe(decoding.records.At(i)));
  return records;
}

struct Recorded : FetchEvents {
  void Progress(const FetchProgress& progress) override {
    // A wait counts down by ones from its length.
    if (progress.wait_seconds > 0 && progress.wait_seconds != last.wait_seconds - 1) {
      waits.push_back(progress.wait_seconds);
      // A fetch that never gives up is stopped, to fail rather than hang.
      if (waits.size() > 40) fetcher->RequestStop();
    }
    last = progress;
    if (progress.pages > 500) fetcher->RequestStop();  // pages without end
    if (stop_after_pages > 0 && progress.pages == stop_after_pages && progress.wait_seconds == 0) fetcher->RequestStop();
  }
  std::size_t Counted(const std::string& part) const {
    return static_cast<std::size_t>(std::count_if(notices.begin(), notices.end(), [&](const std::string& n) {
      return n.find(part) != std::string::npos;
    }));
  }
  void Notice(const std::string& text) override {
    notices.push_back(text);
    if (notices.size() > 40) fetcher->RequestStop();  // as for waits
  }
  bool Said(const std::string& part) const {
    return std::any_of(notices.begin(), notices.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
  }
  FetchProgress last;
  std::vector<std::string> notices;
  std::vector<int> waits;
  std::uint64_t stop_after_pages = 0;
  Fetcher* fetcher = nullptr;
};

class FetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("fetch_");
    history_ = dir_ / "history.csv";
    options_.history_path = history_.string();
    options_.norad_id = testing::kSatellite;
    options_.token = testing::kServerToken;
    options_.user_agent = "korvel-test";
    options_.wait_unit = std::chrono::milliseconds(1);
    events_.fetcher = &fetcher_;
  }
  FetchResult Fetch(const TelemetryServer& server) {
    options_.url = server.Url();
    fetcher_.Rearm();
    return fetcher_.Run(options_, events_);
  }
  fs::path dir_, history_;
  FetchOptions options_;
  Fetcher fetcher_;
  Recorded events_;
};

// Every request carries the token and asks for the page the server linked:
// the first one built from the endpoint, every later one as given.
void ExpectLinksFollowedAsGiven(const std::vector<LoggedRequest>& requests) {
  ASSERT_FALSE(requests.empty());
  std::vector<std::string> given;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].authorization, std::string("Token ") + testing::kServerToken) << i;
    if (i > 0 && requests[i].path != requests[i - 1].path) {
      EXPECT_NE(std::find(given.begin(), given.end(), requests[i].path), given.end())
          << requests[i].path << " was never given as a next link";
    }
    if (requests[i].answer.starts_with("200") && requests[i].next != "-") given.push_back(requests[i].next);
  }
}

class FetcherStyles : public FetcherTest, public ::testing::WithParamInterface<const char*> {};

// A first fetch through throttling, a 502, a connection cut mid-answer:
// the history is what the server holds, byte for byte, and loads as such.
TEST_P(FetcherStyles, FirstFetchHoldsWhatTheServerHolds) {
  const std::vector<HeldFrame> held = Holdings(980);
  TelemetryServer server(dir_, held, std::string("style=") + GetParam() + ",429every=6,502once=3,closeonce=5");
  const FetchResult result = Fetch(server);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
  const std::string expected = ExpectedExport(held);
  ASSERT_EQ(LineCount(expected), 1000u);
  EXPECT_EQ(testing::ReadWholeFile(history_), expected);
  EXPECT_EQ(LoadedRecords(history_).size(), 1000u);
  EXPECT_EQ(result.added, 1000u);
  EXPECT_EQ(result.total, 1000u);
  EXPECT_FALSE(fs::exists(JournalPath(history_.string())));

  const auto requests = server.Requests();
  EXPECT_EQ(requests.front().Query(), (std::map<std::string, std::string>{{"satellite", "99999"}}));
  ExpectLinksFollowedAsGiven(requests);
  // Retry-After 1 is no faster than the limit; throttled again and again,
  // the fetch says so once.
  EXPECT_TRUE(events_.Said("the server allows about 6 requests a minute: next page in 10 s"));
  EXPECT_EQ(events_.Counted("the server allows"), 1u);
  EXPECT_GE(std::count(events_.waits.begin(), events_.waits.end(), 10), 8);
  EXPECT_TRUE(events_.Said(": answered 502; trying again in 5 s (try 2 of 10)"));
  EXPECT_EQ(std::count_if(events_.notices.begin(), events_.notices.end(),
                          [](const std::string& n) { return n.find("trying again") != std::string::npos; }),
            2);
  EXPECT_EQ(events_.last.pages, 41u);  // 1010 frames held, 10 of them twice
  EXPECT_EQ(events_.last.frames, 1000u);
  EXPECT_EQ(events_.last.newest, "2021-01-05 07:37:23");
  EXPECT_EQ(events_.last.oldest, "2021-01-05 03:00:00");
}

INSTANTIATE_TEST_SUITE_P(PageStyles, FetcherStyles, ::testing::Values("cursor", "link"));

// The second fetch asks from the newest time held on and adds only what is
// new: the frames after it, and one that came late in its very second.
TEST_F(FetcherTest, ASecondFetchAsksFromTheNewestTimeAndAddsOnlyTheNew) {
  std::vector<HeldFrame> held = Holdings(600);
  {
    TelemetryServer first(dir_, held, "style=cursor");
    ASSERT_EQ(Fetch(first).outcome, Outcome::kDone);
  }
  const std::string newest = held.back().iso;
  // Within a second the new frame comes before those held already.
  const HeldFrame late{newest, Hex(testing::MarkedBeacon(77)), "7000000", "LATE-JO31"};
  held.insert(held.end() - 1, late);
  const std::vector<HeldFrame> more = Holdings(650);
  held.insert(held.end(), more.begin() + 600, more.end());
  TelemetryServer second(dir_, held, "style=cursor");
  const FetchResult result = Fetch(second);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
  EXPECT_EQ(result.added, 52u);  // 50 newer, a second frame in the 600th's second, the late one
  EXPECT_EQ(testing::ReadWholeFile(history_), ExpectedExport(held));
  EXPECT_EQ(result.total, LineCount(ExpectedExport(held)));
  const auto requests = second.Requests();
  EXPECT_EQ(requests.front().Query(),
            (std::map<std::string, std::string>{{"satellite", "99999"}, {"start", newest}}));
  ExpectLinksFollowedAsGiven(requests);
}

// A stop keeps the pages fetched beside the history, which stays as it
// was; the next fetch asks for the range still missing only, drops a line
// a crash cut off, and ends with the history an uninterrupted fetch gives.
TEST_F(FetcherTest, AStoppedFetchGoesOnWhereItStopped) {
  const std::vector<HeldFrame> held = Holdings(300);
  const std::string journal = JournalPath(history_.string());
  TelemetryServer server(dir_, held, "style=link");
  events_.stop_after_pages = 5;
  const FetchResult stopped = Fetch(server);
  ASSERT_EQ(stopped.outcome, Outcome::kStopped) << stopped.message;
  EXPECT_GE(stopped.kept, 120u);
  EXPECT_EQ(stopped.kept, LineCount(testing::ReadWholeFile(journal)) - 1);  // its first line says what it is
  EXPECT_FALSE(fs::exists(history_));
  const std::string kept_oldest = events_.last.oldest;
  const std::size_t asked_before = server.Requests().size();

  std::ofstream(journal, std::ios::app) << "2021-01-05 03:00:00|C0FF";  // a crash mid-line
  events_.stop_after_pages = 0;
  const FetchResult result = Fetch(server);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
  EXPECT_EQ(testing::ReadWholeFile(history_), ExpectedExport(held));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_TRUE(events_.Said("going on with the fetch interrupted at " + kept_oldest + " ("));

  // The missing range up to a second past the oldest frame kept; then a
  // round from the newest time for what came since the first began.
  const auto all = server.Requests();
  const std::vector<LoggedRequest> requests(all.begin() + static_cast<std::ptrdiff_t>(asked_before), all.end());
  const std::string end = IsoTime(*ParseExportTime(kept_oldest) + std::chrono::seconds(1));
  EXPECT_EQ(requests.front().Query(), (std::map<std::string, std::string>{{"satellite", "99999"}, {"end", end}}));
  EXPECT_EQ(requests.back().Query(),
            (std::map<std::string, std::string>{{"satellite", "99999"}, {"start", held.back().iso}}));
}

// Answers that end a fetch: the history stays byte for byte as it was, the
// pages fetched before stay beside it, and the message names the page.
TEST_F(FetcherTest, AnswersThatEndTheFetchChangeNothing) {
  const std::string old_history = "2020-12-31 23:59:59|C0FFEE|1|OLD-JN58\n";
  const struct {
    const char* script;
    const char* token;
    Outcome outcome;
    const char* message;  // a part of it
    std::uint64_t kept;
  } cases[] = {
      {"", "wrong", Outcome::kRefused, "the SatNOGS DB refused the token: Invalid token.", 0},
      {"badjson=3", nullptr, Outcome::kFailed, ": the page is no JSON: parse error at line 1, column ", 50},
      {"badhex=2", nullptr, Outcome::kFailed, ": frame 2 of the page has a \"frame\" that is not hex: \"Z\" at character 6", 25},
      {"status=404@1", nullptr, Outcome::kFailed, "/api/telemetry/?satellite=99999&start=2020-12-31T23%3a59%3a59Z answered 404: Not found.", 0},
      {"nextto=http://127.0.0.2:9/api/telemetry/?page=2", nullptr, Outcome::kFailed,
       ": the next page is on another server than SATNOGS_DB_URL's; the token goes to that one only", 25},
      {"status=400@1,errorbody=deep", nullptr, Outcome::kFailed, " answered 400: Not found.", 0},
      {"redirect=301@2", nullptr, Outcome::kFailed, " answered 301, a redirect ", 25},
      {"goround=2", nullptr, Outcome::kFailed,
       ": 10 pages in a row brought only frames fetched already; the pages go round", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove(JournalPath(history_.string()));
    std::ofstream(history_, std::ios::binary | std::ios::trunc) << old_history;
    options_.token = c.token != nullptr ? c.token : testing::kServerToken;
    TelemetryServer server(dir_, Holdings(100), c.script);
    const FetchResult result = Fetch(server);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    EXPECT_EQ(result.kept, c.kept);
    EXPECT_EQ(result.added, 0u);
    EXPECT_EQ(testing::ReadWholeFile(history_), old_history);
    EXPECT_EQ(fs::exists(JournalPath(history_.string())), c.kept > 0);
  }
}

// Whatever the server answers, a page has ten tries and every wait a
// floor, doubling from 5 s (10 s after a 429) up to 300 s; a Retry-After
// only lengthens it. A failure is told once, not at every try.
TEST_F(FetcherTest, EveryWaitHasAFloorAndAPageTenTries) {
  const std::vector<int> failing{5, 10, 20, 40, 80, 160, 300, 300, 300};
  const std::vector<int> throttled{10, 10, 20, 40, 80, 160, 300, 300, 300};
  const struct {
    const char* script;
    const char* message;  // a part of it
    std::vector<int> waits;
    std::size_t notices;
  } cases[] = {
      {"status=503@1", ": answered 503 at each of 10 tries", failing, 1},
      {"status=503@1,retryafter=0", ": answered 503 at each of 10 tries", failing, 1},
      {"status=503@1,retryafter=50", ": answered 503 at each of 10 tries", {50, 50, 50, 50, 80, 160, 300, 300, 300}, 1},
      {"429every=1,retryafter=0", ": answered 429 at each of 10 tries", throttled, 2},
      {"429every=1,retryafter=past", ": answered 429 at each of 10 tries", throttled, 2},
      {"429every=1,retryafter=none", ": answered 429 at each of 10 tries", throttled, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    events_ = Recorded{};
    events_.fetcher = &fetcher_;
    TelemetryServer server(dir_, Holdings(10), c.script);
    const FetchResult result = Fetch(server);
    EXPECT_EQ(result.outcome, Outcome::kFailed);
    EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    EXPECT_EQ(server.Requests().size(), 10u);
    EXPECT_EQ(events_.waits, c.waits);
    EXPECT_EQ(events_.notices.size(), c.notices);
    EXPECT_EQ(events_.Counted("trying again in "), 1u);
    EXPECT_FALSE(fs::exists(history_));
  }
}

// Pages that repeat frames, as a server's do when its data grows between
// numbered pages, when cursor pages overlap, or when links loop back: the
// history holds each time and frame once, newest first.
TEST_F(FetcherTest, RepeatedFramesAreKeptOnceInOrder) {
  const std::vector<HeldFrame> held = Holdings(500);
  const struct {
    const char* script;
    std::vector<HeldFrame> fetched;
  } cases[] = {
      // Three frames come with each request: every numbered page starts
      // with three of the page before. Those newer than the first page's
      // are the next fetch's.
      {"style=link,hidden=60,grow=3", WithoutNewest(held, 60)},
      {"style=cursor,overlap=7", held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove(history_);
    TelemetryServer server(dir_, held, c.script);
    const FetchResult result = Fetch(server);
    ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
    const std::string expected = ExpectedExport(c.fetched);
    EXPECT_EQ(testing::ReadWholeFile(history_), expected);
    EXPECT_EQ(result.added, LineCount(expected));
  }
}

// Links that loop (page 3 back to page 2 by another address, and on): the
// fetch ends when an address comes again, the pages kept hold no repeat,
// and the fetch that takes them up ends as an uninterrupted one.
TEST_F(FetcherTest, ALoopOfPagesKeepsNoRepeatForTheNextFetch) {
  const std::vector<HeldFrame> held = Holdings(300);
  const std::string journal = JournalPath(history_.string());
  const std::string expected = ExpectedExport(held);
  {
    TelemetryServer looping(dir_, held, "style=cursor,loop=3");
    const FetchResult result = Fetch(looping);
    EXPECT_EQ(result.outcome, Outcome::kFailed);
    EXPECT_NE(result.message.find(": the next page is one asked for already"), std::string::npos) << result.message;
    EXPECT_EQ(result.kept, 75u);
  }
  std::string kept = testing::ReadWholeFile(journal);
  kept.erase(0, kept.find('\n') + 1);
  std::size_t end = 0;
  for (int i = 0; i < 75; ++i) end = expected.find('\n', end) + 1;
  EXPECT_EQ(kept, expected.substr(0, end));

  TelemetryServer server(dir_, held, "style=cursor");
  const FetchResult result = Fetch(server);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
  EXPECT_EQ(testing::ReadWholeFile(history_), expected);
  EXPECT_EQ(result.total, LineCount(expected));
}

// Nothing new: the history is left as it is, not rewritten (its LF line
// ends stay, its inode too), and no journal stays behind.
TEST_F(FetcherTest, AFetchWithNothingNewLeavesTheHistoryUntouched) {
  const std::vector<HeldFrame> held = Holdings(120);
  std::string text = ExpectedExport(held);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::ofstream(history_, std::ios::binary) << text;
  const auto inode = [&] {
    struct stat info {};
    ::stat(history_.c_str(), &info);
    return info.st_ino;
  };
  const auto before = inode();
  const auto modified = fs::last_write_time(history_);
  TelemetryServer server(dir_, held, "style=cursor");
  const FetchResult result = Fetch(server);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
  EXPECT_EQ(result.added, 0u);
  EXPECT_EQ(result.total, LineCount(text));
  EXPECT_EQ(testing::ReadWholeFile(history_), text);
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(fs::last_write_time(history_), modified);
  EXPECT_FALSE(fs::exists(JournalPath(history_.string())));
}

// A frame dated decades ahead (a station's clock set wrong) must not hide
// what comes after it in real time, nor be kept twice when it comes again.
TEST_F(FetcherTest, AFrameAheadOfTheClockHidesNothingNewer) {
  std::vector<HeldFrame> held = Holdings(120);
  const HeldFrame ahead{"2099-06-01T00:00:00Z", Hex(testing::MarkedBeacon(7)), "9", "FAR-CLOCK"};
  std::vector<HeldFrame> old(held.begin(), held.begin() + 60);
  old.push_back(ahead);
  std::ofstream(history_, std::ios::binary) << ExpectedExport(old);
  held.push_back(ahead);
  TelemetryServer server(dir_, held, "style=cursor");
  const FetchResult result = Fetch(server);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
  EXPECT_EQ(testing::ReadWholeFile(history_), ExpectedExport(held));
  EXPECT_EQ(events_.Counted("1 frame dated more than a day after this machine's clock"), 1u);
}

// A stop ends a request the server never answers at once, and a wait too.
TEST_F(FetcherTest, AStopEndsARequestInFlightAtOnce) {
  TelemetryServer server(dir_, Holdings(100), "hang=2");
  options_.url = server.Url();
  const auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fetcher_.RequestStop();
  });
  const FetchResult result = fetcher_.Run(options_, events_);
  stopper.join();
  EXPECT_EQ(result.outcome, Outcome::kStopped);
  EXPECT_EQ(result.kept, 25u);
  // The page never comes: bounded only to fail rather than hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // A 429 with a long Retry-After: the wait ends with the stop.
  fetcher_.Rearm();
  options_.wait_unit = std::chrono::seconds(1);
  TelemetryServer throttled(dir_, Holdings(100), "429every=1,retryafter=99999");
  options_.url = throttled.Url();
  const auto waited = std::chrono::steady_clock::now();
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fetcher_.RequestStop();
  });
  EXPECT_EQ(fetcher_.Run(options_, events_).outcome, Outcome::kStopped);
  later.join();
  EXPECT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(10)) << "not the hour waited for";
  // The wait asked for is kept to an hour.
  EXPECT_TRUE(events_.Said("the server allows about 6 requests a minute: next page in 3600 s"));
}

// TLS: the server's certificate must be one the CA file vouches for.
TEST_F(FetcherTest, OverTlsTheCertificateIsVerified) {
  const std::vector<HeldFrame> held = Holdings(60);
  TelemetryServer server(dir_, held, "style=cursor", true);
  const FetchResult untrusted = Fetch(server);
  EXPECT_EQ(untrusted.outcome, Outcome::kFailed);
  EXPECT_NE(untrusted.message.find("certificate"), std::string::npos) << untrusted.message;
  EXPECT_FALSE(fs::exists(history_));
  options_.ca_file = server.Certificate();
  const FetchResult trusted = Fetch(server);
  ASSERT_EQ(trusted.outcome, Outcome::kDone) << trusted.message;
  EXPECT_EQ(testing::ReadWholeFile(history_), ExpectedExport(held));
}

// Answers no try can mend (a certificate not trusted, a CA file that does
// not load, a page over the size cap, a redirect) end the fetch at the
// first try with the client's reason: the history as it was, the pages
// before kept.
TEST_F(FetcherTest, AnswersNoTryCanMendEndTheFetchAtOnce) {
  const std::string old_history = "2020-12-31 23:59:59|C0FFEE|1|OLD-JN58\r\n";
  const struct {
    bool tls;
    const char* ca_file;  // in the test's folder; empty: the system's
    const char* script;
    int page;  // the page that fails
    const char* says;  // after the server's "http(s)://127.0.0.1:PORT" when it starts with "/"
    std::uint64_t kept;
  } cases[] = {
      {true, "", "style=link", 1, "not trusted by this system's certificates", 0},
      {true, "missing.pem", "style=link", 1, "SATNOGS_CA_FILE", 0},
      {false, "", "style=link,huge=3", 3, "an answer larger than 8 MiB", 50},
      {false, "", "style=link,redirect=302@2", 2, "/moved/?satellite=99999", 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + std::string(c.tls ? " over TLS, CA file " : "") + c.ca_file);
    fs::remove(JournalPath(history_.string()));
    std::ofstream(history_, std::ios::binary | std::ios::trunc) << old_history;
    events_ = Recorded{};
    events_.fetcher = &fetcher_;
    options_.ca_file = *c.ca_file != '\0' ? (dir_ / c.ca_file).string() : "";
    TelemetryServer server(dir_, Holdings(100), c.script, c.tls);
    std::string says = c.says;
    if (says.front() == '/') says = "a redirect to " + server.Url().substr(0, server.Url().find("/api/")) + says;
    const FetchResult result = Fetch(server);
    EXPECT_EQ(result.outcome, Outcome::kFailed);
    EXPECT_NE(result.message.find(says), std::string::npos) << result.message;
    EXPECT_EQ(events_.Counted("trying again"), 0u);
    if (!c.tls) EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(c.page));
    EXPECT_EQ(result.kept, c.kept);
    EXPECT_EQ(testing::ReadWholeFile(history_), old_history);
    EXPECT_EQ(fs::exists(JournalPath(history_.string())), c.kept > 0);
  }
}

// A journal is the fetch's own: a second fetch of the same history is
// refused while one runs, and a journal of another satellite is started
// anew.
TEST_F(FetcherTest, AJournalServesOneFetchOfItsOwnKind) {
  TelemetryServer server(dir_, Holdings(30), "");
  {
    FetchJournal running;
    std::string discarded;
    ASSERT_TRUE(running.Open(JournalPath(history_.string()), {1, "", server.Url()}, discarded).ok);
    const FetchResult refused = Fetch(server);
    EXPECT_EQ(refused.outcome, Outcome::kFailed);
    EXPECT_NE(refused.message.find("another fetch of the same history is running"), std::string::npos);
    std::uint64_t added = 0;
    ASSERT_TRUE(running.Append({{"2021-01-05 03:00:00", "C0FFEE", "", ""}}, added).ok);
  }
  const FetchResult result = Fetch(server);
  ASSERT_EQ(result.outcome, Outcome::kDone) << result.message;
  EXPECT_TRUE(events_.Said(".fetching was for another satellite, server or state of the history; the fetch starts anew"));
  EXPECT_EQ(testing::ReadWholeFile(history_), ExpectedExport(Holdings(30)));
}

}  // namespace
}  // namespace korvel
