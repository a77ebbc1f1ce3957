// What a live reception in the window holds: the socket on the UI thread,
// the timers and the core's reception with its sink and capture.
#pragma once

#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <optional>

#include "input/capture_file.h"
#include "input/frame_sink.h"
#include "input/tnc_reception.h"
#include "ui/main_window.h"

namespace korvel {

struct MainWindow::LiveSession {
  LiveSession(DecodingState& decoding, LoadSession& load, std::string capture_path)
      : capture(std::move(capture_path)),
        sink(decoding, load.counters, load.keep_log ? &load.log : nullptr),
        reception(sink, &capture) {}

  QString host;
  int port = 0;
  CaptureFile capture;
  FrameSink sink;
  TncReception reception;
  QPointer<QTcpSocket> socket;
  bool connected = false;  // the socket's connection was made
  QTimer retry;            // the wait before the next attempt
  QTimer connect_timeout;
  QTimer plot;             // new rows reach the chart at most this often
  QString down;            // the status while the link is down; empty while up
  QString Address() const { return host.contains(':') ? "[" + host + "]:" + QString::number(port)
                                                       : host + ":" + QString::number(port); }
};

}  // namespace korvel
