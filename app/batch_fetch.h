// korvel-batch --fetch FILE: brings the history FILE, a SatNOGS export, up
// to date from the SatNOGS database.
#pragma once

#include <string>

namespace korvel {

// Fetches with the settings of conf.ini (NORAD_ID, SATNOGS_DB_URL, ...) and
// the token of KORVEL_SATNOGS_TOKEN or the token file; returns the exit
// status: 0 when FILE is up to date, 1 when the fetch failed (FILE as it
// was), 130 or 143 when SIGINT or SIGTERM stopped it (the frames fetched
// kept for the next --fetch FILE).
int RunFetch(const std::string& history_path);

}  // namespace korvel
