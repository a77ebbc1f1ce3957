#include "ui/window_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "export/atomic_file.h"
#include "export/settings.h"
#include "ui/byte_text.h"

namespace korvel {

namespace {

// IMAGE_PATH always names a folder: a relative one lies in the folder of the
// settings file (not wherever the program was started from), and the
// separator is added when missing, so no screenshot lands beside the folder
// as a prefixed name.
std::string FolderSetting(const std::string& value, const std::string& settings_folder) {
  std::string folder = value.empty() || value.front() != '/' ? settings_folder + "/" + value : value;
  if (folder.back() != '/') folder += '/';
  return folder;
}

// A folder on PATH holds programs (/usr/bin of an installed one, also when
// root may write there), not the user's pictures.
bool OnSearchPath(const QString& folder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  if (canonical.isEmpty()) return false;
  for (const QString& entry : qEnvironmentVariable("PATH").split(':', Qt::SkipEmptyParts)) {
    if (QFileInfo(entry).canonicalFilePath() == canonical) return true;
  }
  return false;
}

// Where the user keeps pictures; it may not exist yet (the screenshot
// makes it).
QString PicturesFolder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return folder.isEmpty() ? QDir::homePath() : folder;
}

}  // namespace

void WindowSettings::ReadFrom(const QString& program_folder) {
  std::string settings_folder = QFile::encodeName(program_folder).toStdString();
  std::optional<Settings> settings = ReadSettingsFile(settings_folder + "/conf.ini");
  const QString user_config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (!settings && !user_config.isEmpty()) {
    settings_folder = QFile::encodeName(user_config + "/korvel").toStdString();
    settings = ReadSettingsFile(settings_folder + "/conf.ini");
  }

  pictures_fallback_ = false;
  if (settings && settings->image_path) {
    image_path_ = FolderSetting(*settings->image_path, settings_folder);
  } else if (QFileInfo(program_folder).isWritable() && !OnSearchPath(program_folder)) {
    // Screenshots go beside a program run from its build folder or a copy.
    image_path_ = QFile::encodeName(program_folder).toStdString() + "/";
  } else {
    image_path_ = QFile::encodeName(PicturesFolder()).toStdString() + "/";
    pictures_fallback_ = true;
  }
  screenshot_button_ = settings ? settings->screenshot : std::nullopt;
  // Connect to TNC writes its host and port back to the file read, or
  // makes the user's when none was found.
  file_ = settings_folder + "/conf.ini";
  tnc_host_ = settings && settings->tnc_host ? FromNameBytes(*settings->tnc_host) : QString("127.0.0.1");
  tnc_port_ = settings && settings->tnc_port ? *settings->tnc_port : 8001;
  capture_folder_.clear();
  if (settings && settings->capture_path && !settings->capture_path->empty()) {
    capture_folder_ = FolderSetting(*settings->capture_path, settings_folder);
  }
  all_ = settings ? *settings : Settings{};
}

void WindowSettings::UseHomeForPictures() {
  image_path_ = QFile::encodeName(QDir::homePath()).toStdString() + "/";
}

QString WindowSettings::RememberTnc(const QString& host, int port) {
  tnc_host_ = host;
  tnc_port_ = port;
  return Remember({{"TNC_HOST", host.toStdString()}, {"TNC_PORT", std::to_string(port)}});
}

bool WindowSettings::Forward() const {
  const auto found = all_.values.find("FORWARD");
  return found != all_.values.end() && found->second == "1";
}

QString WindowSettings::Remember(const std::vector<std::pair<std::string_view, std::string>>& values) {
  const auto keep = [&] {
    for (const auto& [key, value] : values) all_.values.insert_or_assign(std::string(key), value);
  };
  if (file_.empty()) {  // no file read yet: nowhere to write
    keep();
    return {};
  }
  const QString name = FromNameBytes(file_);
  std::string text;
  QFile file(name);
  if (file.open(QIODevice::ReadOnly)) {
    text = file.read(static_cast<qint64>(kSettingsReadLimit)).toStdString();
    file.close();
  } else if (file.exists()) {
    return name + " could not be read: " + file.errorString();
  }
  for (const auto& [key, value] : values) text = WithSetting(text, key, value);
  QDir().mkpath(QFileInfo(name).absolutePath());
  const FileStatus written = WriteFileAtomically(file_, text);
  if (!written.ok) return name + " could not be written: " + QString::fromLocal8Bit(written.reason.c_str());
  keep();
  return {};
}

}  // namespace korvel
