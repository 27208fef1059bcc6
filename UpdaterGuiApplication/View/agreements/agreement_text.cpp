#include "agreements/agreement_text.h"

#include <QFile>

#include "exceptions/exceptions.h"

QString readAgreementText(const QString& path, const char* fileName, const char* notFoundMessage,
                          const char* openMessage)
{
    QFile file(path);
    if (!file.exists())
        throw IORangeException(CharRange(notFoundMessage), CharRange(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw IORangeExceptionWithErrorCode(CharRange(openMessage), CharRange(fileName), static_cast<int>(file.error()));
    const QByteArray bytes = file.readAll();
    file.close();
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}
