/*
 * Supplies test objects for views that record agreements: FakeProcessor hands out a FakeLocator,
 * which hands out one FakeAgreements. Tests then read the agreement flags, the order of setter
 * calls and the reference count. They can make one setter, one getter, the locator lookup or the
 * registration refresh fail.
 */
#pragma once
// The host side the agreement-recording views reach: processor, locator and agreements state.
#include <string>
#include <vector>

#include "processor/agreements/larkspan_agreements.h"
#include "processor/tests/null_update_processor.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/result/result.h"

// Keeps the state, records every setter call in order; `failing` makes that setter
// fail and `failingGet` that getter.
class FakeAgreements : public ILarkspanAgreements
{
public:
    // Names of setters that succeeded, in call order; a failed setter adds nothing.
    std::vector<std::string> calls;
    // Set to a name as it appears in calls, for example "vesk", to make that setter return a
    // failure code without storing its value.
    std::string failing;
    std::string failingGet;
    // Written by SetEulaAcceptanceTime and also, before its failure check, by
    // SetVeskFactChangeTime, so it holds whichever time came last even when the vesk time setter
    // fails.
    uint64_t lastTime = 0;
    bool eula = false;
    bool privacyPolicy = false;
    bool veskWasSet = false;
    bool vesk = false;
    uint64_t veskTime = 0;

    // Counts references without ever deleting, so the object can live on the test's stack and refs
    // shows whether each AddRef from the locator was matched by a Release.
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    yla::result_t QueryInterface(yla::iid_t, void**) override { return yla::eNoInterface; }

    yla::result_t SetEula(bool value) override { return set(&eula, value, "eula"); }
    yla::result_t GetEula(bool* out) override { return get(out, eula, "eula"); }
    yla::result_t SetEulaAcceptanceTime(const uint64_t& value) override { return set(&lastTime, value, "eulaAcceptanceTime"); }
    // Reports success without writing to its argument, as GetAgreementManagerTaskStopTime also
    // does.
    yla::result_t GetEulaAcceptanceTime(uint64_t*) override { return yla::sOk; }
    yla::result_t SetPrivacyPolicy(bool value) override { return set(&privacyPolicy, value, "privacyPolicy"); }
    yla::result_t GetPrivacyPolicy(bool* out) override { return get(out, privacyPolicy, "privacyPolicy"); }
    yla::result_t SetVeskWasSet(bool value) override { return set(&veskWasSet, value, "veskWasSet"); }
    yla::result_t GetVeskWasSet(bool* out) override { return get(out, veskWasSet, "veskWasSet"); }
    yla::result_t SetVeskFactChangeTime(const uint64_t& value) override
    {
        lastTime = value;
        return set(&veskTime, value, "veskFactChangeTime");
    }
    yla::result_t GetVeskFactChangeTime(uint64_t* out) override { return get(out, veskTime, "veskFactChangeTime"); }
    yla::result_t SetVesk(bool value) override { return set(&vesk, value, "vesk"); }
    yla::result_t GetVesk(bool* out) override { return get(out, vesk, "vesk"); }
    // Stores no time; a successful call only adds "stop" to calls.
    yla::result_t SetAgreementManagerTaskStopTime(const uint64_t&) override { return record("stop"); }
    yla::result_t GetAgreementManagerTaskStopTime(uint64_t*) override { return yla::sOk; }

    int refs = 0;

private:
    // The failure code is returned before the field changes, so a failed setter leaves both state
    // and calls untouched.
    template <typename T>
    yla::result_t set(T* field, T value, const char* name)
    {
        if (failing == name)
            return static_cast<yla::result_t>(0x80000046u);
        *field = value;
        calls.push_back(name);
        return yla::sOk;
    }
    template <typename T>
    yla::result_t get(T* out, T value, const char* name)
    {
        if (failingGet == name)
            return static_cast<yla::result_t>(0x80000046u);
        *out = value;
        return yla::sOk;
    }
    yla::result_t record(const char* name)
    {
        if (failing == name)
            return static_cast<yla::result_t>(0x80000046u);
        calls.push_back(name);
        return yla::sOk;
    }
};

class FakeLocator : public yla::IServiceLocator
{
public:
    explicit FakeLocator(FakeAgreements* agreements) : agreements(agreements) {}
    // Fixed counts: the locator's own references are not tracked.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    yla::result_t QueryInterface(yla::iid_t, void**) override { return yla::eNoInterface; }
    // Hands out the agreements only for ILarkspanAgreements::IID with class id 0 while available
    // is true. It adds a reference first, so the caller's later Release brings refs back.
    yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t clsid, void** out) override
    {
        if (iid != ILarkspanAgreements::IID || clsid != 0 || !available)
            return yla::eNoInterface;
        agreements->AddRef();
        *out = agreements;
        return yla::sOk;
    }
    bool available = true;

private:
    FakeAgreements* agreements;
};

class FakeProcessor : public NullUpdateProcessor
{
    Q_OBJECT
public:
    explicit FakeProcessor(yla::IServiceLocator* locator) : locator(locator) {}
    // Counts calls and, when failRegistration is set, emits registerAgreementsInfoFailed from
    // inside the call.
    void refreshAgreementsInfo() override
    {
        ++refreshes;
        if (failRegistration)
            emit registerAgreementsInfoFailed();
    }
    // Returns the locator given to the constructor.
    yla::IServiceLocator* GetServiceLocator() override { return locator; }

    int refreshes = 0;
    bool failRegistration = false;

private:
    yla::IServiceLocator* locator;
};

