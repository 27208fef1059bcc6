#include "dialogs/settings_presenter.h"

#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"
#include "reports/reports_manager_interface.h"
#include "settings/default_settings.h"
#include "settings/exclusive_choices.h"
#include "settings/settings_groups.h"
#include "settings/settings_object_utils.h"
#include "views/view_interfaces.h"

#include "binding/gui_binding.h"
#include "settings_dialog/settings_view.h"

#include <QFileInfo>
#include <QLocale>
#include <QRadioButton>
#include <QWidget>

namespace {

const QString kLowerReportSize = QStringLiteral("64");
const QString kUpperReportSize = QStringLiteral("4194240");
const QString kBlank = QStringLiteral(" ");
const QString kDefaultReportFile = QStringLiteral("report.txt");

// A value that is not a bool counts as false.
bool readFlag(const BindableObject* value)
{
    const QVariant variant = value->constVariant();
    return variant.canConvert<bool>() && variant.toBool();
}

} // namespace

SettingsPresenter::SettingsPresenter(SettingsView* view, IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                                     QNimbleContainer* container, ILocalizationManager* localizationManager)
    : SettingsPresenter(static_cast<ISettingsView*>(view), model, static_cast<IGuiBinding*>(guiBinding), container,
                        localizationManager)
{
}

SettingsPresenter::SettingsPresenter(ISettingsView* view, IUpdaterConfigurationModel* model,
                                     IGuiBinding* guiBinding, QNimbleContainer* container,
                                     ILocalizationManager* localizationManager)
    : view(view), model(model), guiBinding(guiBinding), localizationManager(localizationManager),
      container(container)
{
    checkArgumentNotNull(view, "view");
    checkArgumentNotNull(model, "model");
    checkArgumentNotNull(guiBinding, "guiBinding");
    checkArgumentNotNull(container, "container");
    checkArgumentNotNull(localizationManager, "localizationManager");

    workingModel.assign(model);
    bindGroups();
    connectSignals();
    view->setViewModal(true);

    view->setTrayIconConfigurationEnabled(readFlag(model->additionalSettings()->addIconToTray()));
    view->disableProxyAuthentication();
    if (!readFlag(model->updatesSourceSettings()->sourceCustom()))
        emit setCustomFolderView();
    if (!readFlag(model->reportSettings()->saveReportsToFile()))
        view->setReportFileWidgetEnabled(false);
}

QList<QObject*> SettingsPresenter::boundGroups()
{
    return {workingModel.connectionSettings(), workingModel.updatesSourceSettings(),
            workingModel.directoriesSettings(), workingModel.additionalSettings(),
            workingModel.reportSettings(),      workingModel.componentSettings(),
            workingModel.downloadingSettings(), workingModel.agreementSettings()};
}

void SettingsPresenter::bindGroups()
{
    for (QObject* group : boundGroups())
        bindSettings(group);
}

void SettingsPresenter::bindSettings(QObject* settings)
{
    bindSettingsToView(view, guiBinding, settings);
}

void SettingsPresenter::connectSignals()
{
    QWidget* dialog = view->viewWidget();
    bool ok = true;
    ok &= bool(connect(dialog, SIGNAL(restoreSettings()), this, SLOT(setDefaultSettings())));
    ok &= bool(connect(dialog, SIGNAL(pushButtonClearReport()), this, SLOT(clearReport())));
    ok &= bool(connect(dialog, SIGNAL(applySettings()), this, SLOT(applySettings())));
    ok &= bool(connect(this, SIGNAL(setCustomFolderView()), dialog, SLOT(setNowCustomFolderView())));

    const QMap<QString, QWidget*> widgets = view->viewWidgets();
    for (QWidget* widget : widgets) {
        if (!widget)
            continue;
        // Each widget kind has only some of these signals; the others simply do not connect.
        const QMetaObject* meta = widget->metaObject();
        const char* changeSignals[] = {"clicked()", "changed()", "valueChanged(int)", "textChanged(QString)"};
        for (const char* signature : changeSignals) {
            if (meta->indexOfSignal(signature) >= 0)
                connect(widget, QByteArray("2") + signature, this, SLOT(verifyChangeSettings()));
        }
        if (meta->indexOfSignal("editingFinished()") >= 0)
            connect(widget, SIGNAL(editingFinished()), this, SLOT(verifyReportSizeValue()));
    }
    if (!ok)
        throw RuntimeInitializationException("View signals initialize failed");
}

void SettingsPresenter::run()
{
    showModel();
    view->executeView();
}

void SettingsPresenter::showModel()
{
    showReportFileInfo();
    // Settled before the copy: a bound radio button would otherwise clear another
    // flag of its choice on its own, and pick differently.
    UpdaterConfigurationModel shown;
    copyAsShown(&shown);
    workingModel.assign(&shown);
    showStoredChoices();
    verifyChangeSettings();
}

void SettingsPresenter::copyAsShown(UpdaterConfigurationModel* copy)
{
    // Radio buttons show one choice each; the model keeps what the file holds.
    copy->assign(model);
    settleExclusiveChoices(copy);
}

bool SettingsPresenter::workingCopyUnchanged()
{
    // Compared as the dialog shows the model, so that a file with several flags of
    // one choice does not count as an edit.
    UpdaterConfigurationModel shown;
    copyAsShown(&shown);
    return shown.equals(&workingModel);
}

void SettingsPresenter::showStoredChoices()
{
    // The binding moves only changed values into the widgets, and a radio button can
    // be cleared only by checking another of its group: the button of each stored
    // choice is checked here, whatever the form or an earlier opening left shown.
    const QMap<QString, QWidget*> shown = view->viewWidgets();
    for (QObject* group : boundGroups()) {
        for (const QString& name : objectPropertyNames(group)) {
            auto* button = qobject_cast<QRadioButton*>(shown.value(name));
            const BindableObject* value = BindableObject::fromVariant(group->property(name.toLatin1().constData()));
            if (button && value && value->constVariant().toBool() && !button->isChecked())
                button->setChecked(true);
        }
    }
}

void SettingsPresenter::verifyChangeSettings()
{
    view->applyButtonEnabled(!workingCopyUnchanged());
}

void SettingsPresenter::applySettings()
{
    if (workingCopyUnchanged())
        return;
    model->assign(&workingModel);
    verifyChangeSettings();
    showReportFileInfo();
    emit settingsChanged();
    // A change the settings file did not take is gone from the model again (the
    // main window loads what the file holds): the dialog shows that as well.
    if (!workingCopyUnchanged())
        showModel();
}

void SettingsPresenter::clampReportSize(const QString& limit)
{
    BindableString* size = workingModel.reportSettings()->sizeLogFileValue();
    size->variant() = QVariant(limit);
    size->notify();
    view->setReportSizeValue(limit);
}

void SettingsPresenter::verifyReportSizeValue()
{
    bool ok = false;
    quint64 value = view->reportSizeValue().toULongLong(&ok, 10);
    if (!ok)
        value = 0;
    if (value >= kUpperReportSize.toULongLong())
        clampReportSize(kUpperReportSize);
    else if (value * 1024u <= 65536u)
        clampReportSize(kLowerReportSize);
}

void SettingsPresenter::showReportFileInfo()
{
    QString name = model->reportSettings()->reportFileName()->constVariant().toString();
    if (name.isEmpty())
        name = kDefaultReportFile;
    const QFileInfo info(name);
    const QString empty;
    auto label = [&](const char* key) { return localizationManager->displayText(QString::fromLatin1(key), empty) + kBlank; };
    auto when = [](const QDateTime& time) { return QLocale::system().toString(time.toLocalTime(), QLocale::ShortFormat); };

    view->setReportFileSizeText(label("SizeLogFileText") + QString::number(info.size()) +
                                localizationManager->displayText(QStringLiteral("Byte"), empty));
    view->setReportFileCreatedText(label("DataCreatedLogFileText") + when(info.birthTime()));
    view->setReportFileModifiedText(label("DataModifiedLogFileText") + when(info.lastModified()));
    view->setReportFileAccessedText(label("DataAccessedLogFileText") + when(info.lastRead()));
}

void SettingsPresenter::setDefaultSettings()
{
    NimbleHolder<IDefaultSettings> defaults(container, AnyTag);
    defaults->fillDefaults();
    // The version of the configuration files stays: without it the updates folder
    // rule would move the mirror.
    const QString configVersion = workingModel.additionalSettings()->configVersion()->value();
    copySettingsObject(workingModel.connectionSettings(), defaults->connectionSettings());
    copySettingsObject(workingModel.additionalSettings(), defaults->additionalSettings());
    static_cast<BindableObject*>(workingModel.additionalSettings()->configVersion())->setValue(configVersion);
    copySettingsObject(workingModel.directoriesSettings(), defaults->directoriesSettings());
    copySettingsObject(workingModel.reportSettings(), defaults->reportSettings());
    copySettingsObject(workingModel.updatesSourceSettings(), defaults->updatesSourceSettings());
    copySettingsObject(workingModel.componentSettings(), defaults->componentSettings());
    // The defaults leave the proxy choice open; the buttons show the one the run takes.
    settleExclusiveChoices(&workingModel);
}

void SettingsPresenter::clearReport()
{
    NimbleHolder<IReportsManager> reports(container, AnyTag);
    reports->clearReportFile();
    emit reportCleared();
    showReportFileInfo();
}

void SettingsPresenter::languageChanged()
{
    view->languageChanged();
}

void SettingsPresenter::setLanguagesList(QList<QString> languages)
{
    Q_UNUSED(languages)
}
