#pragma once
// The text a run ends with, which the report gets, and the key the front ends
// look it up by (its blanks as "_") among the user-interface texts.
#include <QString>
#include <QStringList>

namespace larkspan {
namespace processor {

constexpr const char* kFinishSuccessful = "Retranslation successful";
constexpr const char* kFinishUpToDate = "All files are up-to-date";
constexpr const char* kFinishNewFormat = "New bases description detected. Please, update you version of Larkspan";
constexpr const char* kFinishCancelled = "Operation_cancelled";

// The new-format warning first; then by the result, else the task's message.
QString FinishText(bool newFormatWarning, int result, const QString& message);
QString FinishKey(QString text);
// Every finish text of the host's own (the update task's messages besides).
QStringList HostFinishTexts();

}  // namespace processor
}  // namespace larkspan
