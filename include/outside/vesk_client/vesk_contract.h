/*
 * Plain data records and interfaces shared between the host and the network-statement client:
 * settings records with the host's defaults, a configuration made of named sections of key/value
 * items, and the construct, configuration, wake-up and statistics-flush interfaces with their iid
 * and clsid constants. The host fills a settings record and passes its address to the matching
 * Construct. Configuration reaches the receivers through PrepareConfig and then CommitConfig or
 * RollbackConfig, in the order vesk_config_helper.h drives. Every interface destructor is
 * protected, so no holder can delete an object through one of these interfaces.
 */
#pragma once
// The contract with the network-statement client: its construction settings,
// the configuration its receivers take, the statistics flush and the wake-up.
// Plain C++, no Qt, so the outside modules can include it.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"

namespace vesk {

struct PQueueSenderSettings {
  uint32_t value = 600000;
};

struct VeskCheckerSettings {
  uint32_t value = 0;
};

// An id paired with a byte payload; lists of these appear in VeskKeyEntry and in
// VeskSettings::blobs.
struct VeskBlobEntry {
  uint32_t id = 0;
  yla::vector_t<uint8_t> bytes;
};

struct VeskAddressEntry {
  yla::string_t host;
  yla::string_t path;
  yla::string_t scheme;
  uint16_t port = 0;
  uint32_t flags = 0;
};

// Four plain words followed by two separate blob lists, all zero or empty by default.
struct VeskKeyEntry {
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  yla::vector_t<VeskBlobEntry> firstBlobs;
  yla::vector_t<VeskBlobEntry> secondBlobs;
};

struct PrePingConfig {
  uint32_t pingTimeoutMs = 1000;
};

struct PingProcessConfig {
  uint32_t startPingDelaySec = 10;
  uint32_t maxFailedPingRetryPeriodSec = 300;
  uint32_t successPingRetryPeriodSec = 1800;
};

// Defaults are what the host passes; copying is deep.
struct VeskSettings {
  uint32_t sendTimeOut = 2;
  uint32_t waitTimeOut = 20;
  uint32_t maxPacketSize = 10240;
  uint32_t minPacketSize = 1024;
  yla::wstring_t storagePath;
  bool useCompression = true;
  uint32_t reserved7 = 0;
  uint32_t retryPeriodSec = 300;
  uint32_t queueLimit = 1000;
  PrePingConfig prePingConfig;
  PingProcessConfig pingProcessConfig;
  uint32_t statisticsPeriodSec = 86400;
  uint32_t connectTimeoutMs = 4000;
  uint32_t readTimeoutMs = 2000;
  // Empty by default, as are keys and blobs below; only the scalar fields carry defaults.
  yla::vector_t<VeskAddressEntry> addresses;
  bool useProxy = false;
  yla::vector_t<VeskKeyEntry> keys;
  uint32_t batchSize = 1000;
  uint32_t maxRetries = 10;
  uint32_t maxParallel = 20;
  uint32_t protocolId = 172;
  yla::vector_t<VeskBlobEntry> blobs;
  uint16_t versionMajor = 1;
  uint16_t versionMinor = 4;
  uint16_t versionBuild = 0;
  uint16_t versionRevision = 10;
  uint32_t productKind = 6;
};

struct VeskConfigItem {
  yla::wstring_t key;
  yla::wstring_t value;
};

// One named group of key/value items; BuildVeskConfig makes a single section named VESK whose keys
// are file names and whose values are empty.
struct VeskConfigSection {
  yla::wstring_t name;
  yla::vector_t<VeskConfigItem> items;
};

// A whole configuration as an ordered list of sections, passed to receivers by const pointer.
typedef yla::vector_t<VeskConfigSection> VeskConfig;

struct IPQueueSenderConstruct : yla::IObject {
  static constexpr yla::iid_t IID = 0x282f0e8a;
  virtual yla::result_t Construct(const PQueueSenderSettings* settings) = 0;

 protected:
  ~IPQueueSenderConstruct() = default;
};

struct IVeskCheckerConstruct : yla::IObject {
  static constexpr yla::iid_t IID = 0xf2243e99;
  virtual yla::result_t Construct(const VeskCheckerSettings* settings) = 0;

 protected:
  ~IVeskCheckerConstruct() = default;
};

struct IVeskConstruct : yla::IObject {
  static constexpr yla::iid_t IID = 0x6ca99c2c;
  virtual yla::result_t Construct(const VeskSettings* settings) = 0;

 protected:
  ~IVeskConstruct() = default;
};

// Asked for only so that the client gets created.
struct IVeskWakeUp : yla::IObject {
  static constexpr yla::iid_t IID = 0x3cd9def8;

 protected:
  ~IVeskWakeUp() = default;
};

// Two-phase intake: PrepareConfig stages a configuration, then either CommitConfig or
// RollbackConfig follows; UpdateVESKConfig prepares on both receivers before committing on either.
struct IVeskConfigReceiver : yla::IObject {
  static constexpr yla::iid_t IID = 0xff89859b;
  virtual yla::result_t PrepareConfig(const VeskConfig* config) = 0;
  virtual yla::result_t CommitConfig(const VeskConfig* config) = 0;
  virtual yla::result_t RollbackConfig() = 0;

 protected:
  ~IVeskConfigReceiver() = default;
};

// The two components whose receivers take the configuration.
constexpr yla::iid_t kVeskConfigReceiverAId = 0xa791ce78;
// These ids go to the service locator's GetInterface, and the object it returns is then queried
// for IVeskConfigReceiver.
constexpr yla::iid_t kVeskConfigReceiverBId = 0xc439ce7a;

struct IVeskStatFlushCompletionCallback : yla::IObject {
  static constexpr yla::iid_t IID = 0x5ccc5a9b;
  virtual yla::result_t OnFlushCompleted() = 0;

 protected:
  ~IVeskStatFlushCompletionCallback() = default;
};

// Calls the callback's OnFlushCompleted once the queued statistics are written.
struct IVeskStatisticsFlush : yla::IObject {
  static constexpr yla::iid_t IID = 0xc458c2c6;
  virtual yla::result_t Flush(IVeskStatFlushCompletionCallback* callback) = 0;

 protected:
  ~IVeskStatisticsFlush() = default;
};

constexpr yla::clsid_t kPQueueSenderClsid = 0x6ff4cdcf;
constexpr yla::clsid_t kVeskCheckerClsid = 0xb231fc19;
constexpr yla::clsid_t kVeskClsid = 0x0f278645;

}  // namespace vesk
