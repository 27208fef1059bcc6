/*
 * Builds a test locator whose environment expands "%Data%" to a folder the test picks. LockEnv
 * wires the fake allocator, the tracer and this environment into one locator, so a named lock made
 * through it puts its file in that folder.
 */
#pragma once
// A locator whose environment expands %Data% to a chosen folder.
#include <string>

#include "../../tests/thread_test_support.h"
#include "yla/system/interfaces/environment.h"

namespace yla {
namespace testing {

class FolderEnvironment : public IEnvironment {
 public:
  // Not counted: the environment is a member of LockEnv and lives exactly as long as it does.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t iid, void** out) override {
    // Id 0 is answered like IEnvironment's own id.
    if (iid != 0 && iid != IEnvironment::IID) {
      *out = nullptr;
      return eNoInterface;
    }
    *out = static_cast<IEnvironment*>(this);
    return sOk;
  }
  result_t ExpandEnvironmentVars(const char16_t* text, wstring_t* out) override {
    // Lets a test make every expansion fail with a chosen result.
    if (Failed(failWith)) return failWith;
    if (std::u16string(text) != u"%Data%") return eInvalidArgument;
    // Each byte of the folder is widened to one char16_t.
    for (char c : folder) *out += static_cast<char16_t>(c);
    return sOk;
  }
  std::string folder;
  result_t failWith = sOk;
};

// Allocator, tracer and the environment behind one locator.
struct LockEnv {
  explicit LockEnv(const std::string& folder) {
    environment.folder = folder;
    locator.allocator = &services.allocator;
    locator.tracer = &services.tracer;
    // The locator then answers IEnvironment lookups with this object.
    locator.Put(IEnvironment::IID, &environment);
  }
  TestServices services;
  FolderEnvironment environment;
  ServiceTestLocator locator;
};

}  // namespace testing
}  // namespace yla
