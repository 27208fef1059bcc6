/*
 * Turns a run result or console code into the process exit status through the shared result table.
 */
#include "run/exit_status.h"

int consoleExitStatus(int code)
{
    return updater::ConsoleExitStatusOf(code);
}
