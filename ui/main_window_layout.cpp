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
#include <QStyle>
#include <algorithm>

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
  chart_->setToolTip("graphical value");
  bars_box_ = Child<QCheckBox>(chart_frame_, "Check1", Twips(9480, 4680, 375, 255));
  bars_box_->setText("B");
  bars_box_->setStyleSheet("QCheckBox { spacing: 2px; }");  // "B" fits its 25 pixels
  bars_box_->setChecked(true);
  bars_box_->raise();  // lies over the chart's lower-right corner
  connect(bars_box_, &QCheckBox::clicked, this, [this] { PlotChannel(selected_channel_); });

  screenshot_button_ = Child<QPushButton>(central, "Command1", Twips(120, 8400, 495, 315));
  screenshot_button_->setText("S");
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
  connect(record_scroll_, &QScrollBar::valueChanged, this, [this] { ScrollChanged(); });

  BuildMenus();
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint);
  setFixedSize(sizeHint());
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
    box->setTextMargins(0, 0, 0, 0);
    value_boxes_[static_cast<std::size_t>(i)] = box;

    if (i != kDateChannel) {
      unit_labels_[static_cast<std::size_t>(i)] =
          Child<QLabel>(frame, ("Label2_" + n).constData(), Twips(kLabelLeft[col], top, 375, 255));
    }
  }
  FitDateBox();
  connect(channel_group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) SelectChannel(id);
  });
}

void MainWindow::FitDateBox() {
  // Channel 19 shows a date and time: its box is 81 pixels wide, which a
  // four-digit year with seconds overflows in most fonts. The box grows to
  // the left over the end of its button, whose caption still fits.
  QLineEdit* box = value_boxes_[kDateChannel];
  QRadioButton* option = channel_buttons_[kDateChannel];
  const QRect place = Twips(kTextLeft[2], 240, 1215, 285);
  const std::string sample = DateText(DateTime{2000, 12, 28, 23, 58, 58}, state_.locale);
  const int text_px = box->fontMetrics().horizontalAdvance(FromLocaleText(sample)) + 10;
  const int caption_px = option->fontMetrics().horizontalAdvance(
                             FromBytes(ChannelTable[kDateChannel].caption)) + 24;
  const int max_width = place.right() + 1 - (option->x() + caption_px);
  const int width = std::clamp(text_px, place.width(), std::max(place.width(), max_width));
  box->setGeometry(place.right() + 1 - width, box->y(), width, box->height());
  option->resize(std::min(option->width(), box->x() - option->x() - 2), option->height());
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

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu("File");
  file->setObjectName("MnuFile");
  open_kiss_ = file->addAction("Open Kissfile", this, &MainWindow::OpenKissFiles);
  open_kiss_->setObjectName("MenuFileOpen");
  open_satnogs_ = file->addAction("Open SatNOGS CSV", this, &MainWindow::OpenSatnogsFiles);
  open_satnogs_->setObjectName("MnuOpenServerlog");
  QAction* exit = file->addAction("Exit", this, &MainWindow::Exit);
  exit->setObjectName("MenuFileExit");

  QMenu* tlm = bar->addMenu("TLM File");
  tlm->setObjectName("MnuSettings");
  write_csv_ = tlm->addAction("Write CSV File", this, &MainWindow::WriteCsvFile);
  write_csv_->setObjectName("WriteCSVFile");
  write_tlm_ = tlm->addAction("Write TLM File", this, &MainWindow::WriteTlmFile);
  write_tlm_->setObjectName("WriteTLMFile");

  // A menu title that acts by itself.
  QAction* info = bar->addAction("Info", this, &MainWindow::ShowInfo);
  info->setObjectName("MnuInfo");
}

}  // namespace korvel
