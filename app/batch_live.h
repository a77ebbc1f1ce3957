// korvel-batch --tnc: live reception from a TNC's KISS TCP port, streamed
// like a load of files: every record and log line goes out as it comes.
#pragma once

#include "app/batch_plan.h"
#include "decode/text_format.h"

namespace korvel {

// Receives until SIGINT, SIGTERM or the beacon limit; returns the exit
// status: 0 then, 1 when an output cannot be written. A second SIGINT or
// SIGTERM, or one while an output waits for a FIFO's reader, ends the
// program at once by that signal.
int RunLive(const BatchPlan& plan, const TextLocale& locale);

}  // namespace korvel
