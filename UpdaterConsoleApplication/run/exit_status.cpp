#include "run/exit_status.h"

#include "outside/updater/update_results.h"

int consoleExitStatus(int code)
{
    switch (code) {
    case 0:
    case 1:
    case -1:
    case -2:
    case -3:
    case -4:
    case 250:
    case 251:
    case 253:
    case updater::kRunNewFormat:
    case updater::kRunBusy:
    case updater::kRunInternal:
        return code & 0xff;
    default:
        return kUnexpectedFailureStatus;
    }
}
