#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into a normal end of the event loop, so that a
// session ending, a terminal closing or a service manager stopping the program still
// shuts the processor down and lets the installation's segment go. SIGHUP and SIGINT
// that were ignored when the program started (nohup) stay ignored.
// Needs the application object.
void installTerminationHandler();

// True once a termination signal has been handled. A signal that arrives while a start-up
// dialog runs ends only that dialog's loop, so the main loop asks before it starts.
bool terminationRequested();
