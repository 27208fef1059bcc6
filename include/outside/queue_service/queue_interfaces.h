#pragma once
// The queue service: named persistent queues of byte items, grouped in sets.
// Items are read in the order they were put; a read item stays in the queue
// until it is acknowledged, and a rejected one can be read again.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"
#include "yla/util/byte_range.h"

namespace queue_service {

typedef uint64_t item_id_t;

// Class id of our queue factory.
constexpr yla::clsid_t kQueueFactoryClsid = 0x1f6b3c27;

struct IQueueManager : yla::IObject {
  static constexpr yla::iid_t IID = 0x5b7c2e91;
  // The queue's file and items are gone; producers and consumers still held
  // see an empty queue.
  virtual yla::result_t RemoveQueue(const yla::string_t& queueName) = 0;
  // Appends the names of every queue of the set.
  virtual yla::result_t EnumerateQueues(yla::vector_t<yla::string_t>* names) = 0;

 protected:
  ~IQueueManager() = default;
};

struct IQueueProducer : yla::IObject {
  static constexpr yla::iid_t IID = 0x6a1d3f02;
  // 0 when stored; 0x80000062 when the queue would grow past the producer's
  // byte limit.
  virtual yla::result_t Put(const yla::ByteRange* item) = 0;

 protected:
  ~IQueueProducer() = default;
};

struct IAckConsumer : yla::IObject {
  static constexpr yla::iid_t IID = 0x7e4f9a13;
  // 0 and the oldest item nobody holds; 1 when there is none. The item is held
  // by this consumer until it is acknowledged or rejected, or the consumer goes.
  virtual yla::result_t Read(yla::vector_t<uint8_t>* item, item_id_t* id) = 0;
  virtual yla::result_t Acknowledge(const item_id_t* id) = 0;
  virtual yla::result_t Reject(const item_id_t* id) = 0;

 protected:
  ~IAckConsumer() = default;
};

struct IQueueFactory : yla::IObject {
  static constexpr yla::iid_t IID = 0x03ed713c;
  virtual yla::result_t CreateAckConsumer(const yla::string_t& setName, const yla::string_t& queueName,
                                          IAckConsumer** out) = 0;
  // byteLimit: the most item bytes the queue may hold after a Put.
  virtual yla::result_t CreateProducer(const yla::string_t& setName, const yla::string_t& queueName,
                                       uint32_t byteLimit, IQueueProducer** out) = 0;
  virtual yla::result_t CreateQueueManager(const yla::string_t& setName, IQueueManager** out) = 0;

 protected:
  ~IQueueFactory() = default;
};

// Where the factory keeps its files: one folder per set, one file per queue.
struct QueueServiceSettings {
  yla::wstring_t folder;
};

struct IQueueServiceConstruct : yla::IObject {
  static constexpr yla::iid_t IID = 0x8c2b6d44;
  // Until this succeeds, the factory's operations answer 0x8000006b.
  virtual yla::result_t Construct(const QueueServiceSettings* settings) = 0;

 protected:
  ~IQueueServiceConstruct() = default;
};

}  // namespace queue_service
