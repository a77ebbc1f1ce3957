// The table over more rows than the view holds: scrolling, keys, wheel and
// selection speak of the source's rows wherever the window lies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <vector>

#include "ui/row_window_model.h"
#include "ui/windowed_table_view.h"

namespace korvel::testing {
namespace {

// Row r shows "r" in its first column and "r:c" in column c.
class CountingModel : public QAbstractTableModel {
 public:
  explicit CountingModel(int rows) : rows_(rows) {}
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return index.column() == 0 ? QString::number(index.row()) : QString("%1:%2").arg(index.row()).arg(index.column());
  }
  void Grow(int more) {
    beginInsertRows({}, rows_, rows_ + more - 1);
    rows_ += more;
    endInsertRows();
  }
  void Reset(int rows) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }

 private:
  int rows_;
};

class WindowedTableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.SetSourceModel(&model_);
    view_.verticalHeader()->setDefaultSectionSize(20);
    view_.resize(400, 300);
    view_.show();
    QApplication::processEvents();
    QObject::connect(&view_, &WindowedTableView::rowSelected, [this](int row) { chosen_.push_back(row); });
  }
  // The text of the first cell shown at `y` in the viewport.
  QString TextAt(int y) { return view_.indexAt(QPoint(2, y)).data().toString(); }
  QString TopText() { return TextAt(2); }
  int RowHeight() { return view_.verticalHeader()->defaultSectionSize(); }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&view_, &press);
  }
  void Click(int y) {
    const QPointF at(5, y);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, view_.viewport()->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(view_.viewport(), &event);
    }
  }
  // The row the view paints as selected, read from the view as it stands.
  int PaintedSelection() {
    const QModelIndexList rows = view_.selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : view_.model()->index(rows.first().row(), 0).data().toInt();
  }

  CountingModel model_{1'000'000};
  WindowedTableView view_;
  std::vector<int> chosen_;
};

TEST_F(WindowedTableViewTest, AMillionRowsScrollAnywhereWithAWindowOfThem) {
  EXPECT_LE(view_.verticalHeader()->count(), RowWindowModel::kRows);  // no item per row
  const int visible = view_.viewport()->height() / RowHeight();
  EXPECT_EQ(view_.verticalScrollBar()->maximum(), 1'000'000 - visible);
  EXPECT_EQ(view_.verticalScrollBar()->pageStep(), visible);

  for (const int row : {654'321, 0, 999'999, 500, 1'000'000 - visible, 123'456}) {
    SCOPED_TRACE(row);
    view_.ScrollToRow(row, QAbstractItemView::PositionAtTop);
    const int first = std::min(row, 1'000'000 - visible);
    EXPECT_EQ(view_.FirstVisibleRow(), first);
    EXPECT_EQ(view_.verticalScrollBar()->value(), first);
    EXPECT_EQ(TopText(), QString::number(first));
    EXPECT_EQ(view_.SourceRowAt(RowHeight() * 2 + 1), first + 2);
    EXPECT_EQ(TextAt(RowHeight() * 2 + 1), QString::number(first + 2));
  }
  // The last row stands at the bottom, whole.
  view_.verticalScrollBar()->setValue(view_.verticalScrollBar()->maximum());
  EXPECT_EQ(view_.LastVisibleRow(), 999'999);
  EXPECT_EQ(TextAt(visible * RowHeight() - 2), "999999");

  // Columns scroll as before: a cell off to the right comes into view.
  view_.resize(120, 300);
  QApplication::processEvents();
  view_.scrollTo(view_.model()->index(3, 2));
  EXPECT_GT(view_.horizontalScrollBar()->value(), 0);
}

TEST_F(WindowedTableViewTest, KeysStepThroughTheSourceRowsAcrossTheWindowsEdges) {
  view_.ScrollToRow(400'000, QAbstractItemView::PositionAtTop);
  Click(RowHeight() / 2);
  ASSERT_EQ(view_.SelectedRow(), 400'000);
  ASSERT_EQ(chosen_, std::vector<int>{400'000});

  // Every step chooses the next row, also where the window moves.
  std::vector<int> expected{400'000};
  for (int i = 1; i <= 1500; ++i) {
    Key(Qt::Key_Up);
    expected.push_back(400'000 - i);
  }
  for (int i = 1; i <= 1500; ++i) {
    Key(Qt::Key_Down);
    expected.push_back(398'500 + i);
  }
  EXPECT_EQ(chosen_, expected);
  EXPECT_EQ(PaintedSelection(), 400'000);
  EXPECT_LE(view_.FirstVisibleRow(), 400'000);
  EXPECT_GE(view_.LastVisibleRow(), 400'000);

  const int page = view_.verticalScrollBar()->pageStep();
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    int row;
  } cases[] = {
      {Qt::Key_PageDown, Qt::NoModifier, 400'000 + page},
      {Qt::Key_PageUp, Qt::NoModifier, 400'000},
      {Qt::Key_End, Qt::ControlModifier, 999'999},
      {Qt::Key_PageDown, Qt::NoModifier, 999'999},
      {Qt::Key_Home, Qt::ControlModifier, 0},
      {Qt::Key_Up, Qt::NoModifier, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Key(c.key, c.modifiers);
    EXPECT_EQ(view_.SelectedRow(), c.row);
    EXPECT_EQ(PaintedSelection(), c.row);
    EXPECT_LE(view_.FirstVisibleRow(), c.row);
    EXPECT_GE(view_.LastVisibleRow(), c.row);
  }
  // Along the row the cell moves, the row stays.
  Key(Qt::Key_Right);

  EXPECT_EQ(view_.currentIndex().column(), 1);
  EXPECT_EQ(view_.SelectedRow(), 0);
}

TEST_F(WindowedTableViewTest, TheSelectionStaysOnItsRowWhereverTheViewScrolls) {
  view_.ScrollToRow(10);
  Click(RowHeight() * 3 + 1);
  const int row = view_.SelectedRow();
  ASSERT_EQ(row, view_.FirstVisibleRow() + 3);

  // Far away, then a wheel step, then back.
  view_.ScrollToRow(777'777, QAbstractItemView::PositionAtTop);
  EXPECT_EQ(view_.SelectedRow(), row);
  EXPECT_NE(PaintedSelection(), 777'777 + 3);
  const QPointF at(5, 5);
  QWheelEvent wheel(at, view_.viewport()->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view_.viewport(), &wheel);
  EXPECT_GT(view_.FirstVisibleRow(), 777'777);
  EXPECT_EQ(TopText(), QString::number(view_.FirstVisibleRow()));
  view_.ScrollToRow(row);
  EXPECT_EQ(PaintedSelection(), row);
  EXPECT_EQ(chosen_, std::vector<int>{row});  // scrolling chose nothing

  // A program's choice is not the user's, and is shown.
  view_.SelectRow(654'000);
  EXPECT_EQ(view_.SelectedRow(), 654'000);
  EXPECT_EQ(PaintedSelection(), 654'000);
  EXPECT_EQ(chosen_, std::vector<int>{row});
  view_.SelectRow(-1);
  EXPECT_EQ(PaintedSelection(), -1);
  EXPECT_EQ(view_.SelectedRow(), -1);
}

TEST_F(WindowedTableViewTest, RowsThatComeKeepTheViewAndANewSetClearsTheSelection) {
  CountingModel small(5);
  view_.SetSourceModel(&small);
  QApplication::processEvents();
  EXPECT_EQ(view_.model()->rowCount(), 5);
  view_.SelectRow(2);
  small.Grow(3000);  // the window fills as rows come
  QApplication::processEvents();
  EXPECT_EQ(view_.model()->rowCount(), RowWindowModel::kRows);
  EXPECT_EQ(view_.verticalScrollBar()->maximum(), 3005 - view_.verticalScrollBar()->pageStep());
  EXPECT_EQ(view_.SelectedRow(), 2);
  EXPECT_EQ(PaintedSelection(), 2);
  view_.ScrollToRow(2500, QAbstractItemView::PositionAtTop);
  small.Grow(10);
  QApplication::processEvents();
  EXPECT_EQ(view_.FirstVisibleRow(), 2500);
  EXPECT_EQ(TopText(), "2500");

  small.Reset(40);
  QApplication::processEvents();
  EXPECT_EQ(view_.SelectedRow(), -1);
  EXPECT_EQ(PaintedSelection(), -1);
  EXPECT_EQ(view_.FirstVisibleRow(), 0);
  EXPECT_EQ(TopText(), "0");
  EXPECT_TRUE(chosen_.empty() || chosen_.back() == -1);
}

}  // namespace
}  // namespace korvel::testing
