#pragma once
// The process exit status of the console program.

// The statuses the console documents keep their value: 0, -1 (start-up failure
// or help), -2 (failure inside the run), -3 (no result), and the run's own
// results 1, -4, 250, 251 and 253, and the updater's -7 (newer index format),
// -8 (another run in the folder) and -9 (internal). Every other code (a framework result, an
// unknown run result) becomes kUnexpectedFailureStatus, so that no failure can
// read as success or as one of those.
constexpr int kUnexpectedFailureStatus = 70;

int consoleExitStatus(int code);
