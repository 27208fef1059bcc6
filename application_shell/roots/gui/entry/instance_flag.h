#pragma once

#include <QString>

class QSharedMemory;

// Key of the one-byte segment through which a later start asks the running program
// to show its main window again.
inline const QString SingleInstanceKey = QStringLiteral("UPDATER_UPD");

// Attaches to the flag segment and raises the restore request when a running program
// holds it; otherwise creates it, and the caller stays attached for as long as it runs.
// Either way the start goes on. Returns true when a running program was found.
bool raiseOrCreateInstanceFlag(QSharedMemory& flag);

// The start that holds the installation: creates the flag segment and stays
// attached while it runs. A segment that exists already belongs to a program of
// another installation (the key is one per machine): it is left alone, so that
// starting this installation never brings that program's window up.
// Returns true when the segment was created.
bool createInstanceFlag(QSharedMemory& flag);
