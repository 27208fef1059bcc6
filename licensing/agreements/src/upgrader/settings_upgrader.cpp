/*
 * Implements SettingsUpgrader::Upgrade, which reads the "AgreementsManager" value from the old
 * store and writes it to the new one without looking at it; the version arguments are ignored.
 * Store failures are traced with their result and returned, and any exception is turned into a
 * result by TraceOperationException.
 */
#include "upgrader/settings_upgrader.h"

#include "common/agr_trace.h"
#include "yla/rtl/format/format.h"
#include "yla/rtl/object/objptr.h"

namespace licensing {
namespace agreements {

namespace {

// "<text><name> (0x<eight hex digits>)" at level 300.
void TraceStoreFailure(yla::ITracer* tracer, const char* text, const yla::wstring_t& name, yla::result_t r) {
  AGR_TRACE(tracer, kTraceError, text, name, " (0x",
            yla::FormattedNumber(static_cast<uint32_t>(r), yla::FormatSpec::Hex8()), ")");
}

}  // namespace

yla::result_t SettingsUpgrader::Upgrade(int32_t, int32_t, app_core::facade::upgrade::ISettingsStore* oldStore,
                                        app_core::facade::upgrade::ISettingsStore* newStore) {
  AGR_TRACE(GetTracer(), kTraceInfo, "Upgrade");
  // Its destructor frees whatever the old store put in, on every path.
  yla::anyptr_t value;
  try {
    if (!oldStore || !newStore) return yla::eInvalidArgument;
    const yla::wstring_t name(u"AgreementsManager");
    yla::result_t r = oldStore->GetSettings(name, value);
    if (yla::Failed(r)) {
      TraceStoreFailure(GetTracer(), "Failed to get settings for ", name, r);
      return r;
    }
    // Only negative results stop the copy; a positive one such as sFalse counts as success and
    // still ends in sOk.
    r = newStore->SetSettings(name, value);
    if (yla::Failed(r)) {
      TraceStoreFailure(GetTracer(), "Failed to set settings for ", name, r);
      return r;
    }
    // After a successful set the value is released here and its allocator cleared, so the
    // destructor has nothing left to free.
    value.ReleaseObject();
    value.SetAllocator(nullptr);
    return yla::sOk;
  } catch (...) {
    yla::objptr_t<yla::ITracer> tracer;
    // The tracer is fetched from the locator afresh inside the handler rather than through
    // GetTracer.
    GetLocator()->GetInterface(yla::ITracer::IID, 0, tracer.receive_void());
    return TraceOperationException(tracer.get(), "Upgrade");
  }
}

}  // namespace agreements
}  // namespace licensing
