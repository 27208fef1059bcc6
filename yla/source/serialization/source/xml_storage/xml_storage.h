#pragma once
// IStorage over a TinyXML document: nodes are elements, named values their
// attributes and the unnamed value their text.
#include <atomic>
#include <cstdint>

#include "xml_guard.h"
#include "xml_rules.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/system/storage/io.h"
#include "yla/system/storage/storage.h"
#include "yla/system/storage/xml_storage_factory.h"

class TiXmlAttribute;
class TiXmlDocument;
class TiXmlElement;

namespace yla {

class XmlStorage final : public IStorage, public IStoragePositionInfo, public IStorageFlags {
  // Where a walk along a list of children or attributes last stopped; it holds
  // while the root's count of structure changes is the one it was taken at.
  template <class T>
  struct ListCursor {
    T* item = nullptr;
    uint32_t index = 0;
    uint64_t structure = 0;

    bool Valid(uint64_t now) const { return item && structure == now; }
    void Remember(T* at, uint32_t atIndex, uint64_t now) {
      item = at;
      index = atIndex;
      structure = now;
    }
    // The item at `wanted`, walking on from the remembered one when it lies before.
    template <class Next>
    T* At(uint32_t wanted, uint64_t now, T* first, Next next) {
      T* at = first;
      uint32_t atIndex = 0;
      if (Valid(now) && wanted >= index) {
        at = item;
        atIndex = index;
      }
      for (; at && atIndex < wanted; ++atIndex) at = next(at);
      if (at) Remember(at, wanted, now);
      return at;
    }
  };

 public:
  // A new, empty root object with count 1. Throws when the locator gives no
  // allocator. Its document, read or changed, stays within the limits.
  static XmlStorage* NewRoot(IServiceLocator* locator, const xml::ShapeLimits& limits = xml::kShapeLimits);

  // Creation functions for a new root object; each leaves a complete storage or throws.
  void LoadFromText(const char* text);
  void LoadFromWideText(wstring_t* text, const char* rootName, bool readOnly, XmlParseErrorInfo* info);
  void LoadFromPath(const wstring_t& path, const char* rootName, bool readOnly, XmlParseErrorInfo* info);
  void LoadFromStreamOrCreate(IIO* stream, const char* rootName, bool readOnly, XmlParseErrorInfo* info);
  void LoadFromStream(IIO* stream, bool readOnly, XmlParseErrorInfo* info);
  void CreateOverStream(IIO* stream, const char* rootName);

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

  result_t GetNodePosition(int32_t* line, int32_t* column) override;
  result_t GetValuePosition(const char* name, int32_t* line, int32_t* column) override;

  result_t GetFlags(uint32_t* flags) override;
  result_t SetFlags(uint32_t flags) override;

  // Removes the child element at the index, for callers that must remove one
  // of several children of the same name.
  result_t DeleteNodeByIndex(uint32_t index);

 private:
  XmlStorage(IServiceLocator* locator, XmlStorage* root, TiXmlElement* element, bool readOnly, uint32_t flags);
  ~XmlStorage();

  XmlStorage* Root() { return m_root ? m_root : this; }
  void MarkDirty() { Root()->m_dirty = true; }
  XmlStorage* NewNode(TiXmlElement* element, bool readOnly);
  // The child element at the index; walks on from the last one found when it can.
  TiXmlElement* ChildElement(uint32_t index);
  void MarkStructureChanged() { ++Root()->m_structure; }
  // Where one value lives: the attribute and the element that holds it, the
  // node's own element or one of its value continuations (xml_rules.h).
  struct ValuePlace {
    TiXmlElement* holder = nullptr;
    TiXmlAttribute* attribute = nullptr;
  };
  struct ValueCursor {
    ValuePlace place;
    uint32_t index = 0;
    uint64_t structure = 0;

    bool Valid(uint64_t now) const { return place.attribute && structure == now; }
    void Remember(const ValuePlace& at, uint32_t atIndex, uint64_t now) {
      place = at;
      index = atIndex;
      structure = now;
    }
  };
  // The node's values in order: its element's attributes, then those of its
  // continuations. A place past the last has no attribute.
  ValuePlace FirstValue();
  void NextValue(ValuePlace& place);
  // The value at the index, or of the tag name; both go on from the last one
  // reached when they can, so a reader that walks a node's values in order
  // costs no more than the walk.
  ValuePlace ValueAt(uint32_t index);
  ValuePlace FindValue(const char* tag);
  // The holder a new value goes to: the last one, or a new continuation when
  // that one is full; null when the document has no room for another element.
  TiXmlElement* HolderForNewValue();
  // Refuses (false) a new element that would make the document one the
  // parser's guard refuses to read back.
  bool RoomForChild();
  void ForgetElementsUnder(TiXmlElement* removed);
  // Node objects presenting `removed` or an element below it lose their element.
  void DetachNodesUnder(TiXmlElement* removed);

  void ParseText(const char* text, XmlParseErrorInfo* info);
  void ReadStream(IIO* stream, XmlParseErrorInfo* info);
  void NewDocument(const char* rootName);
  void RequireRootElement();
  result_t FlushRoot();
  void WriteFile(const char* text, uint32_t length);
  void WriteStream(const char* text, uint32_t length);
  result_t ReadText(const char* text, variant_t* value, ValueTextConverter* converter);
  result_t StoreValue(const char* name, const variant_t* value, ValueTextConverter* converter);

  IAllocator* m_allocator;
  IServiceLocator* m_locator;
  std::atomic<int32_t> m_refs;
  TiXmlDocument* m_document;  // root object only
  TiXmlElement* m_element;    // null once removed under us
  XmlStorage* m_root;         // null in the root object
  bool m_readOnly;
  wstring_t* m_textTarget;
  IIO* m_stream;
  wstring_t m_path;
  uint32_t m_flags;
  bool m_dirty;
  // Live node objects of the document, kept by the root object.
  XmlStorage* m_firstNode = nullptr;
  XmlStorage* m_prevNode = nullptr;
  XmlStorage* m_nextNode = nullptr;
  // Elements added or removed anywhere in the document, and attributes removed,
  // bump the root's count; a node object's last child and attribute positions
  // hold only while the count is unchanged.
  uint64_t m_structure = 0;
  ListCursor<TiXmlElement> m_lastChild;
  ValueCursor m_lastValue;
  // Elements of the document, kept by the root object once the first element
  // is added.
  uint32_t m_elements = 0;
  bool m_elementsCounted = false;
  xml::ShapeLimits m_limits = xml::kShapeLimits;  // root object only
};

}  // namespace yla
