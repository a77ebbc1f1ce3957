// One page of the database's telemetry endpoint, newest frame first, in
// either of its styles: a JSON object {"next": URL or null, "results":
// [...]} (cursor pages), or a bare JSON array with the next page in a
// `Link: <URL>; rel="next"` header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fetch/export_line.h"

namespace korvel {

struct TelemetryPage {
  std::vector<FetchedFrame> frames;
  std::string next;  // as the server gave it; empty on the last page
};

// The page's frames and the next page's address from the answer's body and
// its Link header (empty without one). Returns what is wrong with it
// ("frame 3 of the page has a \"frame\" that is not hex: ..."), empty when it is a page; every
// frame needs a hex "frame" and an ISO 8601 "timestamp", the other fields
// may be missing or null.
std::string ParseTelemetryPage(std::string_view body, std::string_view link_header, TelemetryPage& page);

// What an error answer's body says, for a message of one line: the
// "detail" of the database's JSON, else its first text (a field's
// complaint, {"start": ["Enter a valid date/time."]}), else for a body that
// is no JSON its first line; at most 200 characters, control characters as
// blanks. Only the body's first PageClient::kLargestErrorBody bytes are
// read, as they come cut or whole: an answer of megabytes costs no more.
std::string ErrorDetail(std::string_view body);

// The URL of a Link header's rel="next" entry; empty without one.
std::string NextLink(std::string_view link_header);

}  // namespace korvel
