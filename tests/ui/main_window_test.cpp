#include <QMenuBar>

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
  for (const char* name : {"Label1", "Label4", "Label6", "Text2", "Text4"}) EXPECT_EQ(Text(name), "") << name;
  EXPECT_TRUE(Find<QCheckBox>("Check1")->isChecked());
  EXPECT_EQ(Find<QGroupBox>("Frame1")->title(), "");
  EXPECT_EQ(Find<QGroupBox>("Frame2")->title(), "Beacon");
  EXPECT_EQ(Find<QGroupBox>("Frame3")->title(), "Status");
  auto* scroll = Find<QScrollBar>("HScroll1");
  EXPECT_EQ(scroll->value(), 1);
  EXPECT_FALSE(scroll->isEnabled());
  EXPECT_EQ(window_->SelectedChannel(), 0);
  EXPECT_EQ(state_.decoding.records.RecordCount(), 0);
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
      {"Option1_0", {8, 16, 121, 17}}, {"Text1_0", {136, 16, 49, 19}},
      {"Label2_0", {192, 16, 25, 17}}, {"Option1_13", {8, 80, 121, 17}},
      {"Text1_12", {360, 80, 49, 19}}, {"Option1_15", {232, 96, 121, 17}},
      {"Text1_20", {360, 32, 49, 19}}, {"Label2_17", {192, 32, 25, 17}},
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
  // The date box keeps its right edge and grows to hold a whole date.
  auto* date = Find<QLineEdit>("Text1_19");
  EXPECT_EQ(date->geometry().right(), 584 + 81 - 1);
  EXPECT_GE(date->width(), 81);
  EXPECT_GE(date->width(), date->fontMetrics().horizontalAdvance("2019-02-12 00:59:44"));
  EXPECT_LT(Find<QRadioButton>("Option1_19")->geometry().right(), date->x());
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
      {"MenuFileExit", "Exit"},          {"WriteCSVFile", "Write CSV File"},
      {"WriteTLMFile", "Write TLM File"}, {"MnuInfo", "Info"}};
  for (const auto& [name, text] : actions) EXPECT_EQ(Action(name)->text(), text) << name;
  QStringList titles;
  for (QAction* a : window_->menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"File", "TLM File", "Info"}));
  EXPECT_EQ(Action("MnuInfo")->menu(), nullptr) << "Info acts by itself";
}

TEST_F(MainWindowStartUp, InitChannelsEmptiesTheStoreAndKeepsTexts) {
  chooser_.Choose({Kiss("a.kss", 3)});
  window_->OpenKissFiles();
  ASSERT_EQ(state_.decoding.records.RecordCount(), 3);
  window_->InitChannels();
  EXPECT_EQ(state_.decoding.records.RecordCount(), 0);
  EXPECT_EQ(Find<QRadioButton>("Option1_0")->text(), "Battery Voltage");
  EXPECT_EQ(Text("Text1_0"), "7.001") << "the value boxes keep their texts";
  EXPECT_EQ(Text("Label6"), "2019-02-13 10:00:00");
}

}  // namespace
}  // namespace korvel::testing
