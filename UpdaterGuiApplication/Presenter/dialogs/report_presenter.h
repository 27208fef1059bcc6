/*
 * Declares the report window's presenter, which holds its view, the reports manager and two flags
 * for mode and visibility.
 */
#pragma once

#include "interfaces/presenter_interfaces.h"

class IReportView;
class ReportView;
class IGuiBinding;
class GuiBinding;
class IUpdaterConfigurationModel;
class IReportsManager;
class QNimbleContainer;

class ReportPresenter : public IReportPresenter
{
    Q_OBJECT
public:
    Q_INVOKABLE ReportPresenter(ReportView* view, IUpdaterConfigurationModel* model, GuiBinding* guiBinding,
                                QNimbleContainer* container);
    ReportPresenter(IReportView* view, IUpdaterConfigurationModel* model, IGuiBinding* guiBinding,
                    QNimbleContainer* container);

    bool isExternalMode() const { return externalMode; }
    bool isWindowOpen() const { return windowOpen; }

public slots:
    void run() override;
    void languageChanged();
    void setViewModeExternal() override;
    void setViewModeInternal() override;
    void close() override;
    void restore() override;
    void minimize() override;
    void clearLogWindow();

protected slots:
    void internalViewClosed();

private:
    QNimbleContainer* container;
    IReportView* view;
    IUpdaterConfigurationModel* model;
    IGuiBinding* guiBinding;
    /* Resolved from the container in the constructor. */
    IReportsManager* reportsManager = nullptr;
    /* Starts true: until setViewModeInternal is called, run reads the report from its file. */
    bool externalMode = true;
    /* Set only by an internal-mode run; close and the view's closed signal clear it. */
    bool windowOpen = false;
};
