/*
 * Base QObject interfaces for the presenters, each with a run slot. The report, applications and
 * settings interfaces add further slots, most with empty default bodies, so an implementation
 * overrides only those it needs.
 */
#pragma once
// The presenters as the container and the main presenter see them.
#include <QObject>

class IPresenter : public QObject
{
    Q_OBJECT
public:
    // No parent is set, so the QObject parent tree never deletes a presenter.
    IPresenter() : QObject(nullptr) {}

public slots:
    // Shows the presenter's window.
    virtual void run() = 0;
};

class IUpdaterApplicationPresenter : public IPresenter
{
    Q_OBJECT
};

class IShedulerPresenter : public IPresenter
{
    Q_OBJECT
};

class IAboutPresenter : public IPresenter
{
    Q_OBJECT
};

class IEulaPresenter : public IPresenter
{
    Q_OBJECT
};

class IVeskPresenter : public IPresenter
{
    Q_OBJECT
};

class IReportPresenter : public IPresenter
{
    Q_OBJECT
public slots:
    // The main presenter calls these on the report presenter the container gives it; the defaults
    // do nothing.
    virtual void close() {}
    virtual void restore() {}
    virtual void minimize() {}
    virtual void setViewModeExternal() {}
    virtual void setViewModeInternal() {}
};

class IApplicationsPresenter : public IPresenter
{
    Q_OBJECT
public:
    virtual void updateStartButtonEnabled() = 0;

public slots:
    // An empty run here means an applications presenter that does not override it shows nothing.
    void run() override {}
    virtual void languageChanged() {}
    virtual void reloadAll() {}
};

class ISettingsPresenter : public IPresenter
{
    Q_OBJECT
public:
    virtual void bindSettings(QObject* settings) = 0;

public slots:
    virtual void languageChanged() {}
    virtual void setLanguagesList(QList<QString> languages) { Q_UNUSED(languages) }
    virtual void clearReport() {}
    virtual void setDefaultSettings() {}
};
