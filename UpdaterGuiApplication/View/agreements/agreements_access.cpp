/*
 * Looks up the host's agreements interface once, at construction, through the update processor's
 * service locator. The destructor releases that one reference. check turns any failed result code
 * into a thrown system exception that carries the same source name.
 */
#include "agreements/agreements_access.h"

#include "container/qnimble_container.h"
#include "processor/update_processor_interface.h"
#include "services/common/host_failures.h"
#include "yla/rtl/object/interfaces.h"

AgreementsAccess::AgreementsAccess(QNimbleContainer* container, const char* sourceName)
    : m_sourceName(sourceName)
{
    NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
    // With no processor there is no locator, so code stays eNoInterface and the constructor
    // throws.
    yla::IServiceLocator* locator = processor ? processor->GetServiceLocator() : nullptr;
    yla::result_t code = yla::eNoInterface;
    void* out = nullptr;
    if (locator)
        code = locator->GetInterface(ILarkspanAgreements::IID, 0, &out);
    // A success code with a null pointer is still a failure, and it is reported as eNoInterface.
    if (yla::Failed(code) || !out)
        larkspan::services::ThrowSystemException(m_sourceName, __LINE__, yla::Failed(code) ? code : yla::eNoInterface,
                                                 u"Can't access agreements");
    m_agreements = static_cast<ILarkspanAgreements*>(out);
}

AgreementsAccess::~AgreementsAccess()
{
    if (m_agreements)
        m_agreements->Release();
}

void AgreementsAccess::check(yla::result_t code, const char16_t* message) const
{
    if (yla::Failed(code))
        larkspan::services::ThrowSystemException(m_sourceName, __LINE__, code, message);
}
