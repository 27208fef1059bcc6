/*
 * Declares ReportView, a QDialog that also carries the shared View base and the IReportView
 * interface the presenter drives. The presenter shows, hides or runs it modally through the public
 * slots and feeds it text. The closed signal reports that it went away, however it closed.
 */
#pragma once
// The modeless window that shows the update report, trimmed every 500 lines.
#include <QDialog>
#include <QList>
#include <QString>

#include "base/view.h"
#include "views/view_interfaces.h"

class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;
class QSpacerItem;
class ILocalizationManager;

class ReportView : public QDialog, public View, public IReportView
{
    Q_OBJECT
public:
    QWidget* viewWidget() override { return this; }
    QMap<QString, QWidget*> viewWidgets() const override { return widgets(); }
    Q_INVOKABLE explicit ReportView(ILocalizationManager* localizationManager);

    void setReportText(const QString& text) override;

    // Raw pointers to the dialog's own children, for inspection. They live as long as the dialog
    // does.
    QPlainTextEdit* textArea() const { return TextArea; }
    QPushButton* okButton() const { return Ok; }

signals:
    void closed();

public slots:
    void languageChanged() override;
    void setViewModal(bool value) override;
    int executeView() override;
    void showView() override;
    void hideView() override;
    void initTextArea() override;

protected slots:
    // Protected, so outside code reaches it only through a signal connection. Its lines pass
    // through the trimming buffer below.
    void setMessage(QString message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ILocalizationManager* localizationManager;
    QWidget* layoutWidget = nullptr;
    QHBoxLayout* hboxLayout = nullptr;
    QSpacerItem* leadingSpacer = nullptr;
    QPushButton* Ok = nullptr;
    QSpacerItem* trailingSpacer = nullptr;
    QPlainTextEdit* TextArea = nullptr;
    // Holds the lines received since the last trim. setMessage empties it when it reaches 500.
    QList<QString> bufferedLines;
};
