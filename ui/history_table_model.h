// All records as a table, read from the store where they lie: columns #,
// reception time, path and the 21 channels. Sorting keeps a permutation of
// record numbers, never a copy of the records, so a million rows open at
// once and sort in the time one pass over their keys takes.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <vector>

#include "decode/record_store.h"
#include "decode/text_format.h"
#include "history/history_index.h"

namespace korvel {

class HistoryTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kNumberColumn = 0;
  static constexpr int kTimeColumn = 1;
  static constexpr int kPathColumn = 2;
  static constexpr int kFirstChannelColumn = 3;
  static constexpr int kColumnCount = kFirstChannelColumn + kChannelCount;

  HistoryTableModel(const RecordStore& records, const HistoryIndex& index, const TextLocale& locale,
                    QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // Stable: records of equal keys keep their order, whichever the
  // direction. Reception time sorts by the time it stands for, records
  // without one last.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Takes the rows the index has published since; a smaller count (a new
  // load) starts the table anew. A sorted table sorts the new rows in.
  void Refresh();
  // The limits changed: every channel cell's colour may have.
  void LimitsChanged();

  int RecordOfRow(int row) const;
  // -1 when the record is not in the table.
  int RowOfRecord(int record) const;
  // -1 for the columns that are no channel.
  static int ChannelOfColumn(int column) {
    return column >= kFirstChannelColumn && column < kColumnCount ? column - kFirstChannelColumn : -1;
  }
  // "Caption [unit]", or the caption alone.
  static QString ChannelHeader(int channel);

  // Bytes the permutation holds, for the benchmark.
  std::size_t MemoryBytes() const { return order_.capacity() * sizeof(std::int32_t); }

 private:
  // Puts `order_[from..]` in sort order and merges it with the sorted rows
  // before it.
  void SortTail(std::size_t from);
  bool Before(std::int32_t a, std::int32_t b) const;
  bool Unsorted() const { return sort_column_ == kNumberColumn && sort_order_ == Qt::AscendingOrder; }
  // Runs `change` between the layout signals, moving persistent indexes
  // (selection, current cell) to where their records went.
  void Rearrange(const std::function<void()>& change);

  const RecordStore& records_;
  const HistoryIndex& index_;
  const TextLocale& locale_;
  int rows_ = 0;
  // The record of each row; empty while the rows are in record order.
  std::vector<std::int32_t> order_;
  int sort_column_ = kNumberColumn;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

}  // namespace korvel
