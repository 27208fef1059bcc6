#pragma once

#include <QFont>

// The font every widget class gets: "MS Shell Dlg 2" at 12 pixels.
QFont makeApplicationFont();
