#pragma once
// Reads an agreement text shipped next to the program, and lays out the frame
// both agreement dialogs share.
#include <QFont>
#include <QString>

#include <initializer_list>

class QDialog;
class QPushButton;
class QTextEdit;
class QWidget;

// The text up to its first zero byte, decoded as UTF-8. Throws IORangeException
// (notFoundMessage) when the file is missing and IORangeExceptionWithErrorCode
// (openMessage) when it cannot be opened; fileName is a constant text.
QString readAgreementText(const QString& path, const char* fileName, const char* notFoundMessage,
                          const char* openMessage);

// The fixed-size frame of an agreement dialog with its Cancel and (disabled) OK
// buttons; returns the font of its texts.
QFont setUpAgreementFrame(QDialog* dialog, const char* objectName, QPushButton** buttonCancel,
                          QPushButton** buttonOk);

// The keyboard's way through an agreement dialog: it starts on `first` (the first
// check box), goes on through `rest` in order and ends on the agreement text.
void setAgreementKeyboardOrder(QWidget* first, std::initializer_list<QWidget*> rest, QTextEdit* text);
