#pragma once
// The process exit status of the console program.
#include "outside/updater/update_results.h"

using updater::kUnexpectedFailureStatus;

// The status of the value the run ended with, or of the console's own code, as
// the result table of outside/updater/update_results.h gives it.
int consoleExitStatus(int code);
