#pragma once
// The host's agreements state, reached through the update processor's locator.
#include <cstdint>

#include "processor/agreements/larkspan_agreements.h"
#include "yla/rtl/result/result.h"

class QNimbleContainer;

// Holds one reference to the agreements interface for the duration of an operation.
class AgreementsAccess
{
public:
    // Throws a yla::SystemException with the source name and "Can't access agreements".
    AgreementsAccess(QNimbleContainer* container, const char* sourceName);
    ~AgreementsAccess();

    AgreementsAccess(const AgreementsAccess&) = delete;
    AgreementsAccess& operator=(const AgreementsAccess&) = delete;

    ILarkspanAgreements* operator->() const { return m_agreements; }

    // A failed code throws a yla::SystemException with the source name and the message.
    void check(yla::result_t code, const char16_t* message) const;

private:
    const char* m_sourceName;
    ILarkspanAgreements* m_agreements = nullptr;
};
