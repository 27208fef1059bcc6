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

bool isProxyPort(int port)
{
    return port >= kLowestProxyPort && port <= kHighestProxyPort;
}

QString refusedStoredValue(const QString& key, const QVariant& stored)
{
    if (key != QLatin1String(kProxyPortKey))
        return QString();
    // Read as the setting reads it: a text that is no number would be 0.
    bool number = false;
    const int port = stored.toInt(&number);
    if (number && isProxyPort(port))
        return QString();
    // A port of 16 bits only: cut to them, 99999 would reach the proxy as another port.
    return QStringLiteral("the proxy port %1 (%2), which is not between %3 and %4")
        .arg(storedText(stored), key)
        .arg(kLowestProxyPort)
        .arg(kHighestProxyPort);
}
