/*
 * Each MemoryStorage is a reference-counted view onto a shared MemoryNode, so several handles to
 * one node see each other's changes. The tree outlives every handle as long as a test keeps the
 * root pointer. Opening or creating a child returns a new view whose single reference the caller
 * owns. Values keep the order of their first write, and a later write to the same name replaces
 * the value in place. Reads return stored values only in the exact type asked for, which lets the
 * tests detect any type change a serializer makes.
 */
#pragma once
// A small in-memory IStorage: nodes hold typed values as they were given, so
// serializer tests see exactly which values and nodes were written.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "yla/rtl/serialization/variant.h"
#include "yla/system/storage/storage.h"

namespace yla {
namespace testing {

// Names are not unique: Find and Child return the first match, and CreateNode appends even when a
// child of that name already exists.
struct MemoryNode {
  std::string name;
  std::vector<std::pair<std::string, variant_t>> values;
  std::vector<std::shared_ptr<MemoryNode>> children;

  variant_t* Find(const std::string& n) {
    for (auto& v : values)
      if (v.first == n) return &v.second;
    return nullptr;
  }
  MemoryNode* Child(const std::string& n) {
    for (auto& c : children)
      if (c->name == n) return c.get();
    return nullptr;
  }
};

class MemoryStorage final : public IStorage {
 public:
  explicit MemoryStorage(std::shared_ptr<MemoryNode> node) : m_node(std::move(node)) {}
  // Makes a fresh tree whose node is named root. The caller keeps the tree through *tree to
  // inspect it, and owns the one reference of the returned view.
  static MemoryStorage* Root(std::shared_ptr<MemoryNode>* tree) {
    *tree = std::make_shared<MemoryNode>();
    (*tree)->name = "root";
    return new MemoryStorage(*tree);
  }

  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    uint32_t r = --m_refs;
    if (!r) delete this;
    return r;
  }
  // Only id 0 and IStorage::IID are accepted, and each success adds a reference for the caller.
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid != 0 && iid != IStorage::IID) return eNoInterface;
    *out = static_cast<IStorage*>(this);
    AddRef();
    return sOk;
  }
  // With failCreate set, every creation fails with eFail. Otherwise the new child goes after the
  // existing ones, so child order is creation order.
  result_t CreateNode(const char* name, IStorage** out) override {
    if (failCreate) return eFail;
    auto child = std::make_shared<MemoryNode>();
    child->name = name;
    m_node->children.push_back(child);
    *out = Share(child);
    return sOk;
  }
  // Removes only the first child with that name.
  result_t DeleteNode(const char* name) override {
    auto& c = m_node->children;
    for (auto it = c.begin(); it != c.end(); ++it)
      if ((*it)->name == name) {
        c.erase(it);
        return sOk;
      }
    return ePathNotFound;
  }
  result_t OpenNode(const char* name, IStorage** out) override {
    for (auto& c : m_node->children)
      if (c->name == name) {
        *out = Share(c);
        return sOk;
      }
    return ePathNotFound;
  }
  result_t GetName(char* buffer, uint32_t* size) override { return Copy(m_node->name, buffer, size); }
  result_t GetNodeCount(uint32_t* count) override {
    *count = static_cast<uint32_t>(m_node->children.size());
    return sOk;
  }
  result_t GetNodeName(uint32_t index, char* buffer, uint32_t* size) override {
    if (index >= m_node->children.size()) return ePathNotFound;
    return Copy(m_node->children[index]->name, buffer, size);
  }
  result_t OpenNodeByIndex(uint32_t index, IStorage** out) override {
    if (index >= m_node->children.size()) return ePathNotFound;
    *out = Share(m_node->children[index]);
    return sOk;
  }
  result_t GetValueCount(uint32_t* count) override {
    *count = static_cast<uint32_t>(m_node->values.size());
    return sOk;
  }
  result_t GetValueName(uint32_t index, char* buffer, uint32_t* size) override {
    // Value lookups report eFileNotFound, while node lookups report ePathNotFound.
    if (index >= m_node->values.size()) return eFileNotFound;
    return Copy(m_node->values[index].first, buffer, size);
  }
  // Byte ranges are stored as a byte vector built from their bytes. Pointer-typed values are
  // assigned under their base type, and anything else is copied as it is.
  result_t SetValue(const char* name, const variant_t* value, ValueTextConverter*) override {
    variant_t stored;
    const uint32_t base = value->type & vt::kBaseMask;
    if (base == vt::kByteRange) {
      const byte_range_t& r = vt::IsPointer(value->type) ? *value->target<byte_range_t>() : value->range;
      byte_vector_t bytes(r.begin, static_cast<uint32_t>(r.end - r.begin));
      VariantAssignTyped(&stored, &bytes, vt::kByteVector);
    } else if (vt::IsPointer(value->type)) {
      VariantAssignTyped(&stored, value->pointer, base);
    } else {
      VariantCopy(&stored, value);
    }
    // A repeated name overwrites the value in place and keeps the position of its first write.
    if (variant_t* v = m_node->Find(name)) {
      VariantCopy(v, &stored);
    } else {
      m_node->values.emplace_back(name, stored);
    }
    return sOk;
  }
  result_t GetValue(const char* name, variant_t* value, ValueTextConverter*) override {
    variant_t* v = m_node->Find(name);
    if (!v) return eFileNotFound;
    return Load(*v, value);
  }
  result_t GetValueByIndex(uint32_t index, variant_t* value, ValueTextConverter*) override {
    if (index >= m_node->values.size()) return eFileNotFound;
    return Load(m_node->values[index].second, value);
  }
  result_t Flush() override { return sOk; }

  // Copied into every view that Share makes, so children opened from a failing storage fail too.
  bool failCreate = false;

 private:
  // A new view over the same node, starting at the one reference that the caller owns.
  IStorage* Share(const std::shared_ptr<MemoryNode>& n) {
    auto* s = new MemoryStorage(n);
    s->failCreate = failCreate;
    return s;
  }
  // With no buffer, *size receives the length plus the terminator: "root" gives 5. A zero size
  // returns sOk without writing anything, and a size below 5 gives eBufferTooSmall. A buffer of 5
  // or more gets the name and terminator, and *size becomes 4, the length without the terminator.
  static result_t Copy(const std::string& name, char* buffer, uint32_t* size) {
    if (!buffer) {
      *size = static_cast<uint32_t>(name.size() + 1);
      return sOk;
    }
    if (*size == 0) return sOk;
    if (*size < name.size() + 1) return eBufferTooSmall;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<uint32_t>(name.size());
    return sOk;
  }
  // Into the type the value has; no text conversions here.
  static result_t Load(const variant_t& stored, variant_t* value) {
    // An empty wanted type takes the stored value exactly as it is.
    const uint32_t want = value->type & vt::kBaseMask;
    if (want == vt::kEmpty) {
      VariantCopy(value, &stored);
      return sOk;
    }
    // A wanted byte range is filled from a stored byte vector if the range is large enough. A
    // 3-byte vector read into an 8-byte range copies 3 bytes and moves end to begin plus 3. A
    // range shorter than the data gives eFail.
    if (want == vt::kByteRange && stored.type == vt::kByteVector) {
      byte_range_t* r = vt::IsPointer(value->type) ? value->target<byte_range_t>() : &value->range;
      if (static_cast<uint32_t>(r->end - r->begin) < stored.bytes().size()) return eFail;
      std::memcpy(r->begin, stored.bytes().data(), stored.bytes().size());
      r->end = r->begin + stored.bytes().size();
      return sOk;
    }
    // There are no conversions: any other type mismatch is eInvalidType.
    if (want != stored.type) return eInvalidType;
    if (!vt::IsPointer(value->type)) {
      VariantCopy(value, &stored);
      return sOk;
    }
    variant_t typed;
    VariantResetToType(&typed, want);
    switch (want) {
      case vt::kString: *value->target<string_t>() = stored.str(); break;
      case vt::kWString: *value->target<wstring_t>() = stored.wstr(); break;
      case vt::kByteVector: *value->target<byte_vector_t>() = stored.bytes(); break;
      default: {
        // The copy width comes from this table, indexed by type; types above kDateTime are refused
        // before the table is indexed.
        static const uint32_t widths[] = {0, 0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 8, 8};
        if (want > vt::kDateTime) return eInvalidType;
        std::memcpy(value->pointer, stored.embedded, widths[want]);
      }
    }
    return sOk;
  }

  std::shared_ptr<MemoryNode> m_node;
  // Starts at one, the reference held by whoever created the view.
  uint32_t m_refs = 1;
};

}  // namespace testing
}  // namespace yla
