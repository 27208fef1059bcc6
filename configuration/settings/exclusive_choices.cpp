#include "settings/exclusive_choices.h"

#include "bindable/bindable_object.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"

#include <initializer_list>

namespace {

bool isSet(const BindableBool* flag)
{
    const QVariant value = flag->constVariant();
    return value.canConvert<bool>() && value.toBool();
}

// `fallback` is the flag chosen when none is set.
void settle(std::initializer_list<BindableBool*> flags, BindableBool* fallback)
{
    BindableBool* chosen = fallback;
    for (BindableBool* flag : flags) {
        if (isSet(flag)) {
            chosen = flag;
            break;
        }
    }
    // The chosen flag first: a radio button bound to it then clears the others itself.
    static_cast<BindableObject*>(chosen)->setValue(QVariant(true));
    for (BindableBool* flag : flags) {
        if (flag != chosen)
            static_cast<BindableObject*>(flag)->setValue(QVariant(false));
    }
}

} // namespace

void settleExclusiveChoices(IUpdaterConfigurationModel* model)
{
    ConnectionSettings* connection = model->connectionSettings();
    // Each list starts with the flag the run follows when several are set.
    settle({connection->useSpecifiedProxyServerSettings(), connection->automaticallyDetectProxyServerSettings()},
           connection->automaticallyDetectProxyServerSettings());
    DirectoriesSettings* directories = model->directoriesSettings();
    settle({directories->moveToCustomFolder(), directories->moveToCurrentFolder()}, directories->moveToCurrentFolder());
    UpdatesSourceSettings* source = model->updatesSourceSettings();
    settle({source->sourceCustom(), source->sourceQuorvaneServer()}, source->sourceQuorvaneServer());
    ReportSettings* report = model->reportSettings();
    settle({report->deleteIfSize(), report->deleteIfNumDay(), report->noChangeLogFile()}, report->noChangeLogFile());
}
