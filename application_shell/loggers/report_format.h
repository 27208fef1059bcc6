#pragma once

#include <QString>

// Date-time format of the stamps of report lines.
inline const QString ReportDateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");
