/*
 * Builds the fixed-size Info window: a title, credits, a framed version line, underlined blue
 * contact labels, a grey word-wrapped disclaimer, and a picture on the right. Every position and
 * size is given in twips, and Px turns it into pixels. Esc closes the window, and WA_DeleteOnClose
 * deletes it on close.
 */
#include "ui/info_window.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>

#include "ui/artwork.h"

namespace korvel {

namespace {

// Twips, as the layout is measured, to pixels at 96 dpi.
constexpr int Px(int twips) { return twips / 15; }

// With a width, the label gets exactly that box, and the height (255 twips by default, 17 px)
// counts only then. Without a width, the label is placed and sized to its text. A font set later
// needs another adjustSize.
QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                 int width = 0, int height = 255) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  if (width > 0) {
    label->setGeometry(Px(left), Px(top), Px(width), Px(height));
  } else {
    label->move(Px(left), Px(top));
    label->adjustSize();
  }
  return label;
}

// A point size that is not whole is allowed: 8.25 and 13.5 are used below.
QFont Font(const char* family, double points, bool bold = false) {
  QFont font(family);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace

// The version number and the build date joined as one line, the build date in parentheses.
QString VersionLine() {
  return QString("Version ") + kVersionNumber + "    (" + kBuildDate + ")";
}

InfoWindow::InfoWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("Info");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Info");
  setWindowIcon(WindowIcon());
  // setWindowFlags replaces the flags given in the constructor. These leave a title bar with only
  // a close button, and the Windows hint asks for a dialog frame that cannot be resized.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  // 8685 and 5205 twips give 579 × 347 pixels, since Px divides by 15.
  setFixedSize(Px(8685), Px(5205));
  // Without auto-fill, the palette's white Window colour below would not be painted behind the
  // labels.
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);

  AddLabel(this, "Label1", "KORVEL Telemetry Decoder", 120, 120, 3855, 375)
      ->setFont(Font("MS Sans Serif", 13.5));
  AddLabel(this, "Credit1", "Written for the radio amateurs who receive KORVEL,", 120, 600);
  AddLabel(this, "Credit2", "by the KORVEL ground segment volunteers.", 120, 840);
  QLabel* credit = AddLabel(this, "Credit3", "Free software: share it and improve it.", 120, 1080);
  credit->setFont(Font("MS Sans Serif", 8.25, true));
  // AddLabel sized the label for the default font, so it is sized again for the bold one.
  credit->adjustSize();

  auto* frame = new QFrame(this);
  frame->setObjectName("Frame1");
  frame->setFrameShape(QFrame::Box);
  frame->setGeometry(Px(120), Px(1440), Px(3375), Px(615));
  // The label's position is in the frame's coordinates: 120 twips (8 px) inside its edge.
  auto* version = AddLabel(frame, "Label2", VersionLine(), 120, 240, 3135, 255);
  version->setAlignment(Qt::AlignCenter);

  QFont link = Font("MS Sans Serif", 8.25);
  link.setUnderline(true);
  QPalette blue = palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
  AddLabel(this, "Contact1Caption", "Web:", 120, 2280);
  auto* web = AddLabel(this, "Contact1", "korvel.example.org", 1080, 2280);
  AddLabel(this, "Contact2Caption", "Mail:", 120, 2520);
  auto* mail = AddLabel(this, "Contact2", "telemetry@korvel.example.org", 1080, 2520);
  // Both labels are sized again after the underlined font is set, because AddLabel measured them
  // with the old one.
  for (QLabel* label : {web, mail}) {
    label->setFont(link);
    label->setPalette(blue);
    label->adjustSize();
  }

  auto* disclaimer = AddLabel(
      this, "Label11",
      "This program is provided as it is, without any warranty of any kind, express or "
      "implied, including fitness for a particular purpose and correctness of the decoded "
      "values. Its authors accept no liability for any damage or loss, direct or indirect, "
      "that arises from using it or from relying on what it shows. Use it at your own risk.",
      120, 2880, 5295, 2175);
  // The fixed box from AddLabel keeps the long text within 5295 × 2175 twips, and word wrap breaks
  // it to that width.
  disclaimer->setWordWrap(true);
  disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  disclaimer->setFont(Font("Arial", 8.25));
  QPalette grey = palette();
  grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
  disclaimer->setPalette(grey);

  auto* image = new QLabel(this);
  image->setObjectName("Image1");
  image->setGeometry(Px(5640), Px(120), Px(3000), Px(4710));
  // The label's size is already fixed by setGeometry, so the picture is made to fill exactly that
  // box.
  image->setPixmap(InfoPicture(image->size()));
}

void InfoWindow::keyPressEvent(QKeyEvent* event) {
  // The keypad bit is masked off, so Esc with no other modifier closes the window; any other key
  // goes to QWidget as usual.
  if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace korvel

#include "moc_info_window.cpp"
