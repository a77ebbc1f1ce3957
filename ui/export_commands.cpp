// The window's side of the exports and the settings: the commands go to the
// export controller, the settings onto the widgets they govern, and the
// client area is drawn for the screenshot.
#include <QCoreApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QAction>
#include <QPushButton>

#include "ui/export_controller.h"
#include "ui/forward_controller.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"

namespace korvel {

void MainWindow::WriteCsvFile() { exports_->WriteCsvFile(); }
void MainWindow::WriteTlmFile() { exports_->WriteTlmFile(); }
void MainWindow::TakeScreenshot() { exports_->TakeScreenshot(); }

void MainWindow::ReadSettings() { ReadSettingsFrom(QCoreApplication::applicationDirPath()); }

void MainWindow::ReadSettingsFrom(const QString& program_folder) {
  settings_.ReadFrom(program_folder);
  ReadLimits();
  if (const std::optional<bool> shown = settings_.ScreenshotButton()) screenshot_button_->setVisible(*shown);
  // FORWARD=1: on, once the station is right; backlogs that earlier
  // receptions left go out from the start.
  bool forward = settings_.Forward();
  if (forward) {
    ForwardOptions options;
    if (const QString wrong = forward_->Options(options); !wrong.isEmpty()) {
      forward = false;
      SetStatus("Frames are not forwarded to the SatNOGS DB: " + wrong, wrong);
    }
  }
  forward_toggle_->setChecked(forward);
  if (forward) {
    forward_->CatchUp(settings_.CaptureFolder(), Receiving() ? CapturePath() : std::string());
  } else {
    forward_->CancelBacklog();
  }
}

void MainWindow::PrepareCanvas() {
  canvas_ = QImage(centralWidget()->size(), QImage::Format_RGB32);
  canvas_.fill(Qt::white);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!canvas_.isNull() && canvas_.size() != centralWidget()->size()) PrepareCanvas();
}

QImage MainWindow::RenderClientArea() {
  const bool check_shown = !bars_box_->isHidden();
  const bool command_shown = !screenshot_button_->isHidden();
  // The picture shows what the window holds, not how the user got there:
  // no focus mark and no selected text. The client area itself takes the
  // focus meanwhile (it draws no mark), so hiding "S" does not hand the
  // focus on to a control that would show one. A hidden child is not
  // drawn by render(), so nothing needs to be repainted first.
  QWidget* had_focus = focusWidget();
  centralWidget()->setFocus(Qt::OtherFocusReason);
  for (QLineEdit* box : centralWidget()->findChildren<QLineEdit*>()) box->deselect();
  bars_box_->hide();
  screenshot_button_->hide();
  if (canvas_.size() != centralWidget()->size()) PrepareCanvas();
  centralWidget()->render(&canvas_);
  bars_box_->setVisible(check_shown);
  screenshot_button_->setVisible(command_shown);
  // Back to "S", where a click or the keyboard left it; a call from
  // elsewhere with "S" hidden gives the focus back where it was.
  if (command_shown) {
    screenshot_button_->setFocus(Qt::OtherFocusReason);
  } else if (had_focus != nullptr) {
    had_focus->setFocus(Qt::OtherFocusReason);
  }
  return canvas_;
}

}  // namespace korvel
