/*
 * Builds one run's MirrorRequest from the task's filters and the updater's settings, both reached
 * through the service locator. MakeMirrorRequest fills the entries and the target folder from the
 * filters, then the sources and transfer limits from the updater's settings. It then attaches a
 * proxy resolver that keeps the locator for later calls, and loads the trusted keys last. Expand
 * resolves %Name% references through the host's environment; when the whole text fails, it tries
 * each reference alone to name the one at fault. A step that makes the run impossible journals the
 * outcome and returns false.
 */
#include "component/run_request.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "component/host_text.h"
#include "index/index_signature.h"
#include "index/selection.h"
#include "outside/proxy/proxy_interfaces.h"
#include "outside/updater/update_results.h"
#include "outside/updater/updates_folder.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/interfaces/environment.h"

namespace updater_module {

namespace {

// %Name% references through the host's environment. False, with `error`
// saying which, when a name is not one of its variables or a '%' has no pair:
// such a text is never used as it stands.
bool Expand(yla::IServiceLocator* locator, const yla::wstring_t& text, std::string* out, std::string* error) {
  yla::objptr_t<yla::IEnvironment> environment;
  // A locator that reports success but hands back null is treated the same as having no
  // environment.
  if (yla::Failed(locator->GetInterface(yla::IEnvironment::IID, 0, environment.receive_void())) || !environment)
    environment.reset();
  yla::wstring_t expanded;
  // The environment's own expansion of the whole text is tried first; the diagnosis below runs
  // only when it is absent or refuses.
  if (environment && yla::Succeeded(environment->ExpandEnvironmentVars(text.c_str(), &expanded))) {
    *out = ToUtf8(expanded);
    return true;
  }
  const std::string given = ToUtf8(text);
  // With no environment, a text without any '%' passes unchanged, while one with '%' falls through
  // to the diagnosis.
  if (!environment && given.find('%') == std::string::npos) {
    *out = given;
    return true;
  }
  // Which reference failed, for the message.
  for (size_t open = given.find('%'); open != std::string::npos;) {
    // Each pair is tried on its own: for '%Root%/a/%X%', %Root% expands, then %X% fails and is the
    // name reported.
    const size_t close = given.find('%', open + 1);
    if (close == std::string::npos) {
      *error = "'" + given + "' holds a '%' without its pair";
      return false;
    }
    const std::string name = given.substr(open + 1, close - open - 1);
    yla::wstring_t one;
    if (!environment || yla::Failed(environment->ExpandEnvironmentVars(FromUtf8("%" + name + "%").c_str(), &one))) {
      *error = "'" + given + "' names the variable '" + name + "', which this installation does not have";
      return false;
    }
    // The search resumes after the closing '%', so the text between two pairs is never taken as a
    // name.
    open = given.find('%', close + 1);
  }
  *error = "'" + given + "' cannot be expanded";
  return false;
}

// The host's proxy for an address; its credentials reach libcurl only.
bool ResolveProxy(yla::IServiceLocator* locator, const std::string& url, network_services::ProxyConfig* proxy,
                  std::string* error) {
  yla::objptr_t<ps::IProxySettingsProvider> provider;
  // A missing provider is not an error: the request then simply gets no proxy.
  if (yla::Failed(locator->GetInterface(ps::IProxySettingsProvider::IID, 0, provider.receive_void())) || !provider)
    return true;  // no provider: no proxy
  yla::vector_t<ps::ProxyEntry> entries;
  const yla::result_t r = provider->ResolveProxy(FromUtf8(url), 0, &entries);
  if (yla::Failed(r)) {
    *error = "the proxy for the update source cannot be determined";
    return false;
  }
  // Only the first entry is used; an empty list or an empty address means no proxy.
  if (entries.empty() || entries[0].address.empty()) return true;
  const ps::ProxyEntry& entry = entries[0];
  std::string address = ToUtf8(entry.address);
  if (address.find("://") == std::string::npos) {
    if (address.find(':') != std::string::npos && address.front() != '[') address = "[" + address + "]";
    address = (entry.proxyType == 2 ? "https://" : "http://") + address;
  }
  // Port 0 adds nothing, so the address keeps any port it already holds.
  if (entry.port != 0) address += ":" + std::to_string(entry.port);
  proxy->url = address;
  // User name and password take the same path; the comparison at the assignment picks which field
  // gets the converted text.
  for (const yla::wstring_t* text : {&entry.credentials.userName, &entry.credentials.password}) {
    yla::string_t utf8;
    if (yla::Failed(yla::Utf16ToUtf8(text->data(), text->data() + text->size(), utf8, 0))) {
      *error = "the proxy credentials are not valid text";
      return false;
    }
    (text == &entry.credentials.userName ? proxy->user : proxy->password).Assign(utf8.data(), utf8.size());
    // Overwrites the plain-text UTF-8 copy before its buffer is released. The size check avoids
    // indexing an empty string.
    if (utf8.size()) OPENSSL_cleanse(&utf8[0], utf8.size());
  }
  return true;
}

}  // namespace

// The value is seen as signed before clamping, so a stored -5, which arrives as a huge unsigned
// number, becomes 1 rather than 360.
uint32_t ConnectionTimeoutSeconds(uint32_t configured) {
  // The host hands the setting over as it was read, a negative number among others.
  return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(configured), kMinConnectionTimeoutSeconds,
                                          kMaxConnectionTimeoutSeconds));
}

bool MakeMirrorRequest(yla::IServiceLocator* locator, const updater::UniversalUpdateSettings& settings,
                       MirrorObserver* observer, MirrorRequest* out, MirrorOutcome* failure) {
  // Every early exit goes through here: it journals the outcome's text with the detail as its
  // parameter, fills failure and returns false for the caller to return.
  auto failed = [observer, failure](updater::RunFinish finish, const std::string& detail) {
    MirrorOutcome outcome;
    outcome.result = updater::FinishOf(finish).result;
    outcome.message = updater::FinishOf(finish).text;
    observer->Journal(0, outcome.message, detail);
    *failure = std::move(outcome);
    return false;
  };
  MirrorRequest& request = *out;
  // Each filter adds one entry. Only the first component filter with a non-empty updates folder
  // sets the target; once target is filled, later ones are not looked at.
  for (const updater::UpdateFilterEntry& entry : settings.filters) {
    MirrorEntry e;
    e.indexPath = ToUtf8(entry.name);
    e.selection = SelectionOf(entry.filter);
    request.entries.push_back(std::move(e));
    if (request.target.empty() && entry.filter.descriptor && entry.filter.object &&
        entry.filter.descriptor->SerializationId == updater::kComponentFilterId) {
      // The cast relies on the serialization id checked just above.
      const auto* filter = static_cast<const updater::ComponentFilter*>(entry.filter.object);
      std::string error;
      if (!filter->updatesFolder.empty() && !Expand(locator, filter->updatesFolder, &request.target, &error))
        return failed(updater::RunFinish::kCannotWrite, "the updates folder " + error);
    }
  }
  if (request.target.empty()) request.target = updater::DefaultUpdatesFolder();
  // A relative target such as 'U' becomes '<current directory>/U'. The default folder gets the
  // same treatment.
  if (request.target.front() != '/') request.target = updater::CurrentDirectory() + "/" + request.target;

  updater::UpdaterSettings updaterSettings;
  {
    yla::objptr_t<updater::IUpdaterSettingsAccess> access;
    yla::result_t r = locator->GetInterface(updater::IUpdaterSettingsAccess::IID, updater::kUpdaterClsid,
                                            access.receive_void());
    // A success that yields no object counts as a missing interface, so access is never used while
    // null.
    if (yla::Succeeded(r) && !access) r = yla::eNoInterface;
    if (yla::Succeeded(r)) r = access->GetSettings(&updaterSettings);
    if (yla::Failed(r))
      return failed(updater::RunFinish::kInternal, "the updater's settings are not available");
  }
  for (const updater::UpdateSource& s : updaterSettings.sources) {
    MirrorSourceEntry given;
    // The maker's servers have no address this updater knows.
    std::string error;
    // Only custom sources have their address expanded. A failed expansion is stored in that
    // entry's error instead of ending the request here.
    if (s.kind == updater::kSourceCustom && !Expand(locator, s.address, &given.address, &error))
      given.error = "the update source " + error;
    given.useProxy = s.useProxy;
    request.sources.push_back(std::move(given));
  }
  const uint32_t timeout = ConnectionTimeoutSeconds(updaterSettings.connectionTimeout);
  // With the host default of 60, connecting may take 60000 ms, and a transfer may stay at low
  // speed for 60 s.
  request.transfer.connectTimeoutMs = timeout * 1000;
  request.transfer.lowSpeedSeconds = timeout;
  request.transfer.userAgent = "Larkspan updater";
  // The resolver keeps the raw locator pointer, so the locator must outlive every run that calls
  // it.
  request.proxyFor = [locator](const std::string& url, network_services::ProxyConfig* proxy, std::string* error) {
    return ResolveProxy(locator, url, proxy, error);
  };
  // The installation's trusted keys; without its folder there are none.
  auto keys = std::make_shared<TrustedKeys>();
  std::string keysPath, error;
  // Only a load failure ends the run. When Expand fails, the request gets the empty key set and
  // Expand's error text goes unused.
  if (Expand(locator, yla::wstring_t(kTrustedKeysFile), &keysPath, &error) && !LoadTrustedKeys(keysPath, keys.get(), &error))
    return failed(updater::RunFinish::kTrustedKeys, error);
  request.trustedKeys = std::move(keys);
  return true;
}

}  // namespace updater_module
