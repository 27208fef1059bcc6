#pragma once
// The program's own message boxes.
class ILocalizationManager;
class QMessageBox;
class QString;

// Tells a failure, with its details (the system's words), in a box of the program's
// own with one OK button; returns once the box is closed.
void showFailureBox(ILocalizationManager* texts, const QString& text, const QString& details);

// Makes the box wide enough for the window manager to show its whole title; a box
// with a short text is otherwise narrower than "Quorvane Larkspan" in a title bar.
// Qt rebuilds a message box's layout when its icon or informative text is set, so
// this comes after them, right before the box is shown.
void keepTitleVisible(QMessageBox* box);

// The width keepTitleVisible gives a box at least, for its current title.
int titleWidth(const QMessageBox* box);
