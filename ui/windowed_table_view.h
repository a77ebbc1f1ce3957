// A table view over any number of rows of one fixed height that shows them
// through a RowWindowModel: the view itself only ever holds the window's
// rows, while its scroll bar, keys, wheel, selection and scrollTo speak of
// the source's rows. Single selection of whole rows.
#pragma once

#include <QPersistentModelIndex>
#include <QTableView>

namespace korvel {

class RowWindowModel;

class WindowedTableView : public QTableView {
  Q_OBJECT
 public:
  explicit WindowedTableView(QWidget* parent = nullptr);

  void SetSourceModel(QAbstractItemModel* source);
  QAbstractItemModel* SourceModel() const;

  // Source rows; -1 for none. The selected and the current row are held
  // on the source's rows, so that they stay on theirs when the source
  // rearranges them (a sort, rows sorted in).
  int SelectedRow() const { return selected_.isValid() ? selected_.row() : -1; }
  // Selects `row` (-1: clears the selection) and, with `scroll`, scrolls
  // it into view, as a program does: rowSelected is not emitted.
  void SelectRow(int row, bool scroll = true);
  void ScrollToRow(int row, ScrollHint hint = EnsureVisible);
  int FirstVisibleRow() const { return scroll_; }
  int LastVisibleRow() const;
  // The source row at `y` in the viewport, -1 below the last.
  int SourceRowAt(int y) const;

  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 signals:
  // The user selected `row`, or cleared the selection (-1).
  void rowSelected(int row);

 protected:
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  int VisibleRows() const;
  int MaxScroll() const;
  // The scroll bar's range and page from the source's rows, then the
  // window where the bar says.
  void SetScrollRange();
  // Shows source rows from `first` on, moving the window when they leave it.
  void ApplyScroll(int first);
  // The view's selection and current cell, held by window row, put back on
  // the source rows they stand for.
  void SyncSelection();
  void SourceRowsChanged();
  int CurrentRow() const { return current_.isValid() ? current_.row() : -1; }
  QPersistentModelIndex SourceIndex(int row) const;
  // The window's cell of source `row`, after scrolling it into view.
  QModelIndex CellInView(int row, int column);

  RowWindowModel* window_ = nullptr;
  int scroll_ = 0;  // the first source row in view
  QPersistentModelIndex selected_;
  QPersistentModelIndex current_;
  int current_column_ = 0;
  bool syncing_ = false;  // the view's state changes by the program
  bool own_scroll_ = false;  // the scroll bar moves by the program
};

}  // namespace korvel
