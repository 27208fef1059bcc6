#pragma once
// The host's locator as the processor's start-up builds it, over a start
// directory of the test's own: the framework library's services, the
// manifest when one is given, the state file's provider, the environment,
// the agreements state and the host's folders.
#include <QString>

#include <string>

#include "lp_vesk_tools/esmmisc.h"
#include "locator/host_locator.h"
#include "locator/host_services.h"
#include "processor/agreements/larkspan_agreements.h"
#include "processor/lifecycle/host_providers.h"
#include "services/environment/ext_environment.h"

namespace larkspan {
namespace testing {

inline yla::wstring_t Wide(const QString& text) {
  const std::u16string u = text.toStdU16String();
  return yla::wstring_t(u.data(), static_cast<uint32_t>(u.size()));
}

class HostStart {
 public:
  explicit HostStart(const QString& startDirectory, const QString& manifest = QString()) {
    yla::IServiceLocator* locator = Locator();
    yla_helpers::RegisterHostServices(locator);
    if (!manifest.isEmpty()) yla_helpers::ParseEsmFile(locator, Wide(manifest), false);
    processor::RegisterPersistentStorageProvider(locator);
    services::RegisterExtEnvironment(locator);
    RegisterAgreements(locator);
    processor::SetUpHostFolders(locator, Wide(startDirectory));
  }
  ~HostStart() { m_host.Shutdown(); }
  HostStart(const HostStart&) = delete;
  HostStart& operator=(const HostStart&) = delete;

  yla::IServiceLocator* Locator() { return &m_host; }

 private:
  yla::AutoObject<yla_helpers::HostLocatorImpl> m_host;
};

}  // namespace testing
}  // namespace larkspan
