/*
 * Builds the application font; the later setters replace the constructor's Tahoma family and
 * 12-point size.
 */
#include "entry/application_font.h"

QFont makeApplicationFont()
{
    QFont font(QStringLiteral("Tahoma"), 12);
    font.setFamily(QStringLiteral("MS Shell Dlg 2"));
    font.setPixelSize(12);
    return font;
}
