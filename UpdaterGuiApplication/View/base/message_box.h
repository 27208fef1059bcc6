#pragma once
// The program's own message boxes.
class QMessageBox;

// Makes the box wide enough for the window manager to show its whole title; a box
// with a short text is otherwise narrower than "Quorvane Larkspan" in a title bar.
// Qt rebuilds a message box's layout when its icon or informative text is set, so
// this comes after them, right before the box is shown.
void keepTitleVisible(QMessageBox* box);

// The width keepTitleVisible gives a box at least, for its current title.
int titleWidth(const QMessageBox* box);
