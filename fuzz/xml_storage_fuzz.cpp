// The XML storage reading any bytes (as "config.esm", "rules.xml" and
// "pstor.xml" are read), the values-free adapter over it, and a print back.
// Also checks that the guard never counts less than the parser builds: depth,
// elements, and attributes of one element.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "testing/storage_walk.h"
#include "testing/fake_services.h"
#include "xml_storage/xml_guard.h"
#include "yla/system/storage/memory_io.h"
#include "yla/system/storage/storage_classes.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace {

// Adds up what the parser built below node into shape: the number of elements, the deepest level
// reached, and the largest attribute count on one element. Example: `<a x="1"><b/></a>` from the
// document gives elements 2, depth 2, attributes 1.
void Parsed(const TiXmlNode* node, uint32_t level, yla::xml::Shape* shape) {
  for (const TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
    ++shape->elements;
    // A child of node sits one level below it, so top-level elements count as depth 1.
    if (level + 1 > shape->depth) shape->depth = level + 1;
    uint32_t attributes = 0;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++attributes;
    if (attributes > shape->attributes) shape->attributes = attributes;
    Parsed(e, level + 1, shape);
  }
}

// The guard measures the text first, and the parser runs only when every measure is within the
// limits; a parse that builds more than the guard counted in any measure aborts.
void CheckGuard(const uint8_t* data, size_t size) {
  // The guard and the parser both read this same copy of the bytes.
  const yla::xml::PaddedText text(reinterpret_cast<const char*>(data), size);
  // The elements limit is 1u << 20, that is 1048576.
  const yla::xml::ShapeLimits limits{256, 256, 1u << 20};
  const yla::xml::Shape guard = yla::xml::MeasureShape(text.get(), limits, nullptr);
  // The parser is never run on a text past a limit.
  if (guard.depth > limits.depth || guard.attributes > limits.attributes || guard.elements > limits.elements) return;
  TiXmlDocument document;
  document.Parse(text.get(), nullptr, TIXML_DEFAULT_ENCODING);
  yla::xml::Shape parsed;
  // Counting starts at the document node at level 0 and into an empty shape, because Parsed only
  // adds to what shape already holds.
  Parsed(&document, 0, &parsed);
  if (parsed.depth > guard.depth || parsed.elements > guard.elements || parsed.attributes > guard.attributes)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yla;
  CheckGuard(data, size);

  // The services are built once and kept across inputs; the tracer is cleared at each input.
  static testing::TestServices services;
  services.tracer.Clear();
  objptr_t<IObjectFactory> classes;
  objptr_t<IXmlStorageFactory> factory1;
  objptr_t<IXmlStorageFactory2> factory2;
  objptr_t<IValuesFreeStorageAdapterFactory> adapters;
  // The same class pointer is filled by each Make call in turn, and one instance is created from
  // it before the next call.
  MakeXmlStorageFactoryClass(&services.locator, classes.receive());
  classes->CreateInstance(&services.locator, IXmlStorageFactory::IID, factory1.receive_void());
  MakeXmlStorageFactory2Class(&services.locator, classes.receive());
  classes->CreateInstance(&services.locator, IXmlStorageFactory2::IID, factory2.receive_void());
  MakeValuesFreeStorageAdapterFactoryClass(&services.locator, classes.receive());
  classes->CreateInstance(&services.locator, IValuesFreeStorageAdapterFactory::IID, adapters.receive_void());

  string_t text(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  objptr_t<IIO> io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(text));
  XmlParseErrorInfo info;
  objptr_t<IStorage> storage;
  // Any bytes the storage refuses end the input before any walk.
  if (Failed(factory2->CreateXmlStorageFromIOWithErrorInfo(io.get(), false, storage.receive(), &info))) return 0;
  fuzzing::WalkStorage(storage.get(), 0);
  objptr_t<IStorage> adapter;
  // The adapter is walked only when it could be made over the storage.
  if (Succeeded(adapters->CreateValuesFreeStorageAdapter(storage.get(), adapter.receive())))
    fuzzing::WalkStorage(adapter.get(), 0);
  objptr_t<IStorage> added;
  // A node is added before Flush, so the print back writes a tree that has been changed.
  storage->CreateNode("added", added.receive());
  storage->Flush();
  return 0;
}
