// The main window's side of the history: the History window opened beside
// it and kept on the same records, the limits read from limits.ini and
// shown in the value boxes, and stepping to values out of their limits.
#include <QAction>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <variant>

#include "ui/byte_text.h"
#include "ui/history_window.h"
#include "ui/limit_colours.h"
#include "ui/load_controller.h"
#include "ui/main_window.h"
#include "ui/window_settings.h"

namespace korvel {

namespace {

const QColor kSelectedBackground(255, 255, 192);
const QColor kUnselectedBackground(255, 255, 255);

}  // namespace

void MainWindow::ShowHistory() {
  if (!history_window_) {
    history_window_ = new HistoryWindow(state_.engine.Records(), state_.history, state_.locale, settings_, chooser_);
    HistoryWindow* history = history_window_;
    history->SetInputs([this] { return loads_->InputPaths(); });
    connect(history, &HistoryWindow::recordChosen, this, &MainWindow::GoToRecord);
    connect(this, &MainWindow::recordShown, history, &HistoryWindow::ShowRecord);
    connect(history, &HistoryWindow::stepOutOfLimits, this, [this](int direction) {
      if (!StepOutOfLimits(direction) && history_window_) history_window_->Say(status_line_->text());
    });
    connect(history, &HistoryWindow::limitsEdited, this, &MainWindow::SetLimits);
    connect(history, &HistoryWindow::message, this, [this](const QString& text) { SetStatus(text); });
    // Beside this window where the screen has room, on its right first,
    // else on its left, else over as little of it as the screen allows.
    const QRect screen = this->screen()->availableGeometry();
    QPoint place = frameGeometry().topRight() + QPoint(8, 0);
    if (place.x() + history->width() > screen.right() &&
        frameGeometry().left() - 8 - history->width() >= screen.left()) {
      place.setX(frameGeometry().left() - 8 - history->width());
    }
    place.setX(std::max(screen.left(), std::min(place.x(), screen.right() - history->width())));
    place.setY(std::max(screen.top(), std::min(place.y(), screen.bottom() - history->height())));
    history->move(place);
    history->FollowRecords(true);
    history->ShowRecord(RecordOnShow());
  }
  history_window_->setWindowState(history_window_->windowState() & ~Qt::WindowMinimized);
  history_window_->show();
  history_window_->raise();
  history_window_->activateWindow();
}

HistoryWindow* MainWindow::History() const { return history_window_; }

void MainWindow::FollowHistory(bool final) {
  if (history_window_) {
    history_window_->FollowRecords(final);
    return;
  }
  // The window will open charting what it charted last: the spans of those
  // channels are built a part at a time as the records come, so that the
  // opening does not read ten million records once more.
  if (!final && history_prepared_.isValid() && history_prepared_.elapsed() < HistoryWindow::kFollowMs) return;
  history_prepared_.start();
  const HistoryWindow::RememberedCharts charts = HistoryWindow::RememberedChartsOf(settings_);
  if (!charts.channels.empty()) state_.history.Prepare(charts.order, charts.channels);
}

int MainWindow::RecordOnShow() const {
  const int count = state_.engine.Records().RecordCount();
  const int position = record_scroll_->value();
  return count > 0 && position >= 1 && position <= count ? position : 0;
}

bool MainWindow::StepOutOfLimits(int direction) {
  if (LoadRunning()) return false;
  const int count = state_.engine.Records().RecordCount();
  if (count == 0) {
    SetStatus("Out of limits: no records loaded");
    return false;
  }
  if (state_.history.CurrentLimits().Empty()) {
    SetStatus("Out of limits: no limits are set (History window, Limits...)");
    return false;
  }
  const int from = RecordOnShow();
  const int next = state_.history.NextOutOfLimits(from, direction);
  if (next == 0) {
    SetStatus(QString("No record %1 #%2 has a value out of its limits").arg(direction > 0 ? "after" : "before").arg(from));
    return false;
  }
  GoToRecord(next);
  return true;
}

void MainWindow::ReadLimits() {
  const std::string path = LimitsPathBeside(settings_.File());
  auto read = ReadLimitsFile(path);
  if (const auto* error = std::get_if<LimitsError>(&read)) {
    const QString text = FromNameBytes(LimitsErrorMessage(path, *error));
    SetStatus(text + "; no limits apply", text);
    SetLimits(Limits{});
    return;
  }
  SetLimits(std::get<Limits>(read));
}

void MainWindow::SetLimits(const Limits& limits) {
  state_.history.SetLimits(limits);
  PaintValueBoxes();
  if (history_window_) history_window_->LimitsChanged();
}

void MainWindow::PaintValueBoxes() {
  const RecordStore& records = state_.engine.Records();
  const int record = RecordOnShow();
  const Limits& limits = state_.history.CurrentLimits();
  for (int channel = 0; channel < kChannelCount; ++channel) {
    // Until a channel is selected the boxes keep the grey of the empty window.
    QColor colour;
    if (channel_selected_) colour = channel == selected_channel_ ? kSelectedBackground : kUnselectedBackground;
    if (record > 0) {
      const QColor level = LimitBackground(limits.Level(channel, records.At(record).Value[channel]));
      if (level.isValid()) colour = level;  // a value out of its limits matters more than the selection
    }
    if (colour.isValid()) SetValueBoxBackground(channel, colour);
  }
}

}  // namespace korvel
