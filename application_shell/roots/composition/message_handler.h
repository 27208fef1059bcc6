#pragma once

#include <QString>
#include <QtGlobal>

class QMessageLogContext;

// Critical and fatal Qt messages go to standard output (fatal then aborts); the rest is dropped.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
