/*
 * Fills the Station dialog from the settings that WindowSettings holds, and on OK checks the typed
 * values with the same readers that parse the settings file. In accept, the typed values go into a
 * copy of all settings, which is checked as a whole. A typed token is then checked, the values are
 * written through Remember, and the token goes to its own file. Any failure shows its reason in
 * the dialog and returns, so the dialog stays open with the typed text.
 */
#include "ui/station_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <filesystem>

#include "fetch/db_token.h"
#include "fetch/fetch_settings.h"
#include "forward/station.h"
#include "ui/byte_text.h"
#include "ui/window_settings.h"

namespace korvel {

namespace {

// A missing key gives an empty text, so the field starts blank and shows its placeholder.
QString Value(const Settings& settings, const char* key) {
  const auto found = settings.values.find(key);
  return found == settings.values.end() ? QString() : QString::fromStdString(found->second);
}

}  // namespace

StationDialog::StationDialog(WindowSettings& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
  setObjectName("StationDialog");
  setWindowTitle("Station");
  const Settings& all = settings_.All();
  const auto field = [&](const char* name, const char* key, const char* placeholder) {
    auto* edit = new QLineEdit(Value(all, key), this);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(220);
    return edit;
  };
  callsign_ = field("Callsign", "CALLSIGN", "DL0ABC");
  latitude_ = field("Latitude", "LATITUDE", "49.73145 (south: -)");
  longitude_ = field("Longitude", "LONGITUDE", "8.95564 (west: -)");
  norad_id_ = field("NoradId", "NORAD_ID", "the satellite's catalogue number");
  // The token field is never filled from the settings, and its text is masked.
  token_ = new QLineEdit(this);
  token_->setObjectName("Token");
  token_->setEchoMode(QLineEdit::Password);
  token_->setMinimumWidth(220);
  {
    FetchSettings fetch;
    // Only the token file's path is wanted here, taken relative to the settings file's folder. Any
    // error this reports is ignored until OK.
    FetchSettingsFromSettings(all, std::filesystem::path(settings_.File()).parent_path().string(), fetch);
    const bool kept = !fetch.token_file.empty() && std::filesystem::exists(fetch.token_file);
    token_->setPlaceholderText(kept ? "kept; type a new one to replace it" : "for Update from SatNOGS DB");
  }
  auto* about = new QLabel(
      "Sent with every frame forwarded to the SatNOGS DB; kept in conf.ini. A station that only fetches frames "
      "needs the NORAD ID and the token.",
      this);
  about->setWordWrap(true);
  message_ = new QLabel(this);
  message_->setObjectName("StationMessage");
  message_->setWordWrap(true);
  // Plain text shows messages containing file names literally, and the text can be selected for
  // copying.
  message_->setTextFormat(Qt::PlainText);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette red = message_->palette();
  red.setColor(QPalette::WindowText, QColor(192, 0, 0));
  message_->setPalette(red);
  message_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &StationDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &StationDialog::reject);
  auto* form = new QFormLayout(this);
  form->addRow(about);
  form->addRow("Callsign:", callsign_);
  form->addRow("Latitude (degrees):", latitude_);
  form->addRow("Longitude (degrees):", longitude_);
  form->addRow("NORAD ID:", norad_id_);
  form->addRow("SatNOGS DB token:", token_);
  form->addRow(message_);
  form->addRow(buttons);
}

void StationDialog::ShowMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

void StationDialog::accept() {
  // Checked as they will be read back: the settings file drops the blanks
  // around a value, and the forwarder's other keys count too.
  const std::vector<std::pair<std::string_view, std::string>> values{
      {"CALLSIGN", callsign_->text().trimmed().toStdString()},
      {"LATITUDE", latitude_->text().trimmed().toStdString()},
      {"LONGITUDE", longitude_->text().trimmed().toStdString()},
      {"NORAD_ID", norad_id_->text().trimmed().toStdString()},
  };
  // A copy, so that the forwarder's other keys are checked together with the typed ones and
  // nothing is stored before every check passes.
  Settings candidate = settings_.All();
  for (const auto& [key, value] : values) candidate.values.insert_or_assign(std::string(key), value);
  // Without callsign and place the station only fetches: the satellite
  // alone is checked then; forwarding asks for the rest when turned on.
  const bool fetch_only = values[0].second.empty() && values[1].second.empty() && values[2].second.empty();
  Station station;
  FetchSettings fetch;
  const std::string folder = std::filesystem::path(settings_.File()).parent_path().string();
  // This runs even when the full station is checked, because a typed token needs fetch.token_file.
  const std::string fetch_wrong = FetchSettingsFromSettings(candidate, folder, fetch);
  if (const std::string wrong = fetch_only ? fetch_wrong : StationFromSettings(candidate, station, folder); !wrong.empty()) {
    QString text = QString::fromStdString(wrong);
    // A key the dialog does not show is mended in the file.
    const bool shown = std::any_of(values.begin(), values.end(),
                                   [&](const auto& value) { return wrong.starts_with(value.first); });
    if (!shown) text += " (in " + QFile::decodeName(QByteArray::fromStdString(settings_.File())) + ")";
    ShowMessage(text);
    return;
  }
  const std::string token = token_->text().trimmed().toStdString();
  // An empty token field leaves any kept token file as it is.
  if (!token.empty()) {
    // The token's file path comes from the fetch settings, so their error blocks writing the
    // token.
    if (!fetch_wrong.empty()) {
      ShowMessage(FromNameBytes(fetch_wrong));
      return;
    }
    if (!IsTokenText(token)) {
      ShowMessage("that is no token: one word of letters and digits, as the SatNOGS DB gives it");
      return;
    }
  }
  // Settings are written before the token. If they fail, the token is not written either. If the
  // token then fails, the settings stay saved.
  if (const QString failed = settings_.Remember(values); !failed.isEmpty()) {
    ShowMessage(failed + "; nothing was changed");
    return;
  }
  if (!token.empty()) {
    if (const std::string failed = WriteDbToken(fetch.token_file, token); !failed.empty()) {
      ShowMessage(FromNameBytes(failed) + "; the token was not kept");
      return;
    }
    // Cleared once written, so the token does not stay in the field.
    token_->clear();
  }
  QDialog::accept();
}

}  // namespace korvel

#include "moc_station_dialog.cpp"
