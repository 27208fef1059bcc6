#pragma once
// Presents a storage whose values are all child nodes (text-only elements) as a
// storage with named values.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/storage.h"

namespace yla {

class ValuesFreeStorageAdapter final : public IStorage, public IValuesFreeStorageFlags, public IStoragePositionInfo {
 public:
  // Count 1; takes one reference to `inner`. Throws when the locator lacks the
  // allocator or the tracer.
  ValuesFreeStorageAdapter(IServiceLocator* locator, IStorage* inner, const std::string& visibleName, uint32_t flags);
  ValuesFreeStorageAdapter(const ValuesFreeStorageAdapter&) = delete;
  ValuesFreeStorageAdapter& operator=(const ValuesFreeStorageAdapter&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override;

  result_t CreateNode(const char* name, IStorage** out) override;
  result_t DeleteNode(const char* name) override;
  result_t OpenNode(const char* name, IStorage** out) override;
  result_t GetName(char* buffer, uint32_t* size) override;
  result_t GetNodeCount(uint32_t* count) override;
  result_t GetNodeName(uint32_t index, char* buffer, uint32_t* size) override;
  result_t OpenNodeByIndex(uint32_t index, IStorage** out) override;
  result_t GetValueCount(uint32_t* count) override;
  result_t GetValueName(uint32_t index, char* buffer, uint32_t* size) override;
  result_t SetValue(const char* name, const variant_t* value, ValueTextConverter* converter) override;
  result_t GetValue(const char* name, variant_t* value, ValueTextConverter* converter) override;
  result_t GetValueByIndex(uint32_t index, variant_t* value, ValueTextConverter* converter) override;
  result_t Flush() override;

  result_t GetFlags(uint32_t* flags) override;
  result_t SetFlags(uint32_t flags) override;

  result_t GetNodePosition(int32_t* line, int32_t* column) override;
  result_t GetValuePosition(const char* name, int32_t* line, int32_t* column) override;

  // Children of a node at or above this count are cached on first use.
  static constexpr uint32_t kCacheThreshold = 32;

 private:
  enum class Kind { Node, Value };
  struct Entry {
    std::string name;  // visible name
    objptr_t<IStorage> inner;
    uint32_t innerIndex;
  };
  struct Cache {
    std::vector<Entry> entries;   // document order
    std::vector<uint32_t> sorted;  // indices into entries, by name
    bool built = false;
    void Clear() {
      entries.clear();
      sorted.clear();
      built = false;
    }
  };
  // Called per child of the wanted kind; returning true stops the walk.
  using Visitor = bool (*)(void* context, Entry& entry);

  ~ValuesFreeStorageAdapter();

  Cache& CacheOf(Kind kind) { return kind == Kind::Node ? m_nodeCache : m_valueCache; }
  bool HasMarker();
  void RemoveMarker();
  bool HasUniqueId();
  void Walk(Kind kind, void* context, Visitor visit);
  // The cache of `kind` when the inner node is large enough to keep one (built
  // here if needed), else null.
  Cache* UsableCache(Kind kind);
  uint32_t CountOf(Kind kind);
  // The child of `kind` at the index; false past the end.
  bool ChildAt(Kind kind, uint32_t index, Entry* found);
  const Entry* FindInCache(const Cache& cache, const std::string& name) const;
  result_t FindValueNode(const char* name, objptr_t<IStorage>* node);
  result_t RemoveInnerChild(uint32_t innerIndex, const std::string& innerName);
  IStorage* NewAdapter(IStorage* inner, const std::string& visibleName);

  IAllocator* m_allocator;
  ITracer* m_tracer;  // kept for the object's lifetime, not used
  IServiceLocator* m_locator;
  std::atomic<int32_t> m_refs;
  IStorage* m_inner;
  std::string m_name;
  Cache m_nodeCache;
  Cache m_valueCache;
  uint32_t m_flags;
};

}  // namespace yla
