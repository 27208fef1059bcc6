#pragma once

#include <QString>

class QMessageBox;

namespace yla {
class Exception;
}

// A framework exception's own description; its what() names only the class.
QString frameworkExceptionText(const yla::Exception& e);

// The text of the exception being handled; call only inside a catch block.
QString currentExceptionText();

// The fatal error box, not yet shown; the caller owns it.
QMessageBox* makeSystemErrorBox(const QString& error);
// The box of a start that another program of the installation (a console run)
// keeps from running, not yet shown; the caller owns it.
QMessageBox* makeAnotherProgramBox();
// Shows the fatal error box modally and returns when it is closed.
void showSystemError(const QString& error);
