/*
 * Declares the schedule form, a plain struct of widget pointers that setupUi fills and the
 * dialog's Qt parent tree owns, and ShedulerView, which holds that form by value, builds it in its
 * constructor and serves the view interface through QDialog. form() gives tests read access to the
 * widgets.
 */
#pragma once
// The schedule dialog; its widgets bear the names of the schedule settings keys.
#include <QDialog>

#include "base/view.h"
#include "views/view_interfaces.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class ILocalizationManager;

// Never emitted; kept for the dialog's published interface.
struct Period
{
    int type = 0;
    int value = 0;
};
// Registers Period with Qt's meta-type system so it can be stored in a QVariant.
Q_DECLARE_METATYPE(Period)

struct SheduleForm
{
    QFrame* frame = nullptr;
    QWidget* periodWidget = nullptr;
    QSpinBox* PeriodValue = nullptr;
    QLabel* unitLabel = nullptr;
    QWidget* timeWidget = nullptr;
    QTimeEdit* Time = nullptr;
    QLabel* SheduleLabel = nullptr;
    QComboBox* ShedulerType = nullptr;
    QWidget* weekdaysWidget = nullptr;
    // Indexed Monday to Sunday, in the order of kWeekdays.
    QCheckBox* weekdays[7] = {};
    QFrame* Background = nullptr;
    QWidget* Footer = nullptr;
    QFrame* line = nullptr;
    QWidget* horizontalLayoutWidget = nullptr;
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;

    void setupUi(QDialog* dialog);
};

class ShedulerView : public QDialog, public View, public IShedulerView
{
    Q_OBJECT
public:
    QWidget* viewWidget() override { return this; }
    QMap<QString, QWidget*> viewWidgets() const override { return widgets(); }
    Q_INVOKABLE explicit ShedulerView(ILocalizationManager* localizationManager);

    const SheduleForm& form() const { return ui; }

signals:
    void shedulingAccepted(Period period);

public slots:
    void languageChanged() override;
    void setViewModal(bool value) override;
    void showView() override;
    void hideView() override;
    int executeView() override;

protected slots:
    void sheduleTypeChanged(int typeIndex);
    void okButtonClicked();

private:
    ILocalizationManager* localizationManager;
    SheduleForm ui;
};
