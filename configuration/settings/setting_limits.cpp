#include "settings/setting_limits.h"

#include <QStringList>

namespace {

const char* const kProxyPortKey = "ConnectionSettings/PortProxyServer";

QString storedText(const QVariant& stored)
{
    if (stored.userType() == QMetaType::QStringList)
        return stored.toStringList().join(QLatin1Char(','));
    return stored.toString();
}

} // namespace

bool isProxyPort(qlonglong port)
{
    return port >= kLowestProxyPort && port <= kHighestProxyPort;
}

QString refusedStoredValue(const QString& key, const QVariant& stored)
{
    if (key != QLatin1String(kProxyPortKey))
        return QString();
    // Read whole: the setting's own reading would cut a longer number to its low
    // 32 bits (2^32 + 25762 to 25762), and a text that is no number to 0.
    bool number = false;
    const qlonglong port = stored.toLongLong(&number);
    if (number && isProxyPort(port))
        return QString();
    // A port of 16 bits only: cut to them, 99999 would reach the proxy as another port.
    return QStringLiteral("the proxy port %1 (%2), which is not between %3 and %4")
        .arg(storedText(stored), key)
        .arg(kLowestProxyPort)
        .arg(kHighestProxyPort);
}
