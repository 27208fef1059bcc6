#include "views/view_interfaces.h"

#include "settings/settings_object_utils.h"

#include <QWidget>

void bindSettingsToView(IViewBase* view, IGuiBinding* binding, QObject* settings)
{
    const QStringList names = objectPropertyNames(settings);
    for (const QString& name : names) {
        // A fresh copy per name: binding may not change the registry, but stays safe if it does.
        const QMap<QString, QWidget*> widgets = view->viewWidgets();
        const auto found = widgets.constFind(name);
        if (found != widgets.constEnd() && found.value())
            binding->bindProperty(found.value(), settings, name);
    }
}
