/*
 * Asks for a value range in a modal dialog and checks it. ReadValueRange turns two texts into a
 * range or a problem message. AskValueRange runs the dialog, checks the entries again on each OK,
 * and closes only when the check passes.
 */
#include "ui/history_pane_range.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

namespace korvel {

RangeAnswer ReadValueRange(const QString& low, const QString& high, const QLocale& locale) {
  bool low_ok = false;
  bool high_ok = false;
  // Both texts are trimmed and then parsed in the dialog's locale, so a locale with a decimal
  // comma reads " 1,5" as 1.5.
  const double low_value = locale.toDouble(low.trimmed(), &low_ok);
  const double high_value = locale.toDouble(high.trimmed(), &high_ok);
  if (!low_ok || !std::isfinite(low_value)) return {std::nullopt, QObject::tr("Low is no number.")};
  if (!high_ok || !std::isfinite(high_value)) return {std::nullopt, QObject::tr("High is no number.")};
  // Checked only after both parse. This also refuses equal bounds: 5 and 5 gives "Low must be
  // below high."
  if (!(low_value < high_value)) return {std::nullopt, QObject::tr("Low must be below high.")};
  return {QCPRange(low_value, high_value), {}};
}

std::optional<QCPRange> AskValueRange(QWidget* parent, const QString& title, const QCPRange& current) {
  QDialog dialog(parent);
  dialog.setObjectName("valueRangeDialog");
  dialog.setWindowTitle(QObject::tr("Value range of %1").arg(title));
  const QLocale locale = dialog.locale();
  // The shortest form that reads back to the same double, so pressing OK without edits returns the
  // current range.
  auto* low = new QLineEdit(locale.toString(current.lower, 'g', QLocale::FloatingPointShortest), &dialog);
  auto* high = new QLineEdit(locale.toString(current.upper, 'g', QLocale::FloatingPointShortest), &dialog);
  low->setObjectName("lowEdit");
  high->setObjectName("highEdit");
  auto* problem = new QLabel(&dialog);
  problem->setObjectName("rangeProblem");
  problem->setStyleSheet("color: #b00000");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  auto* form = new QFormLayout(&dialog);
  form->addRow(QObject::tr("&Low:"), low);
  form->addRow(QObject::tr("&High:"), high);
  form->addRow(problem);
  form->addRow(buttons);
  std::optional<QCPRange> answer;
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // A bad entry shows its problem and leaves the dialog open. A good one clears the label, since
  // its problem is empty, then stores the range and accepts.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    const RangeAnswer read = ReadValueRange(low->text(), high->text(), locale);
    problem->setText(read.problem);
    if (!read.range) return;
    answer = read.range;
    dialog.accept();
  });
  // Cancel, or closing the dialog any other way, gives nullopt.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return answer;
}

}  // namespace korvel
