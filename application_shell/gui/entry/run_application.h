#pragma once

#include <functional>

class QNimbleContainer;

// Fills the container before anything is resolved.
using ServiceRegistration = std::function<void(QNimbleContainer*)>;

// The graphical program from the container to the shutdown of the update processor.
// Returns when the event loop has ended and the shutdown is done, or after the fatal
// error box has been closed. argc must outlive the call (the application keeps it).
void runApplication(int& argc, char** argv, const ServiceRegistration& registerServices);

// Runs the event loop until it ends with 0, or not at all once a termination signal has
// been handled. A std::exception that escapes it becomes a
// line of the report (a framework exception by its description) and the loop is entered
// again; anything else goes to the caller.
void runEventLoop(QNimbleContainer* container);
