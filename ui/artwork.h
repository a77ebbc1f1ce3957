// The program's pictures, drawn in code: the window icon of both windows
// and the picture of the Info window.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace korvel {

// A small cube satellite with two antennas and a beacon wave.
QIcon WindowIcon();

// The Info window's picture: the satellite over the earth's limb, with a
// ground station receiving its beacon.
QPixmap InfoPicture(const QSize& size);

}  // namespace korvel
