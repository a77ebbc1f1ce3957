// conf.ini as the window uses it: read once at the start (and by the tests
// from a folder of theirs), written back when Connect to TNC remembers a
// TNC, the Station dialog the station, or the forwarding switch its state.
// The one owner of the file for every controller.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/settings.h"

namespace korvel {

class WindowSettings {
 public:
  // conf.ini beside the program (a build folder, a copy of its own), else
  // the user's: $XDG_CONFIG_HOME/korvel/conf.ini, ~/.config/korvel/ by
  // default. The first found is used whole.
  void ReadFrom(const QString& program_folder);

  // The screenshot folder, a plain prefix ending in "/".
  const std::string& ImagePath() const { return image_path_; }
  // The user's Pictures folder, chosen by no setting: made at the first
  // screenshot that needs it, else the home folder takes its place.
  bool PicturesFallback() const { return pictures_fallback_; }
  void UseHomeForPictures();
  // SCREENSHOT: whether "S" is shown; none when the file does not say.
  std::optional<bool> ScreenshotButton() const { return screenshot_button_; }

  const QString& TncHost() const { return tnc_host_; }
  int TncPort() const { return tnc_port_; }
  // The folder captures go to, a plain prefix like ImagePath().
  std::string CaptureFolder() const { return capture_folder_.empty() ? image_path_ : capture_folder_; }
  // The conf.ini read, or the one to make.
  const std::string& File() const { return file_; }

  // TNC_HOST and TNC_PORT into File() (made when there is none), its other
  // lines kept; the complaint when that fails, else empty.
  QString RememberTnc(const QString& host, int port);

  // Every key of the file read, with what the window has written since:
  // the station's and the forwarder's settings are checked from these.
  const Settings& All() const { return all_; }
  // FORWARD=1: frames are forwarded to the SatNOGS database.
  bool Forward() const;
  // Keys and values into File() as RememberTnc does, one replacement of
  // the file for all of them; in All() only once written.
  QString Remember(const std::vector<std::pair<std::string_view, std::string>>& values);

 private:
  std::string image_path_;
  bool pictures_fallback_ = false;
  std::optional<bool> screenshot_button_;
  QString tnc_host_ = "127.0.0.1";
  int tnc_port_ = 8001;
  std::string capture_folder_;  // CAPTURE_PATH as a folder prefix; empty: the screenshots'
  std::string file_;
  Settings all_;
};

}  // namespace korvel
