#include "run/exit_status.h"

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
        return code & 0xff;
    default:
        return kUnexpectedFailureStatus;
    }
}
