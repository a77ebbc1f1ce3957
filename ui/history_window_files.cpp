// The History window's files: its size and dividers in conf.ini, the limits
// in limits.ini, and the exports of what it shows.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QListWidget>
#include <QSignalBlocker>
#include <algorithm>
#include <QSplitter>

#include "export/file_identity.h"
#include "ui/byte_text.h"
#include "ui/file_chooser.h"
#include "ui/history_charts.h"
#include "ui/history_export.h"
#include "ui/history_window.h"
#include "ui/limits_dialog.h"
#include "ui/window_settings.h"

namespace korvel {

namespace {

// Splits on commas and on 'x', so "1000x700" and "220,780,388,311" both parse. Any part that is
// not a number or is negative makes the whole result empty. An empty text or "3,,5" also gives an
// empty result, because the empty part fails toInt.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> numbers;
  for (const QString& part : QString::fromStdString(text).split(QRegularExpression("[,x]"))) {
    bool ok = false;
    const int n = part.trimmed().toInt(&ok);
    if (!ok || n < 0) return {};
    numbers.push_back(n);
  }
  return numbers;
}

// Writes the list with commas between the numbers, the form Numbers reads back; an empty list
// gives an empty string.
QString Joined(const QList<int>& numbers) {
  QStringList parts;
  for (const int n : numbers) parts.append(QString::number(n));
  return parts.join(',');
}

}  // namespace

// Sets the window's size and its dividers from conf.ini, then restores the charts. A HISTORY_SIZE
// value that is not two positive numbers leaves 1000 x 700, and the size is bounded by the primary
// screen. The divider defaults come from that bounded size: for 1000 x 700 the outer splitter gets
// 220 and 780, the inner 388 and 311 (700 × 5 / 9 and 700 × 4 / 9).
void HistoryWindow::Remembered() {
  const auto& values = settings_.All().values;
  QSize size(kDefaultWidth, kDefaultHeight);
  if (const auto found = values.find("HISTORY_SIZE"); found != values.end()) {
    const std::vector<int> wh = Numbers(found->second);
    if (wh.size() == 2 && wh[0] > 0 && wh[1] > 0) size = QSize(wh[0], wh[1]);
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableGeometry().size());
  resize(size);
  QList<int> outer{220, std::max(size.width() - 220, 200)};
  QList<int> inner{size.height() * 5 / 9, size.height() * 4 / 9};
  if (const auto found = values.find("HISTORY_SPLITTERS"); found != values.end()) {
    const std::vector<int> sizes = Numbers(found->second);
    // Only all four numbers are taken, outer first and then inner, as Remember writes them; a
    // partial or bad value keeps the defaults.
    if (sizes.size() == 4) {
      outer = {sizes[0], sizes[1]};
      inner = {sizes[2], sizes[3]};
    }
  }
  outer_splitter_->setSizes(outer);
  inner_splitter_->setSizes(inner);
  // The console opens as it was left: the same channels on the same axis,
  // charted once for all of them (each chart of ten million rows reads them).
  const RememberedCharts charts = RememberedChartsOf(settings_);
  // SetOrder is called only when the order differs, so a window already on the remembered axis is
  // not rebuilt.
  if (charts.order != charts_->Order()) SetOrder(charts.order);
  {
    // With the list's signals blocked, checking the items does not call the handler once per item.
    // The single ChannelItemChanged(nullptr) below then charts them all at once. The channel
    // numbers here are below kChannelCount because RememberedChartsOf drops the rest.
    const QSignalBlocker blocker(channel_list_);
    for (const int channel : charts.channels) channel_list_->item(channel)->setCheckState(Qt::Checked);
  }
  if (!charts.channels.empty()) ChannelItemChanged(nullptr);
}

// Only a number below kChannelCount that is not already taken is kept, and reading stops after
// HistoryCharts::kMaxPanes channels. The result is sorted, so "5,2,5" gives {2, 5}. A bad or
// negative number empties the whole list, through Numbers. The axis is the record number only for
// the exact text "record"; anything else leaves time.
HistoryWindow::RememberedCharts HistoryWindow::RememberedChartsOf(const WindowSettings& settings) {
  RememberedCharts charts;
  const auto& values = settings.All().values;
  if (const auto found = values.find("HISTORY_CHANNELS"); found != values.end() && !found->second.empty()) {
    for (const int channel : Numbers(found->second)) {
      if (channel >= kChannelCount || std::find(charts.channels.begin(), charts.channels.end(), channel) != charts.channels.end()) continue;
      if (charts.channels.size() == static_cast<std::size_t>(HistoryCharts::kMaxPanes)) break;
      charts.channels.push_back(channel);
    }
    std::sort(charts.channels.begin(), charts.channels.end());
  }
  if (const auto found = values.find("HISTORY_AXIS"); found != values.end() && found->second == "record") {
    charts.order = RowOrder::kRecord;
  }
  return charts;
}

// Writes the four keys in the forms Remembered and RememberedChartsOf read: "WxH", the outer sizes
// then the inner ones, and the channel numbers joined by commas (empty when none are checked). A
// complaint from the settings goes out by the message signal for the main window's line, not to
// this window's status.
void HistoryWindow::Remember() {
  const std::vector<int> channels = CheckedChannels();
  const QString complaint = settings_.Remember({
      {"HISTORY_SIZE", QString("%1x%2").arg(width()).arg(height()).toStdString()},
      {"HISTORY_SPLITTERS", (Joined(outer_splitter_->sizes()) + "," + Joined(inner_splitter_->sizes())).toStdString()},
      {"HISTORY_CHANNELS", Joined(QList<int>(channels.begin(), channels.end())).toStdString()},
      {"HISTORY_AXIS", charts_->Order() == RowOrder::kRecord ? "record" : "time"},
  });
  if (!complaint.isEmpty()) emit message("The History window's size is not remembered: " + complaint);
}

void HistoryWindow::EditLimits() {
  // The dialog is made once and kept. Its callback writes limits.ini beside the settings file,
  // creating the folder first. A write failure is returned as the complaint the dialog shows while
  // it stays open. Only after a successful write does limitsEdited go to the main window.
  if (limits_dialog_ == nullptr) {
    limits_dialog_ = new LimitsDialog(locale_, [this](const korvel::Limits& limits) -> QString {
      const std::string path = LimitsPathBeside(settings_.File());
      QDir().mkpath(QFileInfo(FromNameBytes(path)).absolutePath());
      if (const std::string complaint = WriteLimitsFile(path, limits); !complaint.empty()) {
        return FromNameBytes(complaint);
      }
      emit limitsEdited(limits);
      Say(FromNameBytes(path) + " has been written");
      return {};
    }, this);
  }
  // The cells are refilled from the index's current limits at every opening, so edits left by a
  // cancel do not reappear.
  limits_dialog_->Open(index_.CurrentLimits());
}

// Suggests "history.<extension>" in the remembered image folder. The chosen path is compared, in
// its file-system encoding, with the inputs' names, and a match returns empty just as a cancel
// does. With no inputs function set, no path is refused.
QString HistoryWindow::ChooseExport(const QString& title, const QString& extension, const QString& filters) {
  const QString suggested = FromNameBytes(settings_.ImagePath()) + "history." + extension;
  const QString path = chooser_.ChooseSaveFile(this, title, suggested, filters);
  if (!path.isEmpty() && inputs_ && IsOneOf(QFile::encodeName(path).toStdString(), inputs_())) {
    Say("nothing written: " + path + " is one of the inputs");
    return {};
  }
  return path;
}

void HistoryWindow::ExportCsv() {
  const std::vector<int> channels = CheckedChannels();
  // The check comes before the file dialog, so no file is asked for when nothing would be written.
  if (channels.empty()) {
    Say("Export CSV: check the channels to export first");
    return;
  }
  const QString path = ChooseExport("Export CSV", "csv", "CSV files (*.csv);;All Files (*)");
  if (path.isEmpty()) return;
  // Only the rows in view in the charts, in their current order, are written.
  const HistoryRange range{charts_->Order(), charts_->FirstRowInView(), charts_->LastRowInView()};
  const FileStatus written =
      WriteHistoryCsv(QFile::encodeName(path).toStdString(), records_, index_, range, channels, locale_);
  if (!written.ok) {
    Say(path + " could not be written: " + QString::fromLocal8Bit(written.reason.c_str()));
    return;
  }
  // The count is last − first + 1: rows 10 to 19 give 10. A last row before the first gives 0
  // rather than a negative count.
  Say(QString("%1 has been written (%2 rows)").arg(path).arg(std::max(range.last - range.first + 1, 0)));
}

void HistoryWindow::ExportPng() {
  const QString path = ChooseExport("Export PNG", "png", "PNG images (*.png);;All Files (*)");
  if (path.isEmpty()) return;
  // The charts write the image themselves; only their success or failure reaches the status line.
  Say(charts_->SavePng(path) ? path + " has been written" : path + " could not be written");
}

void HistoryWindow::ExportSvg() {
  const QString path = ChooseExport("Export SVG", "svg", "SVG images (*.svg);;All Files (*)");
  if (path.isEmpty()) return;
  Say(charts_->SaveSvg(path) ? path + " has been written" : path + " could not be written");
}

}  // namespace korvel
