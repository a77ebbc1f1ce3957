#include "fetch/export_line.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Times as the database writes them, in the export's form (UTC, whole
// seconds); anything else is refused.
TEST(ExportLine, TimesBecomeTheExportsUtcSeconds) {
  const struct {
    const char* iso;
    const char* time;  // nullptr: refused
  } cases[] = {
      {"2021-01-05T22:28:09Z", "2021-01-05 22:28:09"},
      {"2021-01-05T22:28:09.999999Z", "2021-01-05 22:28:09"},
      {"2021-01-05T22:28:09", "2021-01-05 22:28:09"},
      {"2021-01-01T01:28:09+02:00", "2020-12-31 23:28:09"},
      {"2020-12-31T23:28:09-01:30", "2021-01-01 00:58:09"},
      {"2024-02-29T00:00:00Z", "2024-02-29 00:00:00"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2021-01-05 22:28:09Z", nullptr},
      {"2021-01-05T24:00:00Z", nullptr},
      {"2021-01-05T22:28:09.Z", nullptr},
      {"2021-01-05T22:28:09+0200", nullptr},
      {"2021-01-05T22:28:09 UTC", nullptr},
      {"0001-01-01T00:00:00+01:00", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> time = ExportTimeOfIso(c.iso);
    if (c.time == nullptr) {
      EXPECT_FALSE(time) << c.iso;
    } else {
      EXPECT_EQ(time.value_or("refused"), c.time) << c.iso;
    }
  }
}

// One line per time and frame, held a second at a time.
TEST(ExportLine, DistinctLinesKeepTheFirstOfEachTimeAndFrame) {
  DistinctLines distinct;
  EXPECT_TRUE(distinct.Take("2021-01-05 22:28:09", "C0"));
  EXPECT_TRUE(distinct.Take("2021-01-05 22:28:09", "C1"));
  EXPECT_FALSE(distinct.Take("2021-01-05 22:28:09", "C0"));
  EXPECT_TRUE(distinct.Take("2021-01-05 22:28:08", "C0"));
  EXPECT_FALSE(distinct.Take("2021-01-05 22:28:08", "C0"));
  // A time that comes back after another starts afresh: exports are sorted.
  EXPECT_TRUE(distinct.Take("2021-01-05 22:28:09", "C0"));
}

}  // namespace
}  // namespace korvel
