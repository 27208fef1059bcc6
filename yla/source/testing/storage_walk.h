#pragma once
// Reads everything reachable through a storage; every call must answer with a
// result code. Shared by the storage fuzz targets and the reader tests.
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/system/storage/storage.h"

namespace fuzzing {

inline void WalkStorage(yla::IStorage* node, int depth) {
  using namespace yla;
  if (depth > 64) return;
  char name[256];
  uint32_t size = sizeof name;
  node->GetName(name, &size);
  uint32_t values = 0;
  if (Succeeded(node->GetValueCount(&values))) {
    for (uint32_t i = 0; i < values && i < 64; ++i) {
      size = sizeof name;
      if (Succeeded(node->GetValueName(i, name, &size))) {
        variant_t text;
        node->GetValue(name, &text, nullptr);
      }
      variant_t number;
      VariantSetU32(&number, 0);
      node->GetValueByIndex(i, &number, nullptr);
    }
  }
  variant_t unnamed;
  node->GetValue("", &unnamed, nullptr);
  uint32_t nodes = 0;
  if (Succeeded(node->GetNodeCount(&nodes))) {
    for (uint32_t i = 0; i < nodes && i < 64; ++i) {
      objptr_t<IStorage> child;
      if (Succeeded(node->OpenNodeByIndex(i, child.receive()))) WalkStorage(child.get(), depth + 1);
    }
  }
}

}  // namespace fuzzing
