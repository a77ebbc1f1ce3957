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
    const int value = reversed_ ? rows_ - 1 - index.row() : index.row();
    return index.column() == 0 ? QString::number(value) : QString("%1:%2").arg(value).arg(index.column());
  }
  // The rows in the other order, as a sort rearranges them: what views
  // hold of a row stays on it.
  void Reverse() {
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& i : before) after.append(index(rows_ - 1 - i.row(), i.column()));
    changePersistentIndexList(before, after);
    reversed_ = !reversed_;
    emit layoutChanged();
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
  bool reversed_ = false;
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

// Keys that move along the row, or one row on, start from the current row
// also when the view was scrolled far from it.
TEST_F(WindowedTableViewTest, KeysAfterScrollingAwayStartFromTheCurrentRow) {
  for (const int key : {int(Qt::Key_Home), int(Qt::Key_End), int(Qt::Key_Left), int(Qt::Key_Down)}) {
    SCOPED_TRACE(key);
    view_.ScrollToRow(0, QAbstractItemView::PositionAtTop);
    view_.SelectRow(-1);
    chosen_.clear();
    Click(RowHeight() * 3 + 5);
    ASSERT_EQ(view_.SelectedRow(), 3);
    Key(Qt::Key_Right);
    view_.verticalScrollBar()->setValue(500'000);
    Key(key);
    const int expected = key == Qt::Key_Down ? 4 : 3;
    EXPECT_EQ(view_.SelectedRow(), expected);
    EXPECT_EQ(chosen_.back(), expected);
    EXPECT_LE(view_.FirstVisibleRow(), expected);
    EXPECT_GE(view_.LastVisibleRow(), expected);
  }
}

// Tab at the last cell of a row goes on to the next row, Shift+Tab at the
// first cell back to the row before, where that row lies outside the
// window of rows.
TEST_F(WindowedTableViewTest, TabAndShiftTabCrossTheWindowsEdges) {
  const auto* window = static_cast<const RowWindowModel*>(view_.model());
  view_.ScrollToRow(500'000, QAbstractItemView::PositionAtTop);
  const int visible = view_.verticalScrollBar()->pageStep();
  const int top = window->Top();
  view_.verticalScrollBar()->setValue(top + RowWindowModel::kRows - visible);
  ASSERT_EQ(window->Top(), top);
  const int last = view_.LastVisibleRow();
  ASSERT_EQ(last, top + RowWindowModel::kRows - 1) << "the view's last row is the window's last";
  view_.SelectRow(last);
  Key(Qt::Key_End);
  ASSERT_EQ(view_.currentIndex().column(), 2);
  Key(Qt::Key_Tab);
  EXPECT_EQ(view_.SelectedRow(), last + 1);
  EXPECT_EQ(view_.currentIndex().column(), 0);

  view_.ScrollToRow(300'000, QAbstractItemView::PositionAtTop);
  const int first = window->Top();
  view_.verticalScrollBar()->setValue(first);
  ASSERT_EQ(window->Top(), first);
  view_.SelectRow(first);
  Key(Qt::Key_Home);
  ASSERT_EQ(view_.currentIndex().column(), 0);
  Key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(view_.SelectedRow(), first - 1);
  EXPECT_EQ(view_.currentIndex().column(), 2);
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

// A sort moves the rows under the view: the selected row and the current
// cell go with theirs, in or out of the window.
TEST_F(WindowedTableViewTest, TheSelectionAndTheCurrentCellFollowTheirRowsThroughASort) {
  view_.ScrollToRow(10, QAbstractItemView::PositionAtTop);
  Click(RowHeight() / 2);
  ASSERT_EQ(view_.SelectedRow(), 10);
  model_.Reverse();
  EXPECT_EQ(view_.SelectedRow(), 999'989);
  view_.ScrollToRow(999'989);
  EXPECT_EQ(PaintedSelection(), 10) << "the row shows the same value";

  // No row selected, the current cell still goes with its row: a key moves
  // on from there.
  view_.selectionModel()->clearSelection();
  model_.Reverse();
  Key(Qt::Key_Down);
  EXPECT_EQ(view_.SelectedRow(), 11);
  EXPECT_EQ(PaintedSelection(), 11);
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
