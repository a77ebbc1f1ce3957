// korvel-batch: the window's load and exports, for scripts.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/batch_fetch.h"
#include "app/batch_files.h"
#include "app/batch_forward.h"
#include "app/batch_live.h"
#include "app/batch_options.h"
#include "app/batch_plan.h"
#include "app/system_locale.h"
#include "export/temp_cleanup.h"

namespace {

// A standard descriptor that came closed is held by /dev/null opened for
// reading: no input or temporary file can take its number (and receive what
// was meant for the terminal), and a write to it fails as on a closed one.
void HoldClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = ::open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) ::close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // An output interrupted by Ctrl+C, a kill or a hang-up leaves no temporary file.
  korvel::InstallTemporaryFileCleanup();
  HoldClosedStandardDescriptors();
  // A reader that went away (| head) makes the write fail with EPIPE, which
  // is said and ends the run with status 1, instead of a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  korvel::BatchOptions options;
  if (const auto status = korvel::ParseBatchOptions(argc, argv, options)) return *status;
  if (!options.fetch.empty()) return korvel::RunFetch(options.fetch);
  korvel::BatchPlan plan;
  if (const auto status = korvel::MakeBatchPlan(options, plan)) return *status;
  if (plan.forward && !plan.live) return korvel::RunForwardFiles(plan);
  const korvel::TextLocale locale = korvel::SystemTextLocale();
  return plan.live ? korvel::RunLive(plan, locale) : korvel::RunFiles(plan, locale);
}
