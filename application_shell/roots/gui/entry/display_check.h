#pragma once

#include <QString>

// Why the program cannot reach a display, or an empty text when it can or when the
// platform is not X11's. Qt's X11 platform plugin ends the process with an abort
// and advice to reinstall when it finds no display; this asks first. A platform
// chosen in QT_QPA_PLATFORM (offscreen, Wayland, VNC, ...) is left to Qt.
QString missingDisplay();
