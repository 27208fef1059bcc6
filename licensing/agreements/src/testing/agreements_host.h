/*
 * Sets up, in a test ThreadEnv locator, the services that the agreements code looks up, and
 * exposes fakes whose counters and switches let tests inject failures and inspect what was stored
 * or sent. The constructor builds them in a fixed order: the registry with the agreements provider
 * registered, the serializer, the JSON factory, then an XML document created from the pstor string
 * whose child node PersistentNode wraps, then the dispatcher and the checker. PersistentNode
 * forwards storage calls to that child but sends Flush to the whole document. FakeSendChecker
 * hands out its single embedded FakeSender, which records each send under a mutex so that threads
 * started by the code under test can call it.
 */
#pragma once
// A test locator that plays the host of the agreements library: allocator,
// tracer, the framework's meta-information registry with the agreements
// descriptors, storage serializer, JSON storage factory, timer, an XML
// persistent storage node, the change dispatcher and a recording send checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "events/acceptance_fact_dispatcher.h"
#include "licensing/agreements/agreements_interfaces.h"
#include "vesk/facade/send_checker.h"
#include "licensing/agreements/persistent_records.h"
#include "meta_info_provider.h"
#include "module/class_switches.h"
#include "threads/tests/thread_test_support.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/json/json_storage.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/xml_storage_factory.h"
#include "yla/system/timer/timer.h"

namespace licensing {
namespace agreements {
namespace testing {

using yla::objptr_t;
using yla::result_t;

// The host's persistent storage: a node of an XML document, with failures on demand.
class PersistentNode final : public yla::IPersistentStorage {
 public:
  // Neither pointer is owned or reference-counted here; the host's document and managerNode
  // members keep both objects alive while this node exists.
  PersistentNode(yla::IStorage* document, yla::IStorage* node) : m_document(document), m_node(node) {}

  // Counts only: reaching zero deletes nothing, because the host's unique_ptr owns the object.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // Identity 0, IStorage and IPersistentStorage all resolve to the same IPersistentStorage
  // pointer, with a reference added for the caller to release; any other iid gets null and
  // eNoInterface.
  result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (iid != 0 && iid != yla::IStorage::IID && iid != yla::IPersistentStorage::IID) {
      *out = nullptr;
      return yla::eNoInterface;
    }
    *out = static_cast<yla::IPersistentStorage*>(this);
    AddRef();
    return yla::sOk;
  }
  // creates counts every attempt, whether it fails or not. With failCreate set, an empty
  // failCreateOf fails every name, and otherwise only the exact match fails: failCreate=eFail with
  // failCreateOf "x" fails CreateNode("x") but forwards CreateNode("y").
  result_t CreateNode(const char* name, yla::IStorage** out) override {
    ++creates;
    if (failCreate && (failCreateOf.empty() || failCreateOf == name)) return failCreate;
    return m_node->CreateNode(name, out);
  }
  // The remaining storage calls go straight to the wrapped node, unrecorded and with no failure
  // switch.
  result_t DeleteNode(const char* name) override { return m_node->DeleteNode(name); }
  result_t OpenNode(const char* name, yla::IStorage** out) override { return m_node->OpenNode(name, out); }
  result_t GetName(char* b, uint32_t* s) override { return m_node->GetName(b, s); }
  result_t GetNodeCount(uint32_t* c) override { return m_node->GetNodeCount(c); }
  result_t GetNodeName(uint32_t i, char* b, uint32_t* s) override { return m_node->GetNodeName(i, b, s); }
  result_t OpenNodeByIndex(uint32_t i, yla::IStorage** out) override { return m_node->OpenNodeByIndex(i, out); }
  result_t GetValueCount(uint32_t* c) override { return m_node->GetValueCount(c); }
  result_t GetValueName(uint32_t i, char* b, uint32_t* s) override { return m_node->GetValueName(i, b, s); }
  result_t SetValue(const char* n, const yla::variant_t* v, yla::ValueTextConverter* c) override {
    return m_node->SetValue(n, v, c);
  }
  result_t GetValue(const char* n, yla::variant_t* v, yla::ValueTextConverter* c) override {
    return m_node->GetValue(n, v, c);
  }
  result_t GetValueByIndex(uint32_t i, yla::variant_t* v, yla::ValueTextConverter* c) override {
    return m_node->GetValueByIndex(i, v, c);
  }
  // Writes the whole document, as the host's storage does.
  result_t Flush() override {
    // Counted before the failure check, so tests see failed attempts too; a set failFlush returns
    // without writing the document.
    ++flushes;
    if (failFlush) return failFlush;
    return m_document->Flush();
  }

  // Names of the node's children, in order.
  std::vector<std::string> ChildNames() {
    std::vector<std::string> names;
    uint32_t count = 0;
    // A failing GetNodeCount leaves count at zero, which gives an empty list.
    m_node->GetNodeCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
      char name[256];
      uint32_t size = sizeof name;
      // A child whose GetNodeName fails is left out, so the list can be shorter than count.
      if (yla::Succeeded(m_node->GetNodeName(i, name, &size))) names.emplace_back(name);
    }
    return names;
  }

  // Starts at one, standing for the reference the host itself holds.
  std::atomic<uint32_t> refs{1};
  std::atomic<int> creates{0};
  std::atomic<int> flushes{0};
  // sOk turns the injected CreateNode failure off; any other value is returned as it is.
  result_t failCreate = yla::sOk;
  std::string failCreateOf;  // empty: every CreateNode fails with failCreate
  // sOk lets Flush reach the document; any other value is returned instead.
  result_t failFlush = yla::sOk;

 private:
  yla::IStorage* m_document;
  yla::IStorage* m_node;
};

// A sender handed out by the checker; keeps copies of what it was given.
class FakeSender final : public vesk::facade::IStatisticObjectSender {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // Answers no interface, not even its own; callers reach it only through the pointer the checker
  // hands out.
  result_t QueryInterface(yla::iid_t, void** out) override {
    *out = nullptr;
    return yla::eNoInterface;
  }
  result_t SendWithConsumer(const yla::anyptr_t&, const yla::wstring_t&) override { return yla::eNotImplemented; }
  // Each call appends to all three vectors under the mutex, so index i of descriptors, allocators
  // and sent describes the same call. The statistic is copied, so the caller's object may go after
  // Send returns. The call is recorded whatever answer is configured.
  result_t Send(const yla::anyptr_t& object) override {
    std::lock_guard<std::mutex> lock(mutex);
    descriptors.push_back(object.descriptor);
    allocators.push_back(object.allocator);
    sent.push_back(*static_cast<const vesk::stat::AgreementAcceptanceStatistic*>(object.object));
    return answer;
  }

  // Starts at zero; GetSender adds one for each handout.
  std::atomic<uint32_t> refs{0};
  result_t answer = yla::sOk;
  std::mutex mutex;
  std::vector<const yla::SerObjDescriptor*> descriptors;
  std::vector<yla::IAllocator*> allocators;
  std::vector<vesk::stat::AgreementAcceptanceStatistic> sent;
};

// Records the kind keys it is asked about; answers from `answers` in turn
// (the last one repeats), 0 by default.
class FakeSendChecker final : public vesk::facade::ISendChecker {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (iid != 0 && iid != vesk::facade::ISendChecker::IID) {
      *out = nullptr;
      return yla::eNoInterface;
    }
    *out = static_cast<vesk::facade::ISendChecker*>(this);
    AddRef();
    return yla::sOk;
  }
  // The key is the UTF-16 range [first, last), recorded before the answer is chosen. The n-th call
  // takes answers[n-1] while that entry exists, and the last entry after that: with answers
  // {eFail, sOk}, call 1 fails with null out, and calls 2 and later get the sender. On success the
  // one embedded sender is handed out with a reference added.
  result_t GetSender(const char16_t* first, const char16_t* last, vesk::facade::IStatisticObjectSender** out) override {
    std::lock_guard<std::mutex> lock(mutex);
    keys.emplace_back(first, last);
    const result_t r = answers.empty() ? yla::sOk : answers[std::min(keys.size(), answers.size()) - 1];
    if (r != yla::sOk) {
      *out = nullptr;
      return r;
    }
    sender.AddRef();
    *out = &sender;
    return yla::sOk;
  }

  std::atomic<uint32_t> refs{1};
  std::mutex mutex;
  std::vector<std::u16string> keys;
  // Empty means every call succeeds.
  std::vector<result_t> answers;
  // One sender is shared by all handouts, so everything sent through any of them lands in the same
  // vectors.
  FakeSender sender;
};

struct AgreementsHost {
  // Each service is put into the locator right after it is created, so later steps that create
  // objects through the locator can already find the earlier ones; a failed step is reported as a
  // test failure but construction goes on.
  AgreementsHost() {
    auto& locator = env.locator;
    EXPECT_EQ(yla::ModuleCreateInstance(&locator, yla::kMetaInfoRegistryClsid, yla::IMetaInfoRegistry::IID,
                                        registry.receive_void()),
              yla::sOk);
    EXPECT_EQ(yla::CreateObject<AgreementsMetaInfoProvider>(&locator, yla::IMetaInfoProvider::IID,
                                                                     agreementsMeta.receive_void()),
              yla::sOk);
    objptr_t<yla::IMetaInfoProviderRegistry> providers;
    // Provider registration sits on a second interface of the registry; the agreements provider is
    // registered before the registry is published in the locator.
    registry->QueryInterface(yla::IMetaInfoProviderRegistry::IID, providers.receive_void());
    EXPECT_EQ(providers->Register(agreementsMeta.get()), yla::sOk);
    locator.Put(yla::IMetaInfoRegistry::IID, registry.get());

    EXPECT_EQ(yla::ModuleCreateInstance(&locator, yla::kStorageSerializerClsid, yla::IStorageSerializer2::IID,
                                        serializer.receive_void()),
              yla::sOk);
    locator.Put(yla::IStorageSerializer2::IID, serializer.get());

    objptr_t<yla::IObjectFactory> jsonFactory;
    EXPECT_EQ(yla::MakeJsonStorageFactoryClass(&locator, jsonFactory.receive()), yla::sOk);
    EXPECT_EQ(jsonFactory->CreateInstance(&locator, yla::IJsonStorageFactory::IID, json.receive_void()), yla::sOk);
    locator.Put(yla::IJsonStorageFactory::IID, json.get());

    EXPECT_EQ(yla::ModuleCreateInstance(&locator, yla::kXmlStorageFactoryClsid, yla::IXmlStorageFactory::IID,
                                        xml.receive_void()),
              yla::sOk);
    // Created from pstor, which is still empty at this point.
    EXPECT_EQ(xml->CreateXmlStorageFromWideText(&pstor, false, document.receive()), yla::sOk);
    // The persistent storage given to the code under test is this child node, not the document
    // root.
    EXPECT_EQ(document->CreateNode("0x363cdee0", managerNode.receive()), yla::sOk);
    // persistent is declared after document and managerNode, so it is destroyed before the objects
    // its raw pointers refer to.
    persistent.reset(new PersistentNode(document.get(), managerNode.get()));
    locator.Put(yla::IPersistentStorage::IID, persistent.get());

    EXPECT_EQ(yla::CreateObject<AcceptanceFactChangedEventDispatcher>(
                  &locator, IAcceptanceFactChangedEventSubscription::IID, dispatcher.receive_void()),
              yla::sOk);
    locator.Put(IAcceptanceFactChangedEventSubscription::IID, dispatcher.get());
    // The checker lives inside the host, so this plain pointer is valid only for the host's
    // lifetime.
    locator.Put(vesk::facade::ISendChecker::IID, &checker);
  }

  // The timer is made only by the tests that need one: it starts a thread.
  void AddTimer() {
    objptr_t<yla::IObjectFactory> factory;
    // ASSERT returns only from AddTimer; the calling test goes on unless it checks for a fatal
    // failure.
    ASSERT_EQ(yla::GetTimerFactory(&env.locator, yla::kTimerClsid, factory.receive()), yla::sOk);
    ASSERT_EQ(factory->CreateInstance(&env.locator, yla::ITimer::IID, timer.receive_void()), yla::sOk);
    env.locator.Put(yla::ITimer::IID, timer.get());
  }

  // Only while no other thread uses the locator.
  void Remove(yla::iid_t iid) { env.locator.services.erase(iid); }

  yla::IServiceLocator* Locator() { return &env.locator; }
  // Returns a copy of everything the capturing tracer has taken so far.
  std::vector<yla::testing::CapturingTracer::Line> Lines() { return env.services.tracer.Lines(); }
  // The trace lines that contain `text`.
  std::vector<yla::testing::CapturingTracer::Line> LinesWith(const std::string& text) {
    std::vector<yla::testing::CapturingTracer::Line> found;
    // Plain case-sensitive substring match; the lines keep their trace order.
    for (auto& line : Lines())
      if (line.text.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
  // The document as the last flush wrote it.
  std::string PstorText() {
    // pstor is wide text; it is converted to multibyte and copied by size, so embedded zero bytes
    // survive.
    yla::string_t narrow = yla::WideToMultibyte(pstor);
    return std::string(narrow.data(), narrow.size());
  }

  // Declared first, so it is destroyed last: every service below is released while the locator and
  // tracer still exist.
  yla::testing::ThreadEnv env;
  objptr_t<yla::IMetaInfoRegistry> registry;
  objptr_t<yla::IMetaInfoProvider> agreementsMeta;
  objptr_t<yla::IStorageSerializer2> serializer;
  objptr_t<yla::IJsonStorageFactory> json;
  objptr_t<yla::IXmlStorageFactory> xml;
  yla::wstring_t pstor;
  objptr_t<yla::IStorage> document;
  objptr_t<yla::IStorage> managerNode;
  std::unique_ptr<PersistentNode> persistent;
  objptr_t<IAcceptanceFactChangedEventSubscription> dispatcher;
  FakeSendChecker checker;
  // Stays null unless AddTimer ran; declared last, so it is released before anything else in the
  // host.
  objptr_t<yla::ITimer> timer;
};

}  // namespace testing
}  // namespace agreements
}  // namespace licensing
