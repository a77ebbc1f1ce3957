/*
 * Shows at most kRows consecutive rows of a source model, starting at source row top_, and
 * forwards each cell, flag and vertical header to the source with top_ added to the row. SetSource
 * links the source's signals to this model. Source resets become resets here, and column changes
 * force one. Added, removed or moved rows resize the window and mark every cell changed. Changed
 * cells are mapped onto window rows. SetTop moves the window without changing its row count, so
 * only data changes are reported.
 */
#include "ui/row_window_model.h"

#include <algorithm>

namespace korvel {

void RowWindowModel::SetSource(QAbstractItemModel* source) {
  beginResetModel();
  // Drops every connection from the old source to this model, so a replaced source no longer
  // drives the window.
  if (source_ != nullptr) disconnect(source_, nullptr, this, nullptr);
  source_ = source;
  TakeShape();
  if (source_ != nullptr) {
    // Begin on the source's about-to-reset, and TakeShape before endResetModel, so views read the
    // new counts only after the reset ends.
    connect(source_, &QAbstractItemModel::modelAboutToBeReset, this, &RowWindowModel::beginResetModel);
    connect(source_, &QAbstractItemModel::modelReset, this, [this] {
      TakeShape();
      endResetModel();
      emit sourceRowsChanged();
    });
    const auto rows_changed = [this] {
      // Resize reports the window's own inserted or removed rows. AllChanged then follows because
      // rows removed above top_ shift every window row onto another source row.
      Resize();
      AllChanged();
      emit sourceRowsChanged();
    };
    connect(source_, &QAbstractItemModel::rowsInserted, this, rows_changed);
    connect(source_, &QAbstractItemModel::rowsRemoved, this, rows_changed);
    connect(source_, &QAbstractItemModel::rowsMoved, this, rows_changed);
    connect(source_, &QAbstractItemModel::layoutChanged, this, rows_changed);
    // Columns never change in this program's tables; a reset keeps any
    // other model right.
    const auto columns_changed = [this] {
      beginResetModel();
      TakeShape();
      endResetModel();
      emit sourceRowsChanged();
    };
    connect(source_, &QAbstractItemModel::columnsInserted, this, columns_changed);
    connect(source_, &QAbstractItemModel::columnsRemoved, this, columns_changed);
    connect(source_, &QAbstractItemModel::columnsMoved, this, columns_changed);
    connect(source_, &QAbstractItemModel::dataChanged, this, &RowWindowModel::SourceDataChanged);
    connect(source_, &QAbstractItemModel::headerDataChanged, this,
            [this](Qt::Orientation orientation, int first, int last) {
              if (orientation == Qt::Horizontal) emit headerDataChanged(orientation, first, last);
            });
  }
  endResetModel();
}

void RowWindowModel::TakeShape() {
  top_ = 0;
  // For example, ten million source rows give 1024 window rows, and 500 source rows give 500.
  rows_ = std::min(SourceRows(), kRows);
  columns_ = source_ != nullptr ? source_->columnCount() : 0;
}

int RowWindowModel::SourceRows() const { return source_ != nullptr ? source_->rowCount() : 0; }

int RowWindowModel::SetTop(int top) {
  // The largest top keeps the window full. With 2000 source rows and 1024 window rows it is 976,
  // so SetTop(1500) yields 976. With fewer source rows than kRows it is 0.
  top = std::clamp(top, 0, std::max(0, SourceRows() - rows_));
  if (top != top_) {
    top_ = top;
    AllChanged();
  }
  return top_;
}

void RowWindowModel::Resize() {
  const int rows = std::min(SourceRows(), kRows);
  if (rows > rows_) {
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  } else if (rows < rows_) {
    beginRemoveRows({}, rows, rows_ - 1);
    rows_ = rows;
    endRemoveRows();
  }
  // After the source shrinks, top_ is pulled back so the window does not run past the source's
  // last row.
  top_ = std::clamp(top_, 0, std::max(0, SourceRows() - rows_));
}

void RowWindowModel::AllChanged() {
  if (rows_ > 0 && columns_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
}

void RowWindowModel::SourceDataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                       const QList<int>& roles) {
  // With top_ 976 and 1024 rows, source rows 1000 to 1100 become window rows 24 to 124. A change
  // lying wholly above or below the window leaves first greater than last.
  const int first = std::max(top_left.row() - top_, 0);
  const int last = std::min(bottom_right.row() - top_, rows_ - 1);
  if (first > last) return;
  emit dataChanged(index(first, top_left.column()), index(last, bottom_right.column()), roles);
}

int RowWindowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int RowWindowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant RowWindowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || source_ == nullptr) return {};
  const int row = top_ + index.row();
  // The source may have fewer rows by now than the window last took.
  if (row >= source_->rowCount()) return {};
  return source_->data(source_->index(row, index.column()), role);
}

QVariant RowWindowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (source_ == nullptr) return {};
  // Vertical header sections are offset by top_, so row labels name source rows rather than window
  // rows.
  if (orientation == Qt::Vertical) return source_->headerData(top_ + section, orientation, role);
  return source_->headerData(section, orientation, role);
}

Qt::ItemFlags RowWindowModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || source_ == nullptr || top_ + index.row() >= source_->rowCount()) return Qt::NoItemFlags;
  return source_->flags(source_->index(top_ + index.row(), index.column()));
}

void RowWindowModel::sort(int column, Qt::SortOrder order) {
  if (source_ != nullptr) source_->sort(column, order);
}

}  // namespace korvel

#include "moc_row_window_model.cpp"
