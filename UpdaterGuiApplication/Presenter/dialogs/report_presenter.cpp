/*
 * Presents the report window in two modes, chosen by setViewModeExternal and setViewModeInternal.
 * In external mode, the default, each run reads the report file again and shows it as fixed text.
 * In internal mode the window shows the messages that the reports manager's appendedReport signal
 * pushes into the view as they come, and run only shows or raises it. The windowOpen flag decides
 * whether restore and minimize touch the window: an internal run sets it, and close or the view's
 * closed signal clears it.
 */
#include "dialogs/report_presenter.h"

#include "container/qnimble_container.h"
#include "exceptions/exceptions.h"
#include "loggers/filelogger_base.h"
#include "reports/reports_manager_interface.h"
#include "views/view_interfaces.h"

#include "binding/gui_binding.h"
#include "report/report_view.h"

#include <QFile>
#include <QWidget>

#include <unistd.h>

ReportPresenter::ReportPresenter(ReportView* view, IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                                 QNimbleContainer* container)
    : ReportPresenter(static_cast<IReportView*>(view), model, static_cast<IGuiBinding*>(guiBinding), container)
{
}

ReportPresenter::ReportPresenter(IReportView* view, IUpdaterConfigurationModel* model,
                                 IGuiBinding* guiBinding, QNimbleContainer* container)
    : container(container), view(view), model(model), guiBinding(guiBinding)
{
    checkArgumentNotNull(view, "view");
    checkArgumentNotNull(model, "model");
    checkArgumentNotNull(guiBinding, "guiBinding");
    checkArgumentNotNull(container, "container");

    // Resolved once in the constructor, because its appendedReport signal is wired to the view
    // here and not on each run.
    reportsManager = container->resolveAs<IReportsManager>(AnyTag);
    checkArgumentNotNull(reportsManager, "reportsManager");

    const bool appended = connect(reportsManager, SIGNAL(appendedReport(QString)), view->viewWidget(),
                                  SLOT(setMessage(QString)));
    const bool closed = connect(view->viewWidget(), SIGNAL(closed()), this, SLOT(internalViewClosed()));
    // Both connections are attempted before either failure throws.
    if (!appended || !closed)
        throw RuntimeInitializationException("View signals initialize failed");

    view->setViewModal(false);
}

void ReportPresenter::run()
{
    if (externalMode) {
        NimbleHolder<IReportsManager> manager(container, AnyTag);
        // Opened as the report's writer opens it, so a missing file is made and the
        // window opens on an empty report; a link or other planted entry shows nothing.
        QFile file;
        const int fd = FileloggerBase::openLogFile(manager->reportFileName());
        // On success the QFile takes over the descriptor and closes it itself; on a failed open
        // the descriptor is closed here. With no descriptor or a failed open, the window gets
        // empty text.
        if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            ::close(fd);
        const QByteArray bytes = file.isOpen() ? file.readAll() : QByteArray();
        // The text ends at the first NUL byte, as a C string would.
        const QString text = QString::fromUtf8(bytes.constData(), static_cast<int>(qstrnlen(bytes.constData(), bytes.size())));
        view->setReportText(text);
        view->showView();
        file.close();
        return;
    }
    // A second internal run raises the window that is already open instead of showing it again.
    if (windowOpen) {
        view->viewWidget()->activateWindow();
        return;
    }
    view->showView();
    windowOpen = true;
}

void ReportPresenter::languageChanged() { view->languageChanged(); }
void ReportPresenter::setViewModeExternal() { externalMode = true; }
void ReportPresenter::setViewModeInternal() { externalMode = false; }

void ReportPresenter::close()
{
    view->hideView();
    windowOpen = false;
}

void ReportPresenter::restore()
{
    if (windowOpen)
        view->showView();
}

void ReportPresenter::minimize()
{
    // Hiding keeps windowOpen set, so restore can show the window again; only close and the view's
    // closed signal clear it.
    if (windowOpen)
        view->hideView();
}

void ReportPresenter::clearLogWindow() { view->initTextArea(); }
void ReportPresenter::internalViewClosed() { windowOpen = false; }
