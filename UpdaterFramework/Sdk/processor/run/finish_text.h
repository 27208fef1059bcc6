#pragma once
// The text a run ends with, which the report gets, and the key the front ends
// look it up by (its blanks as "_") among the user-interface texts.
#include <QString>
#include <QStringList>

#include "outside/updater/update_results.h"

namespace larkspan {
namespace processor {

using updater::kFinishCancelled;
using updater::kFinishNewFormat;
using updater::kFinishSuccessful;
using updater::kFinishUpToDate;

// The new-format warning first; then by the result, else the task's message.
QString FinishText(bool newFormatWarning, int result, const QString& message);
QString FinishKey(QString text);
// Every finish text of the host's own (the update task's messages besides).
QStringList HostFinishTexts();

}  // namespace processor
}  // namespace larkspan
