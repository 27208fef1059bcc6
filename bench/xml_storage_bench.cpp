// Load, change and save one generated document: through the XML storage, and
// through TinyXML alone as the baseline. Each item is a child of one parent;
// five values of every item are read, then an attribute and the text are set.
// Counters: both times, their ratio and the storage's time per item, so the
// growth over the sizes shows whether the pass stays linear.
//
// Then the cost of reading documents at the storage's bounds: elements that
// each hold as many attributes as the guard allows, and documents of many
// empty elements, at three sizes each, with time and memory per attribute or
// element; and the time the guard takes to refuse documents past the bounds.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/system/storage/memory_io.h"
#include "yla/system/storage/storage.h"
#include "yla/system/storage/storage_classes.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace {

using namespace yla;
using Clock = std::chrono::steady_clock;

const char* const kNames[] = {"id", "name", "version", "size", "hash"};

std::string Document(int items) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root unique_id=\"1\">\n    <items>\n";
  char line[512];
  for (int i = 0; i < items; ++i) {
    std::snprintf(line, sizeof line,
                  "        <item_%04d id=\"%d\" name=\"component-%d/bases/file-%d.dat\" version=\"12.%d.3.%d\" "
                  "size=\"%d\" hash=\"0x%08X%08X%08X%08X%08X%08X%08X%08X\" updated=\"2026-12-11T16:41:20\" "
                  "target=\"x86-64;arm64\" comment=\"generated item of the benchmark document\">old text</item_%04d>\n",
                  i, i, i % 97, i, i % 100, i % 1000, 1000 + i * 7, i, i * 3, i * 5, i * 7, i * 11, i * 13, i * 17,
                  i * 19, i);
    text += line;
  }
  text += "    </items>\n</root>\n";
  return text;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The same task in TinyXML alone: parse, change, print into memory, free.
double TinyXmlPass(const std::string& source, size_t* printedSize) {
  const auto start = Clock::now();
  auto document = std::make_unique<TiXmlDocument>();
  document->Parse(source.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  TiXmlElement* items = document->RootElement()->FirstChildElement("items");
  size_t read = 0;
  for (TiXmlElement* item = items->FirstChildElement(); item; item = item->NextSiblingElement()) {
    for (const char* name : kNames) read += std::strlen(item->Attribute(name));
    item->SetAttribute("state", "checked");
    for (TiXmlNode* child = item->FirstChild(); child; child = child->NextSibling())
      if (child->ToText()) {
        item->RemoveChild(child);
        break;
      }
    item->LinkEndChild(new TiXmlText("new text"));
  }
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  document->Accept(&printer);
  const std::string saved(printer.CStr(), printer.Size());
  document.reset();
  *printedSize = saved.size() + (read & 1);
  return Seconds(start);
}

// The same task through the storage, reaching the items by index as the
// storage serializer reads a vector.
double StoragePass(IXmlStorageFactory* factory, const std::string& source, size_t* printedSize) {
  string_t text(source.data(), static_cast<uint32_t>(source.size()));
  const auto start = Clock::now();
  {
    objptr_t<IIO> io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(text));
    objptr_t<IStorage> root;
    factory->CreateXmlStorageFromStream(io.get(), false, root.receive());
    objptr_t<IStorage> items;
    root->OpenNode("items", items.receive());
    uint32_t count = 0;
    items->GetNodeCount(&count);
    variant_t state, newText;
    VariantAssignWideString(&state, wstring_t(u"checked"));
    VariantAssignWideString(&newText, wstring_t(u"new text"));
    for (uint32_t i = 0; i < count; ++i) {
      objptr_t<IStorage> item;
      items->OpenNodeByIndex(i, item.receive());
      for (const char* name : kNames) {
        variant_t value;
        item->GetValue(name, &value, nullptr);
      }
      item->SetValue("state", &state, nullptr);
      item->SetValue("", &newText, nullptr);
    }
    root->Flush();
  }
  *printedSize = text.size();
  return Seconds(start);
}

void BM_XmlStorageLoadChangeSave(benchmark::State& state) {
  const std::string source = Document(static_cast<int>(state.range(0)));
  testing::TestServices services;
  objptr_t<IObjectFactory> classFactory;
  MakeXmlStorageFactoryClass(&services.locator, classFactory.receive());
  objptr_t<IXmlStorageFactory> factory;
  classFactory->CreateInstance(&services.locator, IXmlStorageFactory::IID, factory.receive_void());

  double storage = 0, tinyxml = 0;
  size_t storageSize = 0, tinyxmlSize = 0;
  for (auto _ : state) {
    const double s = StoragePass(factory.get(), source, &storageSize);
    tinyxml += TinyXmlPass(source, &tinyxmlSize);
    storage += s;
    state.SetIterationTime(s);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["doc_MB"] = static_cast<double>(source.size()) / 1e6;
  state.counters["storage_ms"] = storage / n * 1e3;
  state.counters["tinyxml_ms"] = tinyxml / n * 1e3;
  state.counters["ratio"] = storage / tinyxml;
  state.counters["us_per_item"] = storage / n * 1e6 / static_cast<double>(state.range(0));
  benchmark::DoNotOptimize(storageSize + tinyxmlSize);
}
BENCHMARK(BM_XmlStorageLoadChangeSave)
    ->Arg(4250)
    ->Arg(8500)
    ->Arg(17000)
    ->Arg(34000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

IXmlStorageFactory2* Factory2(testing::TestServices& services, objptr_t<IXmlStorageFactory2>* factory) {
  objptr_t<IObjectFactory> classFactory;
  MakeXmlStorageFactory2Class(&services.locator, classFactory.receive());
  classFactory->CreateInstance(&services.locator, IXmlStorageFactory2::IID, factory->receive_void());
  return factory->get();
}

// Bytes the heap has handed out and not taken back.
size_t HeapInUse() { return mallinfo2().uordblks; }

// `<root>` holding `elements` children of `attributes` attributes each.
std::string Wide(uint32_t elements, uint32_t attributes) {
  std::string text = "<root>\n";
  for (uint32_t e = 0; e < elements; ++e) {
    text += "<e";
    for (uint32_t a = 0; a < attributes; ++a) text += " a" + std::to_string(a) + "=\"" + std::to_string(e) + "\"";
    text += "/>\n";
  }
  return text + "</root>\n";
}

// Reads a document and every value or child of its root's children, the way
// the storage serializer reads: counts, then each by index and by name.
void ReadDocument(benchmark::State& state, const std::string& source, uint64_t units, bool values) {
  testing::TestServices services;
  objptr_t<IXmlStorageFactory2> holder;
  IXmlStorageFactory2* factory = Factory2(services, &holder);
  double seconds = 0;
  size_t heap = 0;
  for (auto _ : state) {
    string_t text(source.data(), static_cast<uint32_t>(source.size()));
    objptr_t<IIO> io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(text));
    const size_t before = HeapInUse();
    const auto start = Clock::now();
    objptr_t<IStorage> root;
    XmlParseErrorInfo info;
    if (Failed(factory->CreateXmlStorageFromIOWithErrorInfo(io.get(), true, root.receive(), &info))) {
      state.SkipWithError("the document was refused");
      return;
    }
    heap = HeapInUse() - before;
    uint32_t children = 0;
    root->GetNodeCount(&children);
    uint64_t read = 0;
    for (uint32_t i = 0; i < children; ++i) {
      objptr_t<IStorage> child;
      root->OpenNodeByIndex(i, child.receive());
      if (!values) {
        char name[16];
        uint32_t size = sizeof name;
        child->GetName(name, &size);
        read += size;
        continue;
      }
      uint32_t count = 0;
      child->GetValueCount(&count);
      for (uint32_t v = 0; v < count; ++v) {
        char name[16];
        uint32_t size = sizeof name;
        child->GetValueName(v, name, &size);
        variant_t byName, byIndex;
        child->GetValue(name, &byName, nullptr);
        child->GetValueByIndex(v, &byIndex, nullptr);
        read += byName.wstr().size() + byIndex.wstr().size();
      }
    }
    root.reset();
    const double s = Seconds(start);
    seconds += s;
    state.SetIterationTime(s);
    benchmark::DoNotOptimize(read);
    // Every pass starts from fresh pages, as a program reading one file does:
    // on some machines first touches of memory cost more than the parsing.
    malloc_trim(0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["doc_MB"] = static_cast<double>(source.size()) / 1e6;
  state.counters["ns_per_unit"] = seconds / n * 1e9 / static_cast<double>(units);
  state.counters["heap_B_per_unit"] = static_cast<double>(heap) / static_cast<double>(units);
}

// The arguments: the attributes of the document, and of each element (256 is
// the bound, where the parser's look-up among an element's earlier attributes
// costs most; 16 for comparison).
void BM_XmlStorageReadAttributes(benchmark::State& state) {
  const uint32_t attributes = static_cast<uint32_t>(state.range(0));
  const uint32_t width = static_cast<uint32_t>(state.range(1));
  ReadDocument(state, Wide(attributes / width, width), attributes, true);
}
BENCHMARK(BM_XmlStorageReadAttributes)
    ->Args({1 << 16, 256})
    ->Args({1 << 18, 256})
    ->Args({1 << 20, 256})
    ->Args({1 << 20, 16})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Empty elements; the argument is the number of elements in the document, the
// largest one at the bound.
void BM_XmlStorageReadElements(benchmark::State& state) {
  const uint32_t elements = static_cast<uint32_t>(state.range(0));
  ReadDocument(state, Wide(elements - 1, 0), elements, false);
}
BENCHMARK(BM_XmlStorageReadElements)
    ->Arg(1 << 16)
    ->Arg(1 << 18)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The most a 64 MiB update index can hold within the bounds: elements of 256
// attributes with names as short as they can be, in about ten million
// attributes.
void BM_XmlStorageReadLargest(benchmark::State& state) {
  std::string element = "<e";
  for (uint32_t a = 0; a < 256; ++a) {
    const char name[3] = {static_cast<char>('a' + a / 26 % 26), static_cast<char>('a' + a % 26), 0};
    element += std::string(" ") + name + "=''";
  }
  element += "/>";
  const uint32_t elements = static_cast<uint32_t>((64u << 20) / element.size());
  std::string source = "<root>";
  source.reserve(static_cast<size_t>(elements) * element.size() + 16);
  for (uint32_t e = 0; e < elements; ++e) source += element;
  source += "</root>";
  ReadDocument(state, source, static_cast<uint64_t>(elements) * 256, true);
}
BENCHMARK(BM_XmlStorageReadLargest)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Documents past a bound, each as large as a 64 MiB update index may be: one
// element of ever more attributes, and nothing but empty elements. The guard
// stops at the first element past the bound, before anything is parsed.
void BM_XmlStorageRefuse(benchmark::State& state) {
  const bool attributes = state.range(0) == 0;
  std::string source;
  const size_t target = 64u << 20;
  source.reserve(target + 64);
  if (attributes) {
    source = "<root";
    for (uint32_t a = 0; source.size() < target; ++a) source += " a" + std::to_string(a) + "=''";
    source += "/>";
  } else {
    source = "<root>";
    while (source.size() < target) source += "<a/>";
    source += "</root>";
  }
  testing::TestServices services;
  objptr_t<IXmlStorageFactory2> holder;
  IXmlStorageFactory2* factory = Factory2(services, &holder);
  for (auto _ : state) {
    string_t text(source.data(), static_cast<uint32_t>(source.size()));
    objptr_t<IIO> io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(text));
    const auto start = Clock::now();
    objptr_t<IStorage> root;
    XmlParseErrorInfo info;
    if (Succeeded(factory->CreateXmlStorageFromIOWithErrorInfo(io.get(), true, root.receive(), &info)))
      state.SkipWithError("the document was read");
    state.SetIterationTime(Seconds(start));
  }
  state.SetLabel(attributes ? "64 MiB: one element of attributes" : "64 MiB: empty elements");
}
BENCHMARK(BM_XmlStorageRefuse)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
