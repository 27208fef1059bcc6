/*
 * Picks the text a run ends with and turns it into a lookup key. A new-format warning outranks any
 * result; a changed or up-to-date result gets the host's fixed text, and anything else keeps the
 * task's message.
 */
#include "processor/run/finish_text.h"

namespace larkspan {
namespace processor {

QString FinishText(bool newFormatWarning, int result, const QString& message)
{
    if (newFormatWarning)
        return QString::fromLatin1(kFinishNewFormat);
    if (result == updater::kRunChanged)
        return QString::fromLatin1(kFinishSuccessful);
    if (result == updater::kRunUpToDate)
        return QString::fromLatin1(kFinishUpToDate);
    return message;
}

QString FinishKey(QString text)
{
    // Only blanks are replaced: "a b" gives "a_b".
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    return text;
}

QStringList HostFinishTexts()
{
    return {QString::fromLatin1(kFinishSuccessful), QString::fromLatin1(kFinishUpToDate),
            QString::fromLatin1(kFinishNewFormat), QString::fromLatin1(kFinishCancelled)};
}

}  // namespace processor
}  // namespace larkspan
