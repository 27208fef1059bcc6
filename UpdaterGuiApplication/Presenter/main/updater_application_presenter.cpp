/*
 * Presents the main window and coordinates the dialogs. The constructor resolves each dialog
 * presenter from the container and checks the agreements. It then binds the model's groups to the
 * view, wires the view, tray, processor, scheduler and configuration-manager signals, loads the
 * settings file and starts a 100 ms timer that polls for raise requests. A run goes from start to
 * the processor's updateStarted, which sets downloading and moves view, tray and report into their
 * run modes, and ends with updateFinished, which moves them back and refreshes the status texts.
 * The downloading flag is shared by start, the close path, the tray handling and the status texts,
 * and changed settings go through saveSettings into the file.
 */
#include "main/updater_application_presenter.h"

#include "catalogue/updater_configuration_loader.h"
#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"
#include "localisation/updatable_config_manager.h"
#include "processor/lifecycle/installation_lock.h"
#include "processor/update_processor_interface.h"
#include "reports/reports_manager_interface.h"
#include "scheduler/updates_sheduler_interface.h"
#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"
#include "update_objects/update_object_manager.h"
#include "views/tray_icon_view_interface.h"
#include "views/view_interfaces.h"

#include "base/message_box.h"
#include "binding/gui_binding.h"
#include "main_window/updater_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSharedMemory>
#include <QWidget>

#include <stdexcept>

namespace {

// Created in the current directory when tracing is on; see applyReportSettings.
const QString kJournalFileName = QStringLiteral("trace.log");
const QString kWindowIcon = QStringLiteral(":/Icons/UPD_Images/ico_update_16.png");
const QString kProductName = QStringLiteral("Quorvane Larkspan");
const QString kCantFindFile = QStringLiteral("Can't find file ");

// A value that cannot convert to bool counts as false.
bool flagOf(const BindableObject* value)
{
    const QVariant variant = value->constVariant();
    return variant.canConvert<bool>() && variant.toBool();
}

} // namespace

UpdaterApplicationPresenter::UpdaterApplicationPresenter(UpdaterView* updaterView, ITrayIconView* trayIconView,
                                                         IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                                                         ILocalizationManager* localizationManager,
                                                         QNimbleContainer* container)
    : UpdaterApplicationPresenter(static_cast<IUpdaterView*>(updaterView), trayIconView, model,
                                  static_cast<IGuiBinding*>(guiBinding), localizationManager, container)
{
}

UpdaterApplicationPresenter::UpdaterApplicationPresenter(IUpdaterView* updaterView, ITrayIconView* trayIconView,
                                                         IUpdaterConfigurationModel* model, IGuiBinding* guiBinding,
                                                         ILocalizationManager* localizationManager,
                                                         QNimbleContainer* container)
    : updaterView(updaterView), model(model), container(container), localizationManager(localizationManager),
      guiBinding(guiBinding), trayIconView(trayIconView), restoreTimer(nullptr)
{
    checkArgumentNotNull(updaterView, "updaterView");
    checkArgumentNotNull(guiBinding, "guiBinding");
    checkArgumentNotNull(model, "model");
    checkArgumentNotNull(container, "container");
    checkArgumentNotNull(localizationManager, "localizationManager");

    // Each holder is made once and kept, so connectSignals and the later slots all reach the same
    // dialog presenters.
    shedulerPresenter.reset(new NimbleHolder<IShedulerPresenter>(container, AnyTag));
    applicationsPresenter.reset(new NimbleHolder<IApplicationsPresenter>(container, AnyTag));
    settingsPresenter.reset(new NimbleHolder<ISettingsPresenter>(container, AnyTag));
    reportPresenter.reset(new NimbleHolder<IReportPresenter>(container, AnyTag));
    aboutPresenter.reset(new NimbleHolder<IAboutPresenter>(container, AnyTag));
    eulaPresenter.reset(new NimbleHolder<IEulaPresenter>(container, AnyTag));
    veskPresenter.reset(new NimbleHolder<IVeskPresenter>(container, AnyTag));
    // Every dialog presenter is needed; a registration of the wrong class is refused here.
    if (!*shedulerPresenter || !*applicationsPresenter || !*settingsPresenter || !*reportPresenter ||
        !*aboutPresenter || !*eulaPresenter || !*veskPresenter)
        throw InvalidCastException("A dialog presenter does not implement its interface");

    // Both checks run before any signal is connected or the settings file is read; each may first
    // run its dialog presenter.
    checkAgreements();
    checkVeskAgreement();

    NimbleHolder<IConfigurationFileManager> fileManager(container, AnyTag);
    bindSettingsGroups();
    connectSignals();

    {
        NimbleHolder<IDefaultSettings> defaults(container, AnyTag);
        // The file is read into the model only after the groups are bound and the signals
        // connected.
        fileManager->loadModel(model, fileManager->fileName(), defaults.get());
    }

    reportsManager = container->resolveAs<IReportsManager>(AnyTag);
    checkArgumentNotNull(reportsManager, "reportsManager");
    // Starts false; only trayIconToDownloadingMode sets it, on updateStarted.
    downloading = false;

    updaterView->viewWidget()->setWindowIcon(QIcon(kWindowIcon));
    updateSettings();
    setReportOpenString();

    // Repeating every 100 ms, so a raise request left in the shared segment is picked up within
    // about that time; see restoreTimerProcess.
    restoreTimer.setInterval(100);
    restoreTimer.setSingleShot(false);
    restoreTimer.start();

    if (!localizationManager->isUiFilePresent())
        throw RuntimeInitializationException("no locale_ui.ini file");

    const QString lastCode = model->additionalSettings()->returnCodeDesc()->constVariant().toString();
    // The text last stored by updateFinishedWithError is shown again at start.
    if (!lastCode.isEmpty())
        updaterView->setCodeSucs(lastCode);

    // A missing or invalid schedule time shows as 00:00, and shedulerTimeFilledIn marks that value
    // as not coming from the file. The assignment goes through variant(), so the lambda is not
    // triggered by it. The first later valueChanged clears the mark, so storeSettings then saves
    // the time that was chosen.
    BindableTime* time = model->shedulerSettings()->time();
    if (!time->constVariant().toTime().isValid()) {
        time->variant() = QVariant(QTime(0, 0, 0, 0));
        shedulerTimeFilledIn = true;
        connect(time, &BindableObject::valueChanged, this, [this] { shedulerTimeFilledIn = false; });
    }

    // Read again by updateSettings after each save, and cleared by close.
    minimizeOnClose = flagOf(model->additionalSettings()->minimizeProgramUponTermination());
    if (trayIconView && flagOf(model->additionalSettings()->addIconToTray()))
        trayIconView->toConfigurationMode();
}

UpdaterApplicationPresenter::~UpdaterApplicationPresenter() = default;

void UpdaterApplicationPresenter::bindSettingsGroups()
{
    // The scheduler group is not bound here; its status lines are set as text by
    // updateShedulerText.
    QObject* groups[] = {model->componentSettings(), model->connectionSettings(), model->updatesSourceSettings(),
                         model->directoriesSettings(), model->additionalSettings(), model->reportSettings(),
                         model->downloadingSettings(), model->agreementSettings()};
    for (QObject* group : groups)
        bindSettingsToView(updaterView, guiBinding, group);
}

void UpdaterApplicationPresenter::connectSignals()
{
    // These holders live only for this method; the connections made through them stay.
    NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
    NimbleHolder<IUpdatesSheduler> sheduler(container, AnyTag);
    NimbleHolder<IUpdatableConfigManager> configManager(container, AnyTag);

    QWidget* view = updaterView->viewWidget();
    QObject* tray = trayIconView;
    QObject* shedulerDialog = shedulerPresenter->get();
    QObject* applications = applicationsPresenter->get();
    QObject* settings = settingsPresenter->get();
    QObject* report = reportPresenter->get();
    QObject* about = aboutPresenter->get();
    QObject* returnCode = model->additionalSettings()->returnCodeDesc();

    bool ok = true;
    // A null sender or receiver counts as a failed link without calling connect, and ok ends false
    // if any link fails.
    auto link = [&ok](const QObject* sender, const char* signal, const QObject* receiver, const char* slot) {
        // Every connection is attempted, so the failure names nothing in particular.
        ok &= sender && receiver && bool(QObject::connect(sender, signal, receiver, slot));
    };
    link(&restoreTimer, SIGNAL(timeout()), this, SLOT(restoreTimerProcess()));
    link(view, SIGNAL(pushButtonStart()), this, SLOT(start()));
    link(view, SIGNAL(pushButtonScheduler()), shedulerDialog, SLOT(run()));
    link(view, SIGNAL(pushButtonAbout()), about, SLOT(run()));
    link(view, SIGNAL(pushButtonViewSelectApplicatoins()), applications, SLOT(run()));
    link(view, SIGNAL(pushButtonViewSettings()), settings, SLOT(run()));
    link(view, SIGNAL(pushButtonExit()), this, SLOT(close()));
    link(view, SIGNAL(pushButtonStop()), this, SLOT(stop()));
    link(view, SIGNAL(pushButtonReportScreen()), report, SLOT(run()));
    link(view, SIGNAL(closeRequest(QCloseEvent*)), this, SLOT(viewCloseRequest(QCloseEvent*)));
    // One tray click restores both the main window and the report window.
    link(tray, SIGNAL(clicked()), this, SLOT(restoreFromTray()));
    link(tray, SIGNAL(clicked()), report, SLOT(restore()));
    link(processor.get(), SIGNAL(updateFinishedWithError(QString)), view, SLOT(setCodeSucs(QString)));
    link(processor.get(), SIGNAL(updateFinishedWithError(QString)), returnCode, SLOT(setValue(QString)));
    link(processor.get(), SIGNAL(updateStarted()), view, SLOT(switchToDownloadingMode()));
    link(processor.get(), SIGNAL(updateStarted()), report, SLOT(setViewModeInternal()));
    // On updateStarted the report switches to internal mode and its window is emptied for the new
    // run's messages.
    link(processor.get(), SIGNAL(updateStarted()), report, SLOT(clearLogWindow()));
    link(processor.get(), SIGNAL(updateFinished()), view, SLOT(switchToConfigurationMode()));
    // Connected before initElements: slots run in connection order, so downloading is false again
    // when initElements refreshes the status texts, which updateShedulerText skips during a run.
    link(processor.get(), SIGNAL(updateFinished()), this, SLOT(trayIconToConfigurationMode()));
    link(processor.get(), SIGNAL(updateFinished()), this, SLOT(initElements()));
    // The report goes back to reading the file once the run has ended.
    link(processor.get(), SIGNAL(updateFinished()), report, SLOT(setViewModeExternal()));
    // start reads downloading right after startLoading to tell whether the run began.
    link(processor.get(), SIGNAL(updateStarted()), this, SLOT(trayIconToDownloadingMode()));
    // With an empty processor holder the sender is null, and link records the failure.
    link(processor ? processor->percentsDownloadedBindable() : nullptr, SIGNAL(valueChanged(int)), view,
         SLOT(setPercentsDownloaded(int)));
    link(processor ? processor->downloadingFileNameBindable() : nullptr, SIGNAL(valueChanged(QString)), view,
         SLOT(setDownLoadingFileName(QString)));
    // Scheduler alarms take the same path as the start button, including start's guard against a
    // run already going on.
    link(sheduler.get(), SIGNAL(alarm()), this, SLOT(start()));
    link(applications, SIGNAL(changedComponentsList()), this, SLOT(saveSettings()));
    link(shedulerDialog, SIGNAL(shedulerSettingsChanged()), this, SLOT(saveSettings()));
    // Connected after saveSettings, so this refresh sees the schedule that was just saved.
    link(shedulerDialog, SIGNAL(shedulerSettingsChanged()), this, SLOT(updateShedulerText()));
    link(settings, SIGNAL(settingsChanged()), this, SLOT(saveSettings()));
    link(settings, SIGNAL(reportCleared()), this, SLOT(setReportOpenString()));
    link(configManager.get(), SIGNAL(configVersionChanged()), this, SLOT(reloadSettings()));
    link(configManager.get(), SIGNAL(newVersionLoaded(uint)), this, SLOT(showLpxcLastUpdateDate(uint)));
    // The same date goes first to the window and tray, then to the processor.
    link(configManager.get(), SIGNAL(newVersionLoaded(uint)), processor.get(), SLOT(setLpxcLastUpdateDate(uint)));
    if (!ok)
        throw RuntimeInitializationException("UpdaterApplicationPresenter signals initialize failed");
}

// The status texts and the start button are brought up to date before the first translation and
// before the window appears.
void UpdaterApplicationPresenter::run()
{
    updateShedulerText();
    applicationsPresenter->get()->updateStartButtonEnabled();
    languageSetRequest();
    updaterView->viewWidget()->show();
}

void UpdaterApplicationPresenter::languageSetRequest()
{
    localizationManager->retranslate();
    initElements();
}

void UpdaterApplicationPresenter::initElements()
{
    {
        NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
        const uint date = processor->getLpxcLastUpdateDate();
        // A date of 0 leaves the configuration-update line as it was.
        if (date != 0)
            updaterView->setLastConfigurationUpdateText(lpxcLastUpdateMessage(date));
    }
    updateShedulerText();
    updaterView->setLastUpdateText(lastUpdateText);
    updaterView->setShedulerStateText(shedulerStateText);
    // The next-start line stays empty during a run, as start left it.
    updaterView->setNextStartText(downloading ? QString() : nextStartDescription(QDateTime::currentDateTime()));
    applyTrayIconMode();
    updateComponentList();
}

void UpdaterApplicationPresenter::start()
{
    // A scheduler alarm during a run would rewrite the running task's settings and
    // empty its report.
    if (downloading)
        return;
    NimbleHolder<IUpdateObjectManager> objects(container, AnyTag);
    NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
    // The run's progress fields are emptied before it starts.
    updaterView->setNextStartText(QString());
    updaterView->setPercentsDownloaded(0);
    updaterView->setDownLoadingFileName(QString());
    // If startLoading throws, the schedule is rearmed first and the exception then passes on.
    try {
        processor->startLoading(objects->updateObjects());
    } catch (...) {
        rearmSheduler();
        throw;
    }
    // downloading still false means updateStarted did not arrive during startLoading, so no run
    // began.
    if (!downloading)
        rearmSheduler();
    setReportOpenString();
}

void UpdaterApplicationPresenter::rearmSheduler()
{
    // The alarm stopped the scheduler's clock; a run that did not start would never
    // restart it, and the schedule would stop for good. The refresh restarts it and
    // puts back the next-start text that the start emptied.
    updateShedulerText();
}

void UpdaterApplicationPresenter::stop()
{
    {
        NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
        processor->stop();
    }
    setReportOpenString();
    // The stop button is disabled at once, whatever the processor does next.
    updaterView->setStopButtonEnabled(false);
}

void UpdaterApplicationPresenter::trayIconToDownloadingMode()
{
    // Set even with no tray view or with animation off, since start, the close path and the status
    // texts read it.
    downloading = true;
    const AdditionalSettings* additional = model->additionalSettings();
    if (trayIconView && flagOf(additional->animateIcon()) && flagOf(additional->addIconToTray()))
        trayIconView->toDownloadingMode();
    setReportOpenString();
}

void UpdaterApplicationPresenter::trayIconToConfigurationMode()
{
    downloading = false;
    if (trayIconView && flagOf(model->additionalSettings()->addIconToTray()))
        trayIconView->toConfigurationMode();
}

// With the tray setting off, the icon is hidden. With it on, the icon follows downloading, and
// during a run it goes through trayIconToDownloadingMode, which also sets downloading again and
// refreshes the report link.
void UpdaterApplicationPresenter::applyTrayIconMode()
{
    if (!trayIconView)
        return;
    if (flagOf(model->additionalSettings()->addIconToTray())) {
        if (downloading)
            trayIconToDownloadingMode();
        else
            trayIconView->toConfigurationMode();
    } else {
        trayIconView->hideIcon();
    }
}

void UpdaterApplicationPresenter::setReportOpenString()
{
    const QString name = model->reportSettings()->reportFileName()->constVariant().toString();
    // An empty name or an empty or missing file counts as no report: QFileInfo gives a size of 0
    // for a missing file.
    const bool hasReport = !name.isEmpty() && QFileInfo(name).size() != 0;
    updaterView->setReportLinkEnabled(hasReport || downloading);
}

void UpdaterApplicationPresenter::applyReportSettings()
{
    // The journal goes to the current directory, as in kJournalFileName; with tracing off it is
    // closed.
    if (flagOf(model->additionalSettings()->turnTrace()))
        reportsManager->setJournalFileName(QDir::currentPath() + QStringLiteral("/") + kJournalFileName);
    else
        reportsManager->closeJournal();
    reportsManager->setReportFileName(model->reportSettings()->reportFileName()->constVariant().toString());
}

void UpdaterApplicationPresenter::updateSettings()
{
    updateComponentList();
    applyReportSettings();
    // During a run the tray keeps its downloading mode.
    if (!downloading)
        applyTrayIconMode();
    minimizeOnClose = flagOf(model->additionalSettings()->minimizeProgramUponTermination());
}

void UpdaterApplicationPresenter::storeSettings(
    const std::function<void(IConfigurationFileManager&, const QString&)>& save)
{
    NimbleHolder<IConfigurationFileManager> fileManager(container, AnyTag);
    const QString fileName = fileManager->fileName();
    // The 00:00 in place of a missing schedule time is the window's reading of
    // the file, not a change: a save keeps the time the file gave.
    BindableTime* time = model->shedulerSettings()->time();
    // The filled-in 00:00 goes back to an empty time for the save, so the file keeps its missing
    // time.
    const bool filledIn = shedulerTimeFilledIn;
    if (filledIn)
        time->variant() = QVariant(QTime());
    // Runs on every way out of storeSettings; shedulerTimeFilledIn is read again there, so 00:00
    // comes back only while no change to the time has cleared the mark.
    const auto showFilledIn = qScopeGuard([&] {
        if (filledIn && shedulerTimeFilledIn)
            time->variant() = QVariant(QTime(0, 0, 0, 0));
    });
    // Only IOException is handled here; any other exception leaves storeSettings after the guard
    // has run.
    try {
        save(*fileManager, fileName);
        return;
    } catch (const IOException& failure) {
        // The window shows what the file holds: what could not be stored goes.
        QString details = QString::fromUtf8(failure.what());
        // A failed reload is added to the save's details on a new line, so both failures appear in
        // one message.
        try {
            NimbleHolder<IDefaultSettings> defaults(container, AnyTag);
            fileManager->loadModel(model, fileName, defaults.get());
        } catch (const IOException& unread) {
            details += QLatin1Char('\n') + QString::fromUtf8(unread.what());
        }
        updaterView->showFailure(localizationManager->displayText(QStringLiteral("SettingsNotSaved"), QString()),
                                 details);
    }
}

// After the save, successful or not, the processor is told and the report, tray and close settings
// are applied again from the model.
void UpdaterApplicationPresenter::saveSettings()
{
    storeSettings([this](IConfigurationFileManager& files, const QString& fileName) {
        files.saveModel(model, fileName);
    });
    {
        NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
        processor->notifyShedulerChanged();
    }
    updateSettings();
    updateShedulerText();
}

// Writes only the additional and scheduler groups, through the same time handling and failure path
// as saveSettings.
void UpdaterApplicationPresenter::saveViewSettings()
{
    storeSettings([this](IConfigurationFileManager& files, const QString& fileName) {
        files.saveSettings(model->additionalSettings(), fileName);
        files.saveSettings(model->shedulerSettings(), fileName);
    });
}

// Run on configVersionChanged. The component list is emptied and the loader fills the model the
// container resolves. The component group is then read again from the settings file with no
// defaults, and the applications presenter reloads.
void UpdaterApplicationPresenter::reloadSettings()
{
    model->componentSettings()->clearComponents();
    {
        NimbleHolder<IUpdaterConfigurationLoader> loader(container, AnyTag);
        NimbleHolder<IUpdaterConfigurationModel> loadedModel(container, AnyTag);
        loader->load(loadedModel.get());
    }
    {
        NimbleHolder<IConfigurationFileManager> fileManager(container, AnyTag);
        fileManager->loadSettings(model->componentSettings(), fileManager->fileName(), nullptr);
    }
    applicationsPresenter->get()->reloadAll();
}

// Each selected component gives one line: the localized header under the key page_group_Header,
// then its localized name, or the catalogue's name when that text is empty.
void UpdaterApplicationPresenter::updateComponentList()
{
    const QString empty;
    QStringList lines;
    for (const ComponentSelectionPtr& entry : model->componentSettings()->selections()) {
        if (!flagOf(&entry->selected))
            continue;
        const QString header = localizationManager->displayText(
            entry->page + QStringLiteral("_") + entry->group + QStringLiteral("_Header"), empty);
        QString name = localizationManager->text(entry->name, empty);
        if (name.isEmpty())
            name = model->catalogueMap().value(entry->name).first;
        lines.append(header + QStringLiteral(" ") + name);
    }
    updaterView->setComponentsNames(lines);
}

// With minimize-on-close and a tray icon, both windows hide and the program keeps running. During
// a run the user is asked. Otherwise the view settings are saved, unless close has just saved
// them, and both windows close.
void UpdaterApplicationPresenter::viewCloseRequest(QCloseEvent* event)
{
    if (minimizeOnClose && flagOf(model->additionalSettings()->addIconToTray())) {
        event->ignore();
        updaterView->viewWidget()->hide();
        reportPresenter->get()->minimize();
        return;
    }
    if (downloading) {
        askStopAndExit(event);
        return;
    }
    if (!viewSettingsSaved)
        saveViewSettings();
    closeViewAndReport();
}

void UpdaterApplicationPresenter::closeViewAndReport()
{
    updaterView->viewWidget()->close();
    reportPresenter->get()->close();
}

// Returns true only when Yes was clicked; No, Escape or the end of the run give false.
bool UpdaterApplicationPresenter::confirmStopAndExit()
{
    const QString empty;
    QMessageBox box;
    QPushButton* yes = box.addButton(localizationManager->displayText(QStringLiteral("Yes"), empty),
                                     QMessageBox::ActionRole);
    QPushButton* no =
        box.addButton(localizationManager->displayText(QStringLiteral("No"), empty), QMessageBox::ActionRole);
    // Escape counts as No.
    box.setEscapeButton(no);
    box.setText(localizationManager->displayText(QStringLiteral("StopDownloadingAndExit"), empty));
    box.setWindowIcon(QIcon(kWindowIcon));
    box.setWindowTitle(kProductName);
    keepTitleVisible(&box);
    // The question is about the run in progress: when the run ends first, the box
    // closes unanswered and the window stays open.
    NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
    const QMetaObject::Connection runEnded = connect(processor.get(), SIGNAL(updateFinished()), &box, SLOT(reject()));
    box.exec();
    // Dropped as soon as the box returns.
    disconnect(runEnded);
    return box.clickedButton() == yes;
}

// On Yes, close is connected to updateFinished before the processor is told to stop, so the
// program closes when the run ends. The close event is ignored in every case, so the window stays
// until then.
void UpdaterApplicationPresenter::askStopAndExit(QCloseEvent* event)
{
    if (confirmStopAndExit()) {
        NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
        if (!connect(processor.get(), SIGNAL(updateFinished()), this, SLOT(close()))) {
            event->ignore();
            throw std::runtime_error("Internal connect error");
        }
        processor->stop();
    }
    event->ignore();
}

void UpdaterApplicationPresenter::close()
{
    // Cleared first, so the close that follows takes the real exit path instead of hiding to the
    // tray.
    minimizeOnClose = false;
    saveViewSettings();
    if (trayIconView)
        trayIconView->hideIcon();
    // The close comes back through viewCloseRequest: saved once, a failure is told once.
    const QScopedValueRollback<bool> saved(viewSettingsSaved, true);
    updaterView->viewWidget()->close();
}

void UpdaterApplicationPresenter::restoreFromTray()
{
    updaterView->viewWidget()->showNormal();
    updaterView->viewWidget()->activateWindow();
}

void UpdaterApplicationPresenter::restoreTimerProcess()
{
    // This installation's requests only: another installation's program has its own.
    static const QString key = larkspan::processor::RaiseRequestKey(QCoreApplication::applicationDirPath());
    QSharedMemory segment(key);
    // With no segment there is no request, and the tick does nothing.
    if (!segment.attach(QSharedMemory::ReadWrite))
        return;
    bool restore = false;
    segment.lock();
    auto* byte = static_cast<char*>(segment.data());
    // A nonzero first byte is a pending request; it is set back to 0 under the lock, so each
    // request raises the window once.
    if (byte && *byte != 0) {
        *byte = 0;
        restore = true;
    }
    segment.unlock();
    segment.detach();
    // Showing the window runs outside the segment's lock.
    if (restore)
        restoreFromTray();
}

// Fixed text with the file name appended, e.g. "Can't find file " followed by the name, shown with
// one Ok button.
void UpdaterApplicationPresenter::showMessageNoLocaleFile(QString localeFileName)
{
    QMessageBox box;
    box.addButton(QStringLiteral("Ok"), QMessageBox::ActionRole);
    box.setText(kCantFindFile + localeFileName);
    box.setWindowIcon(QIcon(kWindowIcon));
    box.setWindowTitle(kProductName);
    keepTitleVisible(&box);
    box.exec();
}
