#include "ui/windowed_table_view.h"

#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>

#include "ui/row_window_model.h"

namespace korvel {

WindowedTableView::WindowedTableView(QWidget* parent) : QTableView(parent) {
  window_ = new RowWindowModel(this);
  // One fixed height for every row: the view then never measures rows.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setVerticalScrollMode(ScrollPerItem);
  setSelectionBehavior(SelectRows);
  setSelectionMode(SingleSelection);
  setModel(window_);
  // A new set of rows: nothing of the old view stays.
  connect(window_, &RowWindowModel::modelReset, this, [this] {
    selected_row_ = -1;
    current_row_ = -1;
    scroll_ = 0;
  });
  connect(window_, &RowWindowModel::sourceRowsChanged, this, &WindowedTableView::SourceRowsChanged);
}

void WindowedTableView::SetSourceModel(QAbstractItemModel* source) { window_->SetSource(source); }

QAbstractItemModel* WindowedTableView::SourceModel() const { return window_->Source(); }

int WindowedTableView::VisibleRows() const {
  const int height = std::max(verticalHeader()->defaultSectionSize(), 1);
  return std::clamp(viewport()->height() / height, 1, RowWindowModel::kRows);
}

int WindowedTableView::MaxScroll() const { return std::max(0, window_->SourceRows() - VisibleRows()); }

int WindowedTableView::LastVisibleRow() const {
  return std::min(scroll_ + VisibleRows(), window_->SourceRows()) - 1;
}

int WindowedTableView::SourceRowAt(int y) const {
  const int row = rowAt(y);
  return row < 0 ? -1 : window_->Top() + row;
}

void WindowedTableView::updateGeometries() {
  const bool own = own_scroll_;
  own_scroll_ = true;  // the base sets the bar for the window's rows
  QTableView::updateGeometries();
  own_scroll_ = own;
  SetScrollRange();
}

void WindowedTableView::SetScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  const bool own = own_scroll_;
  own_scroll_ = true;
  bar->setRange(0, MaxScroll());
  bar->setPageStep(VisibleRows());
  bar->setSingleStep(1);
  bar->setValue(std::min(scroll_, MaxScroll()));
  own_scroll_ = own;
  if (!own) ApplyScroll(bar->value());
}

void WindowedTableView::scrollContentsBy(int dx, int dy) {
  if (dx != 0) QTableView::scrollContentsBy(dx, 0);
  if (dy != 0 && !own_scroll_) ApplyScroll(verticalScrollBar()->value());
}

void WindowedTableView::ApplyScroll(int first) {
  scroll_ = std::clamp(first, 0, MaxScroll());
  const int visible = VisibleRows();
  int top = window_->Top();
  if (scroll_ < top || scroll_ + visible > top + window_->rowCount()) {
    // Centred, so that the next steps either way stay inside.
    top = window_->SetTop(scroll_ - (RowWindowModel::kRows - visible) / 2);
  }
  verticalHeader()->setOffsetToSectionPosition(scroll_ - top);
  SyncSelection();
  viewport()->update();
}

void WindowedTableView::SyncSelection() {
  QItemSelectionModel* selection = selectionModel();
  if (selection == nullptr) return;
  const int top = window_->Top();
  const auto in_window = [&](int row) { return row >= top && row < top + window_->rowCount(); };
  const bool syncing = syncing_;
  syncing_ = true;
  const QModelIndex current =
      in_window(current_row_) ? window_->index(current_row_ - top, current_column_) : QModelIndex();
  if (current != currentIndex()) selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
  if (in_window(selected_row_)) {
    const QModelIndex cell = window_->index(selected_row_ - top, 0);
    if (!selection->isRowSelected(cell.row()) || selection->selectedRows().size() != 1) {
      selection->select(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  } else if (selection->hasSelection()) {
    selection->clearSelection();
  }
  syncing_ = syncing;
}

void WindowedTableView::SourceRowsChanged() {
  const int rows = window_->SourceRows();
  if (selected_row_ >= rows) selected_row_ = -1;
  if (current_row_ >= rows) current_row_ = -1;
  SetScrollRange();
  SyncSelection();
}

void WindowedTableView::SelectRow(int row, bool scroll) {
  if (row >= window_->SourceRows()) row = -1;
  selected_row_ = row;
  if (row >= 0) {
    current_row_ = row;
    if (scroll) ScrollToRow(row);
  }
  SyncSelection();
}

void WindowedTableView::ScrollToRow(int row, ScrollHint hint) {
  if (row < 0 || row >= window_->SourceRows()) return;
  const int visible = VisibleRows();
  int first = scroll_;
  switch (hint) {
    case EnsureVisible:
      if (row < scroll_) {
        first = row;
      } else if (row >= scroll_ + visible) {
        first = row - visible + 1;
      }
      break;
    case PositionAtTop: first = row; break;
    case PositionAtBottom: first = row - visible + 1; break;
    case PositionAtCenter: first = row - visible / 2; break;
  }
  // Rows may have come since the last layout: the bar takes them first.
  SetScrollRange();
  verticalScrollBar()->setValue(std::clamp(first, 0, MaxScroll()));
}

void WindowedTableView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  // A current cell put back after the window moved is no reason to scroll.
  if (syncing_ || !index.isValid()) return;
  const int row = window_->Top() + index.row();
  ScrollToRow(row, hint);
  // The row is in view now, whole: the base scrolls to the column only,
  // and whatever it does to the vertical bar is undone.
  const QModelIndex cell = window_->index(row - window_->Top(), index.column());
  const bool own = own_scroll_;
  own_scroll_ = true;
  QTableView::scrollTo(cell, EnsureVisible);
  verticalScrollBar()->setValue(scroll_);
  own_scroll_ = own;
  verticalHeader()->setOffsetToSectionPosition(scroll_ - window_->Top());
}

QModelIndex WindowedTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const int rows = window_->SourceRows();
  if (rows == 0) return {};
  if (current_row_ < 0) {
    // No current cell yet: the first row in view.
    ApplyScroll(scroll_);
    return window_->index(scroll_ - window_->Top(), std::max(current_column_, 0));
  }
  int row = current_row_;
  const int page = VisibleRows();
  switch (action) {
    case MoveUp: row -= 1; break;
    case MoveDown: row += 1; break;
    case MovePageUp: row -= page; break;
    case MovePageDown: row += page; break;
    case MoveHome:
      if (!(modifiers & Qt::ControlModifier)) return QTableView::moveCursor(action, modifiers);
      row = 0;
      break;
    case MoveEnd:
      if (!(modifiers & Qt::ControlModifier)) return QTableView::moveCursor(action, modifiers);
      row = rows - 1;
      break;
    default: {
      // Along the row; the current cell must be in the window for that.
      ScrollToRow(current_row_);
      return QTableView::moveCursor(action, modifiers);
    }
  }
  row = std::clamp(row, 0, rows - 1);
  // The window moves first, and the old current cell with it: the cell
  // returned then differs from it whenever the row does.
  ScrollToRow(row);
  return window_->index(row - window_->Top(), currentIndex().isValid() ? currentIndex().column() : current_column_);
}

void WindowedTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Taken before the base scrolls to the cell, which puts the current cell
  // back where this view holds it.
  if (!syncing_) {
    current_row_ = current.isValid() ? window_->Top() + current.row() : -1;
    if (current.isValid()) current_column_ = current.column();
  }
  QTableView::currentChanged(current, previous);
}

void WindowedTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  if (syncing_) return;
  const QModelIndexList rows = selectionModel()->selectedRows();
  const int row = rows.isEmpty() ? -1 : window_->Top() + rows.first().row();
  if (row == selected_row_) return;
  selected_row_ = row;
  emit rowSelected(row);
}

}  // namespace korvel
