// The agreement facts every start needs before the main window is shown.
#include "main/updater_application_presenter.h"

#include "processor/agreements/larkspan_agreements.h"
#include "processor/update_processor_interface.h"
#include "services/common/host_failures.h"

#include "yla/rtl/object/interfaces.h"

namespace {

// Passed with each failure as the place it came from.
const char kSource[] = "UpdaterGuiApplication/Presenter/UpdaterApplicationPresenter";

// A result with its top bit set counts as a failure and throws with the caller's line and message;
// any other result passes.
void check(yla::result_t code, int line, const char16_t* message)
{
    if (code & 0x80000000u)
        larkspan::services::ThrowSystemException(kSource, line, code, message);
}

// Holds the agreements state for one check; released on every way out.
struct Agreements
{
    // Asks the processor's service locator for the agreements interface. A failed lookup throws
    // out of the constructor, so no destructor runs and nothing is released.
    explicit Agreements(IUpdateProcessor* processor)
    {
        void* out = nullptr;
        const yla::result_t code = processor->GetServiceLocator()->GetInterface(ILarkspanAgreements::IID, 0, &out);
        check(code, __LINE__, u"Can't access agreements");
        object = static_cast<ILarkspanAgreements*>(out);
    }
    ~Agreements()
    {
        if (object)
            object->Release();
    }
    // Not copyable: a copy would release the same interface twice.
    Agreements(const Agreements&) = delete;
    Agreements& operator=(const Agreements&) = delete;

    ILarkspanAgreements* object = nullptr;
};

} // namespace

// The EULA dialog runs when either the EULA or the privacy policy is not accepted. The processor
// then refreshes its agreement info whether or not the dialog ran. A failed read throws before any
// dialog is shown.
void UpdaterApplicationPresenter::checkAgreements()
{
    NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
    Agreements agreements(processor.get());
    bool eula = false;
    check(agreements.object->GetEula(&eula), __LINE__, u"Can't get eula acceptance fact");
    bool privacyPolicy = false;
    check(agreements.object->GetPrivacyPolicy(&privacyPolicy), __LINE__, u"Can't get privacy policy acceptance fact");
    if (!eula || !privacyPolicy)
        eulaPresenter->get()->run();
    processor->refreshAgreementsInfo();
}

// Same pattern for the vesk agreement: its dialog runs only when the fact was never set, and the
// refresh follows in either case.
void UpdaterApplicationPresenter::checkVeskAgreement()
{
    NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
    Agreements agreements(processor.get());
    bool veskWasSet = false;
    check(agreements.object->GetVeskWasSet(&veskWasSet), __LINE__, u"Can't get the fact that vesk agreement was set");
    if (!veskWasSet)
        veskPresenter->get()->run();
    processor->refreshAgreementsInfo();
}
