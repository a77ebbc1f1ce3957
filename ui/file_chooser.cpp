/*
 * Builds the open dialog that DialogFileChooser shows, and runs the save dialog. When the dialog
 * has its own tree view, each column's width is measured from the view's fonts against sample
 * texts, and the window is then widened to hold the sidebar and columns, within nine tenths of the
 * screen. A dialog without that view keeps its own size. ChooseFiles reports an empty selection as
 * a cancel.
 */
#include "ui/file_chooser.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QTreeView>
#include <algorithm>

namespace korvel {

namespace {

// Room for each column of the detail view, in pixels: its widest usual
// text, the name with its icon, and the gaps the view keeps.
constexpr int kIconRoom = 28;
// Added once to each column's measured width in the room lambda below.
constexpr int kCellGaps = 24;

}  // namespace

QString OpenDialogTitle(const QString& filters) {
  // Both checks ignore case, so "*.CSV" counts too. A filter list offering both kinds gets the
  // KISS title.
  const bool csv = filters.contains("*.csv", Qt::CaseInsensitive);
  const bool kiss = filters.contains("*.kss", Qt::CaseInsensitive);
  return csv && !kiss ? QString("Open SatNOGS CSV export") : QString("Open KISS capture");
}

std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, const QString& filters) {
  auto dialog = std::make_unique<QFileDialog>(parent, OpenDialogTitle(filters), QString(), filters);
  dialog->setObjectName("OpenDialog");
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setViewMode(QFileDialog::Detail);

  // Without a child named "treeView" there are no columns to measure, so the dialog is returned
  // unsized.
  auto* view = dialog->findChild<QTreeView*>("treeView");
  if (view == nullptr) return dialog;  // the desktop's dialog
  const QFontMetrics metrics = view->fontMetrics();
  const QFontMetrics header_metrics = view->header()->fontMetrics();
  // A column's width is its header text plus 16, or its widest sample if that is wider, plus
  // kCellGaps. For example, a 40 px header and samples of 150 and 90 px give max(56, 150, 90) + 24
  // = 174.
  const auto room = [&](int column, std::initializer_list<QString> texts) {
    int widest = header_metrics.horizontalAdvance(
                     view->model()->headerData(column, Qt::Horizontal).toString()) + 16;  // the sort mark
    for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
    return widest + kCellGaps;
  };
  const QLocale locale = QLocale::system();
  // The sample has two-digit day, month, hour, minute and second, so the date column fits the
  // system's short format with many digits.
  const QString date = locale.toString(QDateTime(QDate(2019, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
  const int widths[] = {
      room(0, {"korvel-20190213-100000-2.kss", "satnogs-export-2019-02.csv"}) + kIconRoom,
      room(1, {"1023.99 KiB", "999.9 MiB"}),
      room(2, {"kss File", "csv File", "Folder"}),
      room(3, {date}),
  };
  QHeaderView* header = view->header();
  header->setStretchLastSection(false);
  int total = 0;
  // The header's count bounds the loop, so a view with fewer sections is not resized past its end,
  // and total sums only the columns that were set.
  for (int column = 0; column < 4 && column < header->count(); ++column) {
    header->resizeSection(column, widths[column]);
    total += widths[column];
  }
  // The dialog as wide as its sidebar and the columns need, within the
  // screen.
  int sidebar = 0;
  if (auto* places = dialog->findChild<QWidget*>("sidebar")) sidebar = places->sizeHint().width();
  // The width is 80 px more than the sidebar and columns but at least 760, and the height is 480.
  // For example, a 150 px sidebar and 700 px of columns give 930 x 480.
  QSize size(std::max(sidebar + total + 80, 760), 480);
  if (const QScreen* screen = parent != nullptr ? parent->screen() : dialog->screen()) {
    // boundedTo keeps the smaller of each dimension, so a 1280x720 available area caps the size at
    // 1152x648.
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  }
  dialog->resize(size);
  return dialog;
}

QString FileChooser::ChooseSaveFile(QWidget* parent, const QString& title, const QString& suggested,
                                   const QString& filters) {
  return QFileDialog::getSaveFileName(parent, title, suggested, filters);
}

ChooserResult DialogFileChooser::ChooseFiles(QWidget* parent, const QString& filters) {
  ChooserResult result;
  const std::unique_ptr<QFileDialog> dialog = MakeOpenDialog(parent, filters);
  // An accepted dialog with no files, like a rejected one, leaves paths empty and is reported as
  // kCancelled.
  if (dialog->exec() == QDialog::Accepted) result.paths = dialog->selectedFiles();
  result.outcome = result.paths.isEmpty() ? ChooserResult::Outcome::kCancelled
                                          : ChooserResult::Outcome::kChosen;
  return result;
}

}  // namespace korvel
