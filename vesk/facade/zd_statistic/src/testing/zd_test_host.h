/*
 * ZdHost makes its services in the constructor and puts each into the locator as soon as it
 * exists. It tears them down in the destructor by clearing the locator before dropping its own
 * references. A timer is added only when a test calls AddTimer, and providers only through Put.
 * The fake providers keep plain reference counts and never delete themselves, so a test owns them
 * by value and reads back what they recorded. TestStat with its descriptor gives the sender a
 * record to serialize, Base64Decode and JsonText take apart what it produced, and QueueNames and
 * QueueItems read its queues straight from the queue service.
 */
#pragma once
// A test locator that plays the host of the statistics sender: allocator,
// tracer, the framework's storage serializer, JSON storage factory and timer,
// our queue service over a temporary folder and our HTTP client, plus the
// optional providers when a test puts them in.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/http_client.h"
#include "module/class_switches.h"
#include "outside/providers/statistics_providers.h"
#include "service/queue_service.h"
#include "temp_folder.h"
#include "threads/tests/thread_test_support.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/json/json_storage.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/timer/timer.h"

namespace vesk {
namespace zd_statistic {
namespace testing {

using yla::objptr_t;
using yla::result_t;

// A statistics record with a descriptor of its own.
struct TestStat {
  static constexpr uint32_t kSerializationId = 0x5a5a0001;
  yla::string_t name;
  uint32_t value = 0;
};

// The field table and descriptor are function-local statics, built once on the first call and
// returned by reference from then on. Each field's offset and size come from TestStat itself, and
// the table ends with SerFieldEnd.
inline const yla::SerObjDescriptor& TestStatDescriptor() {
  static const yla::SerObjDescriptorImpl<TestStat> ops;
  static const yla::SerFieldDescriptor fields[] = {
      {33, "name", 0, uint32_t(offsetof(TestStat, name)), uint32_t(sizeof(yla::string_t)), nullptr, nullptr, nullptr,
       0},
      {18, "value", 0, uint32_t(offsetof(TestStat, value)), 4, nullptr, nullptr, nullptr, 0},
      yla::SerFieldEnd(),
  };
  static const yla::SerObjDescriptor descriptor{TestStat::kSerializationId, "TestStat", sizeof(TestStat), fields, &ops};
  return descriptor;
}

// Standard base64 decoding that gathers six bits per character and emits a byte whenever eight are
// waiting. It stops at the first '=' and returns the marker text for any character outside the
// alphabet. Example: "QQ" has Q at index 16 twice, so bits becomes 16<<6|16 = 1040 with count 12.
// One byte, (1040>>4)&0xff = 65 ('A'), comes out, and the four leftover bits are dropped.
inline std::string Base64Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) return "<bad base64>";
    // Older bits shift out of the 32-bit word, which does no harm because only the low bits at and
    // above count are ever read.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// The text between `"<name>"=>"` and the next quote.
inline std::string JsonText(const std::string& json, const std::string& name) {
  // Only the `"name"=>"` form is matched, and only at its first occurrence.
  const std::string key = "\"" + name + "\"=>\"";
  const size_t start = json.find(key);
  if (start == std::string::npos) return "<missing " + name + ">";
  const size_t from = start + key.size();
  // With no closing quote after the value, find gives npos, so substr runs to the end of the text.
  return json.substr(from, json.find('"', from) - from);
}

class FakeSignatureProvider final : public providers::ISignatureProvider {
 public:
  // These count only. Release never deletes the fake, so it must outlive every reference the
  // sender takes, and the starting refs of 1 stands for the test's own.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // Ids 0 and IID both give the same face with one added reference; any other id nulls the out.
  result_t QueryInterface(yla::iid_t iid, void** out) override {
    *out = iid == 0 || iid == IID ? static_cast<providers::ISignatureProvider*>(this) : nullptr;
    if (!*out) return yla::eNoInterface;
    AddRef();
    return yla::sOk;
  }
  // Records the signed bytes under the lock, then appends answer to the header and returns result,
  // so a test can set either to change what the sender gets back.
  result_t Sign(const yla::ByteRange* data, yla::vector_t<uint8_t>* header) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      signedTexts.emplace_back(reinterpret_cast<const char*>(data->begin), data->end - data->begin);
    }
    header->append(reinterpret_cast<const uint8_t*>(answer.data()), static_cast<uint32_t>(answer.size()));
    return result;
  }
  std::atomic<uint32_t> refs{1};
  std::string answer = "{\"alg\":\"test\"}";
  result_t result = yla::sOk;
  std::mutex mutex;
  std::vector<std::string> signedTexts;
};

class FakeExecutionMode final : public providers::IExecutionModeProvider {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(yla::iid_t iid, void** out) override {
    *out = iid == 0 || iid == IID ? static_cast<providers::IExecutionModeProvider*>(this) : nullptr;
    if (!*out) return yla::eNoInterface;
    AddRef();
    return yla::sOk;
  }
  // Returns whatever the test last stored in mode, read atomically.
  uint32_t GetExecutionMode() override { return mode; }
  std::atomic<uint32_t> refs{1};
  std::atomic<uint32_t> mode{0};
};

class FakeNotification final : public providers::IRequestsNotification {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(yla::iid_t iid, void** out) override {
    *out = iid == 0 || iid == IID ? static_cast<providers::IRequestsNotification*>(this) : nullptr;
    if (!*out) return yla::eNoInterface;
    AddRef();
    return yla::sOk;
  }
  // Copies source, result and url into strings under the lock, so nothing refers back to the
  // caller's info after the call.
  result_t OnRequestFinished(const providers::RequestResultInfo* info) override {
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back({std::string(info->source.data(), info->source.size()), info->result,
                       std::string(info->url.data(), info->url.size())});
    return yla::sOk;
  }
  struct Seen {
    std::string source;
    int32_t result;
    std::string url;
  };
  // Returns a copy taken under the lock, so a test can inspect it while requests keep finishing on
  // other threads.
  std::vector<Seen> Results() {
    std::lock_guard<std::mutex> lock(mutex);
    return results;
  }
  std::atomic<uint32_t> refs{1};
  std::mutex mutex;
  std::vector<Seen> results;
};

struct ZdHost {
  // The EXPECTs report a failed step but let construction go on, so one failure can be followed by
  // null-pointer use in later steps.
  ZdHost() {
    auto& locator = env.locator;
    EXPECT_EQ(yla::ModuleCreateInstance(&locator, yla::kMetaInfoRegistryClsid, yla::IMetaInfoRegistry::IID,
                                        registry.receive_void()),
              yla::sOk);
    locator.Put(yla::IMetaInfoRegistry::IID, registry.get());
    EXPECT_EQ(yla::ModuleCreateInstance(&locator, yla::kStorageSerializerClsid, yla::IStorageSerializer2::IID,
                                        serializer.receive_void()),
              yla::sOk);
    locator.Put(yla::IStorageSerializer2::IID, serializer.get());
    objptr_t<yla::IObjectFactory> jsonFactory;
    EXPECT_EQ(yla::MakeJsonStorageFactoryClass(&locator, jsonFactory.receive()), yla::sOk);
    EXPECT_EQ(jsonFactory->CreateInstance(&locator, yla::IJsonStorageFactory::IID, json.receive_void()), yla::sOk);
    locator.Put(yla::IJsonStorageFactory::IID, json.get());

    EXPECT_EQ(yla::CreateObject<queue_service::QueueFactory>(&locator, queue_service::IQueueFactory::IID,
                                                             queues.receive_void()),
              yla::sOk);
    objptr_t<queue_service::IQueueServiceConstruct> construct;
    // The queue factory gets its folder, a subfolder of the temporary folder, through Construct
    // before the locator offers it to anyone.
    queues->QueryInterface(queue_service::IQueueServiceConstruct::IID, construct.receive_void());
    queue_service::QueueServiceSettings settings;
    settings.folder = yla::MultibyteToWide((temp.Path() + "/queues").c_str());
    EXPECT_EQ(construct->Construct(&settings), yla::sOk);
    locator.Put(queue_service::IQueueFactory::IID, queues.get());

    EXPECT_EQ(yla::CreateObject<network_services::HttpClientFactory>(&locator, network_services::IHttpClientFactory::IID,
                                                                     http.receive_void()),
              yla::sOk);
    locator.Put(network_services::IHttpClientFactory::IID, http.get());
  }
  // A request the sender gave up on ends on a thread of its own, and holds the
  // host's tracer until it has: the host outlives every such request.
  ~ZdHost() {
    // The locator is cleared first so it drops its references. The host's own pointers are then
    // released in reverse order of their making, before the thread manager shuts down.
    env.locator.Clear();
    timer.reset();
    http.reset();
    queues.reset();
    json.reset();
    serializer.reset();
    registry.reset();
    env.ShutdownManager();
    // Passes once the tracer holds only its own reference again, and fails when WaitUntil's limit
    // of 120 runs out.
    EXPECT_TRUE(yla::testing::WaitUntil([&] { return env.services.tracer.refs == 1; }, 120))
        << "an object made through the host is still alive";
  }
  // Tests that want the send cycle to run on its own call this; the destructor releases the timer
  // with the rest.
  void AddTimer() {
    objptr_t<yla::IObjectFactory> factory;
    ASSERT_EQ(yla::GetTimerFactory(&env.locator, yla::kTimerClsid, factory.receive()), yla::sOk);
    ASSERT_EQ(factory->CreateInstance(&env.locator, yla::ITimer::IID, timer.receive_void()), yla::sOk);
    env.locator.Put(yla::ITimer::IID, timer.get());
  }
  void Put(yla::iid_t iid, yla::IObject* object) { env.locator.Put(iid, object); }
  // Only while no other thread uses the locator.
  void Remove(yla::iid_t iid) { env.locator.services.erase(iid); }

  yla::IServiceLocator* Locator() { return &env.locator; }
  // Filters the captured trace to the lines that contain text anywhere, keeping the tracer's
  // order.
  std::vector<yla::testing::CapturingTracer::Line> LinesWith(const std::string& text) {
    std::vector<yla::testing::CapturingTracer::Line> found;
    for (auto& line : env.services.tracer.Lines())
      if (line.text.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
  size_t CountLines(const std::string& text) { return LinesWith(text).size(); }

  // The queues of the sender's set, and the items of one of them (read and given back).
  std::vector<std::string> QueueNames() {
    objptr_t<queue_service::IQueueManager> manager;
    // The set name here is the same text as kQueueSetName in the sender.
    EXPECT_EQ(queues->CreateQueueManager(yla::string_t("zd_stat"), manager.receive()), yla::sOk);
    yla::vector_t<yla::string_t> names;
    manager->EnumerateQueues(&names);
    std::vector<std::string> out;
    for (auto& n : names) out.emplace_back(n.data(), n.size());
    // Sorted so tests can compare the list whatever order EnumerateQueues gives.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> QueueItems(const yla::string_t& queue) {
    objptr_t<queue_service::IAckConsumer> consumer;
    EXPECT_EQ(queues->CreateAckConsumer(yla::string_t("zd_stat"), queue, consumer.receive()), yla::sOk);
    std::vector<std::string> items;
    yla::vector_t<uint8_t> bytes;
    queue_service::item_id_t id;
    while (consumer->Read(&bytes, &id) == yla::sOk) items.emplace_back(bytes.begin(), bytes.end());
    return items;
  }

  // Declared first, so it is destroyed last: the queue folder stays until every member that used
  // it is gone.
  queue_service::testing::TempFolder temp;
  yla::testing::ThreadEnv env;
  objptr_t<yla::IMetaInfoRegistry> registry;
  objptr_t<yla::IStorageSerializer2> serializer;
  objptr_t<yla::IJsonStorageFactory> json;
  objptr_t<queue_service::IQueueFactory> queues;
  objptr_t<network_services::IHttpClientFactory> http;
  objptr_t<yla::ITimer> timer;
};

}  // namespace testing
}  // namespace zd_statistic
}  // namespace vesk
