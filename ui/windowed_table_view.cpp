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
    selected_ = QPersistentModelIndex();
    current_ = QPersistentModelIndex();
    scroll_ = 0;
  });
  connect(window_, &RowWindowModel::sourceRowsChanged, this, &WindowedTableView::SourceRowsChanged);
}

void WindowedTableView::SetSourceModel(QAbstractItemModel* source) { window_->SetSource(source); }

QAbstractItemModel* WindowedTableView::SourceModel() const { return window_->Source(); }

QPersistentModelIndex WindowedTableView::SourceIndex(int row) const {
  QAbstractItemModel* source = window_->Source();
  if (source == nullptr || row < 0 || row >= source->rowCount()) return {};
  return QPersistentModelIndex(source->index(row, 0));
}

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
  const int current_row = CurrentRow();
  const int selected_row = SelectedRow();
  const QModelIndex current =
      in_window(current_row) ? window_->index(current_row - top, current_column_) : QModelIndex();
  if (current != currentIndex()) selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
  if (in_window(selected_row)) {
    const QModelIndex cell = window_->index(selected_row - top, 0);
    if (!selection->isRowSelected(cell.row()) || selection->selectedRows().size() != 1) {
      selection->select(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  } else if (selection->hasSelection()) {
    selection->clearSelection();
  }
  syncing_ = syncing;
}

void WindowedTableView::SourceRowsChanged() {
  SetScrollRange();
  SyncSelection();
}

void WindowedTableView::SelectRow(int row, bool scroll) {
  selected_ = SourceIndex(row);
  if (selected_.isValid()) {
    current_ = selected_;
    if (scroll) ScrollToRow(row);
  }
  SyncSelection();
}

QModelIndex WindowedTableView::CellInView(int row, int column) {
  ScrollToRow(row);
  return window_->index(row - window_->Top(), column);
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
  const int columns = window_->columnCount();
  if (rows == 0 || columns == 0) return {};
  const int current = CurrentRow();
  if (current < 0) {
    // No current cell yet: the first row in view.
    ApplyScroll(scroll_);
    return window_->index(scroll_ - window_->Top(), std::clamp(current_column_, 0, columns - 1));
  }
  // Every move in source rows: the window may end next to the current row.
  int row = current;
  int column = std::clamp(currentIndex().isValid() ? currentIndex().column() : current_column_, 0, columns - 1);
  const int page = VisibleRows();
  const bool control = (modifiers & Qt::ControlModifier) != 0;
  switch (action) {
    case MoveUp: row -= 1; break;
    case MoveDown: row += 1; break;
    case MovePageUp: row -= page; break;
    case MovePageDown: row += page; break;
    case MoveHome:
      column = 0;
      if (control) row = 0;
      break;
    case MoveEnd:
      column = columns - 1;
      if (control) row = rows - 1;
      break;
    case MoveLeft: column = std::max(column - 1, 0); break;
    case MoveRight: column = std::min(column + 1, columns - 1); break;
    case MoveNext:  // Tab: along the row, then on to the next one
      if (column + 1 < columns) {
        column += 1;
      } else if (row + 1 < rows) {
        row += 1;
        column = 0;
      }
      break;
    case MovePrevious:
      if (column > 0) {
        column -= 1;
      } else if (row > 0) {
        row -= 1;
        column = columns - 1;
      }
      break;
  }
  row = std::clamp(row, 0, rows - 1);
  // The window moves first, and the old current cell with it: the cell
  // returned then differs from it whenever the row or column does.
  return CellInView(row, column);
}

void WindowedTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Taken before the base scrolls to the cell, which puts the current cell
  // back where this view holds it.
  if (!syncing_) {
    current_ = current.isValid() ? SourceIndex(window_->Top() + current.row()) : QPersistentModelIndex();
    if (current.isValid()) current_column_ = current.column();
  }
  QTableView::currentChanged(current, previous);
}

void WindowedTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  if (syncing_) return;
  const QModelIndexList rows = selectionModel()->selectedRows();
  const int row = rows.isEmpty() ? -1 : window_->Top() + rows.first().row();
  if (row == SelectedRow()) return;
  selected_ = SourceIndex(row);
  emit rowSelected(row);
}

}  // namespace korvel

#include "moc_windowed_table_view.cpp"
