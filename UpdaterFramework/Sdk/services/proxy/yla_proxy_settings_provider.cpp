/*
 * Answers proxy requests for network calls from the user's connection settings, which are held in
 * the application's configuration model. YlaProxySettingsProvider is set up in two steps. The
 * constructor stores the container; Attach then resolves the model from it, keeps a guarded copy
 * of its connection settings and fetches the proxy detector and the host-locality checker from the
 * locator. ResolveProxy reads that copy, may ask the checker and the detector, and returns one
 * entry or none. MakeProvider runs both steps, so a throwing Attach releases the half-built
 * object.
 */
#include "services/proxy/yla_proxy_settings_provider.h"

#include <memory>

#include <QString>

#include "services/common/source_names.h"
#include "container/qnimble_container.h"
#include "services/common/host_failures.h"
#include "settings/thread_safe_settings.h"
#include "settings/updater_configuration_model.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace larkspan {
namespace services {

using namespace yla;
using ps::DetectedProxy;
using ps::IHostLocalityChecker;
using ps::IProxyDetector;
using ps::IProxySettingsProvider;
using ps::ProxyEntry;

namespace {

constexpr const char* kProviderSource = larkspan::source_names::kProxySettingsProvider;
constexpr const char* kGetInterfaceSource = larkspan::source_names::kGetInterface;

wstring_t WideOf(const QString& text) {
  // The QString's UTF-16 units are copied unchanged.
  return wstring_t(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<uint32_t>(text.size()));
}

template <class I>
objptr_t<I> RequireInterface(IServiceLocator* locator) {
  objptr_t<I> face;
  result_t r = locator->GetInterface(I::IID, 0, face.receive_void());
  if (Succeeded(r) && !face) r = eNoInterface;
  if (Failed(r)) throw SystemException(kGetInterfaceSource, __LINE__, r, u"CantGetInterface");
  return face;
}

class YlaProxySettingsProvider
    : public SimpleObjectBase<ServiceStrategyAdapter<TracerProvider>, IProxySettingsProvider> {
 public:
  YlaProxySettingsProvider(IServiceLocator* locator, QNimbleContainer* container)
      : SimpleObjectBase(locator), m_container(container) {}

  // The services and the settings copy are released before the model. The model is deleted only
  // when the container does not hold it as an instance. If Attach failed before the model was set,
  // m_model is null and nothing is deleted.
  ~YlaProxySettingsProvider() override {
    m_checker.reset();
    m_detector.reset();
    // The copy follows the model's signals: it goes first.
    m_connection.reset();
    if (m_model && m_container && !m_container->containsInstance(m_model)) delete m_model;
  }

  // Finishes the set-up; throws on failure.
  void Attach(IServiceLocator* locator) {
    QObject* resolved = m_container->resolve(QStringLiteral("IUpdaterConfigurationModel"), AnyTag);
    m_model = qobject_cast<IUpdaterConfigurationModel*>(resolved);
    if (!m_model) {
      // An object of the wrong type is deleted unless the container owns it, then the set-up
      // throws.
      if (!m_container->containsInstance(resolved)) delete resolved;
      throw SystemException(kProviderSource, __LINE__, eNoInterface, u"No configuration model");
    }
    // The settings live on the main thread; ResolveProxy reads a guarded copy of them.
    m_connection.reset(new ConnectionSettingsCopy(m_model->connectionSettings()));
    m_detector = RequireInterface<IProxyDetector>(locator);
    m_checker = RequireInterface<IHostLocalityChecker>(locator);
  }

  result_t ResolveProxy(const wstring_t& url, uint32_t, vector_t<ProxyEntry>* out) override {
    if (!out) return eInvalidArgument;
    try {
      out->clear();
      // The values are copied once, so one call works from a single consistent set of settings.
      const ConnectionValues settings = m_connection->values();
      if (!settings.useProxyServer) return sOk;
      if (settings.byPassProxyServer) {
        // A negative result fails the call, 0 returns an empty list, and any positive result goes
        // on to build an entry.
        const result_t local = m_checker->IsLocalHost(url);
        if (local < 0) throw SystemException(kProviderSource, __LINE__, local, u"Can't detect host locality");
        if (local == 0) return sOk;
      }
      ProxyEntry entry;
      // Every entry starts with type 0 and marker 1; credentials are added only when proxy
      // authentication is on.
      entry.proxyType = 0;
      entry.marker = 1;
      if (settings.useAuthenticationProxyServer) {
        entry.credentials.userName = WideOf(settings.userNameProxyServer);
        entry.credentials.password = WideOf(settings.passwordProxyServer);
      }
      if (settings.useSpecifiedProxyServerSettings) {
        entry.address = WideOf(settings.addressProxyServer);
        // The configured port is cast to 16 bits.
        entry.port = static_cast<uint16_t>(settings.portProxyServer);
      } else {
        vector_t<DetectedProxy> detected;
        const result_t r = m_detector->DetectProxy(url, 1, 0, &detected);
        if (r < 0) throw SystemException(kProviderSource, __LINE__, r, u"Can't detect proxy");
        // Each detected proxy overwrites the entry, so the last one's address, port and type are
        // the ones returned. Kinds other than 1 or 2 become 0. With nothing detected, the entry
        // goes out with its address and port as ProxyEntry constructs them.
        for (const DetectedProxy& proxy : detected) {
          entry.address = proxy.address;
          entry.port = proxy.port;
          entry.proxyType = (proxy.kind == 1 || proxy.kind == 2) ? proxy.kind : 0;
        }
      }
      out->push_back(entry);
      return sOk;
    } catch (...) {
      const result_t r = TraceFailedCall(GetTracer(), kHostTracePrefix, "ResolveProxy");
      // Clearing out means the caller never sees a partial list next to a failure code.
      out->clear();
      return r;
    }
  }

  result_t Reserved() override { return eNotImplemented; }

 private:
  QNimbleContainer* m_container;
  IUpdaterConfigurationModel* m_model = nullptr;
  std::unique_ptr<ConnectionSettingsCopy> m_connection;
  objptr_t<IProxyDetector> m_detector;
  objptr_t<IHostLocalityChecker> m_checker;
};

objptr_t<YlaProxySettingsProvider> MakeProvider(IServiceLocator* locator, QNimbleContainer* container) {
  // A missing tracer leaves as GetInterfaceException from the strategy.
  objptr_t<YlaProxySettingsProvider> provider(new YlaProxySettingsProvider(locator, container));
  provider->Attach(locator);
  return provider;
}

}  // namespace

result_t CreateProxySettingsProvider(IServiceLocator* locator, QNimbleContainer* container,
                                     IProxySettingsProvider** out) {
  // A null locator or container is rejected before anything is built.
  if (!out || !locator || !container) return eInvalidArgument;
  try {
    objptr_t<YlaProxySettingsProvider> provider = MakeProvider(locator, container);
    provider->AddRef();
    *out = provider.get();
    return sOk;
  } catch (...) {
    return HostResultFromCurrentException();
  }
}

void RegisterProxySettingsProvider(IServiceLocator* locator, QNimbleContainer* container) {
  if (!locator || !container)
    throw SystemException(kProviderSource, __LINE__, eInvalidArgument, u"Proxy settings provider registration failed");
  objptr_t<YlaProxySettingsProvider> provider = MakeProvider(locator, container);
  result_t r = eFail;
  // Exceptions from registration are turned into a code through the locator, and that code is then
  // thrown as SystemException below.
  try {
    r = RegisterReadyService(locator, kProxySettingsProviderClsid, {IProxySettingsProvider::IID},
                             static_cast<IProxySettingsProvider*>(provider.get()));
  } catch (...) {
    r = ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
  if (Failed(r)) ThrowSystemException(kProviderSource, __LINE__, r, u"Proxy settings provider registration failed");
}

}  // namespace services
}  // namespace larkspan
