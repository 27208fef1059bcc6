#pragma once

class QSharedMemory;

// The start that holds the installation: creates the flag segment and stays
// attached while it runs. A segment that exists already (left by a program of
// the installation that ended without removing it) is left as it is: the
// running program still reads the requests made in it.
// Returns true when the segment was created.
bool createInstanceFlag(QSharedMemory& flag);

// A start that finds the installation held: raises the restore request in the
// running window's segment. The window makes its segment right after it takes the
// installation, so the segment is waited for up to waitMs. Returns false when there
// is none: no window runs (a console run holds the installation).
bool raiseInstanceFlag(QSharedMemory& flag, int waitMs);
