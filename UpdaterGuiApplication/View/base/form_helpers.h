#pragma once
// Small pieces shared by the forms built in code.
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>

// The window title and the small window icon of every dialog.
inline const QString kProductTitle = QStringLiteral("Quorvane Larkspan");
inline const QString kSmallIconPath = QStringLiteral(":/Icons/UPD_Images/ico_update_16.png");

// A spacer that grows along one direction only.
inline QSpacerItem* spacer(int w, int h, QSizePolicy::Policy policy)
{
    return new QSpacerItem(w, h, policy, QSizePolicy::Minimum);
}
