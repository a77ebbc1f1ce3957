// The record browser: HScroll1 picks the record on show; ShowRecord makes
// its view, which the value boxes and the label row then show.
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "decode/channel_table.h"
#include "ui/byte_text.h"
#include "ui/channel_chart.h"
#include "export/tlm_report.h"
#include "ui/main_window.h"

namespace korvel {

namespace {

// A reception time's form; 'd' stands for a digit. 'T' may stand for the
// blank, as in ISO 8601 texts.
constexpr std::string_view kTimeForm = "dddd-dd-dd dd:dd:dd";

bool HasTimeForm(std::string_view text) {
  if (text.size() > kTimeForm.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char want = kTimeForm[i];
    if (want == 'd' ? (c < '0' || c > '9') : !(c == want || (i == 10 && c == 'T'))) return false;
  }
  return true;
}

int Field(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// A time typed by the user: whole fields from the year and month on, each
// within its range. The result has a blank between date and time, so that
// it compares as text with the records' times.
std::optional<std::string> TypedTime(std::string_view text) {
  constexpr std::size_t kFieldEnds[] = {7, 10, 13, 16, 19};
  if (std::find(std::begin(kFieldEnds), std::end(kFieldEnds), text.size()) == std::end(kFieldEnds) ||
      !HasTimeForm(text)) {
    return std::nullopt;
  }
  struct Range {
    std::size_t at;
    int low;
    int high;
  };
  constexpr Range kRanges[] = {{5, 1, 12}, {8, 1, 31}, {11, 0, 23}, {14, 0, 59}, {17, 0, 59}};
  for (const Range& range : kRanges) {
    if (range.at >= text.size()) break;
    const int value = Field(text, range.at);
    if (value < range.low || value > range.high) return std::nullopt;
  }
  std::string time(text);
  if (time.size() > 10) time[10] = ' ';
  return time;
}

}  // namespace

GoToTarget FindGoToTarget(const RecordStore& records, const QString& typed) {
  const int count = records.RecordCount();
  if (count == 0) return {0, "no records loaded"};
  const QString text = typed.trimmed();
  const QString range = QString("1 to %1").arg(count);
  if (text.isEmpty()) return {0, "enter a record number (" + range + ") or a reception time"};

  QString digits = text.startsWith('#') ? text.mid(1) : text;
  const auto is_digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  if (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), is_digit)) {
    while (digits.size() > 1 && digits.front() == u'0') digits.remove(0, 1);
    const int number = digits.size() <= 9 ? digits.toInt() : 0;  // more digits: far beyond any count
    if (number >= 1 && number <= count) return {number, {}};
    return {0, "there is no record " + digits + ": the records are numbered " + range};
  }

  const std::optional<std::string> time = TypedTime(text.toLatin1().toStdString());
  if (!time || text.size() != static_cast<qsizetype>(time->size())) {
    return {0, "\"" + text + "\" is neither a record number (" + range +
                  ") nor a reception time (YYYY-MM-DD HH:MM:SS, or its beginning such as YYYY-MM-DD)"};
  }
  int best = 0;
  std::array<char, 19> best_time{};
  for (int position = 1; position <= count; ++position) {
    const std::string_view rx = records.At(position).RxTime.view();
    if (rx.size() != kTimeForm.size() || !HasTimeForm(rx)) continue;
    std::array<char, 19> own{};
    std::copy(rx.begin(), rx.end(), own.begin());
    own[10] = ' ';
    const std::string_view own_view(own.data(), own.size());
    if (own_view < *time) continue;
    if (best == 0 || own_view < std::string_view(best_time.data(), best_time.size())) {
      best = position;
      best_time = own;
    }
  }
  if (best == 0) return {0, "no record was received at or after " + QString::fromLatin1(time->c_str())};
  return {best, {}};
}

// Go to: one field for a record number or a reception time. It is a window
// of its own, so the keys typed into it stay there: the main window's
// record keys do not reach it. A text that leads nowhere keeps it open with
// the reason below the field.
class GoToDialog : public QDialog {
 public:
  GoToDialog(QWidget* parent, std::function<QString(const QString&)> go)
      : QDialog(parent), go_(std::move(go)) {
    setObjectName("GoToDialog");
    setWindowTitle("Go to");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    hint_ = new QLabel(this);
    hint_->setObjectName("GoToHint");
    field_ = new QLineEdit(this);
    field_->setObjectName("GoToField");
    hint_->setBuddy(field_);
    message_ = new QLabel(this);
    message_->setObjectName("GoToMessage");
    message_->setWordWrap(true);
    QPalette red = message_->palette();
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    message_->setPalette(red);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("&Go");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(hint_);
    layout->addWidget(field_);
    layout->addWidget(message_);
    layout->addWidget(buttons);
  }

  void Open(int count) {
    hint_->setText(QString("&Record number (1 to %1) or reception time\n"
                           "(YYYY-MM-DD HH:MM:SS, or its beginning such as YYYY-MM-DD):")
                       .arg(count));
    message_->clear();
    message_->hide();
    adjustSize();
    field_->selectAll();
    open();
    field_->setFocus();
  }

  void accept() override {
    const QString why = go_(field_->text());
    if (why.isEmpty()) {
      QDialog::accept();
      return;
    }
    message_->setText(why);
    message_->show();
    adjustSize();  // room for the reason's lines
    field_->selectAll();
    field_->setFocus();
  }

 private:
  std::function<QString(const QString&)> go_;
  QLabel* hint_ = nullptr;
  QLineEdit* field_ = nullptr;
  QLabel* message_ = nullptr;
};

void MainWindow::GoToRecord(int number) {
  if (LoadRunning() || number < 1 || number > state_.engine.Records().RecordCount()) return;
  record_scroll_->setValue(number);
}

void MainWindow::GoTo() {
  if (LoadRunning()) return;
  const int count = state_.engine.Records().RecordCount();
  if (count == 0) {
    SetStatus("Go to: no records loaded");
    return;
  }
  if (go_to_dialog_ == nullptr) {
    go_to_dialog_ = new GoToDialog(this, [this](const QString& text) {
      const GoToTarget target = FindGoToTarget(state_.engine.Records(), text);
      if (target.record == 0) return target.message;
      GoToRecord(target.record);
      return QString();
    });
  }
  go_to_dialog_->Open(count);
}

void MainWindow::ScrollChanged() {
  const int count = state_.engine.Records().RecordCount();
  if (count == 0) {
    // No record 0: the bar rests at 1, disabled, and nothing of an earlier
    // load is left to pass for a record of this one.
    const QSignalBlocker blocker(record_scroll_);
    record_scroll_->setRange(1, 1);
    record_scroll_->setEnabled(false);
    ShowNoRecord();
    return;
  }
  record_scroll_->setEnabled(true);
  // A smaller maximum moves the position to it, which runs this again.
  record_scroll_->setMaximum(count);
  record_counter_->setText(QString("#%1 / %2").arg(record_scroll_->value()).arg(record_scroll_->maximum()));
  ShowRecord();
}

bool MainWindow::StepRecords(const QKeyEvent& key) {
  if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;  // Shift+Left selects
  const int count = state_.engine.Records().RecordCount();
  const int position = record_scroll_->value();
  const int page = std::max(1, count / 10);
  int target = 0;
  switch (key.key()) {
    case Qt::Key_Left: target = position - 1; break;
    case Qt::Key_Right: target = position + 1; break;
    case Qt::Key_PageUp: target = position - page; break;
    case Qt::Key_PageDown: target = position + page; break;
    case Qt::Key_Home: target = 1; break;
    case Qt::Key_End: target = count; break;
    default: return false;
  }
  if (count > 0 && !LoadRunning()) record_scroll_->setValue(std::clamp(target, 1, count));
  return true;
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (!StepRecords(*event)) QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The record keys act wherever the focus is: before a value box moves its
  // cursor, a button the group's check or the scroll bar by its own steps.
  // The chart keeps its own keys (Home: all rows) while it has the focus.
  if (event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (watched == chart_ && ChannelChart::TakesKey(key)) return QMainWindow::eventFilter(watched, event);
    if (StepRecords(key)) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::ShowNoRecord() {
  shown_ = ViewOfRecord(nullptr, state_.locale);
  ShowView();
  record_counter_->clear();
  chart_->ShowRecord(0);
  PaintValueBoxes();
  emit recordShown(0);
}

void MainWindow::ShowRecord() {
  const RecordStore& records = state_.engine.Records();
  const int position = record_scroll_->value();
  if (position < 1 || position > records.RecordCount()) return;  // nothing to show
  shown_ = ViewOfRecord(&records.At(position), state_.locale);
  ShowView();
  chart_->ShowRecord(position);
  PaintValueBoxes();
  emit recordShown(position);
}

}  // namespace korvel
