#pragma once

#include <functional>

class QNimbleContainer;
class UpdaterConsolePresenter;

// One console run: command line, settings file, agreement questions and at most one
// update. Returns the exit code. prepare, when given, sees the presenter before the
// command line is read.
int runConsole(int argc, char** argv, QNimbleContainer* container,
               const std::function<void(UpdaterConsolePresenter*)>& prepare = {});
