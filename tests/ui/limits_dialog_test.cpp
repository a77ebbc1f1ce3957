/*
 * Tests the limits dialog reached through the history window. Cells are typed as text, and
 * accept() parses them in the window's locale. Good values are written to the limits file beside
 * the settings and colour the browser's box and the history table. A bad cell is named in
 * Message() and selected, and the dialog stays open. The file and the current limits then stay as
 * they were.
 */
#include "ui/limits_dialog.h"

#include <QBrush>
#include <QTableWidget>

#include "ui/history_table_model.h"
#include "ui/history_window.h"
#include "support/readings.h"
#include "window_fixture.h"

namespace korvel::testing {
namespace {

// Table row of the battery current channel, used beside kBatteryVoltage.
constexpr int kBatteryCurrent = 1;

class LimitsDialogTest : public WindowTest {
 protected:
  // The dialog is reached through the history window, so that window is shown first. The returned
  // pointer may be null, which callers assert.
  LimitsDialog* OpenDialog() {
    window_->ShowHistory();
    window_->History()->EditLimits();
    return window_->History()->Limits();
  }
  void Type(LimitsDialog* dialog, int channel, int column, const QString& text) {
    // Sets the cell text directly, as typing would, so accept() has raw text to parse.
    dialog->Table()->item(channel, column)->setText(text);
  }
  std::string LimitsPath() { return LimitsPathBeside(settings_.File()); }
};

TEST_F(LimitsDialogTest, GoodValuesAreWrittenAndAppliedEverywhere) {
  // With a comma locale, "7,0015" and " 6.5 " (point, surrounding spaces) both parse, and "-1e3"
  // gives -1000.
  state_.locale = TextLocale(',', "yyyy-MM-dd HH:mm:ss");  // decimal commas accepted, points too
  LoadPaths(QStringList{Kiss("a.kss", 3)});  // battery 7.001 .. 7.003 V
  LimitsDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  Type(dialog, kBatteryVoltage, LimitsDialog::kYellowLow, "7,0015");
  Type(dialog, kBatteryVoltage, LimitsDialog::kRedLow, " 6.5 ");
  Type(dialog, kBatteryCurrent, LimitsDialog::kRedHigh, "-1e3");
  // An empty message and a hidden dialog show that every cell parsed.
  dialog->accept();
  EXPECT_EQ(dialog->Message(), "");
  EXPECT_FALSE(dialog->isVisible());

  Limits expected;
  expected.channels[kBatteryVoltage].red_low = 6.5;
  expected.channels[kBatteryVoltage].yellow_low = 7.0015;
  expected.channels[kBatteryCurrent].red_high = -1000;
  EXPECT_EQ(state_.history.CurrentLimits(), expected);
  // The file must hold exactly the text form of these limits, nothing more.
  EXPECT_EQ(ReadWholeFile(std::filesystem::path(LimitsPath())), LimitsText(expected));
  // Record 1 (7.001 V) is below yellow low: its box and its table cell.
  window_->GoToRecord(1);
  EXPECT_EQ(Background(kBatteryVoltage), QColor(255, 215, 0));
  const HistoryTableModel* model = window_->History()->Model();
  // Record 1 is table row 0; channel columns start at kFirstChannelColumn.
  const QModelIndex cell = model->index(0, HistoryTableModel::kFirstChannelColumn + kBatteryVoltage);
  EXPECT_EQ(model->data(cell, Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 215, 0));
  // Opened again, the cells show them in the locale's form.
  dialog = OpenDialog();
  EXPECT_EQ(dialog->Table()->item(kBatteryVoltage, LimitsDialog::kYellowLow)->text(), "7,0015");
  dialog->reject();
  // Removed so later tests start without a limits file.
  std::filesystem::remove(LimitsPath());
}

TEST_F(LimitsDialogTest, AWrongCellIsNamedAndNothingIsWritten) {
  struct Case {
    int channel;
    int column;
    QString text;
    QString said;
  };
  // The last case depends on the yellow low of 6 typed on each pass. A red high of 5 below it
  // fails a check across cells, not a parse.
  const Case cases[] = {
      {kBatteryVoltage, LimitsDialog::kYellowHigh, "8 V", "Battery Voltage, yellow high: \"8 V\" is not a number"},
      {kBatteryCurrent, LimitsDialog::kRedHigh, "1,2,3", "Battery Current, red high: \"1,2,3\" is not a number"},
      {kBatteryCurrent, LimitsDialog::kYellowLow, "inf", "Battery Current, yellow low: \"inf\" is not a number"},
      {kBatteryVoltage, LimitsDialog::kRedHigh, "5", "Battery Voltage, red high: 5 is below the yellow low bound 6"},
  };
  std::filesystem::create_directories(std::filesystem::path(LimitsPath()).parent_path());
  // A marker line whose exact survival after each failed accept shows nothing was written.
  std::ofstream(LimitsPath()) << "# kept\n";
  for (const Case& c : cases) {
    LimitsDialog* dialog = OpenDialog();
    Type(dialog, kBatteryVoltage, LimitsDialog::kYellowLow, "6");
    Type(dialog, c.channel, c.column, c.text);
    dialog->accept();
    EXPECT_TRUE(dialog->Message().startsWith(c.said)) << dialog->Message().toStdString();
    EXPECT_TRUE(dialog->isVisible());
    // The offending cell becomes current, so the user lands on it.
    EXPECT_EQ(dialog->Table()->currentRow(), c.channel);
    EXPECT_EQ(dialog->Table()->currentColumn(), c.column);
    EXPECT_EQ(ReadWholeFile(std::filesystem::path(LimitsPath())), "# kept\n");
    // A failed accept applies none of the limits, even the cells that did parse.
    EXPECT_TRUE(state_.history.CurrentLimits().Empty());
    dialog->reject();
  }
  std::filesystem::remove(LimitsPath());
}

}  // namespace
}  // namespace korvel::testing
