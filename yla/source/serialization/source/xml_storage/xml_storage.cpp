/*
 * Keeps a TinyXML document as a tree of storage nodes. The root object owns the document and its
 * write-back target: the caller's wide string, a file path or a stream. Each node opened from it
 * is another object over one element; it holds a reference to the root and sits in the root's list
 * of live nodes. Named values are attributes, spread over the element and its "_values"
 * continuation children once an element reaches the attribute limit. The unnamed value is the
 * element's text. Texts are shape-checked before parsing, and the root keeps a lazy element count
 * so that growth stays within the same limits.
 */
#include "xml_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <tinyxml.h>

#include "value_access.h"
#include "xml_guard.h"
#include "xml_rules.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/objclient.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/storage/file_io.h"
#include "yla/system/storage/value_text.h"
#include "yla/util/file_replace.h"

namespace yla {

namespace {

// Bytes a converter may write before StoreValue falls back to a buffer from the allocator.
constexpr uint32_t kConverterStackBuffer = 255;

// Copies each byte to one UTF-16 unit, so it suits ASCII texts such as the parser's error
// messages.
wstring_t Widen(const char* ascii) {
  wstring_t out;
  for (const char* p = ascii; p && *p; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return out;
}

[[noreturn]] void ThrowResult(result_t r, const char* file, int32_t line) { throw ResultCodeException(file, line, r); }
#define XML_THROW_RESULT(r) ThrowResult((r), YLA_SOURCE_FILE, __LINE__)

// CDATA is used only where the text holds markup characters or line breaks, and never when it
// holds "]]>", which would end the section early.
bool NeedsCData(const std::string& text) {
  if (text.find("]]>") != std::string::npos) return false;
  return text.find_first_of("\"'&<>\r\n") != std::string::npos;
}

// Converts only up to the first NUL, so any trailing NULs in the path string are dropped.
string_t ToUtf8(const wstring_t& path) {
  const char16_t* end = path.begin();
  while (end != path.end() && *end) ++end;
  string_t utf8;
  YLA_CHECK_RESULT(Utf16ToUtf8(path.begin(), end, utf8, 0));
  return utf8;
}

// Elements in the subtree of `top`, `top` itself included, walked by links.
uint32_t CountElements(const TiXmlNode* top) {
  // Walks in document order without recursion, so a tree as deep as the depth limit needs no stack
  // per level. It goes down to the first child, else up to the nearest node with a next sibling,
  // and stops once back at `top`. Example: top with children a (which has child c) and b counts
  // top, a, c and b, giving 4.
  uint32_t n = 0;
  const TiXmlNode* node = top;
  while (node) {
    if (node->ToElement()) ++n;
    if (node->FirstChild()) {
      node = node->FirstChild();
      continue;
    }
    while (node != top && !node->NextSibling()) node = node->Parent();
    if (node == top) break;
    node = node->NextSibling();
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

XmlStorage* XmlStorage::NewRoot(IServiceLocator* locator, const xml::ShapeLimits& limits) {
  // A root: it has no parent root and no element until one of the Load or Create calls builds a
  // document.
  XmlStorage* root = new XmlStorage(locator, nullptr, nullptr, false, 0);
  root->m_limits = limits;
  return root;
}

XmlStorage::XmlStorage(IServiceLocator* locator, XmlStorage* root, TiXmlElement* element, bool readOnly,
                       uint32_t flags)
    : m_allocator(objclient::GetInterface<IAllocator>(locator)),
      m_locator(locator),
      m_refs(1),
      m_document(nullptr),
      m_element(element),
      m_root(root),
      m_readOnly(readOnly),
      m_textTarget(nullptr),
      m_stream(nullptr),
      m_flags(flags),
      m_dirty(false) {
  m_locator->AddRef();
  // Each node object takes a reference to the root, so the document outlives every node. It also
  // joins the front of the root's list of live nodes that DetachNodesUnder walks.
  if (m_root) {
    m_root->AddRef();
    m_nextNode = m_root->m_firstNode;
    if (m_nextNode) m_nextNode->m_prevNode = this;
    m_root->m_firstNode = this;
  }
  detail::ModuleLockIncrement();
}

XmlStorage::~XmlStorage() {
  if (m_root) {
    if (m_prevNode)
      m_prevNode->m_nextNode = m_nextNode;
    else
      m_root->m_firstNode = m_nextNode;
    if (m_nextNode) m_nextNode->m_prevNode = m_prevNode;
    m_root->Release();
  } else {
    // A root that is writable, changed and has a target is flushed here, before the document it
    // prints is deleted.
    if ((m_textTarget || m_stream || !m_path.empty()) && !m_readOnly && m_dirty) Flush();
    delete m_document;
    if (m_stream) m_stream->Release();
  }
  m_locator->Release();
  m_allocator->Release();
  detail::ModuleLockDecrement();
}

XmlStorage* XmlStorage::NewNode(TiXmlElement* element, bool readOnly) {
  return new XmlStorage(m_locator, Root(), element, readOnly, m_flags);
}

uint32_t XmlStorage::AddRef() { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }

uint32_t XmlStorage::Release() {
  int32_t left = m_refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

result_t XmlStorage::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  // An id of 0 is answered with the IStorage face.
  if (iid == 0 || iid == IStorage::IID)
    *out = static_cast<IStorage*>(this);
  else if (iid == IStoragePositionInfo::IID)
    *out = static_cast<IStoragePositionInfo*>(this);
  else if (iid == IStorageFlags::IID)
    *out = static_cast<IStorageFlags*>(this);
  else {
    *out = nullptr;
    return eNoInterface;
  }
  AddRef();
  return sOk;
}

// Clears the element of every live node that is `removed` or lies under it, found by walking up
// each node's parents. Those objects then report a missing element instead of touching freed ones,
// which is why callers run this before RemoveChild frees the subtree.
void XmlStorage::DetachNodesUnder(TiXmlElement* removed) {
  for (XmlStorage* node = Root()->m_firstNode; node; node = node->m_nextNode) {
    for (const TiXmlNode* e = node->m_element; e; e = e->Parent()) {
      if (e == removed) {
        node->m_element = nullptr;
        break;
      }
    }
  }
}

namespace {

// Value continuations are no nodes: the child nodes of an element are its other
// child elements.
bool HoldsMoreValues(const TiXmlNode* node) {
  const TiXmlElement* element = node->ToElement();
  return element && element->ValueStr() == xml::kMoreValuesTag;
}

TiXmlElement* FirstChildNode(TiXmlElement* element) {
  TiXmlElement* child = element->FirstChildElement();
  while (child && HoldsMoreValues(child)) child = child->NextSiblingElement();
  return child;
}

TiXmlElement* NextChildNode(TiXmlElement* child) {
  do child = child->NextSiblingElement();
  while (child && HoldsMoreValues(child));
  return child;
}

uint32_t AttributeCount(const TiXmlElement* element) {
  uint32_t n = 0;
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) ++n;
  return n;
}

}  // namespace

// Readers go through the children in order (the serializer reads vectors item by
// item), so walking on from the last child found keeps such a pass linear.
TiXmlElement* XmlStorage::ChildElement(uint32_t index) {
  // The cursor is handed the root's structure counter and the first-child and next-child steps,
  // which skip "_values" continuations, so indexes count nodes only.
  if (!m_element) return nullptr;
  return m_lastChild.At(index, Root()->m_structure, FirstChildNode(m_element), NextChildNode);
}

XmlStorage::ValuePlace XmlStorage::FirstValue() {
  ValuePlace place{m_element, m_element->FirstAttribute()};
  if (!place.attribute) NextValue(place);  // on to the continuations
  return place;
}

// Moves to the next attribute, and past the last one of a holder to the first attribute of the
// next continuation. Continuations with no attributes are passed over, and the end is a place with
// a null holder and a null attribute.
void XmlStorage::NextValue(ValuePlace& place) {
  if (place.attribute) place.attribute = place.attribute->Next();
  while (!place.attribute && place.holder) {
    place.holder = place.holder == m_element ? m_element->FirstChildElement(xml::kMoreValuesTag)
                                             : place.holder->NextSiblingElement(xml::kMoreValuesTag);
    if (place.holder) place.attribute = place.holder->FirstAttribute();
  }
}

XmlStorage::ValuePlace XmlStorage::ValueAt(uint32_t index) {
  if (!m_element) return ValuePlace();
  const uint64_t now = Root()->m_structure;
  ValuePlace at;
  uint32_t atIndex = 0;
  // A remembered place is reused only while it is valid for the current structure and not past the
  // wanted index. Example: after index 5, asking for 7 takes two steps, while asking for 3 starts
  // again from the first value.
  if (m_lastValue.Valid(now) && index >= m_lastValue.index) {
    at = m_lastValue.place;
    atIndex = m_lastValue.index;
  } else {
    at = FirstValue();
  }
  for (; at.attribute && atIndex < index; ++atIndex) NextValue(at);
  if (at.attribute) m_lastValue.Remember(at, index, now);
  return at;
}

// Readers ask for values in the order they were written, so the one after the
// last found is tried before the walk. Names of a node are unique.
XmlStorage::ValuePlace XmlStorage::FindValue(const char* tag) {
  if (!m_element) return ValuePlace();
  const uint64_t now = Root()->m_structure;
  if (m_lastValue.Valid(now)) {
    ValuePlace place = m_lastValue.place;
    // Tries the remembered value and the one after it. Example: after finding "b" among "a", "b",
    // "c", a lookup of "c" hits at step 1 and is remembered at index + 1.
    for (uint32_t step = 0; place.attribute && step < 2; ++step, NextValue(place)) {
      if (place.attribute->NameTStr() == tag) {
        m_lastValue.Remember(place, m_lastValue.index + step, now);
        return place;
      }
    }
  }
  uint32_t at = 0;
  for (ValuePlace place = FirstValue(); place.attribute; NextValue(place), ++at) {
    if (place.attribute->NameTStr() == tag) {
      m_lastValue.Remember(place, at, now);
      return place;
    }
  }
  return ValuePlace();
}

// An element holds at most as many attributes as the parser's guard reads back
// (xml_rules.h); the values past them go on in continuations of the node.
TiXmlElement* XmlStorage::HolderForNewValue() {
  // New values always go to the last holder, so values keep the order they were written in, and a
  // new holder is started only when the last one is full. Example: with a limit of 256 and 256
  // attributes on the element, a 257th value makes the first "_values" child and goes there. The
  // result is null when the document has no room for another element.
  TiXmlElement* last = m_element;
  for (TiXmlElement* more = m_element->FirstChildElement(xml::kMoreValuesTag); more;
       more = more->NextSiblingElement(xml::kMoreValuesTag))
    last = more;
  if (AttributeCount(last) < Root()->m_limits.attributes) return last;
  if (!RoomForChild()) return nullptr;
  last = new TiXmlElement(xml::kMoreValuesTag);
  m_element->LinkEndChild(last);
  ++Root()->m_elements;
  MarkStructureChanged();
  return last;
}

bool XmlStorage::RoomForChild() {
  XmlStorage* root = Root();
  // The whole document is counted once, on first need; after that, creation and removal keep
  // m_elements current.
  if (!root->m_elementsCounted) {
    root->m_elements = CountElements(root->m_document);
    root->m_elementsCounted = true;
  }
  if (root->m_elements >= root->m_limits.elements) return false;
  uint32_t depth = 0;
  // The depth counts this element and its element ancestors, and a new child would sit one level
  // deeper. So with a limit of 4096, an element at depth 4096 gets no child.
  for (const TiXmlNode* e = m_element; e && e->ToElement(); e = e->Parent()) ++depth;
  return depth < root->m_limits.depth;
}

void XmlStorage::ForgetElementsUnder(TiXmlElement* removed) {
  XmlStorage* root = Root();
  // Must run before the subtree is freed; when nothing has been counted yet, the next RoomForChild
  // counts the document afresh.
  if (root->m_elementsCounted) root->m_elements -= CountElements(removed);
}

// ---------------------------------------------------------------------------
// Loading

// `text` must be followed by xml::kTextPadding NUL bytes. Its shape is checked
// first, so that the parser never runs on a text that would cost it more than
// linear time and memory, or more stack than it has.
void XmlStorage::ParseText(const char* text, XmlParseErrorInfo* info) {
  int32_t line = 0, column = 0;
  // The parse is held to the root's limits, the same ones RoomForChild keeps when the tree grows.
  const xml::ShapeFault fault = xml::CheckShape(text, Root()->m_limits, &line, &column);
  if (fault != xml::ShapeFault::kNone) {
    if (info) {
      const char* message = fault == xml::ShapeFault::kDepth        ? xml::kNestingErrorText
                            : fault == xml::ShapeFault::kAttributes ? xml::kAttributesErrorText
                                                                    : xml::kElementsErrorText;
      info->code = xml::ParseErrorKind(message);
      info->message = Widen(message);
      info->line = line;
      info->column = column;
    }
    XML_THROW_RESULT(eMediaError);
  }
  std::unique_ptr<TiXmlDocument> document(new TiXmlDocument());
  // The parse goes into a new document, so a failed parse leaves the current document and its
  // nodes untouched.
  document->Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
  if (document->Error()) {
    if (info) {
      info->code = xml::ParseErrorKind(document->ErrorDesc());
      info->message = Widen(document->ErrorDesc());
      info->line = document->ErrorRow();
      info->column = document->ErrorCol();
    }
    XML_THROW_RESULT(eMediaError);
  }
  delete m_document;
  m_document = document.release();
  m_element = m_document->RootElement();
  // The new tree is counted lazily, on the first RoomForChild.
  m_elementsCounted = false;
  MarkStructureChanged();
}

void XmlStorage::RequireRootElement() {
  // A parsed document without a root element is refused.
  if (!m_element) XML_THROW_RESULT(eMediaError);
}

void XmlStorage::ReadStream(IIO* stream, XmlParseErrorInfo* info) {
  uint64_t size = 0;
  YLA_CHECK_RESULT(stream->GetSize(&size));
  // An empty stream is refused here; callers that create a document on empty input check the size
  // first.
  YLA_CHECK(size != 0);
  // Checked before the buffer is allocated.
  YLA_CHECK(size < (uint64_t(1) << 32));
  // The trailing () zeroes the buffer, so the text is NUL-terminated and padded as ParseText
  // requires.
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size) + xml::kTextPadding]());
  uint32_t read = 0;
  result_t r = stream->Read(buffer.get(), static_cast<uint32_t>(size), &read);
  if (Failed(r)) {
    if (info) {
      info->message = Widen("Can't read from IO object. Error code: ");
      info->message.append(ResultCodeToText(r));
    }
    CheckResultFailedException e(YLA_SOURCE_FILE, __LINE__, r);
    e.SetMessage(u"Can't read XML document from IO object");
    throw e;
  }
  // The whole text is read in one call, and a short read fails.
  YLA_CHECK(read == size);
  ParseText(buffer.get(), info);
}

void XmlStorage::NewDocument(const char* rootName) {
  if (!rootName || !*rootName) YLA_THROW(InvalidArgumentException, eInvalidArgument, u"Empty root name");
  const std::string tag = xml::XmlTagName(rootName);
  std::unique_ptr<TiXmlDocument> document(new TiXmlDocument());
  TiXmlElement* root = new TiXmlElement(tag.c_str());
  document->LinkEndChild(root);
  delete m_document;
  m_document = document.release();
  m_element = root;
  // The new tree holds exactly its root element, so the count is known without a walk.
  m_elements = 1;
  m_elementsCounted = true;
  MarkStructureChanged();
}

void XmlStorage::LoadFromText(const char* text) {
  if (!text) YLA_THROW(InvalidArgumentException, eInvalidArgument, u"Null XML text");
  const xml::PaddedText padded(text, std::strlen(text));
  ParseText(padded.get(), nullptr);
  RequireRootElement();
  // A text loaded this way has no target to be written back to, so the storage is always
  // read-only.
  m_readOnly = true;
}

void XmlStorage::LoadFromWideText(wstring_t* text, const char* rootName, bool readOnly, XmlParseErrorInfo* info) {
  if (!text) YLA_THROW(InvalidArgumentException, eInvalidArgument, u"Null XML text");
  // An empty text starts a new document named `rootName`, which is refused when read-only. It is
  // marked dirty so that the first Flush writes it into `*text`.
  if (!text->empty()) {
    string_t utf8;
    YLA_CHECK_RESULT(Utf16ToUtf8(text->begin(), text->end(), utf8, 0));
    const xml::PaddedText padded(utf8.c_str(), std::strlen(utf8.c_str()));
    ParseText(padded.get(), info);
    RequireRootElement();
  } else {
    if (readOnly) XML_THROW_RESULT(eFail);
    NewDocument(rootName);
    m_dirty = true;
  }
  // The caller's string is kept by pointer and rewritten on every Flush, so it must outlive the
  // root.
  m_textTarget = text;
  m_readOnly = readOnly;
}

void XmlStorage::LoadFromPath(const wstring_t& path, const char* rootName, bool readOnly, XmlParseErrorInfo* info) {
  objptr_t<IIO> file;
  result_t r = FileIO::Open(path, O_RDONLY, 0, file.receive());
  // A missing file and an empty file are treated alike: a new document is made and written to the
  // path on Flush.
  bool create = r == eFileNotFound;
  if (!create) {
    YLA_CHECK_RESULT(r);
    uint64_t size = 0;
    YLA_CHECK_RESULT(file->GetSize(&size));
    if (size != 0) {
      ReadStream(file.get(), info);
      RequireRootElement();
    } else {
      create = true;
    }
  }
  if (create) {
    if (readOnly) XML_THROW_RESULT(eFail);
    NewDocument(rootName);
    m_dirty = true;
  }
  // The file is only read here and closed at once; later writes replace the path through
  // WriteFile.
  file.reset();
  m_path = path;
  m_readOnly = readOnly;
}

void XmlStorage::LoadFromStreamOrCreate(IIO* stream, const char* rootName, bool readOnly, XmlParseErrorInfo* info) {
  if (!stream) YLA_THROW(InvalidArgumentException, eInvalidArgument, u"Null stream");
  uint64_t size = 0;
  YLA_CHECK_RESULT(stream->GetSize(&size));
  if (size != 0) {
    ReadStream(stream, info);
    RequireRootElement();
  } else {
    if (readOnly) XML_THROW_RESULT(eFail);
    NewDocument(rootName);
    m_dirty = true;
  }
  // The stream is held with a reference of its own, which the destructor releases.
  stream->AddRef();
  m_stream = stream;
  m_readOnly = readOnly;
}

void XmlStorage::LoadFromStream(IIO* stream, bool readOnly, XmlParseErrorInfo* info) {
  if (!stream) YLA_THROW(InvalidArgumentException, eInvalidArgument, u"Null stream");
  // Unlike LoadFromStreamOrCreate, an empty stream fails in ReadStream.
  ReadStream(stream, info);
  RequireRootElement();
  stream->AddRef();
  m_stream = stream;
  m_readOnly = readOnly;
}

void XmlStorage::CreateOverStream(IIO* stream, const char* rootName) {
  NewDocument(rootName);
  // A null stream is allowed, but Flush then has no target and fails.
  if (stream) stream->AddRef();
  m_stream = stream;
  m_readOnly = false;
}

// ---------------------------------------------------------------------------
// Nodes

result_t XmlStorage::CreateNode(const char* name, IStorage** out) {
  try {
    YLA_CHECK(name && *name);
    if (!out) return eInvalidArgument;
    if (m_readOnly) return eFail;
    // The name is mapped and checked before the element, so a bad name fails even on a detached
    // node; the exception becomes a result below.
    const std::string tag = xml::XmlTagName(name);
    if (!m_element) return ePathNotFound;
    // eMoreThan when the document has reached the element limit or this element the depth limit.
    if (!RoomForChild()) return eMoreThan;
    // The element stays owned here until it is linked, so a throw from NewNode frees it. The same
    // name may be created twice, and later lookups by name find the first.
    std::unique_ptr<TiXmlElement> element(new TiXmlElement(tag.c_str()));
    XmlStorage* node = NewNode(element.get(), false);
    m_element->LinkEndChild(element.release());
    ++Root()->m_elements;
    MarkStructureChanged();
    MarkDirty();
    *out = node;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t XmlStorage::DeleteNode(const char* name) {
  try {
    YLA_CHECK(name && *name);
    if (m_readOnly) return eFail;
    const std::string tag = xml::XmlTagName(name);
    if (!m_element) return ePathNotFound;
    // Only the first child with the tag is removed; "_values" cannot be named, since a name not
    // starting with a letter gets a prefix.
    TiXmlElement* child = m_element->FirstChildElement(tag.c_str());
    if (!child) return ePathNotFound;
    // MarkStructureChanged and ForgetElementsUnder must run while the subtree still exists,
    // because TinyXML's RemoveChild deletes it.
    DetachNodesUnder(child);
    MarkStructureChanged();
    ForgetElementsUnder(child);
    if (!m_element->RemoveChild(child)) return eFail;
    MarkDirty();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t XmlStorage::DeleteNodeByIndex(uint32_t index) {
  try {
    if (m_readOnly) return eFail;
    // Indexes count child nodes only, with continuations skipped, as in GetNodeCount.
    TiXmlElement* child = ChildElement(index);
    if (!child) return ePathNotFound;
    DetachNodesUnder(child);
    MarkStructureChanged();
    ForgetElementsUnder(child);
    if (!m_element->RemoveChild(child)) return eFail;
    MarkDirty();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t XmlStorage::OpenNode(const char* name, IStorage** out) {
  try {
    YLA_CHECK(name && *name);
    if (!out) return eInvalidArgument;
    const std::string tag = xml::XmlTagName(name);
    if (!m_element) return ePathNotFound;
    TiXmlElement* child = m_element->FirstChildElement(tag.c_str());
    if (!child) return ePathNotFound;
    *out = NewNode(child, m_readOnly);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t XmlStorage::GetName(char* buffer, uint32_t* size) {
  if (!m_element) return ePathNotFound;
  const std::string& name = m_element->ValueStr();
  return xml::NameBufferCopy(name.c_str(), static_cast<uint32_t>(name.size()), buffer, size);
}

result_t XmlStorage::GetNodeCount(uint32_t* count) {
  if (!count) return eInvalidArgument;
  if (!m_element) return ePathNotFound;
  uint32_t n = 0;
  for (TiXmlElement* c = FirstChildNode(m_element); c; c = NextChildNode(c)) ++n;
  *count = n;
  return sOk;
}

result_t XmlStorage::GetNodeName(uint32_t index, char* buffer, uint32_t* size) {
  TiXmlElement* child = ChildElement(index);
  if (!child) return ePathNotFound;
  const std::string& name = child->ValueStr();
  return xml::NameBufferCopy(name.c_str(), static_cast<uint32_t>(name.size()), buffer, size);
}

result_t XmlStorage::OpenNodeByIndex(uint32_t index, IStorage** out) {
  try {
    if (!out) return eInvalidArgument;
    TiXmlElement* child = ChildElement(index);
    if (!child) return ePathNotFound;
    *out = NewNode(child, m_readOnly);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Values

result_t XmlStorage::GetValueCount(uint32_t* count) {
  if (!count) return eInvalidArgument;
  // A node whose element was deleted under it answers eUnexpected here.
  if (!m_element) return eUnexpected;
  uint32_t n = 0;
  for (ValuePlace place = FirstValue(); place.attribute; NextValue(place)) ++n;
  *count = n;
  return sOk;
}

result_t XmlStorage::GetValueName(uint32_t index, char* buffer, uint32_t* size) {
  const TiXmlAttribute* a = ValueAt(index).attribute;
  // eFileNotFound both past the last value and on a detached node, where ValueAt gives an empty
  // place.
  if (!a) return eFileNotFound;
  const std::string& name = a->NameTStr();
  return xml::NameBufferCopy(name.c_str(), static_cast<uint32_t>(name.size()), buffer, size);
}

result_t XmlStorage::SetValue(const char* name, const variant_t* value, ValueTextConverter* converter) {
  try {
    if (!value) return eInvalidArgument;
    if (!m_element) return eFileNotFound;
    // A null name stands for the unnamed value, the element's text.
    if (!name) name = "";
    if (xml::IsEmptyValue(value)) {
      // Mapped like every other operation, so the value set under a name is the one removed.
      if (!*name) return sOk;
      // TagName maps the name without a copy when it starts with a letter; the attribute is
      // removed from whichever holder has it.
      const ValuePlace place = FindValue(xml::TagName(name).c_str());
      if (place.attribute) {
        place.holder->RemoveAttribute(xml::TagName(name).c_str());
        // A continuation left without values goes.
        if (place.holder != m_element && !place.holder->FirstAttribute()) {
          // The continuation is counted out before RemoveChild frees it, so the element count
          // stays right.
          ForgetElementsUnder(place.holder);
          m_element->RemoveChild(place.holder);
        }
      }
      MarkStructureChanged();
      MarkDirty();
      return sOk;
    }
    return StoreValue(name, value, converter);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t XmlStorage::StoreValue(const char* name, const variant_t* value, ValueTextConverter* converter) {
  std::string text;
  if (converter) {
    // The converter writes into the stack buffer first. On eBufferTooSmall, `size` holds what it
    // needs, and a buffer of that size from the allocator gets a second try. strnlen keeps the
    // text within either buffer.
    char local[kConverterStackBuffer];
    uint32_t size = kConverterStackBuffer;
    result_t r = converter->ToText(value, local, &size);
    if (r == eBufferTooSmall) {
      const uint32_t needed = size;
      if (needed == 0) return eFail;
      char* heap = static_cast<char*>(m_allocator->Alloc(needed));
      if (!heap) return eFail;
      size = needed;
      r = converter->ToText(value, heap, &size);
      if (Succeeded(r)) text.assign(heap, strnlen(heap, needed));
      m_allocator->Free(heap);
      if (Failed(r)) return eFail;
    } else if (Failed(r)) {
      return eFail;
    } else {
      text.assign(local, strnlen(local, kConverterStackBuffer));
    }
  } else {
    string_t converted;
    result_t r = VariantToText(value, converted);
    if (Failed(r)) return r;
    text.assign(converted.data(), converted.size());
  }

  // A named value updates its attribute wherever it is held; otherwise it is added to the last
  // holder, which may be a new continuation.
  if (*name) {
    const std::string tag = xml::XmlTagName(name);
    if (TiXmlAttribute* attribute = FindValue(tag.c_str()).attribute) {
      attribute->SetValue(text);
    } else {
      TiXmlElement* holder = HolderForNewValue();
      if (!holder) return eMoreThan;
      holder->SetAttribute(tag, text);
    }
  } else {
    // The unnamed value replaces the element's first text child and goes at the end. It is written
    // as CDATA only when kXmlStorageCData is set.
    std::unique_ptr<TiXmlText> node(new TiXmlText(text));
    if ((m_flags & kXmlStorageCData) && NeedsCData(text)) node->SetCDATA(true);
    for (TiXmlNode* child = m_element->FirstChild(); child; child = child->NextSibling()) {
      if (child->ToText()) {
        m_element->RemoveChild(child);
        break;
      }
    }
    m_element->LinkEndChild(node.release());
  }
  MarkDirty();
  return sOk;
}

result_t XmlStorage::ReadText(const char* text, variant_t* value, ValueTextConverter* converter) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  if (converter) return converter->FromText(text, length, value);
  return xml::ReadStoredText(text, length, value);
}

result_t XmlStorage::GetValue(const char* name, variant_t* value, ValueTextConverter* converter) {
  try {
    if (!m_element) return eFileNotFound;
    if (!value) return eInvalidArgument;
    if (name && *name) {
      const TiXmlAttribute* attribute = FindValue(xml::TagName(name).c_str()).attribute;
      if (!attribute) return eFileNotFound;
      return ReadText(attribute->Value(), value, converter);
    }
    // The unnamed value is the first child that is not a continuation, read only when it is text;
    // otherwise an empty text is read.
    const TiXmlNode* first = m_element->FirstChild();
    while (first && HoldsMoreValues(first)) first = first->NextSibling();
    const char* text = first && first->ToText() ? first->Value() : "";
    return ReadText(text, value, converter);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t XmlStorage::GetValueByIndex(uint32_t index, variant_t* value, ValueTextConverter* converter) {
  try {
    if (!m_element) return eFileNotFound;
    if (!value) return eInvalidArgument;
    const TiXmlAttribute* a = ValueAt(index).attribute;
    if (!a) return eFileNotFound;
    return ReadText(a->Value(), value, converter);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Flush

result_t XmlStorage::Flush() {
  try {
    // Every node flushes through the root, so the whole document is written whichever node asks.
    if (m_root) return m_root->Flush();
    return FlushRoot();
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t XmlStorage::FlushRoot() {
  // Read-only storages succeed without writing; a writable one with no target fails.
  if (m_readOnly) return sOk;
  if (!m_textTarget && !m_stream && m_path.empty()) return eFail;
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  m_document->Accept(&printer);
  if (printer.Size() == 0) return eUnexpected;
  YLA_CHECK(printer.Size() < UINT32_MAX);
  const uint32_t length = static_cast<uint32_t>(printer.Size());
  // Targets are tried in this order: the caller's wide string, then the path, then the stream.
  // m_dirty clears only after a write that did not throw.
  if (m_textTarget)
    YLA_CHECK_RESULT(Utf8ToUtf16Range(printer.CStr(), length, m_textTarget, 0));
  else if (!m_path.empty())
    WriteFile(printer.CStr(), length);
  else
    WriteStream(printer.CStr(), length);
  m_dirty = false;
  return sOk;
}

// The new text replaces the path atomically (file_replace.h): a failed or
// interrupted write never leaves the old file empty or cut short, nothing
// planted at the path is written through, and a regular file there passes on
// its permissions and owner. Several storages of one process may write the
// same path: the temporary's name is unique.
void XmlStorage::WriteFile(const char* text, uint32_t length) {
  const string_t target = ToUtf8(m_path);
  ReplaceOptions options;
  // 0660 is the mode of a new file; an existing regular file keeps its own mode.
  options.mode = 0660;
  options.keepModeAndOwner = true;
  const int error = ReplaceFileAtomically(std::string(target.c_str(), target.size()), text, length, options);
  if (error) XML_THROW_RESULT(ResultFromErrno(error));
}

void XmlStorage::WriteStream(const char* text, uint32_t length) {
  // Rewinding and cutting the stream to zero first keeps a shorter text from leaving the tail of
  // the old one behind.
  YLA_CHECK_RESULT(m_stream->Seek(IIO::kSeekBegin, 0, nullptr));
  YLA_CHECK_RESULT(m_stream->SetSize(0));
  uint32_t written = 0;
  YLA_CHECK_RESULT(m_stream->Write(text, length, &written));
  YLA_CHECK(written == length);
  YLA_CHECK_RESULT(m_stream->Flush());
}

// ---------------------------------------------------------------------------
// Position and flags

result_t XmlStorage::GetNodePosition(int32_t* line, int32_t* column) {
  if (!line || !column) return eInvalidArgument;
  if (!m_element) return ePathNotFound;
  *line = m_element->Row();
  *column = m_element->Column();
  return sOk;
}

result_t XmlStorage::GetValuePosition(const char* name, int32_t* line, int32_t* column) {
  if (!line || !column || !name) return eInvalidArgument;
  if (!m_element) return eNotFound;
  const TiXmlAttribute* a = FindValue(name).attribute;
  if (!a) return eNotFound;
  *line = a->Row();
  *column = a->Column();
  return sOk;
}

result_t XmlStorage::GetFlags(uint32_t* flags) {
  if (!flags) return eInvalidArgument;
  *flags = m_flags;
  return sOk;
}

result_t XmlStorage::SetFlags(uint32_t flags) {
  // New flags affect this node's later text writes, and nodes opened from it afterwards take them
  // over through NewNode.
  m_flags = flags;
  return sOk;
}

}  // namespace yla
