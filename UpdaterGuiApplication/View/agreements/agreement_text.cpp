#include "agreements/agreement_text.h"

#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QTextEdit>

#include "exceptions/exceptions.h"

QString readAgreementText(const QString& path, const char* fileName, const char* notFoundMessage,
                          const char* openMessage)
{
    QFile file(path);
    if (!file.exists())
        throw IORangeException(CharRange(notFoundMessage), CharRange(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw IORangeExceptionWithErrorCode(CharRange(openMessage), CharRange(fileName), static_cast<int>(file.error()));
    const QByteArray bytes = file.readAll();
    file.close();
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

void setAgreementKeyboardOrder(QWidget* first, std::initializer_list<QWidget*> rest, QTextEdit* text)
{
    QWidget* previous = first;
    for (QWidget* next : rest) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
    QWidget::setTabOrder(previous, text);
    // The read-only text hands Tab on instead of keeping the keyboard.
    text->setTabChangesFocus(true);
    first->setFocus();
}

QFont setUpAgreementFrame(QDialog* dialog, const char* objectName, QPushButton** buttonCancel,
                          QPushButton** buttonOk)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QString::fromLatin1(objectName));
    dialog->resize(446, 433);
    dialog->setMinimumSize(446, 433);
    dialog->setMaximumSize(446, 433);
    QFont font;
    font.setFamily(QStringLiteral("Arial"));

    *buttonCancel = new QPushButton(dialog);
    (*buttonCancel)->setObjectName(QStringLiteral("buttonCancel"));
    (*buttonCancel)->setGeometry(240, 400, 91, 23);
    (*buttonCancel)->setFont(font);
    (*buttonCancel)->setText(QStringLiteral("Cancel"));
    *buttonOk = new QPushButton(dialog);
    (*buttonOk)->setObjectName(QStringLiteral("buttonOk"));
    (*buttonOk)->setGeometry(340, 400, 91, 23);
    (*buttonOk)->setEnabled(false);
    (*buttonOk)->setFont(font);
    (*buttonOk)->setText(QStringLiteral("OK"));
    // Enter anywhere in the dialog presses OK once it is enabled, never Cancel: a
    // focused button takes Enter only while it is the default. Cancel is pressed with
    // Space when it has the focus, or with Escape.
    (*buttonCancel)->setAutoDefault(false);
    (*buttonOk)->setAutoDefault(false);
    (*buttonOk)->setDefault(true);
    dialog->setWindowTitle(QStringLiteral("Dialog"));
    return font;
}
