#pragma once
// Reads an agreement text shipped next to the program.
#include <QString>

// The text up to its first zero byte, decoded as UTF-8. Throws IORangeException
// (notFoundMessage) when the file is missing and IORangeExceptionWithErrorCode
// (openMessage) when it cannot be opened; fileName is a constant text.
QString readAgreementText(const QString& path, const char* fileName, const char* notFoundMessage,
                          const char* openMessage);
