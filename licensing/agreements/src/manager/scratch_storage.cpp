/*
 * Keeps a tree of named nodes in memory behind the IStorage interface. Each ScratchStorage is a
 * reference-counted handle on a shared ScratchNode, so creating or opening a child gives a new
 * handle that shares that child with the parent's children list. Values are held per node as an
 * ordered list of name/variant pairs and children as an ordered list of shared nodes, so the
 * index-based getters follow insertion order. CopyScratchInto walks such a tree depth-first and
 * replays it into another storage, writing a node's values before its children.
 */
#include "manager/scratch_storage.h"

#include <cstring>
#include <new>

#include "yla/rtl/object/objptr.h"

namespace licensing {
namespace agreements {

namespace {

// Follows a two-call size protocol. With a null buffer it reports the size needed, terminator
// included. If the buffer is too small it reports that size and fails. Otherwise it copies the
// name and its terminator. For "root" the first call sets *size to 5, and after a successful copy
// *size is 4, the length without the terminator.
yla::result_t CopyName(const std::string& name, char* buffer, uint32_t* size) {
  if (!size) return yla::eInvalidArgument;
  const uint32_t length = static_cast<uint32_t>(name.size());
  if (!buffer) {
    *size = length + 1;
    return yla::sOk;
  }
  if (*size < length + 1) {
    *size = length + 1;
    return yla::eBufferTooSmall;
  }
  std::memcpy(buffer, name.c_str(), length + 1);
  *size = length;
  return yla::sOk;
}

}  // namespace

// The root node is named "root" and its handle starts with the single reference set by m_refs'
// initializer, which the caller releases.
ScratchStorage* ScratchStorage::CreateRoot() {
  auto node = std::make_shared<ScratchNode>();
  node->name = "root";
  return new ScratchStorage(std::move(node));
}

ScratchStorage::ScratchStorage(std::shared_ptr<ScratchNode> node) : m_node(std::move(node)) {}

uint32_t ScratchStorage::AddRef() { return ++m_refs; }

// Deleting the handle drops only its share of the node. The node is freed once no other handle and
// no parent's children list holds it.
uint32_t ScratchStorage::Release() {
  const uint32_t left = --m_refs;
  if (left == 0) delete this;
  return left;
}

// An iid of 0 is answered like IStorage's own id. Every successful query adds a reference that the
// caller must release.
yla::result_t ScratchStorage::QueryInterface(yla::iid_t iid, void** out) {
  if (!out) return yla::eInvalidArgument;
  if (iid != 0 && iid != yla::IStorage::IID) {
    *out = nullptr;
    return yla::eNoInterface;
  }
  *out = static_cast<yla::IStorage*>(this);
  AddRef();
  return yla::sOk;
}

// Names are not checked for duplicates: a second child of one name is appended, and OpenNode and
// DeleteNode then act on the first child with that name. The returned handle carries one
// reference.
yla::result_t ScratchStorage::CreateNode(const char* name, yla::IStorage** out) {
  if (!name || !out) return yla::eInvalidArgument;
  try {
    auto child = std::make_shared<ScratchNode>();
    child->name = name;
    m_node->children.push_back(child);
    *out = new ScratchStorage(std::move(child));
    return yla::sOk;
  } catch (const std::bad_alloc&) {
    return yla::eOutOfMemory;
  }
}

// Removes the first match from this parent's list only. Handles already open on that child keep
// its subtree alive through their shared pointer.
yla::result_t ScratchStorage::DeleteNode(const char* name) {
  if (!name) return yla::eInvalidArgument;
  auto& children = m_node->children;
  for (auto it = children.begin(); it != children.end(); ++it) {
    if ((*it)->name == name) {
      children.erase(it);
      return yla::sOk;
    }
  }
  return yla::ePathNotFound;
}

// On success *out is a new handle sharing the first child of that name. When none matches, *out is
// set to null.
yla::result_t ScratchStorage::OpenNode(const char* name, yla::IStorage** out) {
  if (!name || !out) return yla::eInvalidArgument;
  for (auto& child : m_node->children) {
    if (child->name == name) {
      *out = new (std::nothrow) ScratchStorage(child);
      return *out ? yla::sOk : yla::eOutOfMemory;
    }
  }
  *out = nullptr;
  return yla::ePathNotFound;
}

yla::result_t ScratchStorage::GetName(char* buffer, uint32_t* size) { return CopyName(m_node->name, buffer, size); }

yla::result_t ScratchStorage::GetNodeCount(uint32_t* count) {
  if (!count) return yla::eInvalidArgument;
  *count = static_cast<uint32_t>(m_node->children.size());
  return yla::sOk;
}

yla::result_t ScratchStorage::GetNodeName(uint32_t index, char* buffer, uint32_t* size) {
  if (index >= m_node->children.size()) return yla::eInvalidArgument;
  return CopyName(m_node->children[index]->name, buffer, size);
}

// The index is checked against the current child count. Indices follow insertion order, and after
// a DeleteNode the later entries shift down by one.
yla::result_t ScratchStorage::OpenNodeByIndex(uint32_t index, yla::IStorage** out) {
  if (!out || index >= m_node->children.size()) return yla::eInvalidArgument;
  *out = new (std::nothrow) ScratchStorage(m_node->children[index]);
  return *out ? yla::sOk : yla::eOutOfMemory;
}

yla::result_t ScratchStorage::GetValueCount(uint32_t* count) {
  if (!count) return yla::eInvalidArgument;
  *count = static_cast<uint32_t>(m_node->values.size());
  return yla::sOk;
}

yla::result_t ScratchStorage::GetValueName(uint32_t index, char* buffer, uint32_t* size) {
  if (index >= m_node->values.size()) return yla::eInvalidArgument;
  return CopyName(m_node->values[index].first, buffer, size);
}

// A value of type kEmpty removes an existing value of that name, and adds nothing when there is
// none. Any other type replaces the stored value in place, keeping its position, or appends a new
// entry. Any exception while copying the variant is reported as eOutOfMemory, and the converter is
// not used.
yla::result_t ScratchStorage::SetValue(const char* name, const yla::variant_t* value, yla::ValueTextConverter*) {
  if (!name || !value) return yla::eInvalidArgument;
  try {
    auto& values = m_node->values;
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (it->first == name) {
        if (value->type == yla::vt::kEmpty)
          values.erase(it);
        else
          it->second = *value;
        return yla::sOk;
      }
    }
    if (value->type != yla::vt::kEmpty) values.emplace_back(name, *value);
    return yla::sOk;
  } catch (...) {
    return yla::eOutOfMemory;
  }
}

// The caller may pass a variant of type kEmpty to accept any stored type. A variant of another
// type must match the stored one; otherwise the result is eInvalidType and the variant is left as
// it was.
yla::result_t ScratchStorage::GetValue(const char* name, yla::variant_t* value, yla::ValueTextConverter*) {
  if (!name || !value) return yla::eInvalidArgument;
  for (auto& entry : m_node->values) {
    if (entry.first != name) continue;
    if (value->type != yla::vt::kEmpty && value->type != entry.second.type) return yla::eInvalidType;
    try {
      *value = entry.second;
    } catch (...) {
      return yla::eOutOfMemory;
    }
    return yla::sOk;
  }
  return yla::eNotFound;
}

yla::result_t ScratchStorage::GetValueByIndex(uint32_t index, yla::variant_t* value, yla::ValueTextConverter*) {
  if (!value || index >= m_node->values.size()) return yla::eInvalidArgument;
  try {
    *value = m_node->values[index].second;
  } catch (...) {
    return yla::eOutOfMemory;
  }
  return yla::sOk;
}

// There is nothing to write, since the tree exists only in memory.
yla::result_t ScratchStorage::Flush() { return yla::sOk; }

// Copies all values of source into target, then creates each child under target and fills it
// completely before moving to the next child. It returns the first failure and leaves whatever was
// already written in target. A CreateNode call that succeeds without returning a node gives
// eUnexpected, and each child handle is released as the loop moves on.
yla::result_t CopyScratchInto(const ScratchNode& source, yla::IStorage* target) {
  for (const auto& value : source.values) {
    const yla::result_t r = target->SetValue(value.first.c_str(), &value.second, nullptr);
    if (yla::Failed(r)) return r;
  }
  for (const auto& child : source.children) {
    yla::objptr_t<yla::IStorage> node;
    yla::result_t r = target->CreateNode(child->name.c_str(), node.receive());
    if (yla::Failed(r)) return r;
    if (!node) return yla::eUnexpected;
    r = CopyScratchInto(*child, node.get());
    if (yla::Failed(r)) return r;
  }
  return yla::sOk;
}

}  // namespace agreements
}  // namespace licensing
