#pragma once
// Two-way binding of a widget to the bindable settings value of the same name.
#include <QMap>
#include <QObject>
#include <QString>
#include <QWidget>

#include "base/view.h"
#include "settings/settings_object_utils.h"
#include "views/view_interfaces.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class BindableBool;
class BindableInteger;
class BindableString;
class BindableTime;

class GuiBinding : public QObject, public IGuiBinding
{
    Q_OBJECT
public:
    Q_INVOKABLE GuiBinding();

    // Binds the widget to the value held in the named property of the group; a
    // widget whose exact class is none of the seven kinds is left alone.
    void bindProperty(QObject* visualElement, QObject* dataObject, const QString& propertyName) override;

    void bind(QCheckBox* visualElement, BindableBool* dataObject);
    void bind(QLineEdit* visualElement, BindableString* dataObject);
    void bind(QRadioButton* visualElement, BindableBool* dataObject);
    void bind(QSpinBox* visualElement, BindableInteger* dataObject);
    void bind(QComboBox* visualElement, BindableInteger* dataObject);
    void bind(QTimeEdit* visualElement, BindableTime* dataObject);
    void bind(QLabel* visualElement, BindableString* dataObject);
};

// Binds every property of the group that has a widget registered under its name.
void bindAll(GuiBinding* guiBinding, View* view, QObject* settings);
