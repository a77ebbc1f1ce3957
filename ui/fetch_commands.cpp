// File / Update from SatNOGS DB...: the history fetched and loaded.
#include <QFile>
#include <QProgressDialog>

#include <filesystem>

#include "fetch/db_token.h"
#include "fetch/fetch_settings.h"
#include "korvel_version.h"
#include "ui/byte_text.h"
#include "ui/export_controller.h"
#include "ui/load_controller.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"

namespace korvel {

namespace {

// What the fetch needs of the settings and the token; the complaint, empty
// when `options` can be used.
QString FetchOptionsFrom(const WindowSettings& settings, FetchOptions& options) {
  FetchSettings fetch;
  const std::string folder = std::filesystem::path(settings.File()).parent_path().string();
  if (const std::string wrong = FetchSettingsFromSettings(settings.All(), folder, fetch); !wrong.empty()) {
    return FromNameBytes(wrong);
  }
  DbToken token;
  if (const std::string wrong = ReadDbToken(fetch.token_file, token); !wrong.empty()) return FromNameBytes(wrong);
  options.history_path = fetch.history_path;
  options.norad_id = fetch.norad_id;
  options.url = fetch.url;
  options.ca_file = fetch.ca_file;
  options.token = std::move(token.token);
  options.user_agent = std::string("korvel-decoder ") + kVersionNumber;
  return {};
}

}  // namespace

void MainWindow::ConnectFetching() {
  connect(&state_.events, &EngineBridge::fetchProgressed, this, &MainWindow::ShowFetchProgress);
  connect(&state_.events, &EngineBridge::fetchNotice, this,
          [this](const std::string& text) { fetch_notice_ = text; });
  connect(&state_.events, &EngineBridge::fetchEnded, this, &MainWindow::FetchEnded);
}

void MainWindow::UpdateFromSatnogs() {
  if (quit_requested_ || fetching_) return;
  FetchOptions options;
  if (const QString wrong = FetchOptionsFrom(settings_, options); !wrong.isEmpty()) {
    // The satellite and the token are the Station dialog's.
    if (!EditStation(wrong) || !FetchOptionsFrom(settings_, options).isEmpty()) {
      SetStatus(wrong + "; nothing fetched", wrong);
      return;
    }
  }
  // The history's folder (by default one of the user's data) is made when
  // missing, as the capture folder is.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(options.history_path).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) {
      const QString wrong = FromNameBytes(folder.string()) + " could not be made: " + QString::fromStdString(error.message());
      SetStatus(wrong + "; nothing fetched", wrong);
      return;
    }
  }
  // As an open command: what runs ends, and the history replaces the records.
  exports_->StopReport();
  loads_->Stop();
  Disconnect();
  fetch_history_ = options.history_path;
  fetch_notice_.clear();
  fetching_ = true;
  update_satnogs_->setEnabled(false);
  const QString history = FromNameBytes(fetch_history_);
  SetStatus("updating " + ExportController::FullName(fetch_history_) + " from the SatNOGS DB", history);
  fetch_progress_ = new QProgressDialog("Asking the SatNOGS DB for new frames...", "Cancel", 0, 0, this);
  fetch_progress_->setObjectName("FetchProgress");
  fetch_progress_->setWindowTitle("Update from SatNOGS DB");
  fetch_progress_->setMinimumDuration(0);
  fetch_progress_->setAutoClose(false);
  fetch_progress_->setAutoReset(false);
  // Cancel ends the fetch; the pages fetched wait in the journal for the
  // next update.
  connect(fetch_progress_, &QProgressDialog::canceled, this, [this] {
    if (fetching_) state_.engine.Stop();
  });
  fetch_progress_->show();
  state_.engine.StartFetch(std::move(options));
}

void MainWindow::ShowFetchProgress(const FetchProgress& progress) {
  if (!fetch_progress_) return;
  QString text = QString("%1 new frames, %2 pages").arg(progress.frames).arg(progress.pages);
  if (!progress.newest.empty()) {
    text += QString("\nfrom %1 back to %2").arg(FromBytes(progress.newest), FromBytes(progress.oldest));
  }
  if (progress.wait_seconds > 0) {
    // Only changes are told as notices: the wait says its own reason.
    const std::string& reason = progress.wait_reason.empty() ? fetch_notice_ : progress.wait_reason;
    text += "\n" + (reason.empty() ? QString("waiting") : FromBytes(reason)) +
            QString(" (%1 s left)").arg(progress.wait_seconds);
  }
  fetch_progress_->setLabelText(text);
}

void MainWindow::FetchEnded(const FetchResult& result) {
  fetching_ = false;
  update_satnogs_->setEnabled(true);
  if (fetch_progress_) delete fetch_progress_.data();
  const QString name = ExportController::FullName(fetch_history_);
  const QString history = FromNameBytes(fetch_history_);
  switch (result.outcome) {
    case FetchResult::Outcome::kDone: {
      const QString said = QString("%1 new frames, %2 now holds %3").arg(result.added).arg(name).arg(result.total);
      SetStatus(said, history);
      // The history loads as an export does; the message stays once it is in.
      if (!quit_requested_) {
        after_update_ = said;
        LoadPaths(std::vector<std::string>{fetch_history_});
      }
      break;
    }
    case FetchResult::Outcome::kStopped:
      SetStatus(QString("update stopped: %1 frames kept for the next one; %2 is as it was").arg(result.kept).arg(name),
                history);
      break;
    case FetchResult::Outcome::kRefused:
    case FetchResult::Outcome::kFailed:
      SetStatus(FromNameBytes(result.message) + "; " + name + " is as it was", FromNameBytes(result.message));
      break;
  }
}

}  // namespace korvel
