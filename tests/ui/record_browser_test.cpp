#include <QClipboard>
#include <QKeyEvent>
#include <functional>

#include "window_fixture.h"

namespace korvel::testing {
namespace {

using RecordBrowser = WindowTest;

TEST_F(RecordBrowser, ScrollingShowsTheRecordAtThePosition) {
  chooser_.Choose({Kiss("a.kss", 17)});
  window_->OpenKissFiles();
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
  window_->OpenKissFiles();
  EXPECT_EQ(Text("Label4"), QString::fromUtf8("OBC Time: 28.02.2004 \u0433. 7:16:16 \u0447."));
  EXPECT_EQ(window_->Shown().obc_time_caption, "OBC Time: 28.02.2004 \xD0\xB3. 7:16:16 \xD1\x87.");
}

TEST_F(RecordBrowser, AShorterLoadMovesThePositionToItsLastRecord) {
  chooser_.Choose({Kiss("a.kss", 40)});
  window_->OpenKissFiles();
  Find<QScrollBar>("HScroll1")->setValue(30);
  chooser_.Choose({Kiss("b.kss", 5, 100)});
  window_->OpenKissFiles();
  EXPECT_EQ(Text("Text2"), "#5 / 5");
  EXPECT_EQ(Text("Text1_3"), "104");
}

TEST_F(RecordBrowser, ALoadWithoutBeaconsDisablesTheScrollBar) {
  chooser_.Choose({Kiss("a.kss", 4)});
  window_->OpenKissFiles();
  Find<QScrollBar>("HScroll1")->setValue(3);
  chooser_.Choose({Write("empty.kss", "")});
  window_->OpenKissFiles();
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
    window_->OpenKissFiles();
    Find<QScrollBar>("HScroll1")->setValue(3);
    ASSERT_EQ(Text("Text2"), "#3 / 4");
    ASSERT_NE(Text("Label1"), "");
    const QString path = c.make();
    chooser_.Choose({path});
    window_->OpenKissFiles();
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
  window_->OpenKissFiles();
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
  window_->OpenKissFiles();
  scroll->setValue(1);
  QKeyEvent page(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &page);
  EXPECT_EQ(Text("Text2"), "#2 / 5") << "a page is at least one record";
}

// The value boxes take no typing, but a value selected in one still copies.
TEST_F(RecordBrowser, AValueBoxStillSelectsAndCopies) {
  chooser_.Choose({Kiss("a.kss", 3)});
  window_->OpenKissFiles();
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
  window_->OpenSatnogsFiles();
  EXPECT_EQ(Text("Text1_19"), "2019-02-12 00:59:44");
  EXPECT_EQ(Text("Text1_4"), "-4830.28");
  EXPECT_EQ(Text("Text1_20"), "7");
  EXPECT_EQ(Text("Text2"), "#1 / 1");
}

}  // namespace
}  // namespace korvel::testing
