// The main window Form1: the channel grid, the label row, the chart, the
// bottom row and the menus. It turns user events into core calls and core
// results into widget texts; it owns no decoding logic.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "decode/beacon.h"
#include "export/tlm_report.h"
#include "input/load.h"
#include "ui/info_window.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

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
}

namespace korvel {

class ChannelChart;
class FileChooser;
class GoToDialog;

// The state the window shows and changes, created once by the program.
struct WindowState {
  DecodingState decoding;
  LoadSession load;
  TextLocale locale;
};

class MainWindow : public QMainWindow, private LoadObserver {
  Q_OBJECT
 public:
  MainWindow(WindowState& state, FileChooser& chooser, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Start-up, in this order, before the window is shown.
  void InitChannels();
  void ReadSettings();  // conf.ini beside the program, else in the user's configuration folder
  void ReadSettingsFrom(const QString& program_folder);
  void PrepareCanvas();

  // The commands.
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
  void Exit();
  // File / Connect to TNC...: asks for the host and port (the last ones
  // used first), remembers them in conf.ini, and starts the reception.
  void ConnectToTnc();
  // A new reception from the TNC at host:port, as the open commands start a
  // new load: the store emptied, the KISS log continued, a new capture file
  // in the capture folder. Reconnects by itself until Disconnect.
  void StartReception(const QString& host, int port);
  // File / Disconnect: ends the reception; the records stay.
  void Disconnect();
  bool Receiving() const { return live_ != nullptr; }
  // TNC_HOST and TNC_PORT into the conf.ini in use (made when there is
  // none), its other lines kept; the complaint when that fails, else empty.
  QString RememberTnc(const QString& host, int port);
  const QString& TncHost() const { return tnc_host_; }
  int TncPort() const { return tnc_port_; }
  // The folder captures go to, a plain prefix like ImagePath().
  std::string CaptureFolder() const { return capture_folder_.empty() ? image_path_ : capture_folder_; }
  const std::string& SettingsFile() const { return settings_file_; }
  // The capture of the reception running or last run.
  const std::string& CapturePath() const { return state_.load.current_file; }
  // Reception at work: how long the chart waits before it shows new rows.
  static constexpr int kLivePlotMs = 300;
  static constexpr int kConnectTimeoutMs = 10000;
  void WriteCsvFile();    // TLM File / Write CSV File
  void WriteTlmFile();    // TLM File / Write TLM File
  void TakeScreenshot();  // Command1 "S"

  int SelectedChannel() const { return selected_channel_; }
  bool LoadRunning() const { return load_running_; }
  ChannelChart* Chart() const { return chart_; }
  InfoWindow* Info() const { return info_window_; }
  const std::string& ImagePath() const { return image_path_; }
  const QImage& Canvas() const { return canvas_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // LoadObserver: the readers' progress points and end-of-file steps.
  void FileStarting(const std::string& path, InputKind kind) override;
  void WalkProgress(std::size_t position) override;
  void BytesRead(std::uint64_t bytes) override;
  void FileDone(InputKind kind) override;
  bool StopRequested() const override { return quit_requested_; }

  void ShowView();     // the view's texts onto the widgets
  void ClearValues();  // empties the 21 value boxes
  void BuildLayout();
  void BuildChannelGrid();
  void FitValueBoxes();
  void FitRecordCounter();
  void BuildMenus();
  void SetTabOrder();
  void RunOpenCommand(InputKind kind);
  // The live reception's events.
  void TryConnect();
  void LinkUp();
  void LinkData();
  void LinkDown(const QString& reason);
  void LivePlot();
  void ShowLiveStatus();
  void RunLoad();
  void SetLoadRunning(bool running);
  void SetValueBoxBackground(int channel, const QColor& colour);
  std::vector<std::string> InputPaths() const;
  void ReportWrite(const std::string& path, const FileStatus& status);
  // A file's name as the status line shows it: its full path.
  static QString FullName(const std::string& path);
  // "<full path> could not be read: <reason>" of the last load.
  QString LoadFailure() const;
  // The status line Text4: every message of the window goes through here.
  void SetStatus(const QString& text);
  // True when a file has been loaded; otherwise says "no input file".
  bool HaveInput();
  // No load running, an input loaded and the load complete; otherwise the
  // status line says why nothing is written.
  bool MayWrite();
  // The export's path, or none after the status line said why there is none.
  std::optional<std::string> ExportPath(const char* extension);
  // An export beside the input, written piece by piece, replaced whole.
  void WriteExport(const char* extension,
                   const std::function<bool(const std::function<bool(std::string_view)>&)>& produce);
  // `note` goes before the converter's message: where the pictures went.
  void StartConverter(const std::string& bmp_path, const QString& note);
  // What the status line says before "saved" when the fallback Pictures
  // folder had to be made (or, failing that, the home folder took over).
  QString PreparePicturesFolder();

  WindowState& state_;
  FileChooser& chooser_;
  int selected_channel_ = 0;
  bool load_running_ = false;
  bool quit_requested_ = false;
  LoadResult last_load_;    // what the exports write depends on it
  ReportView shown_;
  QElapsedTimer last_plot_;     // since the chart was last drawn
  bool plot_pending_ = false;   // a replot held back during a load
  std::string image_path_;  // screenshot folder, a plain prefix
  bool pictures_fallback_ = false;  // image_path_ is the user's Pictures folder, chosen by no setting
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
  QLineEdit* status_line_ = nullptr;      // Text4
  QLineEdit* record_counter_ = nullptr;   // Text2
  QScrollBar* record_scroll_ = nullptr;   // HScroll1
  QAction* open_kiss_ = nullptr;
  QAction* open_satnogs_ = nullptr;
  QAction* write_csv_ = nullptr;
  QAction* write_tlm_ = nullptr;
  QAction* go_to_ = nullptr;
  QAction* connect_tnc_ = nullptr;
  QAction* disconnect_tnc_ = nullptr;
  struct LiveSession;
  std::unique_ptr<LiveSession> live_;  // the reception, while one runs
  QString tnc_host_ = "127.0.0.1";
  int tnc_port_ = 8001;
  std::string capture_folder_;  // CAPTURE_PATH as a folder prefix; empty: the screenshots'
  std::string settings_file_;   // the conf.ini read, or the one to make
  QPointer<InfoWindow> info_window_;
  GoToDialog* go_to_dialog_ = nullptr;  // made at its first use
  InputKind loading_kind_ = InputKind::kKiss;  // of the file being read
};

}  // namespace korvel
