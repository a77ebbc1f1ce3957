// The main window's controls at their places: the layout was drawn in twips
// (15 to a pixel at 96 dpi) and is kept to the pixel.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <algorithm>
#include <tuple>
#include <vector>

#include "decode/beacon.h"
#include "decode/channel_table.h"
#include "ui/artwork.h"
#include "ui/byte_text.h"
#include "ui/channel_chart.h"
#include "ui/main_window.h"

namespace korvel {

namespace {

constexpr int Px(int twips) { return twips / 15; }
QRect Twips(int left, int top, int width, int height) {
  return QRect(Px(left), Px(top), Px(width), Px(height));
}

const QColor kLightGrey(240, 240, 240);
const QColor kGrey(128, 128, 128);
const QColor kDarkBlue(0, 0, 192);

QFont SansSerif(double points, bool bold = false) {
  QFont font("MS Sans Serif");
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// Children of a frame get the window's font and colours, not the frame's
// bold grey caption style.
template <typename W>
W* Child(QWidget* parent, const char* name, const QRect& geometry) {
  auto* widget = new W(parent);
  widget->setObjectName(name);
  widget->setGeometry(geometry);
  widget->setFont(SansSerif(8.25));
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::Window, kLightGrey);
  palette.setColor(QPalette::Base, kLightGrey);
  widget->setPalette(palette);
  return widget;
}

QGroupBox* Frame(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                 double points, const QColor& caption_colour) {
  auto* frame = new QGroupBox(caption, parent);
  frame->setObjectName(name);
  frame->setGeometry(geometry);
  frame->setFont(SansSerif(points, true));
  QPalette palette = frame->palette();
  palette.setColor(QPalette::WindowText, caption_colour);
  frame->setPalette(palette);
  return frame;
}

QLineEdit* StatusBox(QWidget* parent, const char* name, const QRect& geometry) {
  auto* box = Child<QLineEdit>(parent, name, geometry);
  box->setReadOnly(true);
  box->setFrame(false);
  box->setFocusPolicy(Qt::ClickFocus);
  return box;
}

struct GridPlace {
  int frame;   // 0: "Beacon", 1: "Status"
  int row;     // 1-based
  int column;  // 1-based
};

// Where each channel stands: rows 5 and 6 of "Beacon" hold 13 left of 12
// and 14 left of 15.
constexpr std::array<GridPlace, kChannelCount> kGrid{{
    {0, 1, 1}, {0, 1, 2}, {0, 1, 3}, {0, 2, 1}, {0, 2, 2}, {0, 2, 3}, {0, 3, 1},
    {0, 3, 2}, {0, 3, 3}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 5, 2}, {0, 5, 1},
    {0, 6, 1}, {0, 6, 2}, {1, 1, 1}, {1, 2, 1}, {1, 1, 2}, {1, 1, 3}, {1, 2, 2},
}};
constexpr int kOptionLeft[] = {120, 3480, 6840};
constexpr int kTextLeft[] = {2040, 5400, 8760};
constexpr int kLabelLeft[] = {2880, 6240, 9600};
constexpr int kDateChannel = 19;

}  // namespace

void MainWindow::BuildLayout() {
  setObjectName("Form1");
  setWindowTitle("KORVEL Telemetry Beacon Decoder (QQ7ZZ)   ");
  setWindowIcon(WindowIcon());
  setFont(SansSerif(8.25));
  setAcceptDrops(true);

  auto* central = new QWidget(this);
  central->setObjectName("Form1Client");
  central->setFixedSize(Px(10290), Px(8850));
  central->setAutoFillBackground(true);
  QPalette background = central->palette();
  background.setColor(QPalette::Window, kLightGrey);
  central->setPalette(background);
  setCentralWidget(central);

  beacon_frame_ = Frame(central, "Frame2", "Beacon", Twips(120, 120, 10095, 1815), 8.25, kGrey);
  beacon_frame_->setAutoFillBackground(true);
  status_frame_ = Frame(central, "Frame3", "Status", Twips(120, 2040, 10095, 855), 8.25, kGrey);
  BuildChannelGrid();

  path_label_ = Child<QLabel>(central, "Label1", Twips(240, 3000, 1815, 255));
  path_label_->setFont(SansSerif(8.25, true));
  QPalette blue = path_label_->palette();
  blue.setColor(QPalette::WindowText, kDarkBlue);
  path_label_->setPalette(blue);
  obc_time_label_ = Child<QLabel>(central, "Label4", Twips(3840, 3000, 3135, 255));
  rx_time_caption_ = Child<QLabel>(central, "Label5", Twips(7200, 3000, 855, 255));
  rx_time_caption_->setText("RX Time:");
  rx_time_label_ = Child<QLabel>(central, "Label6", Twips(8160, 3000, 1935, 255));
  rx_time_label_->setFont(SansSerif(8.25, true));

  chart_frame_ = Frame(central, "Frame1", QString(), Twips(120, 3240, 10095, 5055), 9.75, Qt::black);
  chart_ = Child<ChannelChart>(chart_frame_, "MSChart1", Twips(120, 240, 9855, 4695));
  // The keys browse the records wherever the focus is; a chart that took
  // the focus on a click, with no mark to show it, would keep Home for
  // itself. The mouse zooms and pans it, a double-click shows every row.
  chart_->setFocusPolicy(Qt::NoFocus);
  connect(chart_, &ChannelChart::RecordClicked, this, &MainWindow::GoToRecord);
  bars_box_ = Child<QCheckBox>(chart_frame_, "Check1", Twips(9480, 4680, 375, 255));
  bars_box_->setText("B");
  bars_box_->setToolTip("Bars: the chart draws bars when checked, a line when not");
  bars_box_->setStyleSheet("QCheckBox { spacing: 2px; }");  // "B" fits its 25 pixels
  bars_box_->setChecked(true);
  bars_box_->raise();  // lies over the chart's lower-right corner
  connect(bars_box_, &QCheckBox::clicked, this, [this] { PlotChannel(selected_channel_); });

  screenshot_button_ = Child<QPushButton>(central, "Command1", Twips(120, 8400, 495, 315));
  screenshot_button_->setText("S");
  screenshot_button_->setToolTip(
      "Screenshot: saves the window as a BMP in the screenshot folder (and a PNG, if nconvert is installed)");
  connect(screenshot_button_, &QPushButton::clicked, this, &MainWindow::TakeScreenshot);
  status_line_ = StatusBox(central, "Text4", Twips(720, 8400, 6855, 285));
  QPalette grey_text = status_line_->palette();
  grey_text.setColor(QPalette::Text, kGrey);
  status_line_->setPalette(grey_text);
  record_counter_ = StatusBox(central, "Text2", Twips(7800, 8400, 975, 285));
  record_counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FitRecordCounter();

  record_scroll_ = new QScrollBar(Qt::Horizontal, central);
  record_scroll_->setObjectName("HScroll1");
  record_scroll_->setGeometry(Twips(8880, 8400, 1335, 375));
  record_scroll_->setRange(1, 1);
  record_scroll_->setValue(1);
  record_scroll_->setSingleStep(1);
  record_scroll_->setPageStep(1);
  record_scroll_->setTracking(false);  // dragging updates nothing until release
  record_scroll_->setEnabled(false);   // no records yet
  record_scroll_->setFocusPolicy(Qt::StrongFocus);
  connect(record_scroll_, &QScrollBar::valueChanged, this, [this] { ScrollChanged(); });

  // The reception's status area: the status bar below the client area, as
  // wide as the window. Hidden until the first reception; it keeps the
  // last reception's state after it ends.
  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar1");
  bar->setSizeGripEnabled(false);
  bar->setFixedHeight(kStatusBarHeight);
  bar->setFont(SansSerif(8.25));
  link_status_ = new ElidedLabel(bar);
  link_status_->setObjectName("LinkStatus");
  link_status_->setFont(SansSerif(8.25));
  link_status_->setIndent(4);
  link_status_->setTextFormat(Qt::PlainText);
  // Its width is the bar's, whatever the text: the text is made to fit.
  link_status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  link_status_->hide();
  bar->addPermanentWidget(link_status_, 1);  // never hidden by a menu's status tip
  // The forwarders' state beside the link's, while there is one to tell;
  // its width is set by FitStatusAreas.
  forward_status_ = new ElidedLabel(bar);
  forward_status_->setObjectName("ForwardStatus");
  forward_status_->setFont(SansSerif(8.25));
  forward_status_->setIndent(4);
  forward_status_->setTextFormat(Qt::PlainText);
  forward_status_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  forward_status_->hide();
  bar->addPermanentWidget(forward_status_, 0);

  BuildMenus();
  SetTabOrder();
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint);
  setFixedSize(sizeHint());
  // The widgets at their places before the window shows (and in the
  // tests, which never show it): the status bar below the client area.
  layout()->activate();
}

void ElidedLabel::SetFullText(const QString& text) {
  full_ = text;
  Elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void ElidedLabel::Elide() {
  const int room = contentsRect().width() - std::max(indent(), 0) - 2 * margin();
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(room, 0)));
}

void MainWindow::BuildChannelGrid() {
  channel_group_ = new QButtonGroup(this);
  channel_group_->setExclusive(true);
  for (int i = 0; i < kChannelCount; ++i) {
    const GridPlace& place = kGrid[static_cast<std::size_t>(i)];
    QGroupBox* frame = place.frame == 0 ? beacon_frame_ : status_frame_;
    const int top = 240 * place.row;
    const int col = place.column - 1;
    const auto n = QByteArray::number(i);

    auto* option = Child<QRadioButton>(frame, ("Option1_" + n).constData(),
                                       Twips(kOptionLeft[col], top, 1815, 255));
    channel_group_->addButton(option, i);
    channel_buttons_[static_cast<std::size_t>(i)] = option;

    auto* box = Child<QLineEdit>(frame, ("Text1_" + n).constData(),
                                 Twips(kTextLeft[col], top, 735, 285));
    box->setReadOnly(true);  // text can be selected and copied, not changed
    box->setFocusPolicy(Qt::ClickFocus);  // Tab goes from button to button
    box->setTextMargins(0, 0, 0, 0);
    value_boxes_[static_cast<std::size_t>(i)] = box;

    if (i != kDateChannel) {
      unit_labels_[static_cast<std::size_t>(i)] =
          Child<QLabel>(frame, ("Label2_" + n).constData(), Twips(kLabelLeft[col], top, 375, 255));
    }
  }
  FitValueBoxes();
  connect(channel_group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) SelectChannel(id);
  });
}

namespace {

// The widest display text a channel can produce: its raw range's ends give
// the value range's ends (every conversion is monotonic over its reader's
// range), and a hundred neighbours of each end bring every decimal the form
// shows. A date's widest text has two-digit months, days and hours, in
// either half of the day.
QString WidestText(const Channel& channel, const TextLocale& locale, const QFontMetrics& metrics) {
  QString widest;
  int widest_px = -1;
  const auto consider = [&](const std::string& text) {
    const QString shown = FromLocaleText(text);
    const int px = metrics.horizontalAdvance(shown);
    if (px > widest_px) {
      widest_px = px;
      widest = shown;
    }
  };
  const auto low = static_cast<double>(LowestReading(channel.reader));
  const auto high = static_cast<double>(HighestReading(channel.reader));
  for (int k = 0; k < 100; ++k) {
    consider(DisplayText(channel, Convert(channel, low + k), locale));
    consider(DisplayText(channel, Convert(channel, high - k), locale));
  }
  if (channel.form == DisplayForm::kDate) {
    const std::optional<DateTime> first = UnixToDate(Convert(channel, low));
    const std::optional<DateTime> last = UnixToDate(Convert(channel, high));
    if (first && last) {
      for (const std::int32_t year : {first->year, last->year - 1}) {
        for (const int month : {1, 10, 12}) {
          for (const int day : {1, 10, 28}) {
            for (const int hour : {0, 9, 10, 11, 12, 21, 22, 23}) {
              consider(DateText(DateTime{year, month, day, hour, 58, 58}, locale));
            }
          }
        }
      }
    }
  }
  return widest;
}

// A value box's width for its channel's widest text.
int BoxWidthFor(const QLineEdit* box, const Channel& channel, const TextLocale& locale) {
  const QString widest = WidestText(channel, locale, box->fontMetrics());
  return box->fontMetrics().horizontalAdvance(widest) + box->width() - TextRoom(box) + 1;
}

constexpr int kColumnPitch = 224;  // pixels from one column of channels to the next
constexpr int kUnitGap = 7;        // value box to unit label
constexpr int kFrameMargin = 5;    // last column to the frame's right edge

}  // namespace

void MainWindow::FitValueBoxes() {
  // Every box holds its channel's widest text in the locale. The boxes of a
  // column share one width and right edge; they grow to the right into the
  // gap before the next column, then to the left over the end of the
  // buttons, whose captions stay whole. Should a caption not leave room,
  // the boxes' font gets a little smaller.
  for (double points : {8.25, 7.5, 6.75}) {
    for (QLineEdit* box : value_boxes_) box->setFont(SansSerif(points));
    bool fits = true;
    for (int col = 0; col < 3; ++col) {
      int box_width = Px(735);
      int caption_right = 0;
      int unit_width = 0;
      for (int i = 0; i < kChannelCount; ++i) {
        const auto n = static_cast<std::size_t>(i);
        if (kGrid[n].column != col + 1 || i == kDateChannel) continue;
        box_width = std::max(box_width, BoxWidthFor(value_boxes_[n], ChannelTable[n], state_.locale));
        caption_right = std::max(caption_right, Px(kOptionLeft[col]) + channel_buttons_[n]->sizeHint().width());
        unit_width = std::max(unit_width, unit_labels_[n]->sizeHint().width());
      }
      unit_width = std::max(unit_width, Px(375));
      const int column_end = col < 2 ? Px(kOptionLeft[col]) + kColumnPitch - 4 : beacon_frame_->width() - kFrameMargin;
      const int box_left = std::min(Px(kTextLeft[col]), column_end - unit_width - kUnitGap - box_width);
      if (box_left < caption_right + 2) fits = false;
      for (int i = 0; i < kChannelCount; ++i) {
        const auto n = static_cast<std::size_t>(i);
        if (kGrid[n].column != col + 1 || i == kDateChannel) continue;
        QLineEdit* box = value_boxes_[n];
        box->setGeometry(box_left, box->y(), box_width, box->height());
        QRadioButton* option = channel_buttons_[n];
        option->resize(box_left - 2 - option->x(), option->height());  // up to its box
        QLabel* unit = unit_labels_[n];
        unit->setGeometry(box_left + box_width + kUnitGap, unit->y(), unit_width, unit->height());
      }
    }
    // The date, far wider than a number, has the free place below its
    // button to itself: from under the caption to the frame's edge.
    QLineEdit* date = value_boxes_[kDateChannel];
    QRadioButton* option = channel_buttons_[kDateChannel];
    const int left = option->x() + Px(240);
    date->setGeometry(left, Px(240 * 2), status_frame_->width() - kFrameMargin - left, date->height());
    if (BoxWidthFor(date, ChannelTable[kDateChannel], state_.locale) > date->width()) fits = false;
    if (fits) return;
  }
}

int TextRoom(const QLineEdit* box) {
  // What QLineEdit paints into: inside its frame, its text margins and the
  // two pixels it keeps clear on either side.
  const int frame = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box) : 0;
  const QMargins margins = box->textMargins();
  return box->width() - 2 * frame - margins.left() - margins.right() - 2 * 2;
}

void MainWindow::FitRecordCounter() {
  // Text2 keeps its right edge and grows to the left for the widest counter
  // of a million records; the status line to its left gives up the room.
  int text_px = 0;
  for (char digit = '0'; digit <= '9'; ++digit) {
    const QString seven(7, QLatin1Char(digit));
    text_px = std::max(text_px, record_counter_->fontMetrics().horizontalAdvance("#" + seven + " / " + seven));
  }
  const int need = text_px + record_counter_->width() - TextRoom(record_counter_);
  const int right = record_counter_->geometry().right();
  const int width = std::max(record_counter_->width(), need + 2);
  record_counter_->setGeometry(right + 1 - width, record_counter_->y(), width, record_counter_->height());
  const int gap = record_counter_->x() - (status_line_->geometry().right() + 1);
  if (gap < Px(225)) status_line_->resize(status_line_->width() - (Px(225) - gap), status_line_->height());
}

void MainWindow::SetTabOrder() {
  // Screen order: the channel buttons row by row, Beacon then Status, then
  // "B", "S" and the scroll bar. The record keys work from any of them.
  std::array<int, kChannelCount> order{};
  for (int i = 0; i < kChannelCount; ++i) order[static_cast<std::size_t>(i)] = i;
  std::sort(order.begin(), order.end(), [](int a, int b) {
    const GridPlace& p = kGrid[static_cast<std::size_t>(a)];
    const GridPlace& q = kGrid[static_cast<std::size_t>(b)];
    return std::tie(p.frame, p.row, p.column) < std::tie(q.frame, q.row, q.column);
  });
  std::vector<QWidget*> chain;
  for (int i : order) chain.push_back(channel_buttons_[static_cast<std::size_t>(i)]);
  chain.insert(chain.end(), {bars_box_, screenshot_button_, record_scroll_});
  for (std::size_t k = 1; k < chain.size(); ++k) setTabOrder(chain[k - 1], chain[k]);
  for (QWidget* widget : centralWidget()->findChildren<QWidget*>()) widget->installEventFilter(this);
}

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu("&File");
  file->setObjectName("MnuFile");
  open_kiss_ = file->addAction("Open Kissfile", this, &MainWindow::OpenKissFiles);
  open_kiss_->setObjectName("MenuFileOpen");
  open_kiss_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  open_satnogs_ = file->addAction("Open SatNOGS CSV", this, &MainWindow::OpenSatnogsFiles);
  open_satnogs_->setObjectName("MnuOpenServerlog");
  open_satnogs_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  file->addSeparator();
  connect_tnc_ = file->addAction("Connect to TNC...", this, &MainWindow::ConnectToTnc);
  connect_tnc_->setObjectName("MnuConnectTnc");
  disconnect_tnc_ = file->addAction("Disconnect", this, &MainWindow::Disconnect);
  disconnect_tnc_->setObjectName("MnuDisconnectTnc");
  disconnect_tnc_->setEnabled(false);
  open_capture_folder_ = file->addAction("Open capture folder", this, &MainWindow::OpenCaptureFolder);
  open_capture_folder_->setObjectName("MnuOpenCaptureFolder");
  file->addSeparator();
  station_ = file->addAction("Station...", this, [this] { EditStation(); });
  station_->setObjectName("MnuStation");
  forward_toggle_ = file->addAction("Forward frames to SatNOGS DB");
  forward_toggle_->setObjectName("MnuForward");
  forward_toggle_->setCheckable(true);
  // Only the user's click: a setting read turns it on without asking.
  connect(forward_toggle_, &QAction::triggered, this, &MainWindow::SetForwarding);
  forward_capture_ = file->addAction("Forward capture...", this, &MainWindow::ForwardCapture);
  forward_capture_->setObjectName("MnuForwardCapture");
  update_satnogs_ = file->addAction("Update from SatNOGS DB...", this, &MainWindow::UpdateFromSatnogs);
  update_satnogs_->setObjectName("MnuUpdateFromSatnogs");
  file->addSeparator();
  QAction* exit = file->addAction("Exit", this, &MainWindow::Exit);
  exit->setObjectName("MenuFileExit");
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* tlm = bar->addMenu("&TLM File");
  tlm->setObjectName("MnuSettings");
  write_csv_ = tlm->addAction("Write CSV File", this, &MainWindow::WriteCsvFile);
  write_csv_->setObjectName("WriteCSVFile");
  write_csv_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  write_tlm_ = tlm->addAction("Write TLM File", this, &MainWindow::WriteTlmFile);
  write_tlm_->setObjectName("WriteTLMFile");
  write_tlm_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));

  QMenu* record = bar->addMenu("&Record");
  record->setObjectName("MnuRecord");
  go_to_ = record->addAction("&Go to...", this, &MainWindow::GoTo);
  go_to_->setObjectName("MnuGoTo");
  go_to_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  record->addSeparator();
  history_ = record->addAction("&History...", this, &MainWindow::ShowHistory);
  history_->setObjectName("MnuHistory");
  history_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  next_out_of_limits_ = record->addAction("&Next out of limits", this, [this] { StepOutOfLimits(+1); });
  next_out_of_limits_->setObjectName("MnuNextOutOfLimits");
  next_out_of_limits_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  previous_out_of_limits_ = record->addAction("&Previous out of limits", this, [this] { StepOutOfLimits(-1); });
  previous_out_of_limits_->setObjectName("MnuPreviousOutOfLimits");
  previous_out_of_limits_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));

  // A menu title that acts by itself.
  QAction* info = bar->addAction("&Info", this, &MainWindow::ShowInfo);
  info->setObjectName("MnuInfo");
}

}  // namespace korvel
