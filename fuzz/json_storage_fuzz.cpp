// The JSON storage reading any bytes, walked and written back.
#include <cstdint>

#include "json/json_storage.h"
#include "testing/storage_walk.h"
#include "testing/fake_services.h"
#include "yla/system/storage/memory_io.h"

// Each input is read as a JSON storage, walked, then printed back into a fresh in-memory stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yla;
  // The services are built once and kept across inputs; clearing the tracer at each input keeps
  // one input's traces from piling up into the next.
  static testing::TestServices services;
  services.tracer.Clear();
  string_t text(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  objptr_t<IIO> io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(text));
  JsonStorageOptions options;
  // The low bit of the first byte picks the option, so one corpus reaches both settings; an empty
  // input leaves it false.
  options.useArrow = size > 0 && (data[0] & 1);
  objptr_t<json::JsonStorage> storage = objptr_t<json::JsonStorage>::adopt(json::JsonStorage::NewRoot(&services.locator, options));
  // Only a text the storage accepts is walked and written back.
  if (Failed(storage->Read(io.get()))) return 0;
  fuzzing::WalkStorage(storage.get(), 0);
  string_t printed;
  objptr_t<IIO> out = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(printed));
  storage->BindStream(out.get(), false);
  // The storage was read and not changed, so it is marked dirty before Flush is asked to print it
  // into `printed` through the bound stream.
  storage->SetDirty(true);
  storage->Flush();
  return 0;
}
