#pragma once

#include <QString>

// Style sheets that the component selection dialog applies in code.
namespace applications_view_styles
{
// A page's scroll area.
inline const QString PageStyle = QStringLiteral("background-color:white;");
// A page's vertical scroll bar.
inline const QString ScrollBarStyle = QStringLiteral(
    "background-color:#cccccc;scrollbar-3dlight-color: #0000FF;scrollbar-arrow-color: #0000FF;"
    "scrollbar-track-color: #0000FF;scrollbar-darkshadow-color: #0000FF;");
// A group's header label.
inline const QString GroupHeaderStyle = QStringLiteral(
    "margin-right:5px; font-family:Tahoma; font-size: 12px;background-color: qlineargradient(spread:pad, "
    "x1:0, y1:1, x2:0, y2:0, stop:0 rgba(205, 205,205, 255), stop:1 rgba(255,255,255, 255));border: 1px;"
    "border-color: rgba(230, 230,230);padding:2px;width:441px;margin-right:5px;");
// A group's block.
inline const QString GroupBlockStyle =
    QStringLiteral("font-family: Tahoma; font-size: 12px; text-align: left; color: Black;");
// A component's check box.
inline const QString ComponentBoxStyle =
    QStringLiteral("font-family: Tahoma; font-size: 12px;text-align: left;color: Black;");
} // namespace applications_view_styles
