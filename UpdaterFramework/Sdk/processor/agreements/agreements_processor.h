#pragma once
// Runs the agreements manager's statistics task on Qt's global pool and
// reports the end of each run with AgreementInfoWasSent.
#include <QObject>

#include <memory>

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
    // Ends the sends under way (a send waiting for its task stops waiting), takes
    // no new ones, and waits until none runs: what they use may go next.
    virtual void FinishSends() {}

signals:
    void AgreementInfoWasSent();
};

class AgreementsProcessor : public IAgreementsProcessor
{
    Q_OBJECT
public:
    Q_INVOKABLE AgreementsProcessor();
    ~AgreementsProcessor() override;
    void SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator> locator) override;
    void FinishSends() override;

    struct Sends;

private:
    std::shared_ptr<Sends> m_sends;
};

}  // namespace licensing_init
