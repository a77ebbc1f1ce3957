/*
 * Checks that RxSeconds reads a plain "YYYY-MM-DD HH:MM:SS" date-time, with a blank or 'T' between
 * date and time, as UTC seconds since 1970. Anything else gives nullopt. IsoUtc writes seconds
 * back in ISO form ending in 'Z'.
 */
#include <gtest/gtest.h>

#include "history/history_index.h"

namespace korvel {
namespace {

// Seconds are 64-bit, so times before 1970 go negative (-1) and times past 2^32 - 1 still fit.
// Days are checked against the length of the month and against leap years. Each field must have
// exactly two digits, and nothing may follow the seconds, not even the 'Z' that IsoUtc writes.
TEST(RxSeconds, ReadsPlainDateTimesAsUtc) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"1970-01-01 00:00:00", 0},
      {"2019-02-13 10:20:30", 1550053230},
      {"2019-02-13T10:20:30", 1550053230},
      {"2020-02-29 23:59:59", 1583020799},
      {"2106-02-07 06:28:15", 4294967295},
      {"1969-12-31 23:59:59", -1},
      {"2019-02-29 10:20:30", std::nullopt},  // no leap day in 2019
      {"2019-04-31 00:00:00", std::nullopt},
      {"2019-13-01 00:00:00", std::nullopt},
      {"2019-00-10 00:00:00", std::nullopt},
      {"2019-02-13 24:00:00", std::nullopt},
      {"2019-02-13 10:60:00", std::nullopt},
      {"2019-02-13 10:20:60", std::nullopt},
      {"2019-02-13 10:20:3", std::nullopt},
      {"2019-02-13 10:20:30Z", std::nullopt},
      {"2019-02-13_10:20:30", std::nullopt},
      {"2019/02/13 10:20:30", std::nullopt},
      {"2019-02-13 1a:20:30", std::nullopt},
      {"-019-02-13 10:20:30", std::nullopt},
      {"", std::nullopt},
      {"RX 20 garbage here!", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RxSeconds(c.text), c.seconds);
  }
}

// These texts end in 'Z', which RxSeconds refuses, so they do not read back through it.
TEST(IsoUtc, WritesTheSecondsBack) {
  EXPECT_EQ(IsoUtc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(IsoUtc(1550053230), "2019-02-13T10:20:30Z");
  EXPECT_EQ(IsoUtc(1583020799), "2020-02-29T23:59:59Z");
  EXPECT_EQ(IsoUtc(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace korvel
