/*
 * Tests the Info window opened by the MnuInfo action: it is modeless, shows fixed texts and an
 * image, and exists at most once at a time. Closing or Escape only schedules its deletion, so each
 * check that window_->Info() has gone back to null first flushes DeferredDelete. Reopening after
 * that builds a fresh window with the same texts.
 */
#include "ui/info_window.h"

#include <QKeyEvent>

#include "window_fixture.h"

namespace korvel::testing {
namespace {

using InfoWindowTest = WindowTest;

TEST_F(InfoWindowTest, OneModelessWindowWithTheVersionLine) {
  Action("MnuInfo")->trigger();
  InfoWindow* info = window_->Info();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->isVisible());
  EXPECT_FALSE(info->isModal());
  EXPECT_EQ(info->windowTitle(), "Info");
  EXPECT_EQ(info->size(), QSize(579, 347));
  EXPECT_EQ(info->findChild<QLabel*>("Label1")->text(), "KORVEL Telemetry Decoder");
  EXPECT_EQ(info->findChild<QLabel*>("Label2")->text(), "Version 0.1    (13 Feb 2019)");
  EXPECT_FALSE(info->findChild<QLabel*>("Label11")->text().isEmpty());
  EXPECT_FALSE(info->findChild<QLabel*>("Image1")->pixmap().isNull());
  // A second trigger while the window is open must hand back the same window, not build another.
  Action("MnuInfo")->trigger();
  EXPECT_EQ(window_->Info(), info) << "no second copy";

  info->close();
  // close() only schedules deletion; flushing deferred deletes lets the main window's pointer drop
  // to null before the check.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window_->Info(), nullptr);
  Action("MnuInfo")->trigger();
  ASSERT_NE(window_->Info(), nullptr);
  EXPECT_EQ(window_->Info()->findChild<QLabel*>("Label2")->text(), "Version 0.1    (13 Feb 2019)");
  // The main window still works meanwhile.
  chooser_.Choose({Kiss("a.kss", 2)});
  OpenKissFiles();
  EXPECT_EQ(Records().RecordCount(), 2);
}

TEST_F(InfoWindowTest, EscClosesIt) {
  Action("MnuInfo")->trigger();
  InfoWindow* info = window_->Info();
  ASSERT_NE(info, nullptr);
  // A key other than Escape must leave the window open, so that only Escape closes it.
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(info, &other);
  EXPECT_TRUE(info->isVisible());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(info, &esc);
  EXPECT_FALSE(info->isVisible());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window_->Info(), nullptr);
}

TEST_F(InfoWindowTest, InfoBringsBackAMinimisedWindow) {
  Action("MnuInfo")->trigger();
  InfoWindow* info = window_->Info();
  ASSERT_NE(info, nullptr);
  // Minimising sets the state flag; triggering Info again must clear that flag and keep the window
  // visible.
  info->setWindowState(info->windowState() | Qt::WindowMinimized);
  Action("MnuInfo")->trigger();
  EXPECT_FALSE(info->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(info->isVisible());
}

}  // namespace
}  // namespace korvel::testing
