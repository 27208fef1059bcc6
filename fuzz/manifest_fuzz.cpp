// The component manifest ("config.esm") on any bytes: read as the host reads
// it, an XML storage whose "component" entries become registrations.
#include <cstdint>

#include "lp_vesk_tools/esmmisc.h"
#include "locator/host_services.h"
#include "locator/tests/test_components.h"
#include "testing/fake_services.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/system/storage/memory_io.h"
#include "yla/system/storage/storage_classes.h"
#include "yla/system/storage/xml_storage_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yla;
  // The services are built once and kept across inputs; the tracer is cleared at each input.
  static testing::TestServices services;
  services.tracer.Clear();
  objptr_t<IObjectFactory> classes;
  objptr_t<IXmlStorageFactory> factory;
  // The XML storage factory is made through its class object, then asked for its
  // IXmlStorageFactory face.
  MakeXmlStorageFactoryClass(&services.locator, classes.receive());
  classes->CreateInstance(&services.locator, IXmlStorageFactory::IID, factory.receive_void());

  string_t text(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  objptr_t<IIO> io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(text));
  objptr_t<IStorage> storage;
  // Bytes the XML storage does not take end the input here.
  if (Failed(factory->CreateXmlStorageFromStream(io.get(), true, storage.receive()))) return 0;

  // A fresh locator with the host services registered takes this input's registrations, and
  // Shutdown at the end lets them go before the next input.
  locator_testing::TestLocator locator;
  yla_helpers::RegisterHostServices(&locator);
  uint32_t count = 0;
  if (Failed(storage->GetNodeCount(&count))) return 0;
  // At most 64 top-level nodes are looked at, which bounds the work one input can cause.
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    objptr_t<IStorage> child;
    if (Failed(storage->OpenNodeByIndex(i, child.receive()))) continue;
    // Only entries named "component" are parsed; other nodes are passed over.
    if (yla_helpers::ReadNodeName(child.get()).view() != std::string_view("component")) continue;
    try {
      // The low bit of the first byte picks the flag given to ParseESM; an Exception from one
      // component is dropped, so the remaining components are still parsed.
      yla_helpers::ParseESM(&locator, child.get(), (data[0] & 1) != 0);
    } catch (const Exception&) {
    }
  }
  locator.Shutdown();
  return 0;
}
