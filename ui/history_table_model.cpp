/*
 * Serves records as table rows read straight from the store. rows_ counts the published records
 * taken so far, and order_ is an optional permutation from row to record number. Refresh grows
 * rows_ or resets it from the index, and sort rebuilds order_; both sort through SortTail.
 * Reorderings run inside Rearrange, so that selections follow their records. data maps a row to
 * its record, reads its number, time, path or channel value, and colours channel cells by the
 * index's current limits.
 */
#include "ui/history_table_model.h"

#include <QBrush>
#include <algorithm>
#include <functional>
#include <limits>

#include "decode/beacon.h"
#include "decode/channel_table.h"
#include "ui/byte_text.h"
#include "ui/limit_colours.h"

namespace korvel {

namespace {

// Below this many new rows a sorted table takes each by a binary search;
// above it sorting everything again is cheaper than moving the rows after
// every insertion.
constexpr std::size_t kInsertLimit = 4096;

// One entry of the fast sort: the record's key, already negated for descending order, beside the
// record number that breaks ties.
struct SortKey {
  double key;
  std::int32_t record;
};

}  // namespace

HistoryTableModel::HistoryTableModel(const RecordStore& records, const HistoryIndex& index,
                                     const TextLocale& locale, QObject* parent)
    : QAbstractTableModel(parent), records_(records), index_(index), locale_(locale) {}

// A flat table: only the invisible root has rows and columns.
int HistoryTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int HistoryTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QString HistoryTableModel::ChannelHeader(int channel) {
  const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
  const QString caption = FromBytes(c.caption);
  return c.unit.empty() ? caption : caption + " [" + FromBytes(c.unit) + "]";
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal headers have texts. The # column gives a short display text and a longer
  // tooltip; every other column gives the same text for both.
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  switch (section) {
    case kNumberColumn: return role == Qt::DisplayRole ? QString("#") : QString("Record number");
    case kTimeColumn: return QString("Reception time");
    case kPathColumn: return QString("Path");
    default: break;
  }
  const int channel = ChannelOfColumn(section);
  return channel < 0 ? QVariant() : QVariant(ChannelHeader(channel));
}

// A row outside the table yields 0, which data treats as no record. With order_ empty, the mapping
// is plain arithmetic: row 0 is record 1.
int HistoryTableModel::RecordOfRow(int row) const {
  if (row < 0 || row >= rows_) return 0;
  if (order_.empty()) return row + 1;
  return order_[static_cast<std::size_t>(row)];
}

int HistoryTableModel::RowOfRecord(int record) const {
  if (record < 1 || record > rows_) return -1;
  // Without a permutation the lookup is arithmetic. With one, it is a linear search, so its cost
  // grows with the row count.
  if (order_.empty()) return record - 1;
  const auto found = std::find(order_.begin(), order_.end(), record);
  return found == order_.end() ? -1 : static_cast<int>(found - order_.begin());
}

QVariant HistoryTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int record = RecordOfRow(index.row());
  // A load may have emptied the index since the view last asked for rows.
  if (record < 1 || record > index_.Published()) return {};
  const int column = index.column();
  const int channel = ChannelOfColumn(column);
  switch (role) {
    case Qt::DisplayRole: {
      const TelemetryRecord& r = records_.At(record);
      if (column == kNumberColumn) return QString::number(record);
      if (column == kTimeColumn) return FromBytes(r.RxTime.view());
      if (column == kPathColumn) return FromBytes(r.Path.view());
      const auto c = static_cast<std::size_t>(channel);
      // Only channel columns reach this point, since the three other columns returned above; the
      // value is formatted by the channel's display form and the locale.
      return FromLocaleText(DisplayText(ChannelTable[c], r.Value[channel], locale_));
    }
    case Qt::TextAlignmentRole:
      // Numbers and channel values are right-aligned; time and path are left-aligned.
      if (column == kNumberColumn || channel >= 0) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole: {
      if (channel < 0) return {};
      // The limit level of this one value picks the colour; an invalid colour means no background
      // at all.
      const QColor colour = LimitBackground(index_.CurrentLimits().Level(channel, records_.At(record).Value[channel]));
      return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
    }
    default:
      return {};
  }
}

// Descending order negates the numeric key instead of swapping the arguments. Ties therefore
// always fall back to ascending record number, and equal keys keep record order in both
// directions. Paths compare as bytes, with the same record-number tie-break.
bool HistoryTableModel::Before(std::int32_t a, std::int32_t b) const {
  const bool ascending = sort_order_ == Qt::AscendingOrder;
  if (sort_column_ == kPathColumn) {
    const std::string_view pa = records_.At(a).Path.view();
    const std::string_view pb = records_.At(b).Path.view();
    if (pa != pb) return ascending ? pa < pb : pb < pa;
    return a < b;
  }
  const auto key = [&](std::int32_t record) -> double {
    if (sort_column_ == kTimeColumn) {
      const std::optional<std::int64_t> seconds = index_.Seconds(record);
      if (!seconds) return std::numeric_limits<double>::infinity();  // last either way
      return ascending ? static_cast<double>(*seconds) : -static_cast<double>(*seconds);
    }
    // For the # column the key is the record number itself.
    const double value = sort_column_ == kNumberColumn ? record : records_.At(record).Value[ChannelOfColumn(sort_column_)];
    return ascending ? value : -value;
  };
  const double ka = key(a);
  const double kb = key(b);
  return ka < kb || (ka == kb && a < b);
}

void HistoryTableModel::SortTail(std::size_t from) {
  const auto begin = order_.begin() + static_cast<std::ptrdiff_t>(from);
  const auto less = [this](std::int32_t a, std::int32_t b) { return Before(a, b); };
  // Binary insertion is used only when sorted rows already exist and there are at most
  // kInsertLimit new ones. For example, 10 new rows after a million sorted ones take 10 searches
  // and 10 shifts of the vector. Starting from 0, or with more new rows, the whole of order_ is
  // sorted again.
  if (from > 0 && order_.size() - from <= kInsertLimit) {
    // A few new rows: each goes where it belongs among the sorted ones.
    std::vector<std::int32_t> tail(begin, order_.end());
    order_.erase(begin, order_.end());
    for (const std::int32_t record : tail) {
      order_.insert(std::upper_bound(order_.begin(), order_.end(), record, less), record);
    }
    return;
  }
  // Paths are strings of varying length, so they sort through Before instead of an array of
  // numeric keys.
  if (sort_column_ == kPathColumn) {
    std::sort(order_.begin(), order_.end(), less);
    return;
  }
  // The keys side by side with their records: the sort then reads memory in
  // order instead of a record per comparison.
  std::vector<SortKey> keys;
  keys.reserve(order_.size());
  const bool ascending = sort_order_ == Qt::AscendingOrder;
  const int channel = ChannelOfColumn(sort_column_);
  for (const std::int32_t record : order_) {
    double key;
    if (sort_column_ == kTimeColumn) {
      const std::optional<std::int64_t> seconds = index_.Seconds(record);
      key = seconds ? static_cast<double>(*seconds) : std::numeric_limits<double>::infinity();
    } else if (sort_column_ == kNumberColumn) {
      key = record;
    } else {
      key = records_.At(record).Value[channel];
    }
    // Descending order negates every key except infinity, so records without a time stay last.
    // Times 100 and 200 become -100 and -200, and 200 sorts first.
    if (!ascending && key != std::numeric_limits<double>::infinity()) key = -key;
    keys.push_back({key, record});
  }
  std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
    // Ties broken by record number give the same order that Before would.
    return a.key < b.key || (a.key == b.key && a.record < b.record);
  });
  for (std::size_t i = 0; i < keys.size(); ++i) order_[i] = keys[i].record;
}

void HistoryTableModel::Rearrange(const std::function<void()>& change) {
  // Selections and the current cell stay on their records.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Each persistent index's record is noted before `change` runs, because RecordOfRow reads
  // order_, which `change` rewrites.
  const QModelIndexList before = persistentIndexList();
  std::vector<int> records_before;
  records_before.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& index : before) records_before.push_back(RecordOfRow(index.row()));
  change();
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    const int row = RowOfRecord(records_before[static_cast<std::size_t>(i)]);
    // An index whose record no longer has a row becomes invalid; the others keep their column on
    // the record's new row.
    after.append(row < 0 ? QModelIndex() : createIndex(row, before[i].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void HistoryTableModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kColumnCount) return;
  Rearrange([&] {
    sort_column_ = column;
    sort_order_ = order;
    order_.clear();
    if (Unsorted()) {
      // Ascending by number is the identity order, so order_ stays empty and its memory is given
      // back, which MemoryBytes then reports.
      order_.shrink_to_fit();  // record order needs no permutation
      return;
    }
    order_.resize(static_cast<std::size_t>(rows_));
    // Any other order starts from the permutation 1..rows_ and sorts it whole; SortTail(0) always
    // takes the full-sort path.
    for (int row = 0; row < rows_; ++row) order_[static_cast<std::size_t>(row)] = row + 1;
    SortTail(0);
  });
}

void HistoryTableModel::Refresh() {
  // Only records that the index has published and that the store also holds become rows.
  const int published = std::min(index_.Published(), records_.RecordCount());
  if (published < rows_) {
    // A new set of records: nothing of the old rows stays.
    beginResetModel();
    rows_ = published;
    order_.clear();
    if (!Unsorted()) {
      for (int record = 1; record <= rows_; ++record) order_.push_back(record);
      SortTail(0);
    }
    endResetModel();
    return;
  }
  // An unchanged count sends no signals at all.
  if (published == rows_) return;
  const int old_rows = rows_;
  // New rows first go in at the end in record order, so views see plain insertions. A sorted table
  // then moves them into place with a separate layout change.
  beginInsertRows({}, rows_, published - 1);
  rows_ = published;
  if (!Unsorted()) {
    for (int record = old_rows + 1; record <= published; ++record) order_.push_back(record);
  }
  endInsertRows();
  // Sorted: the new rows go from the end to their places among the old ones.
  if (!Unsorted()) Rearrange([&] { SortTail(static_cast<std::size_t>(old_rows)); });
}

void HistoryTableModel::LimitsChanged() {
  if (rows_ == 0) return;
  // Only channel columns can have a background, so only their cells, and only the background role,
  // are marked as changed.
  emit dataChanged(index(0, kFirstChannelColumn), index(rows_ - 1, kColumnCount - 1), {Qt::BackgroundRole});
}

}  // namespace korvel

#include "moc_history_table_model.cpp"
