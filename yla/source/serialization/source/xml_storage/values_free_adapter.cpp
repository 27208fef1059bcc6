/*
 * Presents an inner IStorage through a view in which values are kept as child nodes. Each value a
 * caller sets becomes a new inner child that holds the data under the empty name; only unique_id
 * stays a real value. Walk sorts inner children into nodes and values and renames children whose
 * names start with "item" to four-digit numbers, counted separately for each kind. Count, index
 * and name lookups go through Walk, or through two sorted caches once the inner child count
 * reaches kCacheThreshold. Methods that add or remove children clear the cache they affect, and
 * every opened child is wrapped in a new adapter that shares the locator and flags.
 */
#include "values_free_adapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "xml_storage.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/objclient.h"
#include "yla/rtl/serialization/variant.h"

namespace yla {

namespace {

// CreateNode puts a value under this name on each new child, so the child counts as a node even
// while it is empty.
constexpr const char* kMarker = "empty";
constexpr const char* kUniqueId = "unique_id";

// Names starting with an ASCII letter are stored under their own name; an empty name fails this
// test because its first byte is NUL.
bool IsInnerName(const char* name) {
  const unsigned char c = static_cast<unsigned char>(name[0]);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Tests the prefix only: "item", "items" and "item7" all match, but "ite" does not.
bool IsItemName(const std::string& name) { return name.compare(0, 4, "item") == 0; }

// Non-letter names are read as numbers: "3" and "0003" give 3, "-1" gives -1, which callers
// reject, and "" or "#" give 0, which is the first item.
int ItemNumber(const char* name) {
  int n = 0;
  if (std::sscanf(name, "%d", &n) != 1) n = 0;
  return n;
}

// Visible item names have at least four digits: 7 gives "0007", and 12345 gives "12345".
std::string ItemText(uint32_t n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04u", n);
  return buffer;
}

void Check(result_t r) { YLA_CHECK_RESULT(r); }

// Asks for the size first and then fills the buffer; trimming at the first NUL drops a terminator
// that the inner count may include.
std::string InnerName(IStorage* node) {
  uint32_t size = 0;
  Check(node->GetName(nullptr, &size));
  std::string name(size, '\0');
  if (size == 0) return name;
  Check(node->GetName(&name[0], &size));
  name.resize(std::strlen(name.c_str()));
  return name;
}

// Follows a two-call protocol: a null buffer reports the length plus one for the NUL. Otherwise
// the name is cut to fit and *size becomes the count copied without the NUL, so "0012" with *size
// 3 writes "00" and sets 2.
result_t TruncatingNameCopy(const std::string& name, char* buffer, uint32_t* size) {
  if (!size) return eInvalidArgument;
  const uint32_t length = static_cast<uint32_t>(name.size());
  if (!buffer) {
    *size = length + 1;
    return sOk;
  }
  if (*size == 0) return sOk;  // no room even for the NUL: nothing written
  const uint32_t count = std::min(length, *size - 1);
  std::memcpy(buffer, name.data(), count);
  buffer[count] = '\0';
  *size = count;
  return sOk;
}

// Child name for a caller's name: inner names as they are, everything else "item".
const char* ChildName(const char* name) { return IsInnerName(name) ? name : "item"; }

}  // namespace

// The reference count starts at 1 for the caller; the locator and the inner storage are held until
// the destructor runs.
ValuesFreeStorageAdapter::ValuesFreeStorageAdapter(IServiceLocator* locator, IStorage* inner,
                                                   const std::string& visibleName, uint32_t flags)
    : m_allocator(objclient::GetInterface<IAllocator>(locator)),
      m_tracer(nullptr),
      m_locator(locator),
      m_refs(1),
      m_inner(inner),
      m_name(visibleName),
      m_flags(flags) {
  // A constructor that throws gets no destructor call, so the allocator obtained above is released
  // here before rethrowing; nothing else has been taken yet.
  try {
    m_tracer = objclient::GetInterface<ITracer>(locator);
  } catch (...) {
    m_allocator->Release();
    throw;
  }
  m_locator->AddRef();
  m_inner->AddRef();
  detail::ModuleLockIncrement();
}

ValuesFreeStorageAdapter::~ValuesFreeStorageAdapter() {
  // The caches hold references to inner children, so they are emptied before the inner storage is
  // released.
  m_nodeCache.Clear();
  m_valueCache.Clear();
  m_inner->Release();
  m_locator->Release();
  m_tracer->Release();
  m_allocator->Release();
  detail::ModuleLockDecrement();
}

uint32_t ValuesFreeStorageAdapter::AddRef() { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }

uint32_t ValuesFreeStorageAdapter::Release() {
  // fetch_sub returns the old count, so left is the count after this release; the object deletes
  // itself at zero and must not be touched afterwards.
  int32_t left = m_refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

result_t ValuesFreeStorageAdapter::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  // An iid of 0 is answered with the IStorage interface; each successful query adds a reference.
  if (iid == 0 || iid == IStorage::IID)
    *out = static_cast<IStorage*>(this);
  else if (iid == IValuesFreeStorageFlags::IID)
    *out = static_cast<IValuesFreeStorageFlags*>(this);
  else if (iid == IStoragePositionInfo::IID)
    *out = static_cast<IStoragePositionInfo*>(this);
  else {
    *out = nullptr;
    return eNoInterface;
  }
  AddRef();
  return sOk;
}

IStorage* ValuesFreeStorageAdapter::NewAdapter(IStorage* inner, const std::string& visibleName) {
  // The new adapter takes its own reference on inner, starts with a count of 1 owned by the caller
  // and inherits the current flags.
  return new ValuesFreeStorageAdapter(m_locator, inner, visibleName, m_flags);
}

// ---------------------------------------------------------------------------
// Classifying and walking the inner children

bool ValuesFreeStorageAdapter::HasMarker() {
  variant_t probe;
  // Any successful read counts, whatever value is stored.
  return Succeeded(m_inner->GetValue(kMarker, &probe, nullptr));
}

void ValuesFreeStorageAdapter::RemoveMarker() {
  // Writes an empty variant under the marker name only when a marker is found.
  if (!HasMarker()) return;
  variant_t empty;
  Check(m_inner->SetValue(kMarker, &empty, nullptr));
}

bool ValuesFreeStorageAdapter::HasUniqueId() {
  uint32_t count = 0;
  // A storage without values is answered without looking the name up.
  if (Failed(m_inner->GetValueCount(&count)) || count == 0) return false;
  variant_t probe;
  return Succeeded(m_inner->GetValue(kUniqueId, &probe, nullptr));
}

void ValuesFreeStorageAdapter::Walk(Kind kind, void* context, Visitor visit) {
  uint32_t count = 0;
  Check(m_inner->GetNodeCount(&count));
  int marker = -1;  // asked once, on the first leaf child
  uint32_t itemNumber = 0;
  for (uint32_t i = 0; i < count; ++i) {
    objptr_t<IStorage> child;
    Check(m_inner->OpenNodeByIndex(i, child.receive()));
    uint32_t values = 0, nodes = 0;
    Check(child->GetValueCount(&values));
    Check(child->GetNodeCount(&nodes));
    // A child with any value or child of its own is a node; an empty leaf is decided by the marker
    // on this storage, which is looked up at most once per walk.
    bool isNode = values > 0 || nodes > 0;
    if (!isNode) {
      if (marker < 0) marker = HasMarker() ? 1 : 0;
      isNode = marker == 1;
    }
    // Children of the other kind are skipped before numbering, so items are numbered separately
    // among nodes and among values.
    if (isNode != (kind == Kind::Node)) continue;
    Entry entry{InnerName(child.get()), child, i};
    // Example: inner value children "item", "name", "item" are listed as "0000", "name", "0001".
    if (IsItemName(entry.name)) entry.name = ItemText(itemNumber++);
    // The visitor returns true to stop the walk early.
    if (visit(context, entry)) return;
  }
}

// A cache is built only for storages with at least kCacheThreshold inner children, and it is
// reused until Clear resets built.
ValuesFreeStorageAdapter::Cache* ValuesFreeStorageAdapter::UsableCache(Kind kind) {
  Cache& cache = CacheOf(kind);
  if (cache.built) return &cache;
  uint32_t count = 0;
  Check(m_inner->GetNodeCount(&count));
  if (count < kCacheThreshold) return nullptr;
  cache.Clear();
  Walk(kind, &cache, [](void* context, Entry& entry) {
    static_cast<Cache*>(context)->entries.push_back(entry);
    return false;
  });
  // sorted holds indices into entries. Entries keep walk order for index lookups, and sorted
  // serves name lookups; the stable sort keeps same-named entries in inner order.
  for (uint32_t i = 0; i < cache.entries.size(); ++i) cache.sorted.push_back(i);
  std::stable_sort(cache.sorted.begin(), cache.sorted.end(), [&cache](uint32_t a, uint32_t b) {
    return cache.entries[a].name < cache.entries[b].name;  // bytewise, shorter first on a tie
  });
  cache.built = true;
  return &cache;
}

const ValuesFreeStorageAdapter::Entry* ValuesFreeStorageAdapter::FindInCache(const Cache& cache,
                                                                           const std::string& name) const {
  // Binary search over sorted; when names repeat, the first in inner order is found.
  auto it = std::lower_bound(cache.sorted.begin(), cache.sorted.end(), name,
                             [&cache](uint32_t i, const std::string& n) { return cache.entries[i].name < n; });
  if (it == cache.sorted.end() || cache.entries[*it].name != name) return nullptr;
  return &cache.entries[*it];
}

uint32_t ValuesFreeStorageAdapter::CountOf(Kind kind) {
  if (Cache* cache = UsableCache(kind)) return static_cast<uint32_t>(cache->entries.size());
  uint32_t count = 0;
  Walk(kind, &count, [](void* context, Entry&) {
    ++*static_cast<uint32_t*>(context);
    return false;
  });
  return count;
}

bool ValuesFreeStorageAdapter::ChildAt(Kind kind, uint32_t index, Entry* found) {
  if (Cache* cache = UsableCache(kind)) {
    if (index >= cache->entries.size()) return false;
    *found = cache->entries[index];
    return true;
  }
  struct Search {
    uint32_t left;
    Entry* found;
    bool hit;
  } search{index, found, false};
  Walk(kind, &search, [](void* context, Entry& entry) {
    Search* s = static_cast<Search*>(context);
    // left counts down to the wanted entry: index 2 lets two entries pass and stops on the third.
    if (s->left-- != 0) return false;
    *s->found = entry;
    s->hit = true;
    return true;
  });
  return search.hit;
}

// The inner storage removes children by name only (its first of that name), so
// a child behind another of the same name is removed through the XML storage
// itself when that is what lies underneath.
result_t ValuesFreeStorageAdapter::RemoveInnerChild(uint32_t innerIndex, const std::string& innerName) {
  // Counts earlier inner children with the same name; when there are none, deleting by name
  // removes exactly this child.
  uint32_t sameNameBefore = 0;
  for (uint32_t i = 0; i < innerIndex; ++i) {
    objptr_t<IStorage> child;
    Check(m_inner->OpenNodeByIndex(i, child.receive()));
    if (InnerName(child.get()) == innerName) ++sameNameBefore;
  }
  if (sameNameBefore == 0) return m_inner->DeleteNode(innerName.c_str());
  // Example: deleting the third "item" child finds two before it, so only the XML storage's
  // index-based delete can reach it; any other inner storage gets eNotImplemented.
  if (XmlStorage* xml = dynamic_cast<XmlStorage*>(m_inner)) return xml->DeleteNodeByIndex(innerIndex);
  return eNotImplemented;
}

result_t ValuesFreeStorageAdapter::FindValueNode(const char* name, objptr_t<IStorage>* node) {
  // With a cache, name is matched against visible names, so both "0003" and inner names resolve.
  if (Cache* cache = UsableCache(Kind::Value)) {
    const Entry* entry = FindInCache(*cache, name);
    if (!entry) return eFileNotFound;
    *node = entry->inner;
    return sOk;
  }
  if (IsInnerName(name)) {
    result_t r = m_inner->OpenNode(name, node->receive());
    // A missing inner child is reported as a missing value.
    return r == ePathNotFound ? eFileNotFound : r;
  }
  const int wanted = ItemNumber(name);
  // Negative numbers name no item, while non-numeric names read as 0.
  if (wanted < 0) return eFileNotFound;
  uint32_t count = 0;
  Check(m_inner->GetNodeCount(&count));
  int seen = 0;
  for (uint32_t i = 0; i < count; ++i) {
    char buffer[80];
    uint32_t size = sizeof buffer;
    // Without a cache, this counts every inner child named exactly "item" and skips any child
    // whose name cannot be read.
    if (Failed(m_inner->GetNodeName(i, buffer, &size)) || std::strcmp(buffer, "item") != 0) continue;
    if (seen++ == wanted) {
      Check(m_inner->OpenNodeByIndex(i, node->receive()));
      return sOk;
    }
  }
  return eFileNotFound;
}

// ---------------------------------------------------------------------------
// IStorage

result_t ValuesFreeStorageAdapter::CreateNode(const char* name, IStorage** out) {
  try {
    if (!out) return eInvalidArgument;
    // A null name becomes "", which is stored as an "item" child.
    if (!name) name = "";
    // This storage is about to gain a child, so its marker is removed.
    RemoveMarker();
    objptr_t<IStorage> child;
    Check(m_inner->CreateNode(ChildName(name), child.receive()));
    if (!(m_flags & kValuesFreeLeafNodes)) {
      const int32_t marked = 1;
      variant_t one;
      VariantAssignTyped(&one, &marked, vt::kI32);
      child->SetValue(kMarker, &one, nullptr);  // a node without it only reads as a value
    }
    // The node list has changed, so that cache is cleared; the adapter returned below shows the
    // caller's name as given, not the renumbered item name.
    m_nodeCache.Clear();
    *out = NewAdapter(child.get(), name);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::DeleteNode(const char* name) {
  try {
    if (!name) name = "";
    // A removed child may be listed in either cache.
    if (IsInnerName(name)) {
      m_nodeCache.Clear();
      m_valueCache.Clear();
      return m_inner->DeleteNode(name);
    }
    // Example: "2" is looked for as the visible node name "0002".
    const int wanted = ItemNumber(name);
    if (wanted < 0) return ePathNotFound;
    struct Search {
      std::string visible;
      Entry found;
      bool hit;
    } search{ItemText(static_cast<uint32_t>(wanted)), {}, false};
    Walk(Kind::Node, &search, [](void* context, Entry& entry) {
      Search* s = static_cast<Search*>(context);
      // A match also needs an "item"-prefixed inner name, so only a child that was renumbered can
      // be taken.
      if (entry.name != s->visible || !IsItemName(InnerName(entry.inner.get()))) return false;
      s->found = entry;
      s->hit = true;
      return true;
    });
    if (!search.hit) return ePathNotFound;
    const std::string innerName = InnerName(search.found.inner.get());
    const uint32_t innerIndex = search.found.innerIndex;
    // The inner name and index are copied out first, and then this reference to the child is
    // dropped before the inner storage removes it.
    search.found.inner.reset();
    m_nodeCache.Clear();
    m_valueCache.Clear();
    return RemoveInnerChild(innerIndex, innerName);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::OpenNode(const char* name, IStorage** out) {
  try {
    if (!out) return eInvalidArgument;
    if (!name) name = "";
    if (Cache* nodes = UsableCache(Kind::Node)) {
      const Entry* entry = FindInCache(*nodes, name);
      // UsableCache cannot return null here because both caches use the same child-count
      // threshold. With leaf nodes enabled, an unmarked empty child counts as a value, so it is
      // searched for there too.
      if (!entry && (m_flags & kValuesFreeLeafNodes)) entry = FindInCache(*UsableCache(Kind::Value), name);
      if (!entry) return ePathNotFound;
      *out = NewAdapter(entry->inner.get(), std::string());
      return sOk;
    }
    // Inner names are opened directly; as on the cached path, the adapter gets no visible name, so
    // its GetName asks the inner child.
    if (IsInnerName(name)) {
      objptr_t<IStorage> child;
      Check(m_inner->OpenNode(name, child.receive()));
      *out = NewAdapter(child.get(), std::string());
      return sOk;
    }
    const int wanted = ItemNumber(name);
    if (wanted < 0) return ePathNotFound;
    struct Search {
      uint32_t left;
      objptr_t<IStorage> found;
    } search{static_cast<uint32_t>(wanted), {}};
    Walk(Kind::Node, &search, [](void* context, Entry& entry) {
      Search* s = static_cast<Search*>(context);
      // Only node children with an "item"-prefixed inner name are counted; the adapter is named by
      // the requested number, so "5" opens the sixth such child and names it "0005".
      if (!IsItemName(InnerName(entry.inner.get()))) return false;
      if (s->left-- != 0) return false;
      s->found = entry.inner;
      return true;
    });
    if (!search.found) return ePathNotFound;
    *out = NewAdapter(search.found.get(), ItemText(static_cast<uint32_t>(wanted)));
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::GetName(char* buffer, uint32_t* size) {
  try {
    // A visible name set at creation takes precedence; otherwise the inner storage answers.
    if (!m_name.empty()) return TruncatingNameCopy(m_name, buffer, size);
    return m_inner->GetName(buffer, size);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::GetNodeCount(uint32_t* count) {
  try {
    if (!count) return eInvalidArgument;
    *count = CountOf(Kind::Node);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::GetNodeName(uint32_t index, char* buffer, uint32_t* size) {
  try {
    Entry entry;
    // A miss reports ePathNotFound when the node cache is in use and eFileNotFound when a walk was
    // used.
    if (!ChildAt(Kind::Node, index, &entry)) return m_nodeCache.built ? ePathNotFound : eFileNotFound;
    return TruncatingNameCopy(entry.name, buffer, size);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::OpenNodeByIndex(uint32_t index, IStorage** out) {
  try {
    if (!out) return eInvalidArgument;
    Entry entry;
    if (!ChildAt(Kind::Node, index, &entry)) return m_nodeCache.built ? ePathNotFound : eFileNotFound;
    *out = NewAdapter(entry.inner.get(), entry.name);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::GetValueCount(uint32_t* count) {
  try {
    if (!count) return eInvalidArgument;
    // unique_id is a real inner value and is counted ahead of the values kept as children.
    const uint32_t own = HasUniqueId() ? 1 : 0;
    *count = own + CountOf(Kind::Value);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::GetValueName(uint32_t index, char* buffer, uint32_t* size) {
  try {
    if (HasUniqueId()) {
      // Index 0 goes to the inner storage's first value, and the remaining indices shift down by
      // one.
      if (index == 0) return m_inner->GetValueName(0, buffer, size);
      --index;
    }
    Entry entry;
    if (!ChildAt(Kind::Value, index, &entry)) return eFileNotFound;
    return TruncatingNameCopy(entry.name, buffer, size);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::SetValue(const char* name, const variant_t* value, ValueTextConverter* converter) {
  try {
    if (!name) name = "";
    RemoveMarker();
    // unique_id stays a plain inner value; any other name becomes a new inner child that holds the
    // value under the empty name.
    if (std::strcmp(name, kUniqueId) == 0) return m_inner->SetValue(name, value, converter);
    m_valueCache.Clear();
    objptr_t<IStorage> child;
    Check(m_inner->CreateNode(ChildName(name), child.receive()));
    return child->SetValue("", value, converter);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::GetValue(const char* name, variant_t* value, ValueTextConverter* converter) {
  try {
    if (!name) name = "";
    // The empty name and unique_id address the inner storage's own values; other names are looked
    // up as value children.
    if (!*name || std::strcmp(name, kUniqueId) == 0) return m_inner->GetValue(name, value, converter);
    objptr_t<IStorage> node;
    result_t r = FindValueNode(name, &node);
    if (Failed(r)) return r;
    return node->GetValue("", value, converter);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::GetValueByIndex(uint32_t index, variant_t* value, ValueTextConverter* converter) {
  try {
    if (HasUniqueId()) {
      if (index == 0) return m_inner->GetValue(kUniqueId, value, converter);
      --index;
    }
    Entry entry;
    if (!ChildAt(Kind::Value, index, &entry)) return eFileNotFound;
    // Each value child keeps its data under the empty name.
    return entry.inner->GetValue("", value, converter);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ValuesFreeStorageAdapter::Flush() { return m_inner->Flush(); }

// ---------------------------------------------------------------------------
// Flags and position

result_t ValuesFreeStorageAdapter::GetFlags(uint32_t* flags) {
  if (!flags) return eInvalidArgument;
  *flags = m_flags;
  return sOk;
}

result_t ValuesFreeStorageAdapter::SetFlags(uint32_t flags) {
  // Adapters created after this call inherit the new flags, and the leaf-node flag changes how
  // CreateNode and OpenNode work from now on.
  m_flags = flags;
  return sOk;
}

result_t ValuesFreeStorageAdapter::GetNodePosition(int32_t* line, int32_t* column) {
  objptr_t<IStoragePositionInfo> position;
  // An inner storage without position info gives eNotImplemented.
  if (Failed(m_inner->QueryInterface(IStoragePositionInfo::IID, position.receive_void()))) return eNotImplemented;
  return position->GetNodePosition(line, column);
}

result_t ValuesFreeStorageAdapter::GetValuePosition(const char* name, int32_t* line, int32_t* column) {
  try {
    if (!name) return eInvalidArgument;
    if (std::strcmp(name, kUniqueId) == 0) {
      objptr_t<IStoragePositionInfo> position;
      if (Failed(m_inner->QueryInterface(IStoragePositionInfo::IID, position.receive_void()))) return eNotImplemented;
      return position->GetValuePosition(name, line, column);
    }
    objptr_t<IStorage> node;
    result_t r = FindValueNode(name, &node);
    if (Failed(r)) return r;
    objptr_t<IStoragePositionInfo> position;
    if (Failed(node->QueryInterface(IStoragePositionInfo::IID, position.receive_void()))) return eNotImplemented;
    // A value kept as a child reports the position of that child node.
    return position->GetNodePosition(line, column);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

}  // namespace yla
