/*
 * Builds the report dialog in code: a fixed-size read-only text area over most of the window, with
 * an OK button on a row beneath it, both registered by name with the View base. Text reaches the
 * area either all at once through setReportText or line by line through setMessage, which keeps a
 * batch buffer. Accepting, rejecting or closing from the title bar all end in the closed signal.
 */
#include "report/report_view.h"

#include "base/form_helpers.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>

#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"

namespace {
// Trimming in batches keeps each append cheap.
constexpr int kTrimBatch = 500;
}

ReportView::ReportView(ILocalizationManager* localizationManager)
    : QDialog(nullptr), localizationManager(localizationManager)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ReportClass"));
    // Equal minimum and maximum sizes fix the dialog at 714 by 540.
    resize(714, 540);
    setMinimumSize(714, 540);
    setMaximumSize(714, 540);

    TextArea = new QPlainTextEdit(this);
    TextArea->setObjectName(QStringLiteral("TextArea"));
    TextArea->setGeometry(2, 0, 711, 511);
    TextArea->setReadOnly(true);
    TextArea->setStyleSheet(QStringLiteral("#TextArea\n{\ncolor: rgb(0,0,0);\n}"));
    layoutWidget = new QWidget(this);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    layoutWidget->setGeometry(360, 510, 351, 33);
    hboxLayout = new QHBoxLayout(layoutWidget);
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    leadingSpacer = new QSpacerItem(131, 31, QSizePolicy::Expanding, QSizePolicy::Minimum);
    Ok = new QPushButton(layoutWidget);
    Ok->setObjectName(QStringLiteral("Ok"));
    Ok->setMinimumSize(100, 23);
    Ok->setSizeIncrement(0, 23);
    Ok->setStyleSheet(QStringLiteral("#Ok\n{\nfont: 12px \"Tahoma\";\ncolor: rgb(0,0,0);\n"
                                     "padding-left: 10px;\npadding-right: 10px;\n}"));
    trailingSpacer = new QSpacerItem(4, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    hboxLayout->addItem(leadingSpacer);
    hboxLayout->addWidget(Ok);
    hboxLayout->addItem(trailingSpacer);
    setWindowTitle(QStringLiteral("-Report"));
    Ok->setText(QStringLiteral("OK"));

    // OK accepts the dialog, and the accepted signal is forwarded to closed further down.
    connect(Ok, SIGNAL(clicked()), this, SLOT(accept()));
    QMetaObject::connectSlotsByName(this);
    // Clears only the title bar's context-help flag and keeps every other flag.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    insertWidget(Ok, QStringLiteral("Ok"));
    insertWidget(TextArea, QStringLiteral("TextArea"));

    // Each connect runs before its && test, so an earlier failure doesn't skip the later calls.
    // Any single failure still leaves connected false and throws.
    bool connected = static_cast<bool>(connect(localizationManager, SIGNAL(languageChanged()), this, SLOT(languageChanged())));
    connected = static_cast<bool>(connect(this, SIGNAL(accepted()), this, SIGNAL(closed()))) && connected;
    connected = static_cast<bool>(connect(this, SIGNAL(rejected()), this, SIGNAL(closed()))) && connected;
    if (!connected)
        throw RuntimeInitializationException("Internal signal connection error");

    setWindowIcon(QIcon(kSmallIconPath));
    // Replaces the placeholder title set above with the localized text for ReportWindowTitle.
    setWindowTitle(localizationManager->displayText(QStringLiteral("ReportWindowTitle"), QString()));
}

void ReportView::setReportText(const QString& text) { TextArea->setPlainText(text); }
void ReportView::initTextArea() { TextArea->clear(); }
void ReportView::setViewModal(bool value) { setModal(value); }
int ReportView::executeView() { return exec(); }
void ReportView::showView() { show(); }
void ReportView::hideView() { hide(); }

void ReportView::languageChanged()
{
    // retranslateWidgets is handed the registered widgets' translation. The window title is looked
    // up again separately under its own key.
    retranslateWidgets(localizationManager);
    setWindowTitle(localizationManager->displayText(QStringLiteral("ReportWindowTitle"), QString()));
}

void ReportView::setMessage(QString message)
{
    // Every message enters the buffer. On the 500th buffered line, the area is cleared and
    // refilled with just those 500 lines, and then the buffer empties. In between, lines go
    // straight onto the area. After 1,000 messages the area holds messages 501 to 1,000. While
    // only setMessage writes, it stays between 500 and 999 lines after the first trim.
    bufferedLines.append(message);
    if (bufferedLines.size() == kTrimBatch) {
        TextArea->clear();
        for (const QString& line : bufferedLines)
            TextArea->appendPlainText(line);
        bufferedLines.clear();
        return;
    }
    TextArea->appendPlainText(message);
}

void ReportView::closeEvent(QCloseEvent* event)
{
    // The dialog's own rejection is skipped, so a title-bar close reports once.
    emit closed();
    event->accept();
}
