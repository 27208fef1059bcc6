/*
 * Settles the end-user agreement, the privacy policy and the VESK statistics choice before an
 * update runs. The processor overload fetches the agreements service from the processor's service
 * locator and holds it in a guard that releases it on every exit. It then hands the service to the
 * second overload, which reads each fact, asks on the console when needed or consents in shell
 * mode, and writes the facts back. Refusing either of the first two throws. The VESK answer is
 * written to the model's settings file as well as to the service.
 */
#include "presenter/updater_console_presenter.h"

#include "container/qnimble_container.h"
#include "processor/agreements/larkspan_agreements.h"
#include "processor/update_processor_interface.h"
#include "services/common/host_failures.h"
#include "settings/configuration_file_manager.h"
#include "settings/updater_configuration_model.h"

#include "yla/rtl/object/interfaces.h"
#include "yla/util/datetime.h"

#include <QTextStream>

#include <ostream>
#include <stdexcept>

namespace {

// Source tag passed with every failure that check raises.
const char kSource[] = "UpdaterConsoleApplication/UpdaterConsolePresenter";

// A result code with the top bit set counts as a failure and becomes a system exception carrying
// the caller's line and message. Any other code passes through.
void check(yla::result_t code, int line, const char16_t* message)
{
    if (code & 0x80000000u)
        larkspan::services::ThrowSystemException(kSource, line, code, message);
}

// Releases the state service on every way out.
struct AgreementsReference
{
    ILarkspanAgreements* object = nullptr;
    ~AgreementsReference()
    {
        if (object)
            object->Release();
    }
};

} // namespace

// Writes the question and flushes it so it shows before input is awaited, then reads one
// whitespace-separated word. Any word starting with y or Y counts as yes, so "yes" and "Y" agree.
// "n", an empty read at end of input, or anything else counts as no.
bool UpdaterConsolePresenter::askYes(const char* question)
{
    *m_questions << question;
    m_questions->flush();
    // One stream for the whole run: a stream reads ahead, so a second one over stdin
    // would miss the answers the first one buffered.
    if (!m_answers) {
        // Built only when setStreams supplied no answer stream; m_stdin owns it for the
        // presenter's lifetime.
        m_stdin = std::make_unique<QTextStream>(stdin, QIODevice::ReadOnly);
        m_answers = m_stdin.get();
    }
    QTextStream& in = *m_answers;
    QString word;
    in >> word;
    return word.toLower().startsWith(QLatin1Char('y'));
}

// If the lookup fails, check throws before the guard holds a pointer, so nothing is released.
void UpdaterConsolePresenter::acceptAgreements(IUpdaterConfigurationModel* model, IUpdateProcessor* processor)
{
    AgreementsReference agreements;
    void* out = nullptr;
    const yla::result_t code = processor->GetServiceLocator()->GetInterface(ILarkspanAgreements::IID, 0, &out);
    check(code, __LINE__, u"Can't access agreements");
    // From here the guard holds the reference and releases it even when the inner overload throws.
    agreements.object = static_cast<ILarkspanAgreements*>(out);
    acceptAgreements(model, agreements.object);
}

// The facts are handled in a fixed order: EULA, privacy policy, then VESK. Outside shell mode, a
// "no" to either of the first two throws before anything later is read or written.
void UpdaterConsolePresenter::acceptAgreements(IUpdaterConfigurationModel* model, ILarkspanAgreements* agreements)
{
    bool eula = false;
    check(agreements->GetEula(&eula), __LINE__, u"Can't get eula acceptance fact");
    if (!eula) {
        if (!m_runFromVornix
            && !askYes("Do you agree with EULA (to read about EULA see file \"license.txt\")? y/n\n"))
            throw std::runtime_error("User must accept EULA");
        // The time is taken before SetEula; if SetEula fails, the throw comes before the
        // acceptance time is written.
        const uint64_t now = yla::NowSince1601();
        check(agreements->SetEula(true), __LINE__, u"Can't set eula agreement fact");
        check(agreements->SetEulaAcceptanceTime(now), __LINE__, u"Can't set eula acceptance time");
    }

    bool privacyPolicy = false;
    check(agreements->GetPrivacyPolicy(&privacyPolicy), __LINE__, u"Can't get privacy policy acceptance fact");
    if (!privacyPolicy) {
        if (!m_runFromVornix
            && !askYes("Do you agree with Privacy Policy (to read about Privacy Policy see file \"license.txt\")? y/n\n"))
            throw std::runtime_error("User must accept Privacy Policy");
        check(agreements->SetPrivacyPolicy(true), __LINE__, u"Can't set privacy policy acceptance");
    }

    // The model's setting is checked first; only a false there leads to a question or to the
    // service's recorded answer.
    BindableBool* agreedWithVesk = model->agreementSettings()->agreedWithVesk();
    bool choice = convertVariant<bool>(agreedWithVesk->constVariant());
    // An answer given here is recorded as the window records it, a "no" too, so that
    // shell mode later keeps it.
    bool unrecordedAnswer = false;
    // When the model already holds true, nothing is asked or saved, and choice stays true for the
    // comparison below.
    if (!choice) {
        bool recorded = false;
        check(agreements->GetVeskWasSet(&recorded), __LINE__, u"Can't get the fact that vesk agreement was set");
        if (m_runFromVornix) {
            // Shell mode asks nothing: it consents only where no answer was ever
            // recorded, and keeps the answer the user gave, consent or refusal (the
            // settings file may have been put back without it).
            choice = true;
            if (recorded)
                check(agreements->GetVesk(&choice), __LINE__, u"Can't get vesk agreement");
        } else {
            choice = askYes("Do you agree to send VESK statistics (to read about VESK statistics see file "
                            "\"vesk.txt\")? y/n\n");
            // Marks an answer the service never recorded, so it is written below even when it
            // equals the current value. Example: a first "no" while GetVesk also gives false.
            unrecordedAnswer = !recorded;
        }
        // The model and the settings file take the answer before the service does.
        agreedWithVesk->variant() = QVariant(choice);
        agreedWithVesk->notify();
        NimbleHolder<IConfigurationFileManager> manager(m_container);
        manager->saveSettings(model->agreementSettings(), m_configurationFileName);
    }

    bool vesk = false;
    check(agreements->GetVesk(&vesk), __LINE__, u"Can't get vesk agreement");
    // Example: the service holds true, the model held false, and the user answers no. Choice is
    // then false and differs from vesk, so the fact, the was-set flag and a new change time are
    // all written. When the two agree and the answer was already recorded, nothing is touched.
    if (vesk == choice && !unrecordedAnswer)
        return;
    check(agreements->SetVesk(choice), __LINE__, u"Can't set vesk agreement");
    check(agreements->SetVeskWasSet(true), __LINE__, u"Can't set the fact that vesk agreement was set");
    const uint64_t now = yla::NowSince1601();
    check(agreements->SetVeskFactChangeTime(now), __LINE__, u"Can't set the vesk fact change time");
}
