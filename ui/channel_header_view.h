// The history table's column headers: a click sorts, as any header's does;
// a channel's header dragged away carries the channel (kChannelMimeType),
// so that it can be dropped onto the charts.
#pragma once

#include <QHeaderView>
#include <QPoint>

namespace korvel {

class ChannelHeaderView : public QHeaderView {
  Q_OBJECT
 public:
  explicit ChannelHeaderView(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Near a section's edge a press resizes the column instead.
  bool OnEdge(int x) const;

  QPoint press_;
  int pressed_channel_ = -1;
};

}  // namespace korvel
