#pragma once

#include <functional>

class QNimbleContainer;

// Fills the container before anything is resolved.
using ServiceRegistration = std::function<void(QNimbleContainer*)>;

// Exit status of a run that ended with the fatal error box.
constexpr int kSystemErrorStatus = 1;
// Exit status of a start without a display to show the windows on.
constexpr int kNoDisplayStatus = 69;
// Exit status of a start that another program holding the installation keeps from
// running, as the console's in the same case.
constexpr int kAnotherProgramStatus = 255;

// Told once the main window is no longer there to be shown: the event loop has
// ended (before the shutdown), or the start failed (before the error box).
using WindowEnded = std::function<void()>;

// Runs the graphical program, from building the container to stopping the update processor.
// Returns 0 once the event loop is over and everything is shut down, or
// kSystemErrorStatus after the fatal error box has been closed. argc must outlive
// the call (the application keeps it).
int runApplication(int& argc, char** argv, const ServiceRegistration& registerServices,
                   const WindowEnded& windowEnded = nullptr);

// Runs the event loop until it ends with 0, or not at all once a termination signal has
// been handled. An exception that an event handler lets out is caught where the
// event is delivered, never carried through the loop: a std::exception becomes a line
// of the report (a framework exception by its description) and the loop goes on;
// anything else ends the loop and is thrown to the caller afterwards.
void runEventLoop(QNimbleContainer* container);

// A start that finds the installation held and no window to ask: says so in a box
// and returns kAnotherProgramStatus once the box is closed, or a termination signal
// ends it. argc must outlive the call.
int runAnotherProgramBox(int& argc, char** argv);
