/*
 * Declares the objects the queue service hands out: a factory that, once Construct has given it a
 * folder, creates producers, acknowledging consumers and per-set managers for queues under that
 * folder. Producers and consumers each hold a shared_ptr to a QueueStore, so every object opened
 * on the same queue works on the same items. A producer carries its own byte limit, and the tests
 * show that dropping a consumer makes its unsettled items readable again. The factory's m_folder,
 * guarded by m_mutex, is the state its Create methods depend on; before Construct they answer
 * eNotInitialized.
 */
#pragma once
// The queue service's objects: the factory and the producer, consumer and
// manager it hands out. Queues live in files under the constructed folder:
// <folder>/<set>/<queue>.q.
#include <memory>
#include <mutex>
#include <string>

#include "outside/queue_service/queue_interfaces.h"
#include "store/queue_store.h"
#include "yla/rtl/object/object.h"

namespace queue_service {

// Implements both IQueueFactory and IQueueServiceConstruct on one object, so a caller can
// QueryInterface from one to the other, as the tests do.
class QueueFactory : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                     public IQueueFactory,
                     public IQueueServiceConstruct {
 public:
  using interfaces = yla::InterfaceList<IQueueFactory, IQueueServiceConstruct>;
  static constexpr yla::clsid_t CLSID = kQueueFactoryClsid;

  explicit QueueFactory(yla::IServiceLocator* locator);

  // Must come before any Create call; the tests expect eNotInitialized from all three before it.
  yla::result_t Construct(const QueueServiceSettings* settings) override;
  yla::result_t CreateAckConsumer(const yla::string_t& setName, const yla::string_t& queueName,
                                  IAckConsumer** out) override;
  // byteLimit belongs to the producer, not the queue: two producers on one queue may be given
  // different limits.
  yla::result_t CreateProducer(const yla::string_t& setName, const yla::string_t& queueName, uint32_t byteLimit,
                               IQueueProducer** out) override;
  yla::result_t CreateQueueManager(const yla::string_t& setName, IQueueManager** out) override;

 private:
  // The set's folder, or a failure for an unconstructed factory or a bad name.
  yla::result_t SetFolder(const yla::string_t& setName, std::string* folder);
  // Gives a store shared with every other object already open on the same queue file.
  yla::result_t OpenStore(const yla::string_t& setName, const yla::string_t& queueName,
                          std::shared_ptr<QueueStore>* store);

  std::mutex m_mutex;
  // Empty until Construct succeeds; SetFolder treats that as not initialized.
  std::string m_folder;
};

class QueueProducer : public yla::ObjectRootEx<yla::AllocatorStrategy>, public IQueueProducer {
 public:
  using interfaces = yla::InterfaceList<IQueueProducer>;
  QueueProducer(yla::IServiceLocator* locator, std::shared_ptr<QueueStore> store, uint32_t byteLimit)
      : ObjectRootEx(locator), m_store(std::move(store)), m_byteLimit(byteLimit) {}
  yla::result_t Put(const yla::ByteRange* item) override;

 private:
  std::shared_ptr<QueueStore> m_store;
  // Passed with each Put and compared with all the bytes already queued, not just this producer's.
  uint32_t m_byteLimit;
};

class AckConsumer : public yla::ObjectRootEx<yla::AllocatorStrategy>, public IAckConsumer {
 public:
  using interfaces = yla::InterfaceList<IAckConsumer>;
  AckConsumer(yla::IServiceLocator* locator, std::shared_ptr<QueueStore> store)
      : ObjectRootEx(locator), m_store(std::move(store)) {}
  // Declared so the consumer has a point at which to hand back what it holds; the tests show its
  // unsettled items return once it is dropped.
  ~AckConsumer();
  yla::result_t Read(yla::vector_t<uint8_t>* item, item_id_t* id) override;
  yla::result_t Acknowledge(const item_id_t* id) override;
  yla::result_t Reject(const item_id_t* id) override;

 private:
  std::shared_ptr<QueueStore> m_store;
};

class QueueManager : public yla::ObjectRootEx<yla::AllocatorStrategy>, public IQueueManager {
 public:
  using interfaces = yla::InterfaceList<IQueueManager>;
  // Holds the set's folder path only, so it lists and removes queue files by name in that folder.
  QueueManager(yla::IServiceLocator* locator, std::string folder) : ObjectRootEx(locator), m_folder(std::move(folder)) {}
  yla::result_t RemoveQueue(const yla::string_t& queueName) override;
  yla::result_t EnumerateQueues(yla::vector_t<yla::string_t>* names) override;

 private:
  std::string m_folder;
};

// The module's class switch.
yla::result_t QueueServiceGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                           yla::IObjectFactory** out);

}  // namespace queue_service
