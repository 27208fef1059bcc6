/*
 * Qt message handler that prints critical and fatal messages to standard output and ignores the
 * other message types.
 */
#include "composition/message_handler.h"

#include <cstdio>
#include <cstdlib>

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg) {
        std::fprintf(stdout, "Critical: %s\n", message.toLocal8Bit().constData());
        std::fflush(stdout);
    } else if (type == QtFatalMsg) {
        std::fprintf(stdout, "Fatal: %s\n", message.toLocal8Bit().constData());
        // The flush comes before abort, so the text is not lost in the buffer.
        std::fflush(stdout);
        std::abort();
    }
}
