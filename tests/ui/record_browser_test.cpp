#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <functional>

#include "window_fixture.h"

namespace korvel::testing {
namespace {

using RecordBrowser = WindowTest;

TEST_F(RecordBrowser, ScrollingShowsTheRecordAtThePosition) {
  chooser_.Choose({Kiss("a.kss", 17)});
  OpenKissFiles();
  auto* scroll = Find<QScrollBar>("HScroll1");
  EXPECT_TRUE(scroll->isEnabled());
  EXPECT_EQ(scroll->minimum(), 1);
  EXPECT_EQ(scroll->maximum(), 17);
  scroll->setValue(3);
  EXPECT_EQ(Text("Text2"), "#3 / 17");
  EXPECT_EQ(Text("Text1_3"), "3");
  EXPECT_EQ(Text("Label6"), "2019-02-13 10:00:02");
  scroll->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(Text("Text2"), "#4 / 17");
  scroll->setValue(17);
  scroll->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(Text("Text2"), "#17 / 17") << "an arrow at the maximum changes nothing";
}

// Dates made in the user's locale may hold letters beyond ASCII (UTF-8);
// the window shows them as letters and the report keeps their bytes.
TEST_F(RecordBrowser, LocaleDateWordsShowAsLetters) {
  state_.locale = TextLocale(',', "dd.MM.yyyy '\xD0\xB3.' H:mm:ss '\xD1\x87.'");
  chooser_.Choose({Kiss("a.kss", 1)});
  OpenKissFiles();
  EXPECT_EQ(Text("Label4"), QString::fromUtf8("OBC Time: 28.02.2004 \u0433. 7:16:16 \u0447."));
  EXPECT_EQ(window_->Shown().obc_time_caption, "OBC Time: 28.02.2004 \xD0\xB3. 7:16:16 \xD1\x87.");
}

TEST_F(RecordBrowser, AShorterLoadMovesThePositionToItsLastRecord) {
  chooser_.Choose({Kiss("a.kss", 40)});
  OpenKissFiles();
  Find<QScrollBar>("HScroll1")->setValue(30);
  chooser_.Choose({Kiss("b.kss", 5, 100)});
  OpenKissFiles();
  EXPECT_EQ(Text("Text2"), "#5 / 5");
  EXPECT_EQ(Text("Text1_3"), "104");
}

TEST_F(RecordBrowser, ALoadWithoutBeaconsDisablesTheScrollBar) {
  chooser_.Choose({Kiss("a.kss", 4)});
  OpenKissFiles();
  Find<QScrollBar>("HScroll1")->setValue(3);
  chooser_.Choose({Write("empty.kss", "")});
  OpenKissFiles();
  auto* scroll = Find<QScrollBar>("HScroll1");
  EXPECT_FALSE(scroll->isEnabled());
  EXPECT_GE(scroll->value(), 1) << "there is no record 0";
  EXPECT_EQ(Text("Text1_3"), "") << "no record, no values";
  EXPECT_EQ(window_->Chart()->RowCount(), 0);
}

// A load that ends with no records leaves nothing of the load before it on
// show: no counter, path, times, values or chart rows; the status line says
// which file it was and, for a failure, why.
TEST_F(RecordBrowser, ALoadWithoutRecordsShowsNothingOfThePreviousOne) {
  struct Case {
    const char* what;
    std::function<QString()> make;  // the file to load
    const char* status_after_path;
  };
  const Case cases[] = {
      {"empty file", [&] { return Write("empty.kss", ""); }, ""},
      {"missing file", [&] { return QString::fromStdString((dir_ / "gone.kss").string()); },
       " could not be read: No such file or directory"},
      {"folder", [&] {
         std::filesystem::create_directory(dir_ / "folder.kss");
         return QString::fromStdString((dir_ / "folder.kss").string());
       }, " could not be read: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chooser_.Choose({Kiss("a.kss", 4)});
    OpenKissFiles();
    Find<QScrollBar>("HScroll1")->setValue(3);
    ASSERT_EQ(Text("Text2"), "#3 / 4");
    ASSERT_NE(Text("Label1"), "");
    const QString path = c.make();
    chooser_.Choose({path});
    OpenKissFiles();
    for (const char* name : {"Text2", "Label1", "Label4", "Label6"}) EXPECT_EQ(Text(name), "") << name;
    for (int i = 0; i < kChannelCount; ++i) EXPECT_EQ(Text(("Text1_" + std::to_string(i)).c_str()), "") << i;
    EXPECT_EQ(Text("Text4"), path + c.status_after_path);
    EXPECT_EQ(window_->Chart()->RowCount(), 0);
    EXPECT_EQ(Find<QRadioButton>("Option1_0")->text(), "Battery Voltage") << "captions stay";
    EXPECT_EQ(Text("Label2_0"), "V") << "units stay";
  }
}

// The record keys step the records from any control that holds the focus.
TEST_F(RecordBrowser, KeysStepTheRecordsWhereverTheFocusIs) {
  chooser_.Choose({Kiss("a.kss", 25)});
  OpenKissFiles();
  struct Step {
    Qt::Key key;
    int from;
    int to;
  };
  const Step steps[] = {
      {Qt::Key_Right, 5, 6},     {Qt::Key_Left, 5, 4},     {Qt::Key_Left, 1, 1},
      {Qt::Key_Right, 25, 25},   {Qt::Key_PageDown, 5, 7}, {Qt::Key_PageUp, 5, 3},
      {Qt::Key_PageDown, 24, 25}, {Qt::Key_PageUp, 2, 1},  {Qt::Key_Home, 9, 1},
      {Qt::Key_End, 9, 25},
  };
  auto* scroll = Find<QScrollBar>("HScroll1");
  QWidget* targets[] = {Find<QLineEdit>("Text1_4"), Find<QRadioButton>("Option1_3"), scroll,
                        Find<QLineEdit>("Text4"), Find<QCheckBox>("Check1"), window_.get()};
  for (QWidget* target : targets) {
    for (const Step& step : steps) {
      scroll->setValue(step.from);
      QKeyEvent press(QEvent::KeyPress, step.key, Qt::NoModifier);
      QApplication::sendEvent(target, &press);
      EXPECT_EQ(Text("Text2"), QString("#%1 / 25").arg(step.to))
          << target->objectName().toStdString() << " key " << step.key << " from " << step.from;
    }
  }
  EXPECT_EQ(Text("Text1_3"), "25") << "the value boxes follow";
  EXPECT_EQ(window_->SelectedChannel(), 3) << "arrows on a button step records, not channels";

  chooser_.Choose({Kiss("b.kss", 5)});
  OpenKissFiles();
  scroll->setValue(1);
  QKeyEvent page(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &page);
  EXPECT_EQ(Text("Text2"), "#2 / 5") << "a page is at least one record";
}

// Go to, by number and by reception time. The load holds a SatNOGS export
// of the 14th before a capture of the 13th (files load in name order):
// records 1 to 3 at 2019-02-14 11:00:00 to :02, records 4 to 8 at
// 2019-02-13 10:00:00 to :04. A time leads to the earliest reception at or
// after it, not to the first such record in load order (that would be
// record 1 for any time on the 13th).
TEST_F(RecordBrowser, GoToFindsARecordByNumberOrReceptionTime) {
  LoadPaths({Satnogs("a.csv", 3), Kiss("b.kss", 5)});
  ASSERT_EQ(Records().RecordCount(), 8);
  const QString neither = "\" is neither a record number (1 to 8) nor a reception time "
                          "(YYYY-MM-DD HH:MM:SS, or its beginning such as YYYY-MM-DD)";
  const struct {
    const char* typed;
    int record;
    QString message;
  } cases[] = {
      {"3", 3, {}},
      {"#8", 8, {}},
      {" 007 ", 7, {}},
      {"00000000000006", 6, {}},
      {"0", 0, "there is no record 0: the records are numbered 1 to 8"},
      {"9", 0, "there is no record 9: the records are numbered 1 to 8"},
      {"123456789012", 0, "there is no record 123456789012: the records are numbered 1 to 8"},
      {"2019-02-13", 4, {}},
      {"2019-02", 4, {}},
      {"2019-02-13 10:00:03", 7, {}},
      {"2019-02-13 10:00:04", 8, {}},
      {"2019-02-13 10:00:05", 1, {}},
      {"2019-02-13 11", 1, {}},
      {"2019-02-14T11:00:01", 2, {}},
      {"2019-02-14 11:00:02", 3, {}},
      {"2019-02-14 11:00:03", 0, "no record was received at or after 2019-02-14 11:00:03"},
      {"2020", 0, "there is no record 2020: the records are numbered 1 to 8"},
      {"", 0, "enter a record number (1 to 8) or a reception time"},
      {"abc", 0, "\"abc" + neither},
      {"2019-02-1", 0, "\"2019-02-1" + neither},
      {"2019-13-01", 0, "\"2019-13-01" + neither},
      {"2019-02-13 24:00", 0, "\"2019-02-13 24:00" + neither},
      {"2019-02-13 10:00:00x", 0, "\"2019-02-13 10:00:00x" + neither},
      {"-1", 0, "\"-1" + neither},
  };
  for (const auto& c : cases) {
    const GoToTarget target = FindGoToTarget(Records(), c.typed);
    EXPECT_EQ(target.record, c.record) << c.typed;
    EXPECT_EQ(target.message, c.message) << c.typed;
  }
  state_.engine.Clear(true);
  EXPECT_EQ(FindGoToTarget(Records(), "1").message, "no records loaded");
}

// The Go to command on the window: Record / Go to (Ctrl+G) asks in a field
// of its own, which keeps its keys; a good answer moves the browser and
// closes it, a bad one keeps it open with the reason.
TEST_F(RecordBrowser, GoToAsksInAFieldThatKeepsItsKeys) {
  QAction* go_to = Action("MnuGoTo");
  EXPECT_EQ(go_to->text(), "&Go to...");
  EXPECT_EQ(go_to->shortcut(), QKeySequence("Ctrl+G"));
  go_to->trigger();
  EXPECT_EQ(Text("Text4"), "Go to: no records loaded");
  EXPECT_EQ(window_->findChild<QDialog*>("GoToDialog"), nullptr);

  window_->show();
  chooser_.Choose({Kiss("a.kss", 25)});
  OpenKissFiles();
  Find<QScrollBar>("HScroll1")->setValue(10);
  go_to->trigger();
  auto* dialog = Find<QDialog>("GoToDialog");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  auto* field = dialog->findChild<QLineEdit*>("GoToField");
  auto* message = dialog->findChild<QLabel*>("GoToMessage");
  EXPECT_TRUE(dialog->findChild<QLabel*>("GoToHint")->text().contains("(1 to 25)"));
  const auto press = [&](Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(field, &event);
  };
  field->setText("2019-02-13 10:00:20");
  for (Qt::Key key : {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_End, Qt::Key_Left}) press(key);
  EXPECT_EQ(field->cursorPosition(), 18) << "the keys move the field's cursor";
  EXPECT_EQ(Text("Text2"), "#10 / 25") << "and not the records";

  field->setText("x");
  press(Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(message->isVisibleTo(dialog));
  EXPECT_EQ(message->text(), "\"x\" is neither a record number (1 to 25) nor a reception time "
                             "(YYYY-MM-DD HH:MM:SS, or its beginning such as YYYY-MM-DD)");
  EXPECT_EQ(Text("Text2"), "#10 / 25");

  field->setText("2019-02-13 10:00:20");
  press(Qt::Key_Return);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(Text("Text2"), "#21 / 25");
  EXPECT_EQ(Text("Label6"), "2019-02-13 10:00:20");

  go_to->trigger();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(message->isVisibleTo(dialog)) << "no reason left over from before";
  field->setText("3");
  press(Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(Text("Text2"), "#21 / 25") << "Escape goes nowhere";
  field->setText("3");
  go_to->trigger();
  press(Qt::Key_Return);
  EXPECT_EQ(Text("Text2"), "#3 / 25");
}

// The chart and the browser show one record: the chart marks the record on
// show, a click on the chart shows that record, and Home on the focused
// chart shows all its rows instead of the first record.
TEST_F(RecordBrowser, TheChartMarksTheRecordOnShowAndAClickShowsOne) {
  chooser_.Choose({Kiss("a.kss", 25)});
  OpenKissFiles();
  ChannelChart* chart = window_->Chart();
  Find<QScrollBar>("HScroll1")->setValue(7);
  EXPECT_EQ(chart->MarkedRecord(), 7);
  emit chart->RecordClicked(12);
  EXPECT_EQ(Text("Text2"), "#12 / 25");
  EXPECT_EQ(chart->MarkedRecord(), 12);

  chart->ShowRows(5, 9);
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QApplication::sendEvent(chart, &home);
  EXPECT_EQ(Text("Text2"), "#12 / 25") << "Home on the chart is the chart's";
  EXPECT_EQ(chart->FirstRowInView(), 1);
  EXPECT_EQ(chart->LastRowInView(), 25);
  QApplication::sendEvent(Find<QLineEdit>("Text1_3"), &home);
  EXPECT_EQ(Text("Text2"), "#1 / 25");

  chooser_.Choose({Write("empty.kss", "")});
  OpenKissFiles();
  EXPECT_EQ(chart->MarkedRecord(), 0);
}

// The value boxes take no typing, but a value selected in one still copies.
TEST_F(RecordBrowser, AValueBoxStillSelectsAndCopies) {
  chooser_.Choose({Kiss("a.kss", 3)});
  OpenKissFiles();
  auto* box = Find<QLineEdit>("Text1_0");
  box->selectAll();
  QKeyEvent shift_left(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier);
  QApplication::sendEvent(box, &shift_left);
  EXPECT_EQ(box->selectedText(), "7.00") << "Shift+Left still selects";
  EXPECT_EQ(Text("Text2"), "#1 / 3");
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(box, &copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "7.00");
  EXPECT_TRUE(box->isReadOnly());
}

TEST_F(RecordBrowser, DisplayFormsInTheValueBoxes) {
  auto beacon = Beacon(0);
  beacon[69] = 0x5C; beacon[70] = 0x62; beacon[71] = 0x1A; beacon[72] = 0x80;  // 1549933184
  beacon[32] = 0xFF; beacon[33] = 0xFF;                                        // ch4 -4830.28
  beacon[73] = 7;
  std::string hex;
  for (std::uint8_t b : beacon) hex += ByteToHex(b);
  chooser_.Choose({Write("one.csv", "2019-02-14 11:00:00|" + hex + "\n")});
  OpenSatnogsFiles();
  EXPECT_EQ(Text("Text1_19"), "2019-02-12 00:59:44");
  EXPECT_EQ(Text("Text1_4"), "-4830.28");
  EXPECT_EQ(Text("Text1_20"), "7");
  EXPECT_EQ(Text("Text2"), "#1 / 1");
}

}  // namespace
}  // namespace korvel::testing
