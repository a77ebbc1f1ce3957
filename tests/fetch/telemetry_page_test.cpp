/*
 * Checks that ParseTelemetryPage turns a telemetry page into frames and a next-page address, and
 * that ExportLine gives each frame's history line. Pages come in two styles: an object with
 * "results" and "next", or a bare list whose next page comes from the Link header. A bad page
 * yields a message that names the fault and leaves no frames. ErrorDetail makes one short line
 * from the start of a failed answer's body, even when that body is huge, cut off or not JSON.
 */
#include "fetch/telemetry_page.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Both page styles give the same frames; fields other than the frame and
// its time may be missing or null.
TEST(TelemetryPage, BothStylesGiveTheFramesAndTheNextPage) {
  // These frames come newest first and cover a fractional second, a null observer, a +02:00
  // offset, and an observation that is text holding '|' and a line break.
  const std::string frames =
      R"([{"sat_id": "X", "norad_cat_id": 99999, "transmitter": null, "app_source": "network", "decoded": "",
           "frame": "c0ffee01", "observer": "DL0ABC-JN58td", "timestamp": "2021-01-05T22:28:09Z", "version": "1",
           "observation_id": 4711, "station_id": 7, "associated_satellites": [{"norad": [1, [2]]}]},
          {"frame": "AB", "timestamp": "2021-01-05T22:28:08.734512Z", "observer": null},
          {"frame": "CD", "timestamp": "2021-01-06T00:28:07+02:00", "observation_id": "x|y\nz",
           "observer": "A|B"}])";
  // Times are in UTC with no fraction, so 00:28:07+02:00 becomes 22:28:07. Hex is upper case, and
  // null or missing fields are empty. A '|' or a line break inside a field becomes a space, so
  // each line keeps four fields.
  const std::vector<std::string> lines{"2021-01-05 22:28:09|C0FFEE01|4711|DL0ABC-JN58td",
                                       "2021-01-05 22:28:08|AB||", "2021-01-05 22:28:07|CD|x y z|A B"};
  // In an object page the body's own "next" decides, even when it is null and a Link header names
  // a page. A bare list takes the rel="next" link, with the commas in its query kept.
  const struct {
    std::string body, link, next;
  } cases[] = {
      {R"({"next": "https://db/api/telemetry/?cursor=cD0y", "previous": null, "results": )" + frames + "}", "",
       "https://db/api/telemetry/?cursor=cD0y"},
      {R"({"next": null, "results": )" + frames + "}", "<https://db/x?page=9>; rel=\"next\"", ""},
      {frames, R"(<https://db/api/telemetry/?page=1>; rel="prev", <https://db/api/telemetry/?page=3&a=b,c>; rel="next")",
       "https://db/api/telemetry/?page=3&a=b,c"},
      {frames, "", ""},
  };
  for (const auto& c : cases) {
    TelemetryPage page;
    // An empty message means the page was read.
    ASSERT_EQ(ParseTelemetryPage(c.body, c.link, page), "") << c.body;
    EXPECT_EQ(page.next, c.next);
    std::vector<std::string> got;
    for (const FetchedFrame& frame : page.frames) got.push_back(ExportLine(frame));
    EXPECT_EQ(got, lines);
  }
}

// Each message is checked only by its start, so any detail after it, such as the parser's own
// text, may vary.
TEST(TelemetryPage, WhatIsWrongWithAPageIsSaid) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"results": [)", "the page is no JSON: parse error at line 1, column 14"},
      {"<html>Bad Gateway</html>", "the page is no JSON: parse error at line 1, column 1"},
      {R"({"detail": "x"})", "the page has no \"results\" list"},
      {R"({"results": [], "next": 5})", "the page's \"next\" is no address"},
      {R"("text")", "the page is neither a page of results nor a list of frames"},
      {R"([{"frame": "C0FFEE", "timestamp": "2021-01-05T22:28:09Z"}, 7])", "frame 2 of the page is no object"},
      {R"([{"timestamp": "2021-01-05T22:28:09Z"}])", "frame 1 of the page has no \"frame\" text"},
      {R"([{"frame": null, "timestamp": "2021-01-05T22:28:09Z"}])", "frame 1 of the page has no \"frame\" text"},
      {R"([{"frame": "C0FFEZ", "timestamp": "2021-01-05T22:28:09Z"}])",
       "frame 1 of the page has a \"frame\" that is not hex: \"Z\" at character 6"},
      {R"([{"frame": "C0FFE", "timestamp": "2021-01-05T22:28:09Z"}])",
       "frame 1 of the page has a \"frame\" that is not hex: \"C0FFE\" has 5 digits, not whole bytes"},
      {R"([{"frame": "", "timestamp": "2021-01-05T22:28:09Z"}])", "frame 1 of the page has an empty \"frame\""},
      {R"([{"frame": "C0", "timestamp": null}])", "frame 1 of the page has no \"timestamp\" text"},
      {R"([{"frame": "C0", "timestamp": "2021-01-05T22:28:09Z"}, {"frame": "C1", "timestamp": "1970-01-01T00:00:00Z"},
           {"frame": "C2", "timestamp": "2021-01-05T21:00:00Z"}])",
       "frame 3 of the page is newer than the one before it (2021-01-05 21:00:00 after 1970-01-01 00:00:00)"},
      {R"([{"frame": "C0", "timestamp": "2021-02-30T22:28:09Z"}])",
       "frame 1 of the page has a \"timestamp\" that is no ISO 8601 time: \"2021-02-30T22:28:09Z\""},
  };
  // Frame numbers in the messages count from 1. The order check compares each frame with the one
  // just before it: frame 2 (1970) is older than frame 1, but frame 3 (21:00) is newer than frame
  // 2.
  for (const auto& c : cases) {
    TelemetryPage page;
    const std::string message = ParseTelemetryPage(c.body, "", page);
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << c.body << "\n" << message;
    // A page that fails keeps none of its frames, not even the good ones before the fault.
    EXPECT_TRUE(page.frames.empty());
  }
}

// An error's message comes from the body's start alone, cut or whole: the
// detail before a cut, no tree built from megabytes of nesting.
TEST(TelemetryPage, AnErrorBodyGivesAOneLineDetail) {
  // 8 << 20 is 8,388,608 '[' characters after the detail, enough nesting to defeat a parser that
  // builds a tree.
  const std::string deep = R"({"detail": "Not found.", "junk": )" + std::string(std::size_t{8} << 20, '[');
  // The top-level "detail" wins over a nested one. When "detail" is not text, the first text of
  // another list is taken. A string cut in the middle gives nothing. A body that is not JSON gives
  // its first line, with tabs turned into spaces and a cap of 200 characters ("line one " is 9,
  // plus 191).
  const struct {
    std::string body, detail;
  } cases[] = {
      {R"({"detail": "Invalid token."})", "Invalid token."},
      {deep, "Not found."},
      {deep.substr(0, 4096), "Not found."},
      {R"({"detail": "Request was throt)", ""},  // cut inside the detail: no half sentence
      {R"({"start": ["Enter a valid date/time."], "detail": 7})", "Enter a valid date/time."},
      {R"({"junk": )" + std::string(std::size_t{8} << 20, '['), ""},
      {R"({"x": {"detail": "not the answer's"}, "detail": "the answer's"})", "the answer's"},
      {"<html>Bad Gateway</html>\r\n<body>...", "<html>Bad Gateway</html>"},
      {"line\tone " + std::string(300, 'x'), "line one " + std::string(191, 'x')},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Only 60 characters of the body go into a failure message, so the 8 MiB case is not dumped.
    EXPECT_EQ(ErrorDetail(c.body), c.detail) << c.body.substr(0, 60);
  }
}

}  // namespace
}  // namespace korvel
