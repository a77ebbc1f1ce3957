// A window of consecutive rows of a table model, for a view that must not
// know all of them: Qt's table view keeps an item per row in its row
// header, 8 bytes a row, which at ten million rows is more than the table
// needs for anything else. The view sees at most kRows rows, starting at
// the source row Top().
#pragma once

#include <QAbstractTableModel>
#include <QPointer>

namespace korvel {

class RowWindowModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // More than any screen shows at once.
  static constexpr int kRows = 1024;

  explicit RowWindowModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // Rows of the source: the model reads it where it lies.
  void SetSource(QAbstractItemModel* source);
  QAbstractItemModel* Source() const { return source_; }
  int SourceRows() const;

  // Moves the window so that it starts at `top` (clamped so that it stays
  // full); returns the top it took.
  int SetTop(int top);
  int Top() const { return top_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 signals:
  // The source's rows moved, came or went: whatever a view holds by window
  // row (its selection, its current cell) may now be another source row.
  void sourceRowsChanged();

 private:
  void AllChanged();
  // The window at the source's start, its rows and columns as the source's.
  void TakeShape();
  void SourceDataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles);
  // More or fewer source rows: the window grows or shrinks to match.
  void Resize();

  QPointer<QAbstractItemModel> source_;
  int top_ = 0;
  int rows_ = 0;  // rows of the window
  int columns_ = 0;
};

}  // namespace korvel
