#pragma once
// Runs the agreements manager's statistics task on Qt's global pool and
// reports the end of each run with AgreementInfoWasSent.
#include <QObject>

#include "yla/rtl/object/objptr.h"

namespace yla {
struct IServiceLocator;
}

namespace licensing_init {

class IAgreementsProcessor : public QObject
{
    Q_OBJECT
public:
    IAgreementsProcessor() : QObject(nullptr) {}
    virtual void SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator> locator) = 0;

signals:
    void AgreementInfoWasSent();
};

class AgreementsProcessor : public IAgreementsProcessor
{
    Q_OBJECT
public:
    Q_INVOKABLE AgreementsProcessor() = default;
    void SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator> locator) override;
};

}  // namespace licensing_init
