#include <QFileDialog>
#include <QHeaderView>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>
#include <cmath>
#include <random>

#include "decode/beacon.h"
#include "decode/channel_table.h"
#include "window_fixture.h"

namespace korvel::testing {
namespace {

using MainWindowStartUp = WindowTest;

TEST_F(MainWindowStartUp, ShowsCaptionsUnitsAndEmptyGreyBoxes) {
  EXPECT_EQ(window_->windowTitle(), "KORVEL Telemetry Beacon Decoder (QQ7ZZ)   ");
  EXPECT_EQ(window_->objectName(), "Form1");
  EXPECT_EQ(window_->centralWidget()->size(), QSize(686, 590));
  EXPECT_FALSE(window_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize()) << "fixed size";
  for (int i = 0; i < kChannelCount; ++i) {
    const auto n = std::to_string(i);
    auto* option = Find<QRadioButton>(("Option1_" + n).c_str());
    EXPECT_EQ(option->text().toStdString(), ChannelTable[i].caption);
    EXPECT_FALSE(option->isChecked());
    EXPECT_EQ(Text(("Text1_" + n).c_str()), "");
    EXPECT_EQ(Background(i), QColor(240, 240, 240)) << i;
    auto* unit = window_->findChild<QLabel*>(("Label2_" + n).c_str());
    if (i == 19) {
      EXPECT_EQ(unit, nullptr) << "channel 19 has no unit label";
    } else {
      ASSERT_NE(unit, nullptr) << i;
      EXPECT_EQ(unit->text().toStdString(), ChannelTable[i].unit) << i;
    }
  }
  EXPECT_EQ(Text("Label2_0"), "V");
  EXPECT_EQ(Text("Label2_16"), "");
  EXPECT_EQ(Text("Label5"), "RX Time:");
  for (const char* name : {"Label1", "Label4", "Label6", "Text2"}) EXPECT_EQ(Text(name), "") << name;
  // The empty window says where to start.
  EXPECT_EQ(Text("Text4"), "Open a KISS capture (Ctrl+O) or a SatNOGS export (Ctrl+Shift+O), or connect to a TNC");
  EXPECT_TRUE(Find<QLabel>("LinkStatus")->isHidden()) << "no reception yet";
  EXPECT_TRUE(Find<QCheckBox>("Check1")->isChecked());
  EXPECT_EQ(Find<QGroupBox>("Frame1")->title(), "");
  EXPECT_EQ(Find<QGroupBox>("Frame2")->title(), "Beacon");
  EXPECT_EQ(Find<QGroupBox>("Frame3")->title(), "Status");
  auto* scroll = Find<QScrollBar>("HScroll1");
  EXPECT_EQ(scroll->value(), 1);
  EXPECT_FALSE(scroll->isEnabled());
  EXPECT_EQ(window_->SelectedChannel(), 0);
  EXPECT_EQ(Records().RecordCount(), 0);
}

TEST_F(MainWindowStartUp, ControlsStandAtTheirPlaces) {
  struct Place {
    const char* name;
    QRect rect;
  };
  // Twips / 15.
  const Place places[] = {
      {"Frame2", {8, 8, 673, 121}},   {"Frame3", {8, 136, 673, 57}},
      {"Label1", {16, 200, 121, 17}}, {"Label4", {256, 200, 209, 17}},
      {"Label5", {480, 200, 57, 17}}, {"Label6", {544, 200, 129, 17}},
      {"Frame1", {8, 216, 673, 337}}, {"MSChart1", {8, 16, 657, 313}},
      {"Check1", {632, 312, 25, 17}}, {"Command1", {8, 560, 33, 21}},
      {"HScroll1", {592, 560, 89, 25}},
  };
  for (const auto& p : places) {
    auto* widget = window_->findChild<QWidget*>(p.name);
    ASSERT_NE(widget, nullptr) << p.name;
    EXPECT_EQ(widget->geometry(), p.rect) << p.name;
  }
  // The record counter keeps its right edge and grows to the left over the
  // end of the status line.
  auto* counter = Find<QLineEdit>("Text2");
  auto* status = Find<QLineEdit>("Text4");
  EXPECT_EQ(counter->geometry().right(), 520 + 65 - 1);
  EXPECT_EQ(counter->y(), 560);
  EXPECT_EQ(counter->height(), 19);
  EXPECT_EQ(status->geometry().topLeft(), QPoint(48, 560));
  EXPECT_EQ(status->height(), 19);
  EXPECT_GE(status->width(), 300) << "room for a path";
  EXPECT_LE(status->geometry().right() + 15, counter->x());
  // The reception's status area: the status bar below the client area, of
  // the fixed height the smoke test counts on, as wide as the window.
  auto* bar = Find<QStatusBar>("StatusBar1");
  EXPECT_EQ(window_->statusBar(), bar);
  EXPECT_EQ(bar->height(), MainWindow::kStatusBarHeight);
  EXPECT_EQ(bar->y(), window_->centralWidget()->geometry().bottom() + 1);
  EXPECT_EQ(bar->width(), 686);
  EXPECT_EQ(window_->height(), bar->geometry().bottom() + 1);
  EXPECT_EQ(Find<QLabel>("LinkStatus")->parentWidget(), bar);
  // The channel grid: buttons at their column's left edge, every control of
  // a row at the row's height; boxes and unit labels move within their
  // column to fit the values (see below).
  const std::pair<const char*, QPoint> corners[] = {
      {"Option1_0", {8, 16}},    {"Text1_0", {136, 16}},  {"Label2_0", {0, 16}},
      {"Option1_13", {8, 80}},   {"Text1_12", {0, 80}},   {"Option1_15", {232, 96}},
      {"Text1_20", {0, 32}},     {"Label2_17", {0, 32}},  {"Option1_19", {456, 16}},
  };
  for (const auto& [name, corner] : corners) {
    auto* widget = window_->findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name;
    if (corner.x() != 0) {
      EXPECT_EQ(widget->x(), corner.x()) << name;
    }
    EXPECT_EQ(widget->y(), corner.y()) << name;
  }
  // The date has the free place below its button.
  auto* date = Find<QLineEdit>("Text1_19");
  EXPECT_EQ(date->y(), 32);
  EXPECT_GT(date->x(), Find<QRadioButton>("Option1_19")->x());
}

// Every text a channel can show, or for a 32-bit field the texts near its
// ends; for a date, those and, at either end of the day, every day of the
// months that take two digits in one year and a few hundred random days of
// the whole range (a date's width follows its fields' lengths, which those
// cover). The longest in bytes.
std::vector<std::string> LongTexts(const Channel& channel, const TextLocale& locale) {
  std::vector<std::string> texts;
  texts.reserve(0x10000);
  const auto add = [&](double raw) { texts.push_back(DisplayText(channel, Convert(channel, raw), locale)); };
  const auto add_day = [&](double day) {
    add(day * 86400 + 11 * 3600 + 3538);  // 11:58:58
    add(day * 86400 + 23 * 3600 + 3538);
  };
  switch (channel.reader) {
    case FieldReader::kByte: for (int raw = 0; raw <= 0xFF; ++raw) add(raw); break;
    case FieldReader::kUInt16BE: for (int raw = 0; raw <= 0xFFFF; ++raw) add(raw); break;
    case FieldReader::kInt16BE: for (int raw = -0x8000; raw <= 0x7FFF; ++raw) add(raw); break;
    case FieldReader::kUInt32BE:
      for (double raw = 0; raw < 2000; ++raw) add(raw), add(4294967295.0 - raw);
      if (channel.form == DisplayForm::kDate) {
        const double last_day = std::floor((4294967295.0 - 86399) / 86400);
        for (double day = 0; day < 40; ++day) add_day(day), add_day(last_day - day);
        for (double day = 10865; day < 10957; ++day) add_day(day);  // October to December 1999
        std::mt19937 random(20190213);
        std::uniform_int_distribution<int> any_day(0, static_cast<int>(last_day));
        for (int i = 0; i < 300; ++i) add_day(any_day(random));
      }
      break;
  }
  std::size_t longest = 0;
  for (const std::string& text : texts) longest = std::max(longest, text.size());
  // One byte shorter may still be wider in pixels; two bytes never are.
  std::erase_if(texts, [&](const std::string& text) { return text.size() + 1 < longest; });
  return texts;
}

// Of `texts`, those that may be the widest in `font`: ranked by the sum of
// their characters' advances (each character measured once), the 300
// widest, and 100 more at random. Shaping every text whole costs seconds;
// kerning moves a text by a pixel or two, far less than the ranks between.
std::vector<std::string> WidestCandidates(std::vector<std::string> texts, const QFont& font) {
  const QFontMetrics metrics(font);
  std::vector<int> advances(0x10000, -1);
  std::vector<std::pair<int, std::size_t>> ranked(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    int sum = 0;
    for (const QChar c : QString::fromUtf8(texts[i])) {
      int& advance = advances[c.unicode()];
      if (advance < 0) advance = metrics.horizontalAdvance(c);
      sum += advance;
    }
    ranked[i] = {-sum, i};
  }
  if (ranked.size() > 300) std::nth_element(ranked.begin(), ranked.begin() + 300, ranked.end());
  std::vector<std::string> chosen;
  for (std::size_t k = 0; k < ranked.size() && k < 300; ++k) chosen.push_back(texts[ranked[k].second]);
  std::mt19937 random(74);
  for (int k = 0; k < 100 && ranked.size() > 300; ++k) {
    chosen.push_back(texts[ranked[300 + random() % (ranked.size() - 300)].second]);
  }
  return chosen;
}

// Each value box shows every value of its channel whole, in the fonts the
// window uses, for a number with "." and with ",", and for dates with AM/PM
// and with Cyrillic words (UTF-8).
TEST_F(MainWindowStartUp, ValueBoxesHoldEveryValueOfTheirChannel) {
  const std::pair<const char*, TextLocale> locales[] = {
      {"C", TextLocale()},
      {"en_US", TextLocale('.', "M/d/yyyy h:mm:ss AP")},
      {"bg_BG", TextLocale(',', "dd.MM.yyyy '\xD0\xB3.' H:mm:ss")},
  };
  for (const auto& [name, locale] : locales) {
    SCOPED_TRACE(name);
    WindowState state;
    state.locale = locale;
    MainWindow window(state, settings_, chooser_);
    for (int i = 0; i < kChannelCount; ++i) {
      auto* box = window.findChild<QLineEdit*>(("Text1_" + std::to_string(i)).c_str());
      ASSERT_NE(box, nullptr);
      std::string widest;
      for (const std::string& text : WidestCandidates(LongTexts(ChannelTable[i], locale), box->font())) {
        if (!TextFits(box, QString::fromUtf8(text))) {
          widest = text;
          break;
        }
      }
      EXPECT_EQ(widest, "") << "channel " << i << " box " << box->width() << " px";
    }
  }
  // The examples as the boxes show them.
  const QString dates[] = {"2/11/2019 3:46:40 PM", "12/28/2000 11:58:58 PM",
                           QString::fromUtf8("11.02.2019 \xD0\xB3. 15:46:40")};
  for (const QString& date : dates) EXPECT_TRUE(TextFits(Find<QLineEdit>("Text1_19"), date)) << date.toStdString();
  EXPECT_TRUE(TextFits(Find<QLineEdit>("Text1_12"), "-897323.32"));
  EXPECT_TRUE(TextFits(Find<QLineEdit>("Text1_18"), "4294967295"));
}

// However the boxes grow, the grid stays tidy: inside its frame, nothing
// over anything else in its row, every caption whole.
TEST_F(MainWindowStartUp, ChannelGridControlsNeitherOverlapNorLeaveTheirFrames) {
  for (const char* frame_name : {"Frame2", "Frame3"}) {
    auto* frame = Find<QGroupBox>(frame_name);
    const QList<QWidget*> controls = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* a : controls) {
      EXPECT_TRUE(QRect(QPoint(2, 14), frame->size() - QSize(4, 16)).contains(a->geometry()))
          << a->objectName().toStdString();
      if (auto* option = qobject_cast<QRadioButton*>(a)) {
        EXPECT_GE(option->width(), option->sizeHint().width()) << a->objectName().toStdString();
      }
      for (QWidget* b : controls) {
        // Rows are 16 pixels apart and their controls 17 to 19 high, as drawn.
        if (a != b && a->y() == b->y()) {
          EXPECT_FALSE(a->geometry().intersects(b->geometry()))
              << a->objectName().toStdString() << " " << b->objectName().toStdString();
        }
      }
    }
  }
}

TEST_F(MainWindowStartUp, RecordCounterShowsAMillionWhole) {
  auto* counter = Find<QLineEdit>("Text2");
  for (const char* text : {"#1000000 / 1000000", "#999999 / 1000000", "#8888888 / 8888888"}) {
    EXPECT_TRUE(TextFits(counter, text)) << text;
  }
}

TEST_F(MainWindowStartUp, MenusCarryTheirNames) {
  const std::pair<const char*, const char*> actions[] = {
      {"MenuFileOpen", "Open Kissfile"}, {"MnuOpenServerlog", "Open SatNOGS CSV"},
      {"MnuConnectTnc", "Connect to TNC..."}, {"MnuDisconnectTnc", "Disconnect"},
      {"MnuOpenCaptureFolder", "Open capture folder"},
      {"MenuFileExit", "Exit"},          {"WriteCSVFile", "Write CSV File"},
      {"WriteTLMFile", "Write TLM File"}, {"MnuGoTo", "&Go to..."},
      {"MnuInfo", "&Info"}};
  for (const auto& [name, text] : actions) EXPECT_EQ(Action(name)->text(), text) << name;
  QStringList titles;
  for (QAction* a : window_->menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&TLM File", "&Record", "&Info"}));
  const std::pair<const char*, QKeySequence> shortcuts[] = {
      {"MenuFileOpen", QKeySequence("Ctrl+O")}, {"MnuOpenServerlog", QKeySequence("Ctrl+Shift+O")},
      {"WriteCSVFile", QKeySequence("Ctrl+E")}, {"WriteTLMFile", QKeySequence("Ctrl+T")},
      {"MenuFileExit", QKeySequence("Ctrl+Q")}, {"MnuGoTo", QKeySequence("Ctrl+G")}};
  for (const auto& [name, keys] : shortcuts) {
    EXPECT_EQ(Action(name)->shortcut(), keys) << name;
    EXPECT_EQ(Action(name)->shortcutContext(), Qt::WindowShortcut) << name;
  }
  EXPECT_EQ(Action("MnuInfo")->menu(), nullptr) << "Info acts by itself";
}

// Tab goes through the channel buttons in screen order, then "B", "S" and
// the scroll bar; it skips the value boxes and the status line.
TEST_F(MainWindowStartUp, TabFollowsTheScreen) {
  QStringList expected;
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 12, 14, 15, 16, 18, 19, 17, 20}) {
    expected << "Option1_" + QString::number(i);
  }
  expected << "Check1" << "Command1" << "HScroll1";
  QStringList seen;
  QWidget* widget = Find<QRadioButton>("Option1_0");
  for (int k = 0; k < expected.size(); ++k) {
    seen << widget->objectName();
    do widget = widget->nextInFocusChain();
    while (!(widget->focusPolicy() & Qt::TabFocus));
  }
  EXPECT_EQ(seen, expected);
}

// "B" and "S" say what they do when the pointer rests on them.
TEST_F(MainWindowStartUp, TheSmallButtonsHaveToolTips) {
  EXPECT_EQ(Find<QCheckBox>("Check1")->toolTip(), "Bars: the chart draws bars when checked, a line when not");
  EXPECT_EQ(Find<QPushButton>("Command1")->toolTip(),
            "Screenshot: saves the window as a BMP in the screenshot folder (and a PNG, if nconvert is installed)");
}

// A click on the chart leaves the focus where it was: the record keys go on
// browsing, Home shows the first record (not all rows of the chart, as it
// would on a focused chart that showed no mark of it).
TEST_F(MainWindowStartUp, AClickOnTheChartLeavesTheFocusWhereItWas) {
  chooser_.Choose({Kiss("a.kss", 25)});
  OpenKissFiles();
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return window_->isActiveWindow(); }));
  auto* option = Find<QRadioButton>("Option1_0");
  option->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == option; }));
  ChannelChart* chart = window_->Chart();
  auto* plot = chart->findChild<QWidget*>("MSChart1Plot");
  ASSERT_NE(plot, nullptr);
  const QPointF at(plot->width() / 2.0, plot->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, plot->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(plot, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, plot->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(plot, &release);
  EXPECT_EQ(QApplication::focusWidget(), option);
  EXPECT_EQ(chart->focusPolicy(), Qt::NoFocus);
  Find<QScrollBar>("HScroll1")->setValue(12);
  chart->ShowRows(5, 9);
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QApplication::sendEvent(QApplication::focusWidget(), &home);
  EXPECT_EQ(Text("Text2"), "#1 / 25");
  window_->hide();
}

// The open dialogs say what they open, and their columns have room for a
// capture's name, its size, type and date.
TEST_F(MainWindowStartUp, OpenDialogsSayWhatTheyOpenAndShowTheirColumnsWhole) {
  EXPECT_EQ(OpenDialogTitle("Log Files (*.kss);;Text Files (*.txt);;All Files (*)"), "Open KISS capture");
  EXPECT_EQ(OpenDialogTitle("Log Files (*.csv);;All Files (*)"), "Open SatNOGS CSV export");
  Kiss("korvel-20190213-100000.kss", 3);
  for (const char* filters : {"Log Files (*.kss);;Text Files (*.txt);;All Files (*)", "Log Files (*.csv);;All Files (*)"}) {
    SCOPED_TRACE(filters);
    const std::unique_ptr<QFileDialog> dialog = MakeOpenDialog(window_.get(), filters);
    EXPECT_EQ(dialog->windowTitle(), OpenDialogTitle(filters));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->setDirectory(QString::fromStdString(dir_.string()));
    dialog->show();
    auto* view = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible()) << "the detail view";
    // The folder's entries as the view shows them, read on a thread of the
    // model's own.
    ASSERT_TRUE(WaitUntil([&] {
      return view->model()->rowCount(view->rootIndex()) >= (std::string(filters).find("kss") != std::string::npos ? 1 : 0);
    }));
    WaitUntil([] { return false; }, 300);
    QHeaderView* header = view->header();
    ASSERT_EQ(header->count(), 4);
    int total = 0;
    for (int column = 0; column < 4; ++column) {
      const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
      EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << title.toStdString();
      EXPECT_GE(header->sectionSize(column), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column)) << title.toStdString();
      total += header->sectionSize(column);
    }
    EXPECT_GE(header->sectionSize(0), view->fontMetrics().horizontalAdvance("korvel-20190213-100000.kss") + 40);
    EXPECT_LE(total, view->viewport()->width()) << "every column in view, none cut at the right";
    dialog->hide();
  }
}

TEST_F(MainWindowStartUp, InitChannelsEmptiesTheStoreAndKeepsTexts) {
  chooser_.Choose({Kiss("a.kss", 3)});
  OpenKissFiles();
  ASSERT_EQ(Records().RecordCount(), 3);
  window_->InitChannels();
  EXPECT_EQ(Records().RecordCount(), 0);
  EXPECT_EQ(Find<QRadioButton>("Option1_0")->text(), "Battery Voltage");
  EXPECT_EQ(Text("Text1_0"), "7.001") << "the value boxes keep their texts";
  EXPECT_EQ(Text("Label6"), "2019-02-13 10:00:00");
}

}  // namespace
}  // namespace korvel::testing
