#pragma once
// IStorage over a JSON document: a node is an object or array, a named value a
// member or item holding a scalar.
#include <atomic>
#include <cstdint>

#include "json_document.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/system/json/json_storage.h"

namespace yla {
namespace json {

class JsonStorage final : public IStorage {
 public:
  // A new root object with count 1 and an empty document. Throws when the
  // locator gives no allocator.
  static JsonStorage* NewRoot(IServiceLocator* locator, const JsonStorageOptions& options);

  // Binds the stream the document is written back to (one reference).
  void BindStream(IIO* stream, bool autoFlush);
  void SetDirty(bool dirty) { Root()->m_dirty = dirty; }
  // Reads the document from the stream's current position.
  result_t Read(IIO* stream);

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

 private:
  JsonStorage(IServiceLocator* locator, JsonStorage* root, JsonSlot* slot, TextRange name);
  ~JsonStorage();

  JsonStorage* Root() { return m_root ? m_root : this; }
  IAllocator* DocumentAllocator() { return Root()->m_allocator; }
  JsonValue* Container() const { return *m_slot; }
  // The container, made by the first child's name when there is none yet.
  result_t ContainerFor(const char* name, JsonValue** out);
  // A node object over the slot; null with the reported failure in *result.
  JsonStorage* NewNode(JsonSlot* slot, TextRange name, result_t* result);
  result_t ChildAt(uint32_t index, bool containers, string_t* nameBuffer, TextRange* name, JsonSlot** slot);
  // Of the child nodes (containers) or of the values.
  result_t CountChildren(bool containers, uint32_t* count);
  result_t ChildName(uint32_t index, bool containers, char* buffer, uint32_t* size);
  result_t ReadScalar(JsonSlot slot, variant_t* value, ValueTextConverter* converter);
  result_t StoreValue(const char* name, const variant_t* value, ValueTextConverter* converter);
  result_t FlushRoot();
  result_t BuildText(string_t& text);

  IAllocator* m_allocator;
  IServiceLocator* m_locator;
  JsonSlot* m_slot;
  JsonStorage* m_root;  // null in the root object, which it then is; nodes hold a reference
  string_t m_name;
  std::atomic<int32_t> m_refs{1};
  // Root object only.
  JsonSlot m_rootSlot = nullptr;
  IIO* m_stream = nullptr;
  JsonStorageOptions m_options;
  bool m_autoFlush = false;
  bool m_dirty = false;
};

}  // namespace json
}  // namespace yla
