// Load, change and save one generated document: through the XML storage, and
// through TinyXML alone as the baseline. Each item is a child of one parent;
// five values of every item are read, then an attribute and the text are set.
// Counters: both times, their ratio and the storage's time per item, so the
// growth over the sizes shows whether the pass stays linear.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
