#include "service/queue_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <new>
#include <vector>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/util/file_replace.h"

namespace queue_service {

namespace {

constexpr const char* kPrefix = "queue_svc\t";
constexpr const char* kSuffix = ".q";
constexpr size_t kSuffixSize = 2;

template <class T, class I, class... Args>
yla::result_t MakeObject(yla::IServiceLocator* locator, I** out, Args&&... args) {
  yla::result_t r = yla::sOk;
  auto* obj = yla::NewLocatorObject<T>(locator, &r, std::forward<Args>(args)...);
  if (!obj) return r;
  r = obj->QueryInterface(I::IID, reinterpret_cast<void**>(out));
  obj->Release();
  return r;
}

}  // namespace

QueueFactory::QueueFactory(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

yla::result_t QueueFactory::Construct(const QueueServiceSettings* settings) {
  if (!settings || settings->folder.empty()) return yla::eInvalidArgument;
  try {
    yla::string_t narrow = yla::WideToMultibyte(settings->folder);
    std::string folder(narrow.data(), narrow.size());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    yla::result_t r = MakeFolders(folder);
    if (yla::Failed(r)) {
      yla::Trace(GetTracer(), 300, kPrefix, "Cannot make the queue folder ", folder.c_str(), ": ",
                 yla::ResultCode(r));
      return r;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folder = folder;
    return yla::sOk;
  } catch (...) {
    return yla::TraceCurrentException(GetTracer(), 300, kPrefix);
  }
}

yla::result_t QueueFactory::SetFolder(const yla::string_t& setName, std::string* folder) {
  if (!IsSafeName(setName.data(), setName.size())) return yla::eInvalidArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_folder.empty()) return yla::eNotInitialized;
  *folder = m_folder + "/" + std::string(setName.data(), setName.size());
  return yla::sOk;
}

yla::result_t QueueFactory::OpenStore(const yla::string_t& setName, const yla::string_t& queueName,
                                      std::shared_ptr<QueueStore>* store) {
  std::string folder;
  yla::result_t r = SetFolder(setName, &folder);
  if (yla::Failed(r)) return r;
  if (!IsSafeName(queueName.data(), queueName.size())) return yla::eInvalidArgument;
  const std::string path = folder + "/" + std::string(queueName.data(), queueName.size()) + kSuffix;
  *store = OpenQueueStore(folder, path, &r);
  if (r == yla::sFalse)
    yla::Trace(GetTracer(), 300, kPrefix, "Queue file ", path.c_str(), " is damaged; the queue starts empty");
  else if (yla::Failed(r))
    yla::Trace(GetTracer(), 300, kPrefix, "Cannot open queue ", path.c_str(), ": ", yla::ResultCode(r));
  return *store ? yla::sOk : r;
}

yla::result_t QueueFactory::CreateAckConsumer(const yla::string_t& setName, const yla::string_t& queueName,
                                              IAckConsumer** out) {
  if (!out) return yla::eInvalidArgument;
  *out = nullptr;
  try {
    std::shared_ptr<QueueStore> store;
    yla::result_t r = OpenStore(setName, queueName, &store);
    if (yla::Failed(r)) return r;
    return MakeObject<AckConsumer>(GetLocator(), out, std::move(store));
  } catch (...) {
    return yla::TraceCurrentException(GetTracer(), 300, kPrefix);
  }
}

yla::result_t QueueFactory::CreateProducer(const yla::string_t& setName, const yla::string_t& queueName,
                                           uint32_t byteLimit, IQueueProducer** out) {
  if (!out) return yla::eInvalidArgument;
  *out = nullptr;
  try {
    std::shared_ptr<QueueStore> store;
    yla::result_t r = OpenStore(setName, queueName, &store);
    if (yla::Failed(r)) return r;
    return MakeObject<QueueProducer>(GetLocator(), out, std::move(store), byteLimit);
  } catch (...) {
    return yla::TraceCurrentException(GetTracer(), 300, kPrefix);
  }
}

yla::result_t QueueFactory::CreateQueueManager(const yla::string_t& setName, IQueueManager** out) {
  if (!out) return yla::eInvalidArgument;
  *out = nullptr;
  try {
    std::string folder;
    yla::result_t r = SetFolder(setName, &folder);
    if (yla::Failed(r)) return r;
    return MakeObject<QueueManager>(GetLocator(), out, std::move(folder));
  } catch (...) {
    return yla::TraceCurrentException(GetTracer(), 300, kPrefix);
  }
}

yla::result_t QueueProducer::Put(const yla::ByteRange* item) {
  if (!item || item->end < item->begin || (!item->begin && item->end)) return yla::eInvalidArgument;
  const uint64_t size = static_cast<uint64_t>(item->end - item->begin);
  if (size > 0xffffffffu) return yla::eOutOfSpace;
  try {
    return m_store->Put(item->begin, static_cast<uint32_t>(size), m_byteLimit);
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

AckConsumer::~AckConsumer() { m_store->ReleaseHolder(this); }

yla::result_t AckConsumer::Read(yla::vector_t<uint8_t>* item, item_id_t* id) {
  if (!item || !id) return yla::eInvalidArgument;
  try {
    std::vector<uint8_t> bytes;
    yla::result_t r = m_store->Read(this, &bytes, id);
    if (r != yla::sOk) return r;
    item->clear();
    item->append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return yla::sOk;
  } catch (...) {
    // The item was handed out but could not be copied: give it back.
    m_store->Reject(this, *id);
    return yla::ResultFromCurrentException();
  }
}

yla::result_t AckConsumer::Acknowledge(const item_id_t* id) {
  if (!id) return yla::eInvalidArgument;
  try {
    return m_store->Acknowledge(this, *id);
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t AckConsumer::Reject(const item_id_t* id) {
  if (!id) return yla::eInvalidArgument;
  return m_store->Reject(this, *id);
}

yla::result_t QueueManager::RemoveQueue(const yla::string_t& queueName) {
  if (!IsSafeName(queueName.data(), queueName.size())) return yla::eInvalidArgument;
  try {
    const std::string path = m_folder + "/" + std::string(queueName.data(), queueName.size()) + kSuffix;
    yla::result_t r = yla::sOk;
    std::shared_ptr<QueueStore> store = OpenQueueStore(m_folder, path, &r);
    if (!store) return r;
    return store->Remove();
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t QueueManager::EnumerateQueues(yla::vector_t<yla::string_t>* names) {
  if (!names) return yla::eInvalidArgument;
  // On a failure the caller's list is left as it was: part of the queues is no list of them.
  const uint32_t kept = names->size();
  try {
    const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? yla::sOk : yla::ResultFromErrno(errno);
    std::vector<yla::FolderName> entries;
    const bool whole = yla::ReadFolder(fd, &entries);
    const int error = errno;
    ::close(fd);
    if (!whole) return yla::ResultFromErrno(error);
    for (const yla::FolderName& entry : entries) {
      const size_t size = entry.name.size();
      if (size <= kSuffixSize || entry.name.compare(size - kSuffixSize, kSuffixSize, kSuffix) != 0) continue;
      const uint32_t nameSize = static_cast<uint32_t>(size - kSuffixSize);
      if (!IsSafeName(entry.name.c_str(), nameSize)) continue;
      names->push_back(yla::string_t(entry.name.c_str(), nameSize, names->get_allocator()));
    }
    return yla::sOk;
  } catch (...) {
    names->erase(names->begin() + kept, names->end());
    return yla::ResultFromCurrentException();
  }
}

yla::result_t QueueServiceGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                           yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  if (clsid == QueueFactory::CLSID) return yla::MakeClassFactory<QueueFactory>(locator, out);
  *out = nullptr;
  return yla::eNotImplemented;
}

}  // namespace queue_service
