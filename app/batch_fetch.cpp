/*
 * Runs one fetch of a history through the engine on a worker thread, after reading the settings
 * and token and checking that the history may be written, so nothing is fetched for a run that
 * cannot finish. The stop handlers go in first: the first SIGINT or SIGTERM asks the engine to
 * stop and puts the earlier actions back. FetchWatch shows progress on standard error and keeps
 * the result the engine reports at the end. RunFetch turns that result into a message and an exit
 * status.
 */
#include "app/batch_fetch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/batch_options.h"
#include "app/shown_text.h"
#include "engine/engine.h"
#include "export/atomic_file.h"
#include "fetch/db_token.h"
#include "fetch/fetch_journal.h"
#include "korvel_version.h"

namespace korvel {

namespace {

// The first SIGINT or SIGTERM stops the fetch, which keeps what it has for
// the next one; the actions before ours come back for a second, which ends
// the program at once (removing any temporary file of the history's).
std::atomic<Engine*> stopped_engine{nullptr};
// The number of the first stop signal, kept for the exit status; later signals do not replace it.
volatile std::sig_atomic_t stop_signal = 0;
// The actions in place before HandleStopSignals, in the order of kStopSignals; the handler puts
// them back.
struct sigaction saved_actions[2];
constexpr int kStopSignals[2] = {SIGINT, SIGTERM};

extern "C" void OnFetchStopSignal(int signal_number) {
  // errno is saved and restored so the interrupted code never sees a value changed by sigaction.
  const int saved = errno;
  if (stop_signal == 0) stop_signal = signal_number;
  // From here a second signal gets the earlier action, which by default ends the program.
  for (int i = 0; i < 2; ++i) ::sigaction(kStopSignals[i], &saved_actions[i], nullptr);
  if (Engine* engine = stopped_engine.load()) engine->RequestStop();
  errno = saved;
}

void HandleStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnFetchStopSignal;
  sigemptyset(&action.sa_mask);
  // Both signals are blocked while the handler runs, so one cannot interrupt the other while the
  // actions are being restored.
  for (const int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  for (int i = 0; i < 2; ++i) ::sigaction(kStopSignals[i], &action, &saved_actions[i]);
}

// The fetch's progress on a terminal, rewritten in place at most once a
// second; its notices as lines.
class FetchWatch : public EngineEvents {
 public:
  explicit FetchWatch(bool terminal) : terminal_(terminal) {}

  void FetchProgressed(const FetchProgress& progress) override {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first line shows at once; after that, a call less than a second after the last shown
    // line is dropped, not held back.
    if (shown_ && now - last_shown_ < std::chrono::seconds(1)) return;
    last_shown_ = now;
    std::string text = "fetched " + std::to_string(progress.frames) + " frames (" +
                       std::to_string(progress.pages) + (progress.pages == 1 ? " page)" : " pages)");
    if (!progress.newest.empty()) text += ", " + progress.newest + " back to " + progress.oldest;
    if (progress.wait_seconds > 0) {
      text += ", next page in " + std::to_string(progress.wait_seconds) + " s";
      if (!progress.wait_reason.empty()) text += " (" + Shown(progress.wait_reason) + ")";
    }
    // Carriage return and erase-to-end-of-line rewrite the same terminal line.
    std::cerr << "\r\033[K" + text << std::flush;
    shown_ = true;
  }
  void FetchNotice(const std::string& text) override {
    Clear();
    Complain(Shown(text));
  }
  void FetchEnded(const FetchResult& result) override { result_ = result; }

  void Clear() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
  }
  const FetchResult& Result() const { return result_; }

 private:
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_shown_{};
  FetchResult result_;
};


}  // namespace

int RunFetch(const std::string& history_path) {
  HandleStopSignals();
  const FoundSettings found = FindProgramSettings();
  FetchSettings settings;
  if (std::string wrong = FetchSettingsFromSettings(
          found.settings, std::filesystem::path(found.file).parent_path().string(), settings);
      !wrong.empty()) {
    Complain(Shown((found.found ? found.file : "no conf.ini (" + found.file + " or beside the program)") + ": " + wrong));
    return 1;
  }
  DbToken token;
  if (std::string wrong = ReadDbToken(settings.token_file, token); !wrong.empty()) {
    Complain(Shown(wrong));
    return 1;
  }
  // A history that may not be written is said before anything is fetched.
  if (const int refusal = WriteRefusal(history_path)) {
    Complain(Shown(history_path) + " could not be written: " + std::strerror(refusal));
    return 1;
  }

  FetchOptions options;
  options.history_path = history_path;
  options.norad_id = settings.norad_id;
  options.url = settings.url;
  options.ca_file = settings.ca_file;
  options.token = std::move(token.token);
  options.user_agent = std::string(kBatchProgram) + " " + kVersionNumber;

  // Progress lines appear only when standard error is a terminal; notices and the result are
  // handled either way.
  FetchWatch watch(::isatty(STDERR_FILENO) == 1);
  Engine engine(watch);
  // The worker starts with the stop signals blocked: the handler runs here.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal_number : kStopSignals) sigaddset(&stops, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  // Set while the signals are still blocked, so a signal delivered at the unblock below already
  // finds the engine.
  stopped_engine = &engine;
  engine.StartFetch(std::move(options));
  ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  // A signal before the engine was known: the fetch stops at once.
  if (stop_signal != 0) engine.RequestStop();
  engine.Wait();
  // Cleared before the engine goes out of scope, so a late signal cannot reach a destroyed engine.
  stopped_engine = nullptr;
  // Erases any progress line still shown, so the messages below start at the beginning of a line.
  watch.Clear();

  const FetchResult& result = watch.Result();
  const std::string file = Shown(history_path);
  const std::string journal = Shown(result.journal);
  // Empty when nothing was kept; with 40 frames kept it reads ", the 40 frames fetched are kept in
  // JOURNAL for the next --fetch".
  const std::string kept = result.kept == 0 ? std::string()
                                            : ", the " + std::to_string(result.kept) + " frames fetched are kept in " +
                                                  journal + " for the next --fetch";
  // Said only when no frame was added to the history.
  const std::string as_it_was = result.added == 0 ? "; " + file + " is as it was" : std::string();
  switch (result.outcome) {
    case FetchResult::Outcome::kDone:
      std::cerr << std::to_string(result.added) + " new frames, " + file + " now holds " +
                       std::to_string(result.total) + "\n"
                << std::flush;
      return 0;
    case FetchResult::Outcome::kStopped:
      Complain("stopped" + as_it_was + kept);
      // 128 plus the signal number, as a shell reports a death by signal: SIGINT (2) gives 130 and
      // SIGTERM (15) gives 143. A stop with no signal recorded counts as SIGINT.
      return 128 + (stop_signal != 0 ? static_cast<int>(stop_signal) : SIGINT);
    case FetchResult::Outcome::kRefused:
      Complain(Shown(result.message) + " (the token of " + Shown(token.source) + ")" + as_it_was + kept);
      return 1;
    case FetchResult::Outcome::kFailed:
      Complain(Shown(result.message) + as_it_was + kept);
      return 1;
  }
  // Reached only by an outcome value outside the four cases above.
  return 1;
}

}  // namespace korvel
