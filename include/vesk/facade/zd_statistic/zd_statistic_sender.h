#pragma once
// The statistics sender: takes described objects, keeps them as JSON in
// persistent queues (one per upload address) and uploads them on a timer.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/types.h"

namespace vesk {
namespace zd_statistic {

constexpr yla::clsid_t kZdStatisticSenderClsid = 0x36c3b519;

// {object, descriptor, allocator}; the sender only reads it.
typedef yla::anyptr_t DescribedObjectPtr;

struct UrlSettings {
  yla::wstring_t url;
  // Handed to the HTTP client as it is.
  yla::byte_vector_t certificate;
};

struct ZdStatisticSenderSettings {
  yla::vector_t<UrlSettings> urls;
  uint32_t packetLimit = 1;  // queued items per request; 0: a whole queue
  uint32_t queueLimit = 10;  // KB per queue
  uint32_t sendTimeout = 1;  // s between cycles while data remain
  // Empty, or one consumer name per entry of urls.
  yla::vector_t<yla::string_t> consumers;
};

struct IZdStatisticSender : yla::IObject {
  static constexpr yla::iid_t IID = 0xcbf5f269;
  // For all consumers.
  virtual yla::result_t SendStatistic(const DescribedObjectPtr& data) = 0;
  // 0 (also when the object could not be queued), or 0x8000006b before Construct.
  virtual yla::result_t SendStatistic(const yla::string_t& consumer, const DescribedObjectPtr& data) = 0;

 protected:
  ~IZdStatisticSender() = default;
};

struct IZdStatisticSenderConstruct : yla::IObject {
  static constexpr yla::iid_t IID = 0xd8e3078f;
  virtual yla::result_t Construct(const ZdStatisticSenderSettings* settings) = 0;

 protected:
  ~IZdStatisticSenderConstruct() = default;
};

struct IZdStatisticSenderSettings : yla::IObject {
  static constexpr yla::iid_t IID = 0xfbec0393;
  virtual yla::result_t SetSettings(const ZdStatisticSenderSettings* settings) = 0;
  // Not offered: 0x80000043.
  virtual yla::result_t GetSettings(ZdStatisticSenderSettings* settings) = 0;

 protected:
  ~IZdStatisticSenderSettings() = default;
};

}  // namespace zd_statistic
}  // namespace vesk
