// The main window Form1: the channel grid, the label row, the chart, the
// bottom row and the menus.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "decode/beacon.h"
#include "export/tlm_report.h"
#include "history/history_index.h"
#include "input/load.h"
#include "ui/engine_bridge.h"
#include "ui/info_window.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QUrl;

namespace korvel {
// The width a line edit has for its text, in pixels.
int TextRoom(const QLineEdit* box);

// Where a text typed into Go to leads: a record number from 1 to the count
// ("#" before it allowed), or a reception time "YYYY-MM-DD HH:MM:SS" or its
// beginning down to whole fields ("2019-02-13", "2019-02-13 10"), which
// leads to the record received earliest at or after it; of equal times the
// first loaded. Records need not be in time order (files of a load come in
// name order), so the earliest time at or after the one asked for is what
// the user means, not the first such record in load order. Records whose
// reception time has another form take no part. Without a record, `record`
// is 0 and `message` says why.
struct GoToTarget {
  int record = 0;
  QString message;
};
GoToTarget FindGoToTarget(const RecordStore& records, const QString& text);

// A label that shows its whole text when it fits and else elides it in the
// middle ("connected to h:1, 5 be…0213-100000.kss"), at every width it
// gets. text() is what shows; FullText() the whole.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  void SetFullText(const QString& text);
  const QString& FullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();
  QString full_;
};
}

namespace korvel {

class ChannelChart;
class ExportController;
class FileChooser;
class ForwardController;
class GoToDialog;
class HistoryWindow;
class LiveController;
class LoadController;
class WindowSettings;

// What the window shows and drives, created once by the program: the
// engine (its store, its packet log) with its events' bridge, and the
// locale of the texts.
struct WindowState {
  EngineBridge events;
  Engine engine{events};
  TextLocale locale;
  // Told every record the store gets (the load and live controllers add
  // it to their requests), emptied with the store.
  HistoryIndex history{engine.Records()};
};

// The view: the widgets, the menus and the record browser. Loading, live
// reception, exports and settings are the controllers'; the window wires
// their signals to its widgets.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(WindowState& state, WindowSettings& settings, FileChooser& chooser, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Start-up, in this order, before the window is shown. InitChannels
  // also empties the store, as every new set of records starts.
  void InitChannels();
  void ReadSettings();  // conf.ini beside the program, else in the user's configuration folder
  void ReadSettingsFrom(const QString& program_folder);
  void PrepareCanvas();

  // The commands. A load runs on the engine's worker: these return at once
  // and the window shows its progress as it comes.
  void OpenKissFiles();        // File / Open Kissfile
  void OpenSatnogsFiles();     // File / Open SatNOGS CSV
  // Command line and drops: names as bytes, never re-encoded, so that a
  // name that is not valid in the locale's encoding still opens.
  void LoadPaths(const std::vector<std::string>& paths);
  void LoadPaths(const QStringList& paths);
  void SelectChannel(int index);             // Click of Option1(index)
  void PlotChannel(int channel);
  void ScrollChanged();                      // Change of HScroll1
  void ShowRecord();
  void ShowNoRecord();
  // Left/Right: one record; Page Up/Down: a tenth of them (at least one);
  // Home/End: the first and the last. False for any other key.
  bool StepRecords(const QKeyEvent& key);
  // Shows record `number` (1 to the count); nothing during a load or for a
  // number outside.
  void GoToRecord(int number);
  // Record / Go to: asks for a record number or a reception time. With no
  // records the status line says so instead.
  void GoTo();
  // What the window shows of the record on show; the report copies it.
  const ReportView& Shown() const { return shown_; }
  void ShowInfo();
  // Record / History...: the History window beside this one, made at the
  // first use; again, it comes to the front.
  void ShowHistory();
  HistoryWindow* History() const;
  // Record / Next (+1) or Previous (-1) out of limits: the nearest record
  // with a value out of its limits shows; without one the message line
  // says so. True when one was found.
  bool StepOutOfLimits(int direction);
  // The limits of limits.ini beside conf.ini (ReadSettings reads them): a
  // file that is no limits file is said on the message line, naming its
  // line, and no limits apply.
  void ReadLimits();
  // Limits onto the index, the value boxes, the History window.
  void SetLimits(const Limits& limits);
  // The record on show, 0 for none.
  int RecordOnShow() const;
  // Stops a load or reception running, then quits.
  void Exit();
  // File / Connect to TNC...: asks for the host and port (the last ones
  // used first), remembers them in conf.ini, and starts the reception.
  void ConnectToTnc();
  void StartReception(const QString& host, int port);
  // File / Disconnect: ends the reception; the records stay.
  void Disconnect();
  // File / Open capture folder: the folder live captures go to, made when
  // missing, in the desktop's file manager.
  void OpenCaptureFolder();
  // How OpenCaptureFolder opens a URL: QDesktopServices::openUrl, or the
  // tests' own.
  void SetUrlOpener(std::function<bool(const QUrl&)> opener) { open_url_ = std::move(opener); }
  bool Receiving() const;
  const std::string& CapturePath() const;
  // File / Station...: the station's callsign, place and satellite, kept
  // in conf.ini. True when they were saved.
  bool EditStation(const QString& complaint = {});
  // File / Forward frames to SatNOGS DB: every reception from the next on
  // forwards its frames, and the backlogs of earlier captures go out.
  // Turning it on without a station opens the Station dialog first; it
  // stays off when the station is not set. Remembered in conf.ini.
  void SetForwarding(bool on);
  bool Forwarding() const;
  // File / Update from SatNOGS DB...: the history file (HISTORY_PATH)
  // brought up to date from the database with a progress dialog, then
  // loaded as the open command for exports loads one. It ends a load or a
  // reception running, as an open command does; Cancel keeps the pages
  // fetched for the next update. Without a NORAD ID or a token the Station
  // dialog asks for them first.
  void UpdateFromSatnogs();
  bool Updating() const { return fetching_; }
  // File / Forward capture...: a capture's frames from its mark on, with
  // progress; a mark for another file or past the end asks first.
  void ForwardCapture();
  // How ForwardCapture asks before sending a capture again from its
  // start: a question box, or the tests' own.
  void SetRestartAsker(std::function<bool(const QString&)> ask) { ask_restart_ = std::move(ask); }
  // Reception at work: how long the chart waits before it shows new rows.
  static constexpr int kLivePlotMs = 300;
  // The status bar below the client area, which holds the reception's
  // status area; its height is fixed (the smoke test finds the client area
  // by it).
  static constexpr int kStatusBarHeight = 22;
  // The message line's text while nothing has been loaded yet.
  static constexpr const char* kStartHint =
      "Open a KISS capture (Ctrl+O) or a SatNOGS export (Ctrl+Shift+O), or connect to a TNC";
  void WriteCsvFile();    // TLM File / Write CSV File
  void WriteTlmFile();    // TLM File / Write TLM File
  void TakeScreenshot();  // Command1 "S"

  int SelectedChannel() const { return selected_channel_; }
  bool LoadRunning() const;
  ChannelChart* Chart() const { return chart_; }
  InfoWindow* Info() const { return info_window_; }
  const QImage& Canvas() const { return canvas_; }
  LoadController& Loads() { return *loads_; }
  LiveController& Live() { return *live_; }
  ExportController& Exports() { return *exports_; }
  ForwardController& Forwarder() { return *forward_; }

 signals:
  // A load has ended (complete, stopped or failed) and the window shows it.
  void loadFinished();
  // The record on show changed (0: none).
  void recordShown(int record);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ConnectControllers();
  // The load's events onto the widgets.
  void LoadStarted();
  void FileStarting(const std::string& path, InputKind kind);
  void LoadProgress(int records, std::size_t lines_to_go);
  void FileDone(InputKind kind);
  void LoadFinished(const LoadResult& result);
  // The reception's events onto the widgets.
  void LiveRecords(int records);
  void ReceptionEnded(const QString& message, const QString& full, bool failed);
  void LivePlot();
  // The reception's status area: `text` shows (elided in the middle when
  // it does not fit), `full` is its tool tip.
  void SetLiveStatus(const QString& text, const QString& full);
  // The forwarders' part of the status bar; hidden while `text` is empty.
  void SetForwardStatus(const QString& text, const QString& full);
  void ShowForwardProgress(quint64 answered, quint64 total, const QString& text);
  // The two parts of the status bar share its width by what they hold.
  void FitStatusAreas();
  void ConnectForwarding();
  void ConnectFetching();
  void ShowFetchProgress(const FetchProgress& progress);
  void FetchEnded(const FetchResult& result);

  void ShowCaptions();  // the channels' names and units
  void ShowView();     // the view's texts onto the widgets
  void ClearValues();  // empties the 21 value boxes
  void BuildLayout();
  void BuildChannelGrid();
  void FitValueBoxes();
  void FitRecordCounter();
  void BuildMenus();
  void SetTabOrder();
  void RunOpenCommand(InputKind kind);
  // Stops a load, a reception or a report being written, blanks the values
  // and starts a load of `files`: what an open command does once files are
  // chosen, and a drop or the command line at once.
  void BeginLoad(FileList files, bool clear_log);
  void SetCommandsEnabled(bool enabled);
  void SetValueBoxBackground(int channel, const QColor& colour);
  // The selected channel's box light yellow, boxes of values out of their
  // limits yellow or red, the rest white.
  void PaintValueBoxes();
  // The History window takes new records at most every kFollowMs, and all
  // of them with `final`; while it is not open, the spans it will chart are
  // prepared as often.
  void FollowHistory(bool final);
  // The client area as the screenshot shows it: no "B", no "S", no focus
  // mark and no selected text.
  QImage RenderClientArea();
  // The message line Text4: every message of the window goes through here
  // (loads, exports, errors), and stays until the next. The link's state
  // has an area of its own (SetLiveStatus). `tip`: the whole text where
  // `text` shortens it.
  void SetStatus(const QString& text, const QString& tip = {});

  WindowState& state_;
  WindowSettings& settings_;
  FileChooser& chooser_;
  LoadController* loads_ = nullptr;
  LiveController* live_ = nullptr;
  ExportController* exports_ = nullptr;
  ForwardController* forward_ = nullptr;
  int selected_channel_ = 0;
  bool channel_selected_ = false;  // SelectChannel has run: the boxes are white or light yellow
  bool quit_requested_ = false;
  ReportView shown_;
  QElapsedTimer last_plot_;     // since the chart was last drawn
  bool plot_pending_ = false;   // a replot held back during a load
  // A load of many small files shows each file's name and outcome at most
  // every kFileTextsMs; the last file's are shown when the load ends.
  static constexpr int kFileTextsMs = 100;
  QElapsedTimer file_started_shown_;
  QElapsedTimer file_done_shown_;
  std::string last_file_;
  InputKind last_file_kind_ = InputKind::kKiss;
  bool file_started_pending_ = false;
  bool file_texts_timer_armed_ = false;
  bool file_done_pending_ = false;
  void ShowFileStarted();
  void ShowFileDone();
  void ShowFileTextsLater();
  QTimer* live_plot_ = nullptr;  // new rows reach the chart at most every kLivePlotMs
  QTimer* retry_clock_ = nullptr;  // counts a retry's wait down, once a second
  std::function<bool(const QUrl&)> open_url_;
  std::function<bool(const QString&)> ask_restart_;
  QPointer<QProgressDialog> forward_progress_;  // a capture the user forwards
  QPointer<QProgressDialog> fetch_progress_;    // an update from the SatNOGS DB
  bool fetching_ = false;
  std::string fetch_history_;  // the history being updated
  std::string fetch_notice_;   // the last wait or retry the fetch told of
  QString after_update_;       // said again when the updated history has loaded
  int live_shown_ = 0;  // records the browser was given during the reception
  QImage canvas_;           // the last screenshot, the client area's size

  // Designer names in brackets; they are the widgets' objectNames.
  std::array<QRadioButton*, kChannelCount> channel_buttons_{};  // Option1_i
  std::array<QLineEdit*, kChannelCount> value_boxes_{};         // Text1_i
  std::array<QLabel*, kChannelCount> unit_labels_{};            // Label2_i; none for 19
  QButtonGroup* channel_group_ = nullptr;
  QGroupBox* chart_frame_ = nullptr;      // Frame1
  QGroupBox* beacon_frame_ = nullptr;     // Frame2
  QGroupBox* status_frame_ = nullptr;     // Frame3
  QLabel* path_label_ = nullptr;          // Label1
  QLabel* obc_time_label_ = nullptr;      // Label4
  QLabel* rx_time_caption_ = nullptr;     // Label5
  QLabel* rx_time_label_ = nullptr;       // Label6
  ChannelChart* chart_ = nullptr;         // MSChart1
  QCheckBox* bars_box_ = nullptr;         // Check1 "B"
  QPushButton* screenshot_button_ = nullptr;  // Command1 "S"
  QLineEdit* status_line_ = nullptr;      // Text4, the message line
  ElidedLabel* link_status_ = nullptr;    // LinkStatus, in the status bar
  ElidedLabel* forward_status_ = nullptr;  // ForwardStatus, beside it
  QLineEdit* record_counter_ = nullptr;   // Text2
  QScrollBar* record_scroll_ = nullptr;   // HScroll1
  QAction* open_kiss_ = nullptr;
  QAction* open_satnogs_ = nullptr;
  QAction* write_csv_ = nullptr;
  QAction* write_tlm_ = nullptr;
  QAction* go_to_ = nullptr;
  QAction* connect_tnc_ = nullptr;
  QAction* disconnect_tnc_ = nullptr;
  QAction* open_capture_folder_ = nullptr;
  QAction* station_ = nullptr;
  QAction* forward_toggle_ = nullptr;
  QAction* update_satnogs_ = nullptr;
  QAction* forward_capture_ = nullptr;
  QPointer<InfoWindow> info_window_;
  QPointer<HistoryWindow> history_window_;
  QElapsedTimer history_prepared_;  // since the closed History window's spans were last extended
  QAction* history_ = nullptr;
  QAction* next_out_of_limits_ = nullptr;
  QAction* previous_out_of_limits_ = nullptr;
  GoToDialog* go_to_dialog_ = nullptr;  // made at its first use
};

}  // namespace korvel
