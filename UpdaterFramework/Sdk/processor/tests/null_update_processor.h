#pragma once
// A processor that does nothing and answers with nothing: the fakes of the
// tests and benches derive from it and override only what they watch.
#include "processor/update_processor_interface.h"

class NullUpdateProcessor : public IUpdateProcessor
{
public:
    BindableInteger* percentsDownloadedBindable() override { return nullptr; }
    BindableInteger* journalValueBindable() override { return nullptr; }
    BindableInteger* downloadSpeedBindable() override { return nullptr; }
    BindableString* downloadingFileNameBindable() override { return nullptr; }
    void startLoading(LoadingStructures) override {}
    void stop() override {}
    void shutdown() override {}
    void notifyShedulerChanged() override {}
    void setLpxcLastUpdateDate(uint) override {}
    uint getLpxcLastUpdateDate() override { return 0; }
    void setAgreementManagerTaskStopTime() override {}
    void refreshAgreementsInfo() override {}
    void setNewFormatDetectionWarning() override {}
    void notifyUpdateFinished(int) override {}
    yla::IServiceLocator* GetServiceLocator() override { return nullptr; }
};
