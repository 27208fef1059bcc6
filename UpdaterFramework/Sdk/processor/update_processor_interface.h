/*
 * An abstract QObject created with no parent, through which callers start, stop and shut down
 * update runs, read progress from four bindables, and pass on scheduler changes, agreement
 * refreshes and finish results; they learn of run starts, run ends and agreement registration
 * failures from the signals.
 */
#pragma once
// What the front ends and the host services see of the update processor.
#include <QObject>
#include <QString>

#include "update_objects/update_object_manager.h"

class BindableInteger;
class BindableString;

namespace yla {
struct IServiceLocator;
}

class IUpdateProcessor : public QObject
{
    Q_OBJECT
public:
    // With no parent, no QObject parent ever deletes the processor, so whoever creates it must
    // destroy it.
    IUpdateProcessor() : QObject(nullptr) {}

    virtual BindableInteger* percentsDownloadedBindable() = 0;
    virtual BindableInteger* journalValueBindable() = 0;
    virtual BindableInteger* downloadSpeedBindable() = 0;
    virtual BindableString* downloadingFileNameBindable() = 0;
    virtual void startLoading(LoadingStructures loadingStructures) = 0;
    virtual void stop() = 0;
    virtual void shutdown() = 0;
    virtual void notifyShedulerChanged() = 0;
    virtual void setLpxcLastUpdateDate(uint date) = 0;
    virtual uint getLpxcLastUpdateDate() = 0;
    virtual void setAgreementManagerTaskStopTime() = 0;
    virtual void refreshAgreementsInfo() = 0;
    virtual void setNewFormatDetectionWarning() = 0;
    virtual void notifyUpdateFinished(int result) = 0;
    // The embedded locator; no reference is added.
    virtual yla::IServiceLocator* GetServiceLocator() = 0;

signals:
    void updateStarted();
    // Both overloads share one name, so a connection must name the signature to pick the one
    // carrying the result.
    void updateFinished(int res);
    void updateFinished();
    void registerAgreementsInfoFailed();
};
