#pragma once

class QSharedMemory;

// Attaches to the flag segment and raises the restore request when a running program
// holds it; otherwise creates it, and the caller stays attached for as long as it runs.
// Either way the start goes on. Returns true when a running program was found.
bool raiseOrCreateInstanceFlag(QSharedMemory& flag);

// The start that holds the installation: creates the flag segment and stays
// attached while it runs. A segment that exists already (left by a program of
// the installation that ended without removing it) is left as it is: the
// running program still reads the requests made in it.
// Returns true when the segment was created.
bool createInstanceFlag(QSharedMemory& flag);
