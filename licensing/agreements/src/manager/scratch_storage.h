#pragma once
// An in-memory IStorage tree that a record is serialised into before it
// replaces a node of the persistent storage, so a failed serialisation never
// touches what is stored.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "yla/rtl/serialization/variant.h"
#include "yla/system/storage/storage.h"

namespace licensing {
namespace agreements {

struct ScratchNode {
  std::string name;
  std::vector<std::pair<std::string, yla::variant_t>> values;
  std::vector<std::shared_ptr<ScratchNode>> children;
};

// One node of a scratch tree; each open node keeps its subtree alive.
class ScratchStorage final : public yla::IStorage {
 public:
  // A new root node with one reference; throws std::bad_alloc.
  static ScratchStorage* CreateRoot();

  uint32_t AddRef() override;
  uint32_t Release() override;
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override;

  yla::result_t CreateNode(const char* name, yla::IStorage** out) override;
  yla::result_t DeleteNode(const char* name) override;
  yla::result_t OpenNode(const char* name, yla::IStorage** out) override;
  yla::result_t GetName(char* buffer, uint32_t* size) override;
  yla::result_t GetNodeCount(uint32_t* count) override;
  yla::result_t GetNodeName(uint32_t index, char* buffer, uint32_t* size) override;
  yla::result_t OpenNodeByIndex(uint32_t index, yla::IStorage** out) override;
  yla::result_t GetValueCount(uint32_t* count) override;
  yla::result_t GetValueName(uint32_t index, char* buffer, uint32_t* size) override;
  yla::result_t SetValue(const char* name, const yla::variant_t* value, yla::ValueTextConverter* converter) override;
  yla::result_t GetValue(const char* name, yla::variant_t* value, yla::ValueTextConverter* converter) override;
  yla::result_t GetValueByIndex(uint32_t index, yla::variant_t* value, yla::ValueTextConverter* converter) override;
  yla::result_t Flush() override;

  const ScratchNode& Node() const { return *m_node; }

 private:
  explicit ScratchStorage(std::shared_ptr<ScratchNode> node);
  ~ScratchStorage() = default;

  std::shared_ptr<ScratchNode> m_node;
  uint32_t m_refs = 1;  // a scratch tree is used by one thread
};

// Writes the values and child nodes of `source` into `target`, in order.
yla::result_t CopyScratchInto(const ScratchNode& source, yla::IStorage* target);

}  // namespace agreements
}  // namespace licensing
