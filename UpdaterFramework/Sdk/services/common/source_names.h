#pragma once
// Source names the host's failure texts and traces print. They are identifiers
// that users and support match on, not locations: none of them is a path in
// this tree, and they stay as they are when files move. Names that do name a
// file (the helpers under include/lp_vesk_tools, include/vesk_tools and
// include/vesk/facade/vesk_helper) are declared in those headers instead.
namespace larkspan {
namespace source_names {

constexpr const char* kAgreements = "UpdaterFramework/Sdk/agreements";
constexpr const char* kBlGlobals = "UpdaterFramework/Sdk/bl_globals";
constexpr const char* kCategoriesProvider = "UpdaterFramework/Sdk/yla_categories_provider";
constexpr const char* kExtEnvironment = "UpdaterFramework/Sdk/larkspan_ext_environment";
constexpr const char* kGetInterface = "UpdaterFramework/Sdk/yla_helpers/auto_get_interface";
constexpr const char* kIdentityProvider = "UpdaterFramework/Sdk/yla_update_client_identity_provider";
constexpr const char* kInitLicensing = "UpdaterFramework/Sdk/init_licensing";
constexpr const char* kInitVesk = "UpdaterFramework/Sdk/init_vesk";
constexpr const char* kLpxcLastUpdate = "UpdaterFramework/Sdk/lpxc_last_update";
constexpr const char* kProxySettingsProvider = "UpdaterFramework/Sdk/yla_proxy_settings_provider";
constexpr const char* kReportAdapter = "UpdaterFramework/Sdk/yla_report_adapter";
constexpr const char* kUpdateProcessor = "UpdaterFramework/Sdk/UpdateProcessor";

}  // namespace source_names
}  // namespace larkspan
